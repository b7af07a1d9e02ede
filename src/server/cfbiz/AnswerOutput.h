#pragma once
// The answer of `cfbiz call` written as it arrives, byte for byte as printAnswer writes a whole one, without holding
// a long answer in memory. With --json the data comes first and goes out at once; as text the result and message
// stand before the data, so the data waits for them: in memory up to a limit, past it in a temporary file.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdio>

namespace cfbiz {

// Cuts a stream of UTF-8 pieces where decoding each part alone gives what decoding all at once would (invalid bytes
// becoming U+FFFD as QString::fromUtf8 makes them, a byte order mark dropped only at the very start), and hands the
// parts on as the UTF-8 that QString::toUtf8 would write.
class Utf8Pieces {
public:
    // The text of piece that is sure now, as UTF-8; the bytes of a character cut at its end wait for the next piece.
    QByteArray take(QByteArrayView piece);
    // What waits at the end of the stream.
    QByteArray finish();

private:
    QByteArray convert(QByteArrayView bytes);
    QByteArray m_carry;
    bool m_started = false;
};

class AnswerOutput {
public:
    // memoryLimit: the text form's data held in memory before it goes to a temporary file.
    AnswerOutput(FILE* out, bool json, qsizetype memoryLimit = qsizetype{4} << 20);
    ~AnswerOutput();
    AnswerOutput(const AnswerOutput&) = delete;
    AnswerOutput& operator=(const AnswerOutput&) = delete;

    // One piece of the answer's data (UTF-8); false when it cannot be written or kept (error() says why).
    bool add(QByteArrayView piece);
    // The answer's end: result and message, and the data unless the result is negative (then no answer). A failed
    // call whose JSON data has begun to go out keeps what went: its object ends with the result, so it still parses.
    bool finish(int result, const QString& message);
    QString error() const { return m_error; }

private:
    bool write(QByteArrayView bytes);
    bool writeJsonData(QByteArrayView utf8);
    bool spill();
    FILE* m_out;
    const bool m_json;
    const qsizetype m_memoryLimit;
    Utf8Pieces m_text;
    QByteArray m_held;   // data not written yet, as UTF-8 it prints as
    int m_spool = -1;    // the temporary file past the limit (already unlinked)
    bool m_sent = false; // JSON data has begun to go out
    QString m_error;
};

} // namespace cfbiz
