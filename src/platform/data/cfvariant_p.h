#pragma once
// Number helpers shared by the data layer's sources (not exported).
#include <QString>
#include <QStringView>
#include <QVariant>

namespace cf {

struct NumberValue {
    bool isInt = false;
    qint64 i = 0;
    double d = 0;
};

// A value as a number: numeric variants, Booleans (0/1) and texts that read as plain decimals.
bool numberOf(const QVariant& v, NumberValue& out);
bool numberOfTyped(const QVariant& v, int typeId, NumberValue& out); // typeId = v.typeId(), fetched once
bool isNumericType(int typeId);
// QVariant::typeId without its call into Qt (metaType() is not inline): for loops over many values.
inline int typeIdOf(const QVariant& v)
{
    return v.data_ptr().typeId();
}
// The hashes variantHash builds on: a 64-bit mixer and the hash of a number (ints and integral
// doubles alike).
inline quint64 mix(quint64 x)
{
    // splitmix64 finaliser: cheap and well spread, so open addressing works on the raw value.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}
quint64 hashNumber(const NumberValue& n);
bool parseNumber(QStringView text, NumberValue& out);
int compareNumbers(const NumberValue& a, const NumberValue& b);
// Shortest decimal text that reads back as the same double, without exponent in the usual range.
QString doubleText(double d);
// Decimal text rounded half away from zero to `scale` decimals; the input must be a plain decimal.
QString roundDecimalText(const QString& text, int scale);

} // namespace cf
