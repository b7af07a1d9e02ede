/*
 * Shows a line with the row counts, the last outcome and, on demand, the reasons behind it. Counts
 * and outcome are set independently: setCounts touches the two count labels, showOutcome the
 * outcome, its details and the reasons button. The details wait in m_details until the button or a
 * caller runs showDetails, which builds the popup on first use and refills it each time. Code
 * elsewhere in a window need not hold a pointer to the line: report finds it through any widget of
 * that window.
 */
#include "ListStatusLine.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolButton>

TListStatusLine::TListStatusLine(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("StatusLine"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(12);
    m_shown = new QLabel(this);
    m_shown->setObjectName(QStringLiteral("lblRowsShown"));
    m_ticked = new QLabel(this);
    m_ticked->setObjectName(QStringLiteral("lblRowsTicked"));
    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("lblOutcome"));
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label's own width is ignored, so a long outcome cannot force the window wider; the
    // stretch factor below gives it the room that is left.
    m_outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_reasons = new QToolButton(this);
    m_reasons->setObjectName(QStringLiteral("btnOutcomeReasons"));
    m_reasons->setText(QStringLiteral("原因…"));
    m_reasons->setToolTip(QStringLiteral("查看跳过和失败的原因"));
    m_reasons->setAutoRaise(true);
    m_reasons->setFocusPolicy(Qt::TabFocus);
    m_reasons->hide();
    connect(m_reasons, &QToolButton::clicked, this, [this] { showDetails(); });
    row->addWidget(m_shown);
    row->addWidget(m_ticked);
    row->addWidget(m_outcome, 1);
    row->addWidget(m_reasons);
    // A negative number of rows hides both counts until the first real call.
    setCounts(-1, 0);
}

void TListStatusLine::setCounts(int shown, int ticked)
{
    m_shown->setVisible(shown >= 0);
    m_ticked->setVisible(shown >= 0);
    const QString s = QStringLiteral("共 %1 条").arg(shown);
    const QString t = QStringLiteral("已勾选 %1 条").arg(ticked);
    // Set only on a change: this runs at every idle pass.
    if (m_shown->text() != s)
        m_shown->setText(s);
    if (m_ticked->text() != t)
        m_ticked->setText(t);
}

QString TListStatusLine::countsText() const
{
    // isHidden() looks at the label's own state, so the text is available even when the window is
    // not on screen.
    if (m_shown->isHidden())
        return {};
    return m_shown->text() + QLatin1Char(' ') + m_ticked->text();
}

void TListStatusLine::showOutcome(const QString& text, const QStringList& details)
{
    m_outcomeText = text;
    m_details = details;
    m_outcome->setText(text);
    // A long path is cut on screen; the whole text is one hover away.
    m_outcome->setToolTip(text);
    m_reasons->setVisible(!details.isEmpty());
    // An open popup would still list the reasons of the previous outcome.
    if (m_popup)
        m_popup->hide();
}

QString TListStatusLine::outcomeText() const
{
    return m_outcomeText;
}

bool TListStatusLine::showDetails()
{
    if (m_details.isEmpty())
        return false;
    if (!m_popup) {
        // The popup is a child of the line and is kept for reuse; as a Qt::Popup it closes when
        // the user clicks outside it.
        m_popup = new QFrame(this, Qt::Popup);
        m_popup->setObjectName(QStringLiteral("OutcomeReasons"));
        m_popup->setFrameShape(QFrame::Box);
        auto* box = new QVBoxLayout(m_popup);
        box->setContentsMargins(4, 4, 4, 4);
        m_popupText = new QPlainTextEdit(m_popup);
        m_popupText->setReadOnly(true);
        m_popupText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->addWidget(m_popupText);
    }
    m_popupText->setPlainText(m_details.join(QLatin1Char('\n')));
    const QFontMetrics fm(m_popupText->font());
    const int lines = std::min<int>(int(m_details.size()), 12);
    // Up to 12 reasons set the height, with one spare line and 24 pixels for the frame. At a line
    // spacing of 16, 3 reasons give 16 * 4 + 24 = 88 pixels, and 20 reasons give 16 * 13 + 24 =
    // 232. The rest scrolls.
    QSize size(std::max(width() / 2, 420), fm.lineSpacing() * (lines + 1) + 24);
    // The popup sits directly above the line, with their right edges level.
    QPoint at = mapToGlobal(QPoint(width() - size.width(), -size.height()));
    if (QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        size = size.boundedTo(avail.size());
        at.setX(std::clamp(at.x(), avail.left(), avail.right() - size.width()));
        at.setY(std::clamp(at.y(), avail.top(), avail.bottom() - size.height()));
    }
    m_popup->setGeometry(QRect(at, size));
    m_popup->show();
    m_popupText->setFocus(Qt::PopupFocusReason);
    return true;
}

QWidget* TListStatusLine::detailsPopup() const
{
    return m_popup && m_popup->isVisible() ? m_popup : nullptr;
}

TListStatusLine* TListStatusLine::of(const QWidget* w)
{
    if (!w)
        return nullptr;
    const QWidget* win = w->window();
    // findChild() searches below the window and never returns the window itself, so a line that is
    // its own top-level widget is tested first.
    if (auto* self = qobject_cast<TListStatusLine*>(const_cast<QWidget*>(win)))
        return self;
    return win->findChild<TListStatusLine*>();
}

void TListStatusLine::report(const QWidget* w, const QString& text, const QStringList& details)
{
    // A null widget or a window without a status line drops the report silently.
    if (TListStatusLine* line = of(w))
        line->showOutcome(text, details);
}
