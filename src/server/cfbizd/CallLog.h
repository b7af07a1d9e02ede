#pragma once
// One line per call: time, user, method, result, duration, peer. Never a password, token or document.
#include <QString>
#include <cstdio>
#include <mutex>

namespace cfbizd {

class CallLog {
public:
    // Writes to stderr unless a file is opened.
    bool open(const QString& path, QString* error);
    ~CallLog();

    // via: the balancer that forwarded the call from peer, if any.
    void call(const QString& user, const QString& method, const QString& result, qint64 micros, const QString& peer,
              const QString& via = {});
    void note(const QString& text);

private:
    void write(const QByteArray& line);
    std::mutex m_mutex;
    FILE* m_file = nullptr;
};

} // namespace cfbizd
