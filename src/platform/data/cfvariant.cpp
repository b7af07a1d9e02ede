/*
 * Turns variants into numbers and texts, compares and hashes them across types, and keeps an
 * ordered key list on top of that. numberOfTyped and toText reduce a value to a number or a text;
 * variantEquals and variantHash both build on them and must agree, because a lookup compares two
 * keys only after their hashes match. TKeyList stores entries in insertion order beside a table of
 * slots that point into them. Removal only marks an entry dead; squeeze later drops the dead ones
 * and renumbers the rest, so an entry position is good only until the next squeeze.
 */
#include "cfvariant_p.h"
#include <cfdata/cfvariant.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

namespace cf {

// Numbers that compare equal need one hash whatever their type, so a double with a whole value
// takes the integer route: 5 and 5.0 both give mix(5). Fractions and doubles outside the range
// below are hashed by their bit pattern.
quint64 hashNumber(const NumberValue& n)
{
    if (n.isInt)
        return mix(static_cast<quint64>(n.i));
    double d = n.d;
    if (d == 0)
        d = 0; // folds -0.0
    // The bounds lie just inside the range of qint64, since casting a double beyond it is
    // undefined. isfinite keeps infinities and NaN away from the cast as well.
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && std::floor(d) == d)
        return mix(static_cast<quint64>(static_cast<qint64>(d)));
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mix(bits ^ 0x5555555555555555ULL);
}

namespace {

quint64 hashText(const QString& s, bool ci)
{
    if (!ci)
        return mix(qHash(s, 0x1234));
    // Folding before hashing gives "ABC" and "abc" one hash, which a case-insensitive
    // variantEquals relies on.
    return mix(qHash(s.toCaseFolded(), 0x1234));
}

// A list value's elements: a held list is shared as it is (QVariant::toList copies element by
// element, which every packed key paid for on each hash and comparison).
// Const, so that walking it never detaches the shared list into a copy.
const QVariantList elementsOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList)
        return *static_cast<const QVariantList*>(v.constData());
    return v.toList();
}

} // namespace

// Looks at the type alone, so an empty text or an invalid date is not null here.
bool isNull(const QVariant& v)
{
    const int t = typeIdOf(v); // 0 for the invalid variant
    return t == QMetaType::UnknownType || t == QMetaType::Nullptr;
}

bool isNumeric(const QVariant& v)
{
    return isNumericType(v.typeId());
}

// Bool is left out although numberOfTyped can read it; variantEquals adds it by hand where a
// Boolean may count as 1 or 0.
bool isNumericType(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool numberOf(const QVariant& v, NumberValue& out)
{
    return numberOfTyped(v, v.typeId(), out);
}

// The type must be v's own type id, because the storage is cast to it without a check. On false,
// out is untouched. When isInt ends up false, only d is set and i keeps its old content, so
// callers must test isInt before reading i.
bool numberOfTyped(const QVariant& v, int type, NumberValue& out)
{
    // Direct reads for the common types: QVariant's converters are far slower on hot paths.
    const void* p = v.constData();
    switch (type) {
    case QMetaType::Int:
        out.isInt = true;
        out.i = *static_cast<const int*>(p);
        out.d = static_cast<double>(out.i);
        return true;
    case QMetaType::LongLong:
        out.isInt = true;
        out.i = *static_cast<const qlonglong*>(p);
        out.d = static_cast<double>(out.i);
        return true;
    case QMetaType::Double:
        out.isInt = false;
        out.d = *static_cast<const double*>(p);
        return true;
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::Char:
    case QMetaType::SChar:
        out.isInt = true;
        out.i = v.toLongLong();
        out.d = static_cast<double>(out.i);
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // An unsigned value up to the qint64 maximum stays an exact integer. From 2^63 on it is
        // carried in d only, rounded to what a double can hold.
        if (u <= static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            out.isInt = true;
            out.i = static_cast<qint64>(u);
        } else {
            out.isInt = false;
        }
        out.d = static_cast<double>(u);
        return true;
    }
    case QMetaType::Float:
        out.isInt = false;
        out.d = static_cast<double>(*static_cast<const float*>(p));
        return true;
    case QMetaType::Bool:
        out.isInt = true;
        out.i = *static_cast<const bool*>(p) ? 1 : 0;
        out.d = static_cast<double>(out.i);
        return true;
    case QMetaType::QString:
        return parseNumber(*static_cast<const QString*>(p), out);
    default:
        return false;
    }
}

// Copies the accepted characters into an ASCII buffer while checking the form, then lets
// from_chars convert them without regard to locale. " -12.50 " becomes "-12.50" and gives d =
// -12.5, "42" gives an integer, and "1e3" gives the double 1000 because an exponent rules out the
// integer route. out is written only on success.
bool parseNumber(QStringView text, NumberValue& out)
{
    // Plain decimal numbers only: sign, digits, one point, exponent; surrounding blanks allowed.
    text = text.trimmed();
    const qsizetype n = text.size();
    // Each character adds at most one byte to buf, so 64 of them and the closing zero fit into its
    // 72 bytes.
    if (n == 0 || n > 64)
        return false;
    char buf[72];
    int len = 0;
    qsizetype i = 0;
    // Reads as 0 past the end, which matches none of the tests below, so the loops need no bounds
    // check of their own.
    auto ch = [&](qsizetype k) { return k < n ? text[k].unicode() : char16_t(0); };
    if (ch(i) == u'+' || ch(i) == u'-') {
        // A leading plus is skipped and not copied, because from_chars does not accept one there.
        // In the exponent it does, so that sign is copied.
        if (ch(i) == u'-')
            buf[len++] = '-';
        ++i;
    }
    int digits = 0;
    bool intOnly = true;
    while (ch(i) >= u'0' && ch(i) <= u'9') {
        buf[len++] = static_cast<char>(ch(i++));
        ++digits;
    }
    if (ch(i) == u'.') {
        intOnly = false;
        buf[len++] = '.';
        ++i;
        while (ch(i) >= u'0' && ch(i) <= u'9') {
            buf[len++] = static_cast<char>(ch(i++));
            ++digits;
        }
    }
    // Rejects a lone sign or point, while "5." and ".5" pass because digits on both sides of the
    // point are counted together.
    if (digits == 0)
        return false;
    if (ch(i) == u'e' || ch(i) == u'E') {
        intOnly = false;
        buf[len++] = 'e';
        ++i;
        if (ch(i) == u'+' || ch(i) == u'-')
            buf[len++] = static_cast<char>(ch(i++));
        int expDigits = 0;
        while (ch(i) >= u'0' && ch(i) <= u'9') {
            buf[len++] = static_cast<char>(ch(i++));
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Leftover characters make the whole text a non-number: "2024-03-05" stops at the first dash
    // and fails here.
    if (i != n)
        return false;
    buf[len] = 0;
    if (intOnly) {
        qint64 iv = 0;
        auto r = std::from_chars(buf, buf + len, iv);
        // An integer too large for qint64, such as 9223372036854775808, fails this test and is
        // read again below as a double.
        if (r.ec == std::errc() && r.ptr == buf + len) {
            out.isInt = true;
            out.i = iv;
            out.d = static_cast<double>(iv);
            return true;
        }
    }
    double dv = 0;
    auto r = std::from_chars(buf, buf + len, dv);
    if (r.ec != std::errc() || r.ptr != buf + len || !std::isfinite(dv))
        return false;
    out.isInt = false;
    out.d = dv;
    return true;
}

// Two integers are compared as integers, since 2^53 and 2^53 + 1 would fall together as doubles. A
// mixed pair goes through long double, which keeps more digits of the integer where that type is
// wider than double.
int compareNumbers(const NumberValue& a, const NumberValue& b)
{
    if (a.isInt && b.isInt)
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    const long double x = a.isInt ? static_cast<long double>(a.i) : a.d;
    const long double y = b.isInt ? static_cast<long double>(b.i) : b.d;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Zero of either sign gives "0". 1e20 is written out in full, while 1e21 falls outside the fixed
// range and gets an exponent.
QString doubleText(double d)
{
    if (d == 0)
        return QStringLiteral("0");
    if (!std::isfinite(d))
        return QString::number(d);
    const double a = std::fabs(d);
    // Fixed notation for the range business values live in; shortest digits that read back exactly.
    if (a >= 1e-15 && a < 1e21)
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Rounds half away from zero on the decimal digits themselves, so binary error plays no part:
// "2.675" at scale 2 gives "2.68", though the nearest double lies below 2.675. Expects a scale of
// zero or more. A text with no surplus digits comes back trimmed but not padded, so "1.5" at scale
// 2 stays "1.5".
QString roundDecimalText(const QString& text, int scale)
{
    QString s = text.trimmed();
    bool neg = false;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        neg = s.startsWith(QLatin1Char('-'));
        s.remove(0, 1);
    }
    // Digits cannot be cut by position when there is an exponent, so this form is rounded as a
    // double.
    if (s.contains(QLatin1Char('e')) || s.contains(QLatin1Char('E'))) {
        const double f = std::pow(10.0, scale);
        return doubleText(std::round(text.toDouble() * f) / f);
    }
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot < 0 || s.size() - dot - 1 <= scale)
        return text.trimmed();
    const bool up = s.at(dot + 1 + scale) >= QLatin1Char('5');
    // The point is taken out so that a carry can run from the fraction into the whole part. "9.99"
    // at scale 1 leaves "99", the carry turns it into "00", the prepended 1 makes "100", and the
    // point goes back in as "10.0".
    QString digits = s.left(dot) + s.mid(dot + 1, scale);
    if (up) {
        qsizetype i = digits.size() - 1;
        for (; i >= 0; --i) {
            if (digits[i] == QLatin1Char('9')) {
                digits[i] = QLatin1Char('0');
            } else {
                digits[i] = QChar(digits[i].unicode() + 1);
                break;
            }
        }
        if (i < 0)
            digits.prepend(QLatin1Char('1'));
    }
    QString r = digits.left(digits.size() - scale);
    // A text such as ".45" has no whole digits, so at scale 1 it becomes "0.5" and not ".5".
    if (r.isEmpty())
        r = QStringLiteral("0");
    if (scale > 0)
        r += QLatin1Char('.') + digits.right(scale);
    bool nonZero = false;
    for (QChar c : r)
        if (c != QLatin1Char('0') && c != QLatin1Char('.'))
            nonZero = true;
    // A negative value that rounds to nothing loses its sign: "-0.004" at scale 2 gives "0.00".
    if (neg && nonZero)
        r.prepend(QLatin1Char('-'));
    return r;
}

// The common text form that variantEquals and variantHash fall back on, so a change of format here
// also changes which mixed values are equal. Null gives an empty text, and a null list element
// leaves an empty place between commas.
QString toText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QString:
        return *static_cast<const QString*>(v.constData());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return doubleText(v.toDouble());
    case QMetaType::Float:
        return doubleText(static_cast<double>(v.toFloat()));
    case QMetaType::QDateTime:
        // Milliseconds are dropped, so a date-time matches a text written to the whole second.
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& e : elementsOf(v))
            parts << toText(e);
        return parts.join(QLatin1Char(','));
    }
    default:
        return v.toString();
    }
}

// Tries the cheap same-type cases first, then nulls, texts, lists, numbers and at last the text
// form. A null equals only another null, not an empty text or 0. Two texts are compared as texts
// even if both read as numbers: "1" and "1.0" differ, though each equals the number 1.
bool variantEquals(const QVariant& a, const QVariant& b, bool caseInsensitive)
{
    const int ta = a.typeId(), tb = b.typeId();
    if (ta == tb) {
        switch (ta) {
        case QMetaType::Int:
            return *static_cast<const int*>(a.constData()) == *static_cast<const int*>(b.constData());
        case QMetaType::LongLong:
            return *static_cast<const qlonglong*>(a.constData()) == *static_cast<const qlonglong*>(b.constData());
        case QMetaType::Double:
            return *static_cast<const double*>(a.constData()) == *static_cast<const double*>(b.constData());
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return true;
        default:
            break;
        }
    }
    const bool na = ta == QMetaType::UnknownType || ta == QMetaType::Nullptr;
    const bool nb = tb == QMetaType::UnknownType || tb == QMetaType::Nullptr;
    if (na || nb)
        return na && nb;
    if (ta == QMetaType::QString && tb == QMetaType::QString)
        return QString::compare(*static_cast<const QString*>(a.constData()),
                                *static_cast<const QString*>(b.constData()),
                                caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
    const bool la = ta == QMetaType::QVariantList || ta == QMetaType::QStringList;
    const bool lb = tb == QMetaType::QVariantList || tb == QMetaType::QStringList;
    // A list never equals a single value, even with one element. The two list types may be mixed,
    // and elements must match in order.
    if (la || lb) {
        if (!(la && lb))
            return false;
        const QVariantList x = elementsOf(a), y = elementsOf(b);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!variantEquals(x[i], y[i], caseInsensitive))
                return false;
        return true;
    }
    const bool numA = isNumericType(ta) || ta == QMetaType::Bool, numB = isNumericType(tb) || tb == QMetaType::Bool;
    if (numA || numB) {
        if (ta == QMetaType::Bool && tb == QMetaType::Bool)
            return a.toBool() == b.toBool();
        NumberValue x, y;
        // A text joins in only if it parses, so 5 equals "5.0" and true equals "1". A date against
        // a number gets past neither this test nor the one for Booleans and ends as unequal.
        if ((numA || ta == QMetaType::QString) && (numB || tb == QMetaType::QString) && numberOfTyped(a, ta, x) &&
            numberOfTyped(b, tb, y))
            return compareNumbers(x, y) == 0;
        if (ta == QMetaType::Bool || tb == QMetaType::Bool) // "True" against a Boolean
            return QString::compare(toText(a), toText(b), Qt::CaseInsensitive) == 0;
        return false;
    }
    if (ta == tb)
        return a == b;
    // Dates against texts and other mixes: by the common text form.
    return QString::compare(toText(a), toText(b), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// Values that variantEquals finds equal across types should land on one hash, so a new equality
// rule there needs its counterpart here. Pass the same caseInsensitive to both.
size_t variantHash(const QVariant& v, bool caseInsensitive)
{
    const int t = v.typeId();
    if (t == QMetaType::UnknownType || t == QMetaType::Nullptr)
        return 0x6b43a9b5u;
    NumberValue n;
    switch (t) {
    case QMetaType::Int:
        // d can stay 0 because hashNumber does not read it when isInt is set.
        return hashNumber(NumberValue{true, *static_cast<const int*>(v.constData()), 0});
    case QMetaType::QString: {
        const QString& s = *static_cast<const QString*>(v.constData());
        // A text that reads as a number equals that number, so it must hash like it.
        if (!s.isEmpty() && s.size() <= 64) {
            const char16_t c = s.front().unicode();
            // The look at the first character spares ordinary words the parse.
            if (((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ' ') && parseNumber(s, n))
                return hashNumber(n);
            // "True"/"False" equal Booleans, which hash as 1/0.
            if (s.size() == 4 && s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                return hashNumber(NumberValue{true, 1, 1.0});
            if (s.size() == 5 && s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                return hashNumber(NumberValue{true, 0, 0.0});
        }
        return hashText(s, caseInsensitive);
    }
    case QMetaType::Bool:
        n.isInt = true;
        n.i = v.toBool() ? 1 : 0;
        return hashNumber(n);
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        quint64 h = 0x84222325u;
        for (const QVariant& e : elementsOf(v))
            h = mix(h ^ variantHash(e, caseInsensitive));
        return h;
    }
    default:
        break;
    }
    if (numberOfTyped(v, t, n))
        return hashNumber(n);
    // Dates end up here and hash as their text, which lets a QDate meet its "yyyy-MM-dd" text in
    // the same slot.
    return hashText(toText(v), caseInsensitive);
}

// ---------------------------------------------------------------- TKeyList

const QVariant& TKeyList::at(int i) const
{
    if (m_firstDead < 0 || i < m_firstDead)
        return m_entries.at(i).key;
    return items().at(i);
}

// Builds the list of living keys on demand. add extends it while it is valid, kill invalidates it,
// and squeeze leaves it alone because the living keys and their order stay the same.
const QList<QVariant>& TKeyList::items() const
{
    if (!m_itemsValid) {
        m_items.clear();
        m_items.reserve(m_alive);
        for (const Entry& e : m_entries)
            if (e.alive)
                m_items.append(e.key);
        m_itemsValid = true;
    }
    return m_items;
}

// Returns a position in m_entries, which counts dead entries too; indexOf turns it into an index
// among the living.
int TKeyList::find(const QVariant& key) const
{
    // Also covers a list without a table, where the mask below would wrap around.
    if (m_alive == 0)
        return -1;
    // Probe order is insertion order among equal hashes, so the first live match is the first occurrence.
    const size_t h = variantHash(key);
    const size_t mask = m_slots.size() - 1;
    // Slots hold position + 1, with 0 for empty. Dead entries still occupy theirs, so a chain
    // running past one is not cut short. The table is kept at most half full, so an empty slot
    // ends the walk.
    for (size_t i = h & mask; m_slots[i] != 0; i = (i + 1) & mask) {
        const int pos = m_slots[i] - 1;
        const Entry& e = m_entries[pos];
        if (e.alive && e.hash == h && variantEquals(e.key, key))
            return pos;
    }
    return -1;
}

int TKeyList::indexOf(const QVariant& key) const
{
    int pos = find(key);
    if (pos < 0 || m_firstDead < 0 || pos < m_firstDead)
        return pos;
    // Dead entries before the match make its position too high. Squeezing renumbers the entries,
    // hence the second find.
    squeeze(true);
    return find(key);
}

// Needs n to be a power of two, for the mask, and larger than the number of entries, or the inner
// loop would find no empty slot. Going in position order keeps duplicates in insertion order along
// the chain. The stored hashes spare hashing the keys again.
void TKeyList::rehash(size_t n) const
{
    m_slots.assign(n, 0);
    const size_t mask = n - 1;
    for (int pos = 0; pos < m_entries.size(); ++pos) {
        size_t i = m_entries[pos].hash & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = pos + 1;
    }
}

// One counter serves the lists together, so two changes do not receive the same stamp, even in
// different lists. squeeze takes none, as it leaves the living keys as they were.
quint64 TKeyList::nextStamp()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

// Appends without looking for duplicates and returns the new key's index among the living.
int TKeyList::add(const QVariant& key)
{
    m_stamp = nextStamp();
    squeeze(false);
    // Dead entries count here because they hold slots. The first key creates 16 slots; the ninth
    // needs 18 and doubles the table to 32.
    const size_t need = size_t(m_entries.size() + 1) * 2;
    if (m_slots.size() < need) {
        size_t n = m_slots.empty() ? 16 : m_slots.size();
        while (n < need)
            n *= 2;
        rehash(n);
    }
    const size_t h = variantHash(key);
    m_entries.append({key, h, true});
    const size_t mask = m_slots.size() - 1;
    size_t i = h & mask;
    while (m_slots[i] != 0)
        i = (i + 1) & mask;
    m_slots[i] = int(m_entries.size());
    ++m_alive;
    if (m_itemsValid)
        m_items.append(key);
    return m_alive - 1;
}

bool TKeyList::addUnique(const QVariant& key)
{
    if (contains(key))
        return false;
    add(key);
    return true;
}

// Expects the position of a living entry, or m_alive would drift. Nothing moves, so loops can go
// on using their positions; callers squeeze once they are done.
void TKeyList::kill(int pos)
{
    m_stamp = nextStamp();
    m_entries[pos].alive = false;
    --m_alive;
    m_itemsValid = false;
    if (m_firstDead < 0 || pos < m_firstDead)
        m_firstDead = pos;
}

void TKeyList::removeAt(int i)
{
    if (i < 0 || i >= m_alive)
        return;
    // From the first dead entry on, index and position differ; squeezing first makes i usable as a
    // position for kill.
    if (m_firstDead >= 0 && i >= m_firstDead)
        squeeze(true);
    kill(i);
    squeeze(false);
}

// Takes out the first occurrence only; later duplicates stay.
bool TKeyList::remove(const QVariant& key)
{
    const int pos = find(key);
    if (pos < 0)
        return false;
    kill(pos);
    squeeze(false);
    return true;
}

// Returns true when the key was added and false when one was removed.
bool TKeyList::toggle(const QVariant& key)
{
    if (remove(key))
        return false;
    add(key);
    return true;
}

// Asks pred from the last key to the first, and squeezes only after the loop because that would
// renumber the positions still to be visited.
void TKeyList::removeIf(const std::function<bool(const QVariant&)>& pred)
{
    bool removed = false;
    for (int pos = int(m_entries.size()) - 1; pos >= 0; --pos) {
        if (m_entries[pos].alive && pred(m_entries[pos].key)) {
            kill(pos);
            removed = true;
        }
    }
    if (removed)
        squeeze(false);
}

// Lets drop judge the living keys in one call, in list order, with one flag expected for each. If
// it returns fewer flags, the remaining keys stay. The pointers lead into m_entries and must not
// be kept after drop returns.
void TKeyList::removeWhere(const std::function<std::vector<bool>(const std::vector<const QVariant*>&)>& drop)
{
    if (m_alive == 0)
        return;
    std::vector<const QVariant*> keys;
    keys.reserve(size_t(m_alive));
    for (const Entry& e : std::as_const(m_entries))
        if (e.alive)
            keys.push_back(&e.key);
    const std::vector<bool> gone = drop(keys);
    bool removed = false;
    size_t i = 0;
    for (int pos = 0; pos < int(m_entries.size()) && i < gone.size(); ++pos) {
        if (!m_entries[pos].alive)
            continue;
        // The flag index moves on only for living entries: with A, a dead B and C, the flags
        // {false, true} remove C.
        if (gone[i++]) {
            kill(pos);
            removed = true;
        }
    }
    if (removed)
        squeeze(false);
}

// Sizes the table so that n keys fit without a rehash: 100 keys need 200 slots, which gives 256.
// It never shrinks the table.
void TKeyList::reserve(int n)
{
    m_entries.reserve(n);
    size_t want = 16;
    while (want < size_t(n) * 2)
        want *= 2;
    if (m_slots.size() < want)
        rehash(want);
}

void TKeyList::clear()
{
    m_stamp = nextStamp();
    m_entries.clear();
    m_slots.clear();
    m_firstDead = -1;
    m_alive = 0;
    m_items.clear();
    m_itemsValid = true;
}

// Const because only the storage changes, not the living keys or their order. Positions obtained
// earlier are void afterwards.
void TKeyList::squeeze(bool always) const
{
    if (m_firstDead < 0)
        return;
    const int dead = int(m_entries.size()) - m_alive;
    // Without "always", only when the dead outnumber the living, so each squeeze pays for itself.
    if (!always && (dead < 32 || dead < m_alive))
        return;
    QList<Entry> kept;
    kept.reserve(m_alive);
    // Iterating the non-const list first detaches it from a copy that shares it, so the moves do
    // not empty the copy's entries.
    for (Entry& e : m_entries)
        if (e.alive)
            kept.append(std::move(e));
    m_entries = std::move(kept);
    m_firstDead = -1;
    size_t n = 16;
    while (n < size_t(m_entries.size()) * 2)
        n *= 2;
    rehash(n);
}

} // namespace cf
