// Fuzz target: vqLib's StrToArray and isNumeric. Input: a separator length byte, the separator, the text.
// The parts join back to the text; a text called numeric reads whole as a number.
#include "fuzz_check.h"
#include <vqlib/vqUtils.h>

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t sepLen = std::min<size_t>(data[0] % 4, size - 1);
    const QString sep = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(sepLen));
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + sepLen), qsizetype(size - 1 - sepLen));

    const QStringList parts = StrToArray(text, sep);
    if (text.isEmpty())
        CF_FUZZ_CHECK(parts.isEmpty(), text);
    else if (sep.isEmpty())
        CF_FUZZ_CHECK(parts == QStringList{text}, text);
    else
        CF_FUZZ_CHECK(parts.join(sep) == text, text);

    if (isNumeric(text)) {
        const QByteArray latin = text.trimmed().toLatin1();
        char* end = nullptr;
        std::strtod(latin.constData(), &end);
        CF_FUZZ_CHECK(end == latin.constData() + latin.size(), text);
    }
    return 0;
}
