/*
 * Writes the answer of one call to a stream, as JSON or as plain text, and bounds the memory a
 * long answer takes. Pieces go to add() in order, where Utf8Pieces joins characters cut between
 * two of them; finish() then ends the answer with result and message. JSON puts the data first, so
 * past the memory limit it is streamed straight out. Plain text starts with the result, which is
 * known only at the end, so past the limit its data waits in a temporary file.
 */
#include "AnswerOutput.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cfbiz {

namespace {

// Bytes at the end of utf8 that may be the start of a character continued in the next piece: from the last byte
// that is no continuation byte, when it leads a sequence and stands among the last four.
qsizetype openTail(QByteArrayView utf8)
{
    const qsizetype n = utf8.size();
    for (qsizetype i = n - 1; i >= 0 && i >= n - 4; --i) {
        const auto c = uchar(utf8[i]);
        // A piece ending in E4 BD, two bytes of a three-byte character, gives 2. The length of the
        // sequence is not examined, so a complete E4 BD A0 at the end gives 3 and just waits for
        // the next piece.
        if ((c & 0xC0) != 0x80)
            return c >= 0x80 ? n - i : 0;
    }
    // Four continuation bytes in a row belong to no open character, so the carry never exceeds
    // four bytes.
    return 0;
}

constexpr qsizetype kCopyBytes = qsizetype{1} << 20;

} // namespace

// Decoding and encoding again turns invalid bytes into U+FFFD, so what leaves here is valid UTF-8.
QByteArray Utf8Pieces::convert(QByteArrayView bytes)
{
    // Must come before m_started is set: if the stream opens with EF BB alone, both bytes are
    // carried, and the byte order mark must still count as initial when its last byte arrives.
    if (bytes.isEmpty())
        return {};
    // Stateless: the decoder's own state loses characters when an invalid sequence is cut. A mark inside the
    // stream is a character like any other.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           m_started ? QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom
                                     : QStringConverter::Flag::Stateless);
    m_started = true;
    const QString text = decoder.decode(bytes);
    return text.toUtf8();
}

QByteArray Utf8Pieces::take(QByteArrayView piece)
{
    if (m_carry.isEmpty()) {
        const qsizetype tail = openTail(piece);
        QByteArray out = convert(piece.first(piece.size() - tail));
        m_carry = piece.last(tail).toByteArray();
        return out;
    }
    // With E4 carried and BD A0 41 arriving, the joined bytes end in ASCII, so both characters go
    // out and the carry becomes empty.
    m_carry += piece;
    const qsizetype tail = openTail(m_carry);
    QByteArray out = convert(QByteArrayView(m_carry).first(m_carry.size() - tail));
    m_carry = m_carry.right(tail);
    return out;
}

QByteArray Utf8Pieces::finish()
{
    // Nothing can follow now, so a character still cut short becomes U+FFFD instead of waiting.
    QByteArray out = convert(m_carry);
    m_carry.clear();
    return out;
}

AnswerOutput::AnswerOutput(FILE* out, bool json, qsizetype memoryLimit)
    : m_out(out), m_json(json), m_memoryLimit(memoryLimit)
{
}

AnswerOutput::~AnswerOutput()
{
    // The file has no name left, so closing it also frees its space. m_out is left open for its
    // owner.
    if (m_spool >= 0)
        ::close(m_spool);
}

bool AnswerOutput::write(QByteArrayView bytes)
{
    if (bytes.isEmpty() || std::fwrite(bytes.data(), 1, size_t(bytes.size()), m_out) == size_t(bytes.size()))
        return true;
    m_error = QStringLiteral("无法写出回答：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// As QJsonDocument escapes a string: the quote, the backslash and control characters; the rest as it is.
bool AnswerOutput::writeJsonData(QByteArrayView utf8)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 8 + 16);
    const char* const end = utf8.data() + utf8.size();
    for (const char* p = utf8.data(); p < end;) {
        const char* run = p;
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken
        // for control characters.
        while (p < end && uchar(*p) >= 0x20 && *p != '"' && *p != '\\')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const char ch = *p++;
        out += '\\';
        switch (ch) {
        case '"':
        case '\\':
            out += ch;
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += hex[uchar(ch) >> 4];
            out += hex[uchar(ch) & 0xf];
        }
    }
    return write(out);
}

// The held text goes to a file of its own that nobody else can open and that vanishes with the process.
bool AnswerOutput::spill()
{
    const QByteArray dir = QFile::encodeName(QDir::tempPath());
    m_spool = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Not every file system supports O_TMPFILE. The fallback creates a named file and unlinks it
    // at once; mkostemp writes the real name into the buffer, which unlink then needs.
    if (m_spool < 0) {
        QByteArray name = dir + "/cfbiz-answer-XXXXXX";
        m_spool = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_spool >= 0)
            ::unlink(name.constData());
    }
    if (m_spool < 0) {
        m_error = QStringLiteral("无法在 %1 中建立临时文件来存放回答：%2")
                      .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool AnswerOutput::add(QByteArrayView piece)
{
    const QByteArray text = m_text.take(piece);
    if (m_json && m_sent)
        return writeJsonData(text);
    if (m_spool < 0) {
        m_held += text;
        // Tested after appending, so the held text may pass the limit by one piece before it moves
        // on.
        if (m_held.size() <= m_memoryLimit)
            return true;
        if (m_json) {
            m_sent = true;
            // The string and the object stay open here; finish() closes both.
            const bool ok = write("{\"data\":\"") && writeJsonData(m_held);
            m_held = QByteArray();
            return ok;
        }
        if (!spill())
            return false;
    }
    // On the first pass after spill() the held text already includes this piece, so it alone is
    // written; later m_held is empty and the piece goes directly. rest points into one of them, so
    // m_held may be cleared only after the loop.
    QByteArrayView rest = m_held.isEmpty() ? QByteArrayView(text) : QByteArrayView(m_held);
    while (!rest.isEmpty()) {
        const ssize_t n = ::write(m_spool, rest.data(), size_t(rest.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QStringLiteral("无法把回答写入临时文件：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the remainder.
        rest = rest.sliced(n);
    }
    m_held = QByteArray();
    return true;
}

bool AnswerOutput::finish(int result, const QString& message)
{
    const QByteArray last = m_text.finish();
    if (m_json) {
        QJsonObject tail;
        tail.insert(QStringLiteral("message"), message);
        tail.insert(QStringLiteral("result"), result);
        QByteArray end = QJsonDocument(tail).toJson(QJsonDocument::Compact);
        // The opening brace becomes a comma, so {"message":"ok","result":0} continues the object
        // begun with "data".
        end[0] = ',';
        // Data already sent cannot be taken back, so it stays in the answer even when the result
        // is negative.
        if (m_sent)
            return writeJsonData(last) && write("\"") && write(end) && write("\n");
        m_held += last;
        // While nothing is sent, a negative result still drops the held text and gives an empty
        // data string.
        return write("{\"data\":\"") && writeJsonData(result >= 0 ? QByteArrayView(m_held) : QByteArrayView()) &&
               write("\"") && write(end) && write("\n");
    }
    const QByteArray head = QStringLiteral("result: %1\nmessage: %2\ndata:\n").arg(result).arg(message).toUtf8();
    if (!write(head))
        return false;
    if (result >= 0) {
        if (m_spool < 0) {
            if (!write(m_held) || !write(last))
                return false;
        } else {
            QByteArray block(kCopyBytes, Qt::Uninitialized);
            // Writing left the offset at the end of the file; reading starts from the front.
            if (::lseek(m_spool, 0, SEEK_SET) != 0) {
                m_error = QStringLiteral("无法读回临时文件：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            for (;;) {
                const ssize_t n = ::read(m_spool, block.data(), size_t(block.size()));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    m_error = QStringLiteral("无法读回临时文件：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
                    return false;
                }
                // A failed write() sets m_error, which tells it from the end of the file after the
                // loop.
                if (n == 0 || !write(QByteArrayView(block.constData(), n)))
                    break;
            }
            if (!m_error.isEmpty() || !write(last))
                return false;
        }
    }
    // The stream buffers, so a full disk may show only at the flush.
    return write("\n") && std::fflush(m_out) == 0;
}

} // namespace cfbiz
