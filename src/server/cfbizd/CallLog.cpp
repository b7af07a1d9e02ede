/*
 * Builds one line of name=value fields for each call and appends it to the opened file, or to
 * stderr while none is open. The line is put together in a local buffer without a lock; write then
 * takes the mutex and puts it out whole, so lines of concurrent calls do not mix. open sets the
 * file pointer without that mutex, so it has to be done before other threads log.
 */
#include "CallLog.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <ctime>

namespace cfbizd {

namespace {

bool breaksTheLine(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('=');
}

// Names as the caller sent them, without anything that could break the line or pass as another field.
void appendClean(QByteArray& out, const QString& text, int max)
{
    // max counts UTF-16 units, not bytes: 32 of them can become up to 96 bytes of UTF-8.
    const QStringView shown = QStringView(text).left(max);
    if (shown.isEmpty()) {
        // An empty value still leaves a mark, so "user=" is never followed directly by the next
        // field.
        out += '-';
        return;
    }
    if (std::none_of(shown.begin(), shown.end(), breaksTheLine)) {
        out += shown.toUtf8();
        return;
    }
    // One underscore for each such character: "a b=c" becomes "a_b_c".
    QString cleaned;
    cleaned.reserve(shown.size());
    for (const QChar c : shown)
        cleaned += breaksTheLine(c) ? QLatin1Char('_') : c;
    out += cleaned.toUtf8();
}

// The time in UTC as Qt::ISODateWithMs writes it, without building a date for every line.
void appendNow(QByteArray& out)
{
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const time_t seconds = time_t(ms / 1000);
    tm t{};
    gmtime_r(&seconds, &t);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000));
    out.append(text, n);
}

} // namespace

bool CallLog::open(const QString& path, QString* error)
{
    m_file = std::fopen(path.toLocal8Bit().constData(), "a");
    if (!m_file && error)
        *error = QStringLiteral("无法打开日志文件%1").arg(path);
    return m_file != nullptr;
}

CallLog::~CallLog()
{
    if (m_file)
        std::fclose(m_file);
}

void CallLog::call(const QString& user, const QString& method, const QString& result, qint64 micros,
                   const QString& peer, const QString& via)
{
    QByteArray line;
    line.reserve(160);
    appendNow(line);
    line += " user=";
    appendClean(line, user, 32);
    line += " method=";
    appendClean(line, method, 64);
    line += " result=";
    // Not cleaned: Service passes a number or a fixed status name here, not text from the caller.
    line += result.toUtf8();
    char ms[32];
    // 1234 microseconds are written as " ms=1.2".
    line.append(ms, std::snprintf(ms, sizeof ms, " ms=%.1f", double(micros) / 1000.0));
    line += " peer=";
    appendClean(line, peer, 80);
    if (!via.isEmpty()) {
        line += " via=";
        appendClean(line, via, 80);
    }
    line += '\n';
    write(line);
}

void CallLog::note(const QString& text)
{
    write((QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text + QLatin1Char('\n'))
              .toUtf8());
}

void CallLog::write(const QByteArray& line)
{
    std::lock_guard lock(m_mutex);
    FILE* f = m_file ? m_file : stderr;
    std::fwrite(line.constData(), 1, size_t(line.size()), f);
    // Flushed line by line, so a crash later does not lose lines still in the stdio buffer.
    std::fflush(f);
}

} // namespace cfbizd
