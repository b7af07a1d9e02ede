/*
 * Fetches calendar warnings from the server and shows them in a bar that can be dismissed. Check
 * passes the caller's document to CalendarWarnings and hands the resulting lines to ShowWarnings,
 * which sets the text and decides whether the bar is visible. The bar starts hidden, and closing
 * it merely hides it, so a later check that finds warnings brings it back.
 */
#include "CalendarWarningBar.h"

#include "vqPubUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

QStringList CalendarWarnings(const QString& document)
{
    QVariant data;
    QString message;
    if (CallBusinessWide(QStringLiteral("QSKJZ_CalendarCover"), document, data, message) < 0)
        return {};
    QStringList out;
    if (TRecordsetPtr rs = AnswerRecordset(data))
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            out << rs->value(QStringLiteral("VC_SM")).toString();
    return out;
}

TCalendarWarningBar::TCalendarWarningBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("calendarWarning"));
    setFrameShape(QFrame::StyledPanel);
    // The selector is the object name set above, so the two must change together; naming the bar
    // also keeps the border off the label and button inside it.
    setStyleSheet(QStringLiteral("#calendarWarning { background: #fff4c2; border: 1px solid #e0c060; }"));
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
    // Clicking the button leaves the keyboard focus where the user was working.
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

void TCalendarWarningBar::Check(const QString& document)
{
    ShowWarnings(CalendarWarnings(document));
}

QString TCalendarWarningBar::Text() const
{
    // A dismissed bar still holds its old text, so visibility decides. Asking relative to the
    // parent gives the right answer even while the window is not shown yet.
    return isVisibleTo(parentWidget()) ? m_text->text() : QString();
}
