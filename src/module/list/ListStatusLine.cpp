/*
 * Shows the row counts and the last outcome of a list window, and opens the reasons behind that
 * outcome in a popup. showOutcome stores text and reasons and hides a popup still open on older
 * ones; showDetails fills the popup from the stored reasons, creating it on first use, and
 * popupPlace works out its rectangle from the button and the free screen area. Code elsewhere in
 * the window calls report, which finds the line from a widget, so it needs no pointer to it.
 */
#include "list/ListStatusLine.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolButton>
#include <algorithm>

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
    // Ignored keeps the label's own width out of the layout, so a long path neither widens the
    // window nor raises its minimum width; the stretch of 1 below gives the label the room that is
    // left.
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
    // isHidden reads the label's own flag, which setCounts sets, not whether the window is on
    // screen, so the counts can be read before the window is shown.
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
        m_popup = new QFrame(this, Qt::Popup);
        m_popup->setObjectName(QStringLiteral("OutcomeReasons"));
        m_popup->setFrameShape(QFrame::Box);
        auto* box = new QVBoxLayout(m_popup);
        box->setContentsMargins(4, 4, 4, 4);
        // On a small screen the popup is cut to the room beside the button, below the layout's own minimum.
        box->setSizeConstraint(QLayout::SetNoConstraint);
        m_popupText = new QPlainTextEdit(m_popup);
        m_popupText->setReadOnly(true);
        m_popupText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->addWidget(m_popupText);
        m_popup->installEventFilter(this);
        m_popupText->installEventFilter(this);
    }
    m_popupText->setPlainText(m_details.join(QLatin1Char('\n')));
    const QFontMetrics fm(m_popupText->font());
    // The height follows the number of reasons up to 12, plus a spare line and 24 pixels: 3
    // reasons take 4 line spacings + 24, 50 reasons take 13 + 24 and are scrolled.
    const int lines = std::min<int>(int(m_details.size()), 12);
    const QSize size = QSize(std::max(width() / 2, 420), fm.lineSpacing() * (lines + 1) + 24)
                           .expandedTo(m_popup->layout()->minimumSize());
    // The button that opens the reasons stays in sight, so that the user sees where they came from.
    const QWidget* anchor = m_reasons->isVisible() ? static_cast<const QWidget*>(m_reasons) : this;
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* s = anchor->screen();
    m_popup->setGeometry(s ? popupPlace(at, size, s->availableGeometry()) : QRect(at.bottomLeft(), size));
    m_popup->show();
    m_popupText->setFocus(Qt::PopupFocusReason);
    return true;
}

bool TListStatusLine::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the popup and on its text, as the text holds the focus and gets the key
    // first.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_popup &&
        m_popup->isVisible()) {
        m_popup->close();
        // Closing a popup gives the focus back to where it was before; from the keyboard it goes to the button.
        if (m_reasons->isVisible())
            m_reasons->setFocus(Qt::PopupFocusReason);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Example: a button with top 560, height 20 and right edge 759 on a screen of 800 x 600 at the
// origin leaves 18 pixels below and 558 above. A popup of 420 x 200 then goes above, at y = 560 -
// 2 - 200 = 358 and x = 760 - 420 = 340.
QRect TListStatusLine::popupPlace(const QRect& anchor, QSize size, const QRect& avail)
{
    constexpr int gap = 2;
    size = size.boundedTo(avail.size());
    const int below = avail.bottom() - anchor.bottom() - gap;
    const int above = anchor.top() - gap - avail.top();
    int y = anchor.bottom() + gap + 1;
    if (size.height() > below) {
        if (size.height() <= above || above > below) {
            size.setHeight(std::min(size.height(), above));
            y = anchor.top() - gap - size.height();
        } else {
            size.setHeight(std::max(below, 0));
        }
    }
    // size was bounded to avail above, so the upper limit is not less than the lower one, as
    // std::clamp requires.
    const int x = std::clamp(anchor.right() + 1 - size.width(), avail.left(), avail.right() + 1 - size.width());
    return QRect(QPoint(x, y), size);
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
    // findChild searches descendants only, so a status line that is itself the window is matched
    // here.
    if (auto* self = qobject_cast<TListStatusLine*>(const_cast<QWidget*>(win)))
        return self;
    return win->findChild<TListStatusLine*>();
}

void TListStatusLine::report(const QWidget* w, const QString& text, const QStringList& details)
{
    if (TListStatusLine* line = of(w))
        line->showOutcome(text, details);
}
