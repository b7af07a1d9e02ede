/*
 * Shows a running count during a long load or write and holds back user input meanwhile. Between
 * begin() and end() TListLoadProgress filters the application's events: the cancel button, the
 * frame's scroll bars and other modal dialogs stay usable, while keys and clicks for other widgets
 * are swallowed. It stops no work itself; cancelRequested tells whoever is doing it.
 * TListWriteProgress wraps it for a write: the first report() shows it, each report() answers
 * whether to go on, and the destructor takes it down.
 */
#include "list/ListLoadProgress.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

TListLoadProgress::TListLoadProgress(QWidget* frame) : QFrame(frame)
{
    setObjectName(QStringLiteral("loadProgress"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("loadProgressText"));
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0); // the total is not known until the end
    bar->setMaximumWidth(160);
    bar->setTextVisible(false);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("loadCancel"));
    // Pressing the button must not take the keyboard focus away from where it was.
    m_cancel->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_text, 1);
    row->addWidget(bar);
    row->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &TListLoadProgress::cancelRequested);
    hide();
}

TListLoadProgress::~TListLoadProgress()
{
    if (m_active)
        qApp->removeEventFilter(this);
}

void TListLoadProgress::begin(const QString& countText)
{
    // A wish to close left over from an earlier run must not close the window after this one.
    m_closeWanted = false;
    m_countText = countText.isEmpty() ? QStringLiteral("正在读取清算款结转记录，已读 %1 条……") : countText;
    m_window = window();
    setCount(0);
    show();
    // begin() may be called again while active: text and count are renewed, but the filter is
    // installed once.
    if (!m_active) {
        qApp->installEventFilter(this);
        m_active = true;
    }
}

void TListLoadProgress::setCount(int rows)
{
    // arg() returns a new string, so m_countText keeps its %1 for the next count.
    m_text->setText(m_countText.arg(rows));
}

void TListLoadProgress::end()
{
    if (m_active) {
        qApp->removeEventFilter(this);
        m_active = false;
    }
    hide();
}

bool TListLoadProgress::isOwnInput(QObject* watched) const
{
    // The cancel button, and the scroll bars of the frame's own views.
    if (watched == m_cancel)
        return true;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !parentWidget() || !parentWidget()->isAncestorOf(w))
        return false;
    // Climbs from the widget up to the frame, so a click on something inside a scroll bar counts
    // as well.
    for (QWidget* p = w; p && p != parentWidget(); p = p->parentWidget())
        if (qobject_cast<QScrollBar*>(p))
            return true;
    return false;
}

bool TListLoadProgress::eventFilter(QObject* watched, QEvent* event)
{
    // Input reaches a window before the widget it is for: the widget decides. A modal dialog opened
    // meanwhile (the sign-in of an expired session, a message box) takes its own.
    const auto held = [this, watched] {
        if (!watched->isWidgetType())
            return false;
        // With no modal dialog every widget is held. With a message box open its own buttons work,
        // while the list behind it stays held. If the frame's own window is the modal one, it is
        // held like any other.
        QWidget* modal = QApplication::activeModalWidget();
        return !modal || modal == m_window.data() || static_cast<QWidget*>(watched)->window() != modal;
    };
    switch (event->type()) {
    case QEvent::Close:
        if (watched == m_window.data()) {
            m_closeWanted = true; // closed once the load has stopped
            emit cancelRequested();
            event->ignore();
            return true;
        }
        return false;
    case QEvent::KeyPress:
        if (!held())
            return false;
        // Escape cancels whichever held widget has the focus, and is then swallowed like the other
        // keys.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            emit cancelRequested();
        return true;
    case QEvent::Shortcut: // also those of actions, which are no widgets
        return !watched->isWidgetType() || held();
    case QEvent::ShortcutOverride:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
        return held();
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return held() && !isOwnInput(watched);
    // Painting, timers, the wheel and mouse moves are not held, so the window keeps drawing and
    // can be scrolled.
    default:
        return false;
    }
}

// Only %1 is left open for setCount(); the total is already part of the text. With a total of 500,
// report(20) shows 20 / 500.
TListWriteProgress::TListWriteProgress(TListLoadProgress* indicator, const QString& doing, int total)
    : m_indicator(indicator), m_text(QStringLiteral("正在") + doing + QStringLiteral("清算款结转记录，已写 %1 / ") +
                                     QString::number(total) + QStringLiteral(" 条……"))
{
}

TListWriteProgress::~TListWriteProgress()
{
    // The connected lambda holds this object, while the indicator lives on and may signal again,
    // so the connection goes first.
    QObject::disconnect(m_onCancel);
    if (!m_shown || !m_indicator)
        return;
    QGuiApplication::restoreOverrideCursor();
    // Must come before the close below: while active, the filter would swallow the Close event and
    // merely note the wish again.
    m_indicator->end();
    // Closing waits for the event loop, after the code that owns this object has returned. The
    // window is the timer's context, so nothing is called if it is gone by then.
    if (m_indicator->closeWanted())
        QTimer::singleShot(0, m_indicator->window(), &QWidget::close);
}

bool TListWriteProgress::report(int rows)
{
    if (!m_indicator)
        return !m_cancel;
    // The indicator appears with the first report, so a write that ends without one shows nothing
    // and leaves the destructor nothing to undo.
    if (!m_shown) {
        m_indicator->begin(m_text);
        m_onCancel = QObject::connect(m_indicator, &TListLoadProgress::cancelRequested, m_indicator,
                                      [this] { m_cancel = true; });
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_shown = true;
    }
    m_indicator->setCount(rows);
    // Lets a click on cancel or Escape arrive during the write, for about 30 ms at most. Other
    // events run here too, so the caller must be ready for code running between two reports.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    // Once cancelled the answer stays false; the caller has to stop the work itself.
    return !m_cancel;
}
