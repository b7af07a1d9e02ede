/*
 * Keeps one small always-on-top message window on screen while the calling code is busy.
 * ShowWaitForm creates the window if needed, or reuses it with the new text, and CloseWaitForm
 * deletes it. The window pointer, the list of past texts and the hook live in function-local
 * statics, so the texts and the hook outlast the window. Being widget code, it must run on the GUI
 * thread.
 */
#include <tuvolib/WaitForm.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>

namespace {

class WaitWindow : public QFrame {
public:
    WaitWindow() : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setObjectName(QStringLiteral("WaitForm"));
        setFrameShape(QFrame::Box);
        setLineWidth(1);
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* lay = new QHBoxLayout(this);
        lay->setContentsMargins(24, 16, 24, 16);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("lblWait"));
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setWordWrap(true);
        lay->addWidget(m_label);
        setMinimumSize(300, 72);
    }
    void setText(const QString& t)
    {
        m_label->setText(t);
        adjustSize();
    }
    QString text() const { return m_label->text(); }
    void centre()
    {
        // Uses the current size, so the text must be set first. In the 800 by 600 fallback a 300
        // by 72 window goes to (399,299) minus (149,35), which is (250,264).
        QWidget* over = QApplication::activeWindow();
        const QRect area = over && over != this ? over->frameGeometry()
                           : screen()           ? screen()->availableGeometry()
                                                : QRect(0, 0, 800, 600);
        move(area.center() - rect().center());
    }

private:
    QLabel* m_label;
};

QPointer<WaitWindow>& window()
{
    static QPointer<WaitWindow> w;
    return w;
}

QStringList& history()
{
    static QStringList h;
    return h;
}

TWaitFormHook& hook()
{
    static TWaitFormHook h;
    return h;
}

} // namespace

void ShowWaitForm(const QString& text)
{
    history().append(text);
    auto& w = window();
    const bool fresh = !w || !w->isVisible();
    if (!w)
        w = new WaitWindow;
    w->setText(text);
    if (fresh) {
        w->centre();
        w->show();
        w->raise();
        // Let the window system map it once, so the first paint is not lost; no input is handled.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Paints at once instead of queueing an update, since the caller may not return to the event
    // loop soon.
    w->repaint();
    // Calling a copy lets the hook replace itself through SetWaitFormHook while it runs.
    if (auto h = hook())
        h(text, false);
}

void CloseWaitForm()
{
    auto& w = window();
    // With no window to close, the hook is not called either.
    if (!w)
        return;
    w->hide();
    delete w.data();
    w = nullptr;
    if (auto h = hook())
        h(QString(), true);
}

bool WaitFormShowing()
{
    return window() && window()->isVisible();
}

QString WaitFormText()
{
    return WaitFormShowing() ? window()->text() : QString();
}

QStringList WaitFormHistory()
{
    return history();
}

void ClearWaitFormHistory()
{
    history().clear();
}

TWaitFormHook SetWaitFormHook(TWaitFormHook h)
{
    TWaitFormHook old = std::move(hook());
    hook() = std::move(h);
    return old;
}
