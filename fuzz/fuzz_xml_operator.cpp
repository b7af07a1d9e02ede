// Fuzz target: the XML operator. Input: a document text, then "\n--\n" and lines of name=value.
// What SetElement writes GetElementAttr reads back, and the written text parses again to the same.
#include "fuzz_check.h"
#include <tuvolib/XMLOperator.h>

#include <QByteArray>
#include <QStringList>
#include <cstdint>

// A text the operator rejects must give an error, yield no XML and refuse writes. An accepted one
// goes through a round trip before the edits and another after them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = input.indexOf(QStringLiteral("\n--\n"));
    const QString text = cut < 0 ? input : input.left(cut);
    TXMLOperator xml(text);
    if (!xml.isValid()) {
        CF_FUZZ_CHECK(!xml.error().isEmpty(), text);
        CF_FUZZ_CHECK(xml.xml().isEmpty(), text);
        CF_FUZZ_CHECK(!xml.SetElement(QString(), {QStringLiteral("a")}, {1}), text);
        return 0;
    }
    const QString first = xml.xml();
    TXMLOperator again(first);
    // Compared with the first written form, not with the input, as writing may lay the text out
    // differently.
    CF_FUZZ_CHECK(again.isValid() && again.xml() == first, first);
    if (cut < 0)
        return 0;
    // The separator is four characters long, hence cut + 4.
    const QStringList lines = input.mid(cut + 4).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString path = line.left(eq);
        QString name = path;
        // The line splits at its first '=' and the path at its last '@': "a/b@c=1=2" gives path
        // "a/b", name "c" and value "1=2". Without '@', "c=5" gives an empty path and name "c".
        const qsizetype slash = path.lastIndexOf(QLatin1Char('@'));
        if (slash >= 0) {
            name = path.mid(slash + 1);
            path = path.left(slash);
        } else {
            path.clear();
        }
        const QString value = line.mid(eq + 1);
        // A refused write is an allowed outcome, so there is nothing to read back.
        if (!xml.SetElement(path, {name}, {value}))
            continue;
        // Checked straight after each write, because a later line may overwrite the same
        // attribute.
        CF_FUZZ_CHECK(xml.GetElementAttr(path, name).toString() == value, line);
    }
    const QString written = xml.xml();
    TXMLOperator reread(written);
    CF_FUZZ_CHECK(reread.isValid(), written);
    CF_FUZZ_CHECK(reread.xml() == written, written);
    return 0;
}
