// cfbiz's answer written as it arrives: for any cut of the data into pieces, whatever its bytes, the output is the
// one the whole answer gives (QJsonDocument for --json; result, message, data as text), also once the text form's
// data goes to its temporary file.
#include "AnswerOutput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// What cfbiz printed when it held the whole answer.
QByteArray whole(bool json, int result, const QString& message, const QByteArray& utf8)
{
    const QString data = result >= 0 ? QString::fromUtf8(utf8) : QString();
    if (json) {
        QJsonObject obj;
        obj.insert(QStringLiteral("result"), result);
        obj.insert(QStringLiteral("message"), message);
        obj.insert(QStringLiteral("data"), data);
        return QJsonDocument(obj).toJson(QJsonDocument::Compact) + '\n';
    }
    return QStringLiteral("result: %1\nmessage: %2\ndata:\n%3\n").arg(result).arg(message, data).toUtf8();
}

// The output for data handed over in pieces cut at cuts (ascending offsets).
QByteArray streamed(bool json, qsizetype limit, int result, const QString& message, const QByteArray& utf8,
                    const QList<qsizetype>& cuts)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    {
        cfbiz::AnswerOutput out(f, json, limit);
        qsizetype at = 0;
        for (const qsizetype cut : cuts) {
            EXPECT_TRUE(out.add(QByteArrayView(utf8).sliced(at, cut - at)));
            at = cut;
        }
        EXPECT_TRUE(out.add(QByteArrayView(utf8).sliced(at)));
        EXPECT_TRUE(out.finish(result, message)) << out.error().toStdString();
    }
    std::fclose(f);
    QByteArray text(buffer, qsizetype(size));
    std::free(buffer);
    return text;
}

struct Case {
    const char* name;
    QByteArray data;
};

const Case kCases[] = {
    {"a rowset of Chinese text", "<Rowset><Row VC_ZY=\"清算款结转 测试\" L_BH=\"12\"/></Rowset>"},
    {"quotes, backslashes and control characters", "a\"b\\c\n\r\t\b\f\x01\x1f\x7f/end"},
    {"a mark at the start and another inside", "\xEF\xBB\xBFx\xEF\xBB\xBFy"},
    {"invalid bytes beside whole characters", "x\xC3(\xED\xA0\x80y\xFF\xC0\xAF\xF5\x80 中"},
    {"a character cut off at the end", "abc\xE4\xB8"},
    {"four-byte characters and noncharacters", "\xF0\x9F\x98\x80\xEF\xBF\xBE\xF4\x8F\xBF\xBF"},
    {"continuation bytes alone", "\x80\x80\x80\x80\x80\xBF"},
    {"nothing", ""},
};

} // namespace

TEST(CfbizOutput, AnyCutGivesTheWholeAnswersBytes)
{
    for (const Case& c : kCases) {
        for (const bool json : {false, true}) {
            for (const int result : {3, -1}) {
                const QString message = result < 0 ? QStringLiteral("拒绝 \"%1\" %3\n") : QString();
                const QByteArray expected = whole(json, result, message, c.data);
                for (const qsizetype limit : {qsizetype{0}, qsizetype{3}, qsizetype{1} << 20}) {
                    if (json && result < 0 && limit < c.data.size())
                        continue; // its data has begun to go out: see the next test but one
                    SCOPED_TRACE(testing::Message() << c.name << (json ? " json" : " text") << " result " << result
                                                    << " memory " << limit);
                    EXPECT_EQ(streamed(json, limit, result, message, c.data, {}), expected);
                    // Every cut into two pieces and every cut into single bytes.
                    QList<qsizetype> bytes;
                    for (qsizetype i = 1; i < c.data.size(); ++i) {
                        EXPECT_EQ(streamed(json, limit, result, message, c.data, {i}), expected) << "cut at " << i;
                        bytes.append(i);
                    }
                    EXPECT_EQ(streamed(json, limit, result, message, c.data, bytes), expected);
                }
            }
        }
    }
}

TEST(CfbizOutput, RandomBytesInRandomPiecesAsWhole)
{
    static const char alphabet[] =
        "a(\"\\\n\x01\x80\xA0\xBF\xC0\xC3\xE4\xB8\xAD\xED\xF0\x9F\x98\xF4\x8F\xF5\xFF\xEF\xBB";
    QRandomGenerator random(24); // the same cases every run
    for (int round = 0; round < 3000; ++round) {
        QByteArray data;
        const int length = random.bounded(1, 24);
        for (int i = 0; i < length; ++i)
            data += alphabet[random.bounded(int(sizeof alphabet) - 1)];
        QList<qsizetype> cuts;
        for (qsizetype at = random.bounded(1, 5); at < data.size(); at += random.bounded(1, 5))
            cuts.append(at);
        const bool json = round % 2 == 0;
        EXPECT_EQ(streamed(json, round % 3 == 0 ? 0 : 8, 0, {}, data, cuts), whole(json, 0, {}, data))
            << data.toHex(' ').toStdString();
    }
}

TEST(CfbizOutput, AFailureAfterTheJsonDataBeganStillEndsTheObject)
{
    const QByteArray data(64, 'x');
    const QByteArray out = streamed(true, 16, -1, QStringLiteral("连接中断"), data, {20, 40});
    QJsonParseError error{};
    const QJsonObject obj = QJsonDocument::fromJson(out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
    EXPECT_EQ(obj.value(QStringLiteral("result")).toInt(), -1);
    EXPECT_EQ(obj.value(QStringLiteral("message")).toString(), QStringLiteral("连接中断"));
    // The text form had held the data back: a failure there prints no data at all.
    EXPECT_EQ(streamed(false, 16, -1, QStringLiteral("连接中断"), data, {20, 40}),
              whole(false, -1, QStringLiteral("连接中断"), data));
}
