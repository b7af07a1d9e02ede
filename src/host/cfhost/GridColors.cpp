/*
 * Turns the [GridColors] settings into a list of colours in 0x00BBGGRR form, each with its offset
 * in the shared block. ReadGridColours walks the table of keys and lets ParseColour replace each
 * default, so the result has one entry per table row, in table order, whatever the file holds.
 */
#include "GridColors.h"

#include <QSettings>

namespace cfhost {

namespace {

struct ColourSetting {
    const char* key;
    int offset;
    uint32_t fallback; // 0x00BBGGRR
};

// Offsets of the shared settings block's layout; the defaults are a light grid.
const ColourSetting kColours[] = {
    {"RowColor", 256, 0xFFFFFF},
    {"AltRowColor", 260, 0xFCF6F2},
    {"SelRowColor", 268, 0xFFE4CC},
    {"UnverifiedFontColor", 308, 0xC00000},
};

} // namespace

bool ParseColour(const QString& text, uint32_t* out)
{
    const QString t = text.trimmed();
    bool ok = false;
    // This form has red first, so the outer bytes are swapped: #112233 becomes 0x332211.
    if (t.startsWith(QLatin1Char('#'))) {
        if (t.size() != 7)
            return false;
        const uint rgb = t.mid(1).toUInt(&ok, 16);
        // toUInt accepts a leading plus, so "#+12345" would otherwise pass with only five digits.
        if (!ok || t.mid(1).startsWith(QLatin1Char('+')) || t.mid(1).startsWith(QLatin1Char('-')))
            return false;
        *out = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        return true;
    }
    // Plain numbers are taken as already encoded: 255 is 0x0000FF, pure red.
    const uint v = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toUInt(&ok, 16) : t.toUInt(&ok);
    if (ok)
        *out = v;
    return ok;
}

QList<TGridColour> ReadGridColours(const QString& iniPath, QStringList* warnings)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("GridColors"));
    QList<TGridColour> out;
    for (const ColourSetting& c : kColours) {
        uint32_t value = c.fallback;
        const QString configured = ini.value(QLatin1String(c.key)).toString();
        // A missing or empty key keeps the default without a warning.
        if (!configured.isEmpty() && !ParseColour(configured, &value)) {
            value = c.fallback;
            if (warnings)
                warnings->append(QStringLiteral("%1: colour %2 \"%3\" not understood, using the default")
                                     .arg(iniPath, QLatin1String(c.key), configured));
        }
        out.append({c.key, c.offset, value});
    }
    return out;
}

} // namespace cfhost
