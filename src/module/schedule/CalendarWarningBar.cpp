#include "schedule/CalendarWarningBar.h"

#include "common/vqPubUtils.h"
#include <tuvolib/RowsetLoader.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {

const QString kMethod = QStringLiteral("QSKJZ_CalendarCover");

QStringList sentencesOf(const TRecordsetPtr& rs)
{
    QStringList out;
    if (rs)
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            out << rs->value(QStringLiteral("VC_SM")).toString();
    return out;
}

} // namespace

QStringList CalendarWarnings(const QString& document)
{
    QVariant data;
    QString message;
    if (CallBusinessWide(kMethod, document, data, message) < 0)
        return {};
    return sentencesOf(AnswerRecordset(data));
}

TCalendarWarningBar::TCalendarWarningBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("calendarWarning"));
    setFrameShape(QFrame::StyledPanel);
    // A light bar under any palette: its text dark too, or a dark palette's light text goes unread.
    setStyleSheet(QStringLiteral("#calendarWarning { background: #fff4c2; border: 1px solid #e0c060; }"
                                 "#calendarWarning QLabel, #calendarWarning QToolButton { color: #3d3000; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 3, 3);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("lblCalendarWarning"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_text, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("btnCloseCalendarWarning"));
    m_close->setText(QStringLiteral("×"));
    m_close->setToolTip(QStringLiteral("关闭提示"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QToolButton::clicked, this, &QWidget::hide);
    hide();
}

void TCalendarWarningBar::ShowWarnings(const QStringList& warnings)
{
    m_text->setText(warnings.join(QLatin1Char('\n')));
    setVisible(!warnings.isEmpty());
}

TCalendarWarningBar::~TCalendarWarningBar()
{
    // The checks still running are given up and joined here, while the bar is whole; their
    // answers never reach it.
    for (TRowsetLoader* loader : findChildren<TRowsetLoader*>(Qt::FindDirectChildrenOnly)) {
        loader->disconnect(this);
        delete loader;
    }
}

void TCalendarWarningBar::Check(const QString& document)
{
    if (m_check)
        m_check->cancel(); // superseded: its answer is dropped when it comes
    // Owned by the bar until its answer has come (then deleted later).
    auto* loader = new TRowsetLoader(kMethod, document, this);
    m_check = loader;
    connect(loader, &TRowsetLoader::finished, this, [this, loader] { Answered(loader); });
    loader->start();
}

bool TCalendarWarningBar::IsChecking() const
{
    return m_check != nullptr;
}

void TCalendarWarningBar::Answered(TRowsetLoader* loader)
{
    loader->deleteLater();
    if (loader != m_check)
        return;
    m_check = nullptr;
    // A failed check shows nothing: the warning must not stand in the user's way.
    ShowWarnings(loader->result() < 0 ? QStringList() : sentencesOf(loader->recordset()));
}

QString TCalendarWarningBar::Text() const
{
    return isVisibleTo(parentWidget()) ? m_text->text() : QString();
}
