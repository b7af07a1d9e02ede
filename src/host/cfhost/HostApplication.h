#pragma once
// The host's application object. Its event dispatch is the edge of every handler: an exception that
// would reach Qt's event loop (and end the host) is reported instead and the host keeps running.
#include <QApplication>
#include <functional>

namespace cfhost {

class THostApplication : public QApplication {
public:
    using TReporter = std::function<void(const QString& what)>;
    THostApplication(int& argc, char** argv);
    void setReporter(TReporter reporter) { m_reporter = std::move(reporter); }
    bool notify(QObject* receiver, QEvent* event) override;

    // One dispatch under the guard: true when it ran to its end, false after a reported exception.
    static bool runGuarded(const std::function<void()>& dispatch, const TReporter& reporter);

private:
    TReporter m_reporter;
};

} // namespace cfhost
