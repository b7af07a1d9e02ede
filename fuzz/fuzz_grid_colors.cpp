// Fuzz target: the host's [GridColors] section. Input: a settings file. Each of the four colours is
// the configured one or its default, and a colour read as "#RRGGBB" reads back from its own text.
#include "GridColors.h"
#include "fuzz_check.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Left alive to the end of the process: Qt tears down its own state at exit.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cfhost.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QStringList warnings;
    const QList<cfhost::TGridColour> colours = cfhost::ReadGridColours(path, &warnings);
    CF_FUZZ_CHECK(colours.size() == 4, QString());
    CF_FUZZ_CHECK(warnings.size() <= 4, QString());
    for (const cfhost::TGridColour& c : colours) {
        const QString rgb = QStringLiteral("#%1%2%3")
                                .arg(c.value & 0xFF, 2, 16, QLatin1Char('0'))
                                .arg((c.value >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                                .arg((c.value >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
        uint32_t back = 0;
        CF_FUZZ_CHECK(cfhost::ParseColour(rgb, &back) && back == (c.value & 0xFFFFFF), rgb);
    }
    // The same bytes as one value.
    uint32_t v = 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (cfhost::ParseColour(text, &v) && text.trimmed().startsWith(QLatin1Char('#')))
        CF_FUZZ_CHECK(v <= 0xFFFFFF, text);
    return 0;
}
