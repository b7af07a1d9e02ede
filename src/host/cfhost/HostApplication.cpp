/*
 * Runs each event delivery inside a try block, so an exception from a handler becomes a message to
 * the reporter, or to stderr when none is set.
 */
#include "HostApplication.h"

#include <cstdio>
#include <exception>

namespace cfhost {

THostApplication::THostApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool THostApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false after an exception, so the event counts as not handled.
    bool handled = false;
    runGuarded([&] { handled = QApplication::notify(receiver, event); }, m_reporter);
    return handled;
}

bool THostApplication::runGuarded(const std::function<void()>& dispatch, const TReporter& reporter)
{
    QString what;
    try {
        dispatch();
        return true;
    } catch (const std::exception& e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) {
        what = QStringLiteral("未知错误");
    }
    if (reporter)
        reporter(what);
    else
        std::fprintf(stderr, "cfhost: %s\n", what.toLocal8Bit().constData());
    return false;
}

} // namespace cfhost
