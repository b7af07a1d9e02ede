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
bool parseNumber(QStringView text, NumberValue& out);
int compareNumbers(const NumberValue& a, const NumberValue& b);
// Shortest decimal text that reads back as the same double, without exponent in the usual range.
QString doubleText(double d);
// Decimal text rounded half away from zero to `scale` decimals; the input must be a plain decimal.
QString roundDecimalText(const QString& text, int scale);

} // namespace cf
