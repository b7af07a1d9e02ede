#include "CallLog.h"

#include <QDateTime>

namespace cfbizd {

namespace {

// Names as the caller sent them, without anything that could break the line or pass as another field.
QString clean(const QString& text, int max)
{
    QString out;
    for (const QChar c : text.left(max)) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('='))
            out += QLatin1Char('_');
        else
            out += c;
    }
    return out.isEmpty() ? QStringLiteral("-") : out;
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
    const QString line =
        QStringLiteral("%1 user=%2 method=%3 result=%4 ms=%5 peer=%6%7\n")
            .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), clean(user, 32), clean(method, 64),
                 result, QString::number(double(micros) / 1000.0, 'f', 1), clean(peer, 80),
                 via.isEmpty() ? QString() : QStringLiteral(" via=") + clean(via, 80));
    write(line.toUtf8());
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
    std::fflush(f);
}

} // namespace cfbizd
