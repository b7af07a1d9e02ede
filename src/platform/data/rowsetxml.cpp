/*
 * Converts recordsets to rowset XML and back: a schema, then one element per row whose attributes
 * are the field values. Whole texts go through readDocument, which parses them with pugixml;
 * StreamReader cuts rows out of the bytes as they arrive and gives readDocument just the head with
 * the schema. Both fill the columns through RowBuilder, so values convert alike on either path.
 * StreamReader goes from Header to Rows to Tail, any error leads to Failed, and finish() ends its
 * use. It also takes rows as values: addField, then beginRow, the setters and endRow per row, then
 * endRows. appendRowsTo hands over finished rows in between.
 */
#include "cfvariant_p.h"
#include "recordset_p.h"
#include <cfdata/cfvariant.h>
#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QStringDecoder>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// prefixesOf compares the two uuid namespaces without regard to ASCII case, and the other two
// exactly.
const char* const kNsS = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
const char* const kNsDt = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
const char* const kNsRs = "urn:schemas-microsoft-com:rowset";
const char* const kNsZ = "#RowsetSchema";

// ---------------------------------------------------------------- writing

void escapeInto(QString& out, const QString& text)
{
    cf::appendXmlEscaped(out, text, false);
}

// How a field type is declared in the schema's datatype element. A precision of 0 means that
// write() leaves it out or, for the decimal types, takes precision and scale from the field.
struct TypeInfo {
    const char* dtType;
    const char* dbType; // nullptr: none
    int maxLength;      // 0: from the field's size
    int precision;
    bool fixed;
};

// Each pair of type names must be one that fieldTypeOf understands, or a written rowset could not
// be read again. Some types do not come back as they were: Unknown is written as a plain string
// and read as WideString, and BCD and FMTBcd share "number" with "numeric", so reading tells them
// apart by precision alone.
TypeInfo typeInfo(const TFieldDef& f)
{
    switch (f.type) {
    case TFieldType::SmallInt:
        return {"i2", nullptr, 2, 5, true};
    case TFieldType::Integer:
    case TFieldType::AutoInc:
        return {"int", nullptr, 4, 10, true};
    case TFieldType::LargeInt:
        return {"i8", nullptr, 8, 19, true};
    case TFieldType::Word:
        return {"ui2", nullptr, 2, 5, true};
    case TFieldType::Float:
        return {"float", nullptr, 8, 15, true};
    case TFieldType::Currency:
        return {"number", "currency", 8, 19, true};
    case TFieldType::BCD:
    case TFieldType::FMTBcd:
        return {"number", "numeric", 19, 0, true};
    case TFieldType::Boolean:
        return {"boolean", nullptr, 2, 0, true};
    case TFieldType::String:
        return {"string", "str", 0, 0, false};
    case TFieldType::Date:
        return {"date", nullptr, 6, 0, true};
    case TFieldType::Time:
        return {"time", nullptr, 6, 0, true};
    case TFieldType::DateTime:
        return {"dateTime", nullptr, 16, 19, true};
    case TFieldType::WideString:
    case TFieldType::Unknown:
    default:
        return {"string", nullptr, 0, 0, false};
    }
}

// Formats a value that is not Null in a form convertValue can parse. A column may hold a variant
// whose type is not the field's own, so each case tests the variant first; what does not match
// leaves the switch and gets the general text of cf::toText.
QString valueText(const TFieldDef& f, const QVariant& v)
{
    switch (f.type) {
    case TFieldType::Boolean:
        // A number in a Boolean field counts as true unless it is zero, so 5 is written as True.
        if (v.typeId() == QMetaType::Bool || cf::isNumeric(v))
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case TFieldType::Date:
        if (v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime)
            return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        break;
    case TFieldType::Time:
        if (v.typeId() == QMetaType::QTime || v.typeId() == QMetaType::QDateTime)
            return v.toTime().toString(QStringLiteral("HH:mm:ss"));
        break;
    case TFieldType::DateTime:
        // A QDate has no time of day, so midnight is added: 2024-05-01 becomes
        // 2024-05-01T00:00:00.
        if (v.typeId() == QMetaType::QDate)
            return v.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("T00:00:00");
        break;
    default:
        break;
    }
    return cf::toText(v);
}

// ---------------------------------------------------------------- reading

struct FieldSpec {
    TFieldDef def;
    // The attribute that carries the field in a row. It differs from def.name when the schema
    // gives an rs:name.
    std::string xmlName;
    // Position from rs:number, counted from 1. Zero or less means none was given, and the field
    // sorts after the numbered ones.
    int number = 0;
    int order = 0;
};

// Strips XML blanks from both ends without copying. The result points into the caller's bytes and
// is good only as long as they are.
std::string_view trimView(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Folds only A to Z, so the result does not depend on the locale and bytes of other characters
// must match exactly.
bool ieq(std::string_view a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Takes true and false in any case, and 1, -1 and 0, with blanks around them. out is written only
// on success, so a caller's default survives a text that is none of these.
bool parseBoolText(std::string_view s, bool& out)
{
    s = trimView(s);
    if (ieq(s, "true") || s == "1" || s == "-1") {
        out = true;
        return true;
    }
    if (ieq(s, "false") || s == "0") {
        out = false;
        return true;
    }
    return false;
}

// Reads exactly n digits, so "7" or " 7" does not pass for a two-digit part. A part that would run
// past the end fails before any byte is read, and out changes only on success.
bool digitsAt(std::string_view s, size_t at, size_t n, int& out)
{
    if (at + n > s.size())
        return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// yyyy-mm-dd, yyyy-mm-ddThh:mm:ss[.fff], a blank instead of the T, or hh:mm:ss alone.
bool parseDateTimeText(std::string_view s, QDate& date, QTime& time, bool& hasDate, bool& hasTime)
{
    s = trimView(s);
    // The flags are cleared first, but a date may already be stored when the time after it turns
    // out bad. The outputs therefore count only when the result is true.
    hasDate = hasTime = false;
    size_t at = 0;
    int y, mo, da, h, mi, se;
    // The size test makes indexes 4 and 7 valid. Text without the two dashes falls through to the
    // time-only form, with at still 0.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        if (!digitsAt(s, 0, 4, y) || !digitsAt(s, 5, 2, mo) || !digitsAt(s, 8, 2, da))
            return false;
        date = QDate(y, mo, da);
        // Digits alone do not make a date: QDate refuses days that do not exist, such as
        // 2023-02-30.
        if (!date.isValid())
            return false;
        hasDate = true;
        at = 10;
        if (at == s.size())
            return true;
        if (s[at] != 'T' && s[at] != ' ')
            return false;
        ++at;
    }
    // hh:mm:ss takes eight characters. Testing the size first keeps the two colon look-ups in
    // range, and a date followed by "T" and nothing more fails here.
    if (s.size() < at + 8 || s[at + 2] != ':' || s[at + 5] != ':')
        return false;
    if (!digitsAt(s, at, 2, h) || !digitsAt(s, at + 3, 2, mi) || !digitsAt(s, at + 6, 2, se))
        return false;
    at += 8;
    int ms = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        int digits = 0;
        // Only the first three digits count towards the milliseconds and the rest are skipped; the
        // loop further down fills up shorter fractions. So .5 gives 5, then 50, then 500, and
        // .1239 gives 123.
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (digits < 3)
                ms = ms * 10 + (s[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0)
            return false;
        for (int k = digits; k < 3; ++k)
            ms *= 10;
    }
    // A trailing zone ("Z" or "+08:00") is accepted and ignored: values are local times.
    if (at < s.size() && !(s[at] == 'Z' || s[at] == '+' || s[at] == '-'))
        return false;
    time = QTime(h, mi, se, ms);
    // Refuses times off the clock, such as 24:00:00 or a minute of 60.
    if (!time.isValid())
        return false;
    hasTime = true;
    return true;
}

// Checks the form of a decimal number and counts its significant digits, from which convertValue
// decides whether a double can carry it. Leading zeros do not count but trailing ones do:
// "0.00120" has 3 and "1000" has 4. The count means something only when the result is true.
bool validDecimal(std::string_view s, int& significant)
{
    // sign, digits, point, digits, optional exponent
    significant = 0;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    // any notes that a digit was seen, which is what refuses "", "-" and "." at the end. leading
    // stays true until the first digit other than zero.
    bool any = false, leading = true;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (c != '0' || !leading) {
                leading = false;
                ++significant;
            } else if (point) {
                // zeros after the point before the first digit are not significant
            }
        } else if (c == '.' && !point) {
            point = true;
        } else if ((c == 'e' || c == 'E') && any) {
            // An exponent needs a digit before it and at least one after its sign. Its digits are
            // not counted as significant, and nothing may follow them.
            ++i;
            if (i < s.size() && (s[i] == '-' || s[i] == '+'))
                ++i;
            if (i >= s.size())
                return false;
            for (; i < s.size(); ++i)
                if (s[i] < '0' || s[i] > '9')
                    return false;
            return true;
        } else {
            return false;
        }
    }
    return any;
}

// The whole number of a field of a whole-number type; false when raw is none or one its type cannot hold.
bool wholeNumber(TFieldType type, std::string_view raw, qint64& v)
{
    std::string_view s = trimView(raw);
    // std::from_chars takes no plus sign, so it is removed before the call.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    // Overflow of 64 bits comes back as an error code. Comparing the end pointer refuses text with
    // something after the digits, such as "12a" or "3.0", of which from_chars would take just the
    // front.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    if (type == TFieldType::LargeInt)
        return true;
    // Narrow types refuse what their column could not hold rather than keep it silently.
    qint64 lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // The same number can fit one type and not another: 40000 passes for Word and fails for
    // SmallInt, while -1 does the reverse.
    if (type == TFieldType::SmallInt) {
        lo = std::numeric_limits<qint16>::min();
        hi = std::numeric_limits<qint16>::max();
    } else if (type == TFieldType::Word) {
        lo = 0;
        hi = std::numeric_limits<quint16>::max();
    }
    return v >= lo && v <= hi;
}

// Converts one attribute value; false when it does not fit the field's type.
bool convertValue(const TFieldDef& def, std::string_view raw, QVariant& out)
{
    switch (def.type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::Word:
    case TFieldType::AutoInc:
    case TFieldType::LargeInt: {
        qint64 v = 0;
        if (!wholeNumber(def.type, raw, v))
            return false;
        // LargeInt alone keeps 64 bits. wholeNumber has held the other types to ranges within int,
        // so the cast loses nothing.
        if (def.type == TFieldType::LargeInt)
            out = QVariant(static_cast<qlonglong>(v));
        else
            out = QVariant(static_cast<int>(v));
        return true;
    }
    case TFieldType::Float:
    case TFieldType::Currency:
    case TFieldType::BCD:
    case TFieldType::FMTBcd: {
        std::string_view s = trimView(raw);
        int significant = 0;
        if (!validDecimal(s, significant))
            return false;
        // validDecimal accepts a plus sign but std::from_chars does not.
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        // Only the decimal types can keep their text; a Float becomes a double however many digits
        // it has. For a Currency, 0.1234567890123456 has 16 significant digits and stays text,
        // while 0.123456789012345 has 15 and becomes a double.
        if (def.type != TFieldType::Float && significant > 15) {
            // More digits than a double carries: keep the exact decimal text.
            out = QVariant(QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())));
            return true;
        }
        double v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        // A number of valid form can still fail here when it lies outside the range of a double,
        // such as 1e999.
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            return false;
        out = QVariant(v);
        return true;
    }
    case TFieldType::Boolean: {
        bool b = false;
        if (!parseBoolText(raw, b))
            return false;
        out = QVariant(b);
        return true;
    }
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::DateTime: {
        QDate date;
        QTime time;
        bool hasDate = false, hasTime = false;
        if (!parseDateTimeText(raw, date, time, hasDate, hasTime))
            return false;
        // A date field given a date and a time keeps just the date, and a time field just the
        // time. What the type needs must be there, or the value is refused.
        if (def.type == TFieldType::Date) {
            if (!hasDate)
                return false;
            out = QVariant(date);
        } else if (def.type == TFieldType::Time) {
            if (!hasTime)
                return false;
            out = QVariant(time);
        } else {
            if (!hasDate)
                return false;
            // A date alone is taken as midnight of that day. A time alone was refused above, as it
            // names no day.
            out = QVariant(QDateTime(date, hasTime ? time : QTime(0, 0)));
        }
        return true;
    }
    case TFieldType::String:
    case TFieldType::WideString:
    case TFieldType::Unknown:
    default:
        // Texts are kept with their blanks, since those belong to the value. This case cannot
        // fail.
        out = QVariant(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
        return true;
    }
}

// A missing attribute and one whose text is no Boolean both give dflt, so an odd flag does not
// stop the read.
bool attrTrue(const pugi::xml_attribute& a, bool dflt)
{
    if (!a)
        return dflt;
    bool b = dflt;
    return parseBoolText(a.value(), b) ? b : dflt;
}

struct Prefixes {
    // These defaults hold for a namespace that the root does not declare.
    std::string s = "s", dt = "dt", rs = "rs", z = "z";
    static std::string q(const std::string& prefix, const char* local)
    {
        // An empty prefix stands for the default namespace, where names are written bare: q("z",
        // "row") gives "z:row" and q("", "row") gives "row".
        return prefix.empty() ? std::string(local) : prefix + ':' + local;
    }
};

// Finds which prefixes the document uses, looking at the root element alone. Element and attribute
// names are later built with Prefixes::q and compared as plain strings, so a document that binds
// the rowset namespace to "r" is searched for "r:data".
Prefixes prefixesOf(const pugi::xml_node& root)
{
    Prefixes p;
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        std::string prefix;
        if (name == "xmlns")
            prefix.clear();
        else if (name.substr(0, 6) == "xmlns:")
            prefix = std::string(name.substr(6));
        else
            continue;
        const std::string_view uri = a.value();
        if (ieq(uri, kNsS))
            p.s = prefix;
        else if (ieq(uri, kNsDt))
            p.dt = prefix;
        else if (uri == kNsRs)
            p.rs = prefix;
        else if (uri == kNsZ)
            p.z = prefix;
    }
    return p;
}

// Type names must match exactly, while dbType ignores case. Unsigned types go to one that holds
// their values, so ui4 becomes LargeInt, as int could not hold its upper half. An unknown name
// returns false and leaves out alone, and the reader then refuses the whole rowset.
bool fieldTypeOf(std::string_view dtType, std::string_view dbType, int precision, bool autoInc, TFieldType& out)
{
    if (dtType == "int" || dtType == "i4")
        out = autoInc ? TFieldType::AutoInc : TFieldType::Integer;
    else if (dtType == "i2" || dtType == "i1")
        out = TFieldType::SmallInt;
    else if (dtType == "i8" || dtType == "ui4" || dtType == "ui8")
        out = TFieldType::LargeInt;
    else if (dtType == "ui1" || dtType == "ui2")
        out = TFieldType::Word;
    else if (dtType == "r4" || dtType == "r8" || dtType == "float")
        out = TFieldType::Float;
    else if (dtType == "number" || dtType == "fixed.14.4") {
        // Both spellings of currency come first; what remains is split by precision, so 18 gives
        // BCD and 19 gives FMTBcd.
        if (ieq(dbType, "currency") || dtType == "fixed.14.4")
            out = TFieldType::Currency;
        else
            out = precision > 18 ? TFieldType::FMTBcd : TFieldType::BCD;
    } else if (dtType == "boolean")
        out = TFieldType::Boolean;
    else if (dtType == "string" || dtType == "char" || dtType == "uuid")
        out = ieq(dbType, "str") ? TFieldType::String : TFieldType::WideString;
    else if (dtType == "date")
        out = TFieldType::Date;
    else if (dtType == "time")
        out = TFieldType::Time;
    else if (dtType == "dateTime" || dtType == "dateTime.tz")
        out = TFieldType::DateTime;
    else
        return false;
    return true;
}

// Size, precision and scale of a field as its schema declares it: texts by their maximal length.
void settleField(TFieldDef& def, int maxLength)
{
    if (def.isTextual()) {
        def.size = maxLength;
        // write() gives a text field without a size the length 0x7fffffff, which is the largest
        // int, so this brings it back as 0.
        if (def.size < 0 || def.size == std::numeric_limits<int>::max())
            def.size = 0; // unbounded text
    } else if (def.type == TFieldType::Currency) {
        // Currency has a fixed form, so whatever precision and scale the schema declared are
        // replaced.
        def.precision = 19;
        def.scale = 4;
    } else if (def.type != TFieldType::BCD && def.type != TFieldType::FMTBcd) {
        // Only the BCD types keep the declared numbers. For the others write() takes the precision
        // from typeInfo, so a value kept here would not be used there.
        def.precision = 0;
        def.scale = 0;
    }
}

// Reads the number at the start of the attribute and does not look at what follows it. A missing
// attribute, a text without a number in front and one too large for int all give dflt.
int intAttr(const pugi::xml_attribute& a, int dflt)
{
    if (!a)
        return dflt;
    std::string_view s = trimView(a.value());
    int v = dflt;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : dflt;
}

// Lets a reader store its message and return null in one statement. error may be null when the
// caller does not want the reason.
TRecordsetPtr fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return nullptr;
}

// Texts of columns with few distinct values (codes, subject names, users) share one string per
// value: less memory and fewer allocations. A column whose first rows are mostly distinct stops it.
struct ViewHash {
    using is_transparent = void;
    // Together with is_transparent this lets a map with std::string keys be searched by a view,
    // without building a string per look-up. It works because a stored key converts to a view and
    // so hashes the same.
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
};

// Serves one text column. The indexes it remembers point into that column's table of texts, so it
// must not be used with another column, and the table must stay in place while rows are still
// read. That is why appendRowsTo empties a column with clearRows, which keeps the texts.
struct Interner {
    std::unordered_map<std::string, quint32, ViewHash, std::equal_to<>> seen;
    bool on = true;
    // Counted in lookUp only: a text equal to the one of the row before is answered earlier and
    // adds to neither.
    int lookups = 0, hits = 0;
    std::string last; // the text of the row before, which sorted rows often repeat
    // Zero means that no text has been seen yet. No real text can have this index, as columns use
    // 0 for Null.
    quint32 lastIndex = 0;
    QByteArray scratch;

    // The index of the text in the column's table of strings. clean: what a document may not carry becomes
    // U+FFFD (texts that did not come through a document).
    quint32 text(cf::Column& column, std::string_view raw, bool clean = false)
    {
        // The test of lastIndex matters for an empty text in the first row: it equals the still
        // empty last, and without the test it would get index 0 and turn into Null.
        if (lastIndex != 0 && raw == last)
            return lastIndex;
        const quint32 index = lookUp(column, raw, clean);
        last.assign(raw);
        lastIndex = index;
        return index;
    }

private:
    quint32 add(cf::Column& column, std::string_view raw, bool clean)
    {
        QByteArrayView text(raw.data(), static_cast<qsizetype>(raw.size()));
        // The cleaned bytes may lie in scratch, so they are made into a QString at once, before
        // the next text uses the buffer again.
        if (clean)
            text = cf::documentText(text, scratch);
        return column.addText(QString::fromUtf8(text));
    }
    quint32 lookUp(cf::Column& column, std::string_view raw, bool clean)
    {
        if (!on)
            return add(column, raw, clean);
        ++lookups;
        const auto it = seen.find(raw);
        if (it != seen.end()) {
            ++hits;
            return it->second;
        }
        const quint32 index = add(column, raw, clean);
        // The key is the text as it arrived, before cleaning, because look-ups come with the raw
        // text too. Beyond 4096 texts no new ones are remembered, which bounds the map, but those
        // already in it are still found.
        if (seen.size() < 4096)
            seen.emplace(std::string(raw), index);
        // Decided at look-up 1024, which gets this far when it is a miss. Below 768 hits, three
        // quarters, the map is freed and each later text gets its own entry, apart from direct
        // repeats of the row before.
        if (lookups == 1024 && hits < 768) {
            on = false;
            seen = {};
        }
        return index;
    }
};

// One row's values as a reader finds them, appended to the columns once the row is complete.
struct RowBuilder {
    // The set whose columns commit() appends to. It is not owned and must outlive the builder's
    // use.
    TRecordset::Data* data = nullptr;
    std::vector<QVariant> values; // fields that are neither texts nor whole numbers
    std::vector<quint32> texts;   // text fields: index in the column's strings, 0 = Null
    std::vector<qint32> ints;     // whole-number fields
    std::vector<uint8_t> intNull; // whole-number fields: 1 for Null
    // One per field, kept from row to row so that equal texts are shared over the whole read.
    std::vector<Interner> interners;
    enum class Kind : uint8_t { Variant, Text, Int };
    // Set by init from the columns. It says which of the vectors above holds a field's value, and
    // the others are ignored for that field.
    std::vector<Kind> kinds;

    // Ties the builder to a set and must be called before the first row. It also starts fresh
    // interners, since remembered text indexes would be wrong for the columns of another set.
    void init(TRecordset::Data& d)
    {
        data = &d;
        const size_t nf = static_cast<size_t>(d.nf);
        values.assign(nf, QVariant());
        texts.assign(nf, 0);
        ints.assign(nf, 0);
        intNull.assign(nf, 1);
        interners.assign(nf, Interner());
        kinds.assign(nf, Kind::Variant);
        for (size_t f = 0; f < nf; ++f) {
            const cf::Column::Kind column = d.columns[f].kind();
            // A textual field whose column is not a Text column stays Variant, and its texts are
            // then held as variants without sharing.
            if (d.fields[static_cast<int>(f)].isTextual() && column == cf::Column::Kind::Text)
                kinds[f] = Kind::Text;
            else if (column == cf::Column::Kind::Int)
                kinds[f] = Kind::Int;
        }
    }
    // Makes every field Null, so that attributes a row leaves out come out as Null. It also wipes
    // what is left of a row that StreamReader gave up for want of bytes and reads again from its
    // start. Old numbers may stay in ints, because intNull decides whether they count.
    void begin()
    {
        for (size_t f = 0; f < kinds.size(); ++f) {
            switch (kinds[f]) {
            case Kind::Text:
                texts[f] = 0;
                break;
            case Kind::Int:
                intNull[f] = 1;
                break;
            case Kind::Variant:
                if (values[f].isValid())
                    values[f] = QVariant();
                break;
            }
        }
    }
    // False when the value does not convert to the field's type. clean: as Interner::text.
    bool set(int f, std::string_view raw, bool clean = false)
    {
        const size_t i = static_cast<size_t>(f);
        if (kinds[i] == Kind::Text) {
            // The text enters the column's table right away, before the row is complete. If the
            // row is given up, that leaves at most an unused text and no half row.
            texts[i] = interners[i].text(data->columns[i], raw, clean);
            return true;
        }
        if (clean && data->fields[f].isTextual()) // a text column that holds variants
            raw = cleanView(raw);
        if (kinds[i] == Kind::Int) {
            // v is checked before ints is touched, so a value that does not fit leaves the field
            // as it was.
            qint64 v = 0;
            if (!wholeNumber(data->fields[f].type, raw, v))
                return false;
            ints[i] = static_cast<qint32>(v); // the types of whole-number columns are no wider than int
            intNull[i] = 0;
            return true;
        }
        return convertValue(data->fields[f], raw, values[i]);
    }
    // Whole numbers of integer fields, without their text.
    bool setInt(int f, qint64 v)
    {
        const size_t i = static_cast<size_t>(f);
        const TFieldType type = data->fields[f].type;
        // SmallInt and Word are left out because their ranges are narrower than int; they go on to
        // set(), which checks them. The same road serves the other fields through the number's
        // text: 42 becomes "42" in a text field and 42.0 in a Float.
        if (kinds[i] == Kind::Int && (type == TFieldType::Integer || type == TFieldType::AutoInc) &&
            v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
            ints[i] = static_cast<qint32>(v);
            intNull[i] = 0;
            return true;
        }
        // A qint64 needs at most 20 characters, a minus sign and 19 digits, so to_chars cannot run
        // out of room.
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        return set(f, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
    }
    void setNull(int f)
    {
        const size_t i = static_cast<size_t>(f);
        if (kinds[i] == Kind::Text)
            texts[i] = 0;
        else if (kinds[i] == Kind::Int)
            intNull[i] = 1;
        else
            values[i] = QVariant();
    }
    // The result may lie in scratch and has to be used before the next call.
    std::string_view cleanView(std::string_view raw)
    {
        const QByteArrayView v = cf::documentText(QByteArrayView(raw.data(), qsizetype(raw.size())), scratch);
        return {v.data(), size_t(v.size())};
    }
    QByteArray scratch;
    // Appends exactly one value to every column, which keeps the columns, alive and rowCount at
    // the same length. A row's id is its storage index, so a column left out here would shift its
    // values against all the others. The generation counters are not touched: callers raise them
    // once after a batch.
    void commit()
    {
        for (size_t f = 0; f < kinds.size(); ++f) {
            cf::Column& column = data->columns[f];
            switch (kinds[f]) {
            case Kind::Text:
                column.pushTextIndex(texts[f]);
                break;
            case Kind::Int:
                if (intNull[f])
                    column.pushNull();
                else
                    column.pushInt(ints[f]);
                break;
            case Kind::Variant:
                column.push(std::move(values[f]));
                break;
            }
        }
        data->alive.push_back(1);
        ++data->rowCount;
        ++data->aliveCount;
    }
};

// What a reader of the rows needs of the schema.
struct RowsHeader {
    // In field order after sorting by rs:number, so an index here is also the index into
    // data.fields.
    std::vector<std::string> xmlNames;              // per field
    // Lets readRowInto test for the name and the equals sign with a single comparison.
    std::vector<std::string> xmlEquals;             // per field: its name and "="
    std::unordered_map<std::string, int> byXmlName; // attribute name -> field
    // Element names with the prefixes this document uses.
    std::string rowName, insertName, dataName;
};

// Reads a complete document. pugixml parses in place, so the buffer is overwritten and must
// outlive the nodes, and callers may not use its text afterwards. StreamReader passes header to
// learn the names it has to look for, with a document that ends before the first row.
TRecordsetPtr readDocument(char* buffer, size_t size, QString* error, RowsHeader* header = nullptr)
{
    pugi::xml_document doc;
    // The encoding is fixed to UTF-8 whatever the declaration says. Callers that have other text
    // convert it first.
    const pugi::xml_parse_result pr = doc.load_buffer_inplace(buffer, size, pugi::parse_default, pugi::encoding_utf8);
    if (!pr)
        return fail(error, QStringLiteral("The rowset is not well-formed XML: %1 at offset %2")
                               .arg(QString::fromUtf8(pr.description()))
                               .arg(static_cast<qlonglong>(pr.offset)));
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return fail(error, QStringLiteral("The rowset has no root element"));
    const Prefixes p = prefixesOf(root);
    const pugi::xml_node schema = root.child(Prefixes::q(p.s, "Schema").c_str());
    if (!schema)
        return fail(error, QStringLiteral("The rowset has no schema"));
    pugi::xml_node etype;
    const std::string etName = Prefixes::q(p.s, "ElementType");
    // Prefers a type named "row" and falls back on the first one: given "x" and then "row", etype
    // is first "x" and then replaced, while given "x" and "y" it stays "x".
    for (pugi::xml_node n = schema.child(etName.c_str()); n; n = n.next_sibling(etName.c_str()))
        if (std::string_view(n.attribute("name").value()) == "row" || !etype)
            etype = n;
    if (!etype)
        return fail(error, QStringLiteral("The rowset schema has no row type"));

    // pugixml does not resolve namespaces, so each name is put together once with the document's
    // own prefixes and then compared as text.
    const std::string atName = Prefixes::q(p.s, "AttributeType");
    const std::string dtName = Prefixes::q(p.s, "datatype");
    const std::string aDtType = Prefixes::q(p.dt, "type");
    const std::string aDtMax = Prefixes::q(p.dt, "maxLength");
    const std::string aRsName = Prefixes::q(p.rs, "name");
    const std::string aRsNumber = Prefixes::q(p.rs, "number");
    const std::string aRsNullable = Prefixes::q(p.rs, "nullable");
    const std::string aRsMaybeNull = Prefixes::q(p.rs, "maybenull");
    const std::string aRsHidden = Prefixes::q(p.rs, "hidden");
    const std::string aRsDbType = Prefixes::q(p.rs, "dbtype");
    const std::string aRsPrecision = Prefixes::q(p.rs, "precision");
    const std::string aRsScale = Prefixes::q(p.rs, "scale");
    const std::string aRsAutoInc = Prefixes::q(p.rs, "autoincrement");

    std::vector<FieldSpec> specs;
    int order = 0;
    for (pugi::xml_node at = etype.child(atName.c_str()); at; at = at.next_sibling(atName.c_str())) {
        FieldSpec fs;
        fs.order = order++;
        fs.xmlName = at.attribute("name").value();
        if (fs.xmlName.empty())
            return fail(error, QStringLiteral("A field of the rowset schema has no name"));
        const pugi::xml_attribute rsName = at.attribute(aRsName.c_str());
        fs.def.name = QString::fromUtf8(rsName ? rsName.value() : fs.xmlName.c_str());
        fs.number = intAttr(at.attribute(aRsNumber.c_str()), 0);
        fs.def.hidden = attrTrue(at.attribute(aRsHidden.c_str()), false);
        pugi::xml_node dt = at.child(dtName.c_str());
        // The type may be described on a datatype child or directly on the attribute type. src is
        // whichever applies.
        const pugi::xml_node src = dt ? dt : at;
        // rs:nullable on the attribute type, rs:maybenull on either; nullable when neither says.
        pugi::xml_attribute nullAttr = at.attribute(aRsNullable.c_str());
        if (!nullAttr)
            nullAttr = at.attribute(aRsMaybeNull.c_str());
        if (!nullAttr)
            nullAttr = src.attribute(aRsMaybeNull.c_str());
        fs.def.nullable = attrTrue(nullAttr, true);
        pugi::xml_attribute typeAttr = src.attribute(aDtType.c_str());
        if (!typeAttr)
            typeAttr = at.attribute(aDtType.c_str());
        // A field that declares no type at all is read as text.
        const std::string_view dtType = typeAttr ? typeAttr.value() : "string";
        const std::string_view dbType = src.attribute(aRsDbType.c_str()).value();
        // Has to be read before fieldTypeOf, which needs the precision to tell BCD from FMTBcd.
        // settleField clears or replaces it afterwards for the types that do not use it.
        fs.def.precision = intAttr(src.attribute(aRsPrecision.c_str()), 0);
        fs.def.scale = intAttr(src.attribute(aRsScale.c_str()), 0);
        // The flag on the attribute type wins; the one on src is merely its default.
        const bool autoInc =
            attrTrue(at.attribute(aRsAutoInc.c_str()), attrTrue(src.attribute(aRsAutoInc.c_str()), false));
        if (!fieldTypeOf(dtType, dbType, fs.def.precision, autoInc, fs.def.type))
            return fail(error, QStringLiteral("Field \"%1\" has the unknown type \"%2\"")
                                   .arg(fs.def.name, QString::fromUtf8(dtType.data(), qsizetype(dtType.size()))));
        settleField(fs.def, intAttr(src.attribute(aDtMax.c_str()), 0));
        specs.push_back(std::move(fs));
    }
    // Field order by rs:number where given; stable otherwise.
    std::stable_sort(specs.begin(), specs.end(), [](const FieldSpec& a, const FieldSpec& b) {
        // Fields without a usable number sort as INT_MAX, after the numbered ones and in schema
        // order among themselves. Numbers 2, none and 1 give the order 1, 2, none.
        const int x = a.number > 0 ? a.number : INT_MAX, y = b.number > 0 ? b.number : INT_MAX;
        return x < y;
    });
    QList<TFieldDef> defs;
    // The keys are views of the names held in specs. So the map can be filled only after the sort,
    // and specs must not change while it is in use.
    std::unordered_map<std::string_view, int> byXmlName;
    for (size_t i = 0; i < specs.size(); ++i) {
        defs << specs[i].def;
        // With the same name twice, a row attribute could mean either field, so the schema is
        // refused.
        if (!byXmlName.emplace(specs[i].xmlName, static_cast<int>(i)).second)
            return fail(error, QStringLiteral("The rowset schema names field \"%1\" twice")
                                   .arg(QString::fromStdString(specs[i].xmlName)));
    }
    const int nf = static_cast<int>(defs.size());

    TRecordsetPtr rs = TRecordset::create(defs);
    TRecordset::Data& data = TRecordsetAccess::data(*rs);
    const pugi::xml_node dataNode = root.child(Prefixes::q(p.rs, "data").c_str());
    const std::string rowName = Prefixes::q(p.z, "row");
    const std::string insertName = Prefixes::q(p.rs, "insert");
    if (header) {
        // The names are copied, since specs goes away when this function returns.
        for (const FieldSpec& fs : specs) {
            header->byXmlName.emplace(fs.xmlName, static_cast<int>(header->xmlNames.size()));
            header->xmlNames.push_back(fs.xmlName);
            header->xmlEquals.push_back(fs.xmlName + '=');
        }
        header->rowName = rowName;
        header->insertName = insertName;
        header->dataName = Prefixes::q(p.rs, "data");
    }

    std::vector<pugi::xml_node> rows;
    // Without a data element the result is a set with fields and no rows, not an error.
    if (dataNode) {
        for (pugi::xml_node n = dataNode.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            if (rowName == n.name()) {
                rows.push_back(n);
            } else if (insertName == n.name()) {
                // Rows may be wrapped in insert elements. They are taken in document order, mixed
                // with the unwrapped ones.
                for (pugi::xml_node r = n.child(rowName.c_str()); r; r = r.next_sibling(rowName.c_str()))
                    rows.push_back(r);
            }
        }
    }
    const size_t nrows = rows.size();
    // Keeps the number of cells within int: with 10 fields at most 214748364 rows pass. The max
    // avoids a division by zero for a schema without fields.
    if (nrows > static_cast<size_t>(std::numeric_limits<int>::max() / std::max(nf, 1)))
        return fail(error, QStringLiteral("The rowset is too large"));
    for (cf::Column& c : data.columns)
        c.reserve(nrows);
    data.alive.reserve(nrows);
    RowBuilder builder;
    builder.init(data);
    std::vector<const char*> xmlNames(static_cast<size_t>(nf));
    for (int f = 0; f < nf; ++f)
        xmlNames[static_cast<size_t>(f)] = specs[static_cast<size_t>(f)].xmlName.c_str();
    for (size_t r = 0; r < nrows; ++r) {
        builder.begin();
        // Attributes mostly stand in field order, so the next field's name is tried before the
        // map. For fields a, b, c and a row with just a and c, a matches directly, c is compared
        // with b and then looked up, and expect is right again after it.
        int expect = 0;
        for (pugi::xml_attribute a = rows[r].first_attribute(); a; a = a.next_attribute()) {
            const char* an = a.name();
            int f = -1;
            if (expect < nf && std::strcmp(an, xmlNames[static_cast<size_t>(expect)]) == 0) {
                f = expect;
            } else {
                const auto it = byXmlName.find(std::string_view(an));
                if (it == byXmlName.end())
                    continue; // attributes the schema does not define are ignored
                f = it->second;
            }
            expect = f + 1;
            const TFieldDef& def = data.fields[f];
            const char* val = a.value();
            const std::string_view raw(val);
            if (!builder.set(f, raw)) {
                // Rows are counted from 1 in messages, and a long value is cut to 64 characters.
                return fail(error, QStringLiteral("Value \"%1\" of field \"%2\" in row %3 does not convert")
                                       .arg(QString::fromUtf8(val).left(64), def.name)
                                       .arg(static_cast<qulonglong>(r) + 1));
            }
        }
        builder.commit();
    }
    // The rows went straight into the columns, so the counters are raised by hand; otherwise an
    // order built for the empty set would still pass as current.
    ++data.generation;
    ++data.layoutGen;
    TRecordsetAccess::resetCursor(*rs);
    return rs;
}

} // namespace

namespace RowsetXml {

QString write(const TRecordset& rs)
{
    const TRecordset::Data& d = TRecordsetAccess::data(rs);
    const int nf = d.nf;
    QString out;
    out.reserve(512 + nf * 160 + d.aliveCount * (nf * 24 + 16));
    out += QStringLiteral("<xml xmlns:s=\"%1\" xmlns:dt=\"%2\" xmlns:rs=\"%3\" xmlns:z=\"%4\">\n")
               .arg(QLatin1String(kNsS), QLatin1String(kNsDt), QLatin1String(kNsRs), QLatin1String(kNsZ));
    out += QLatin1String("<s:Schema id=\"RowsetSchema\">\n<s:ElementType name=\"row\" content=\"eltOnly\">\n");
    // XML names of the row attributes: the field name when it is a valid name, else c<number>.
    QStringList names;
    // Valid field names are all reserved before any name is made up, so a made-up one cannot clash
    // with a field that comes later. If field 0 is "my field" and field 1 is "c0", field 0 becomes
    // "c0_".
    QSet<QString> used;
    for (const TFieldDef& f : d.fields)
        if (cf::isXmlName(f.name))
            used.insert(f.name);
    for (int i = 0; i < nf; ++i) {
        const TFieldDef& f = d.fields[i];
        QString n = f.name;
        if (!cf::isXmlName(n)) {
            n = QStringLiteral("c%1").arg(i);
            while (used.contains(n))
                n += QLatin1Char('_');
            used.insert(n);
        }
        names << n;
        out += QLatin1String("<s:AttributeType name=\"");
        escapeInto(out, n);
        out += QLatin1Char('"');
        // The real name is given only where the attribute had to be called something else. The
        // reader prefers it over the XML name.
        if (n != f.name) {
            out += QLatin1String(" rs:name=\"");
            escapeInto(out, f.name);
            out += QLatin1Char('"');
        }
        // Counted from 1, because the reader takes 0 as no number.
        out += QStringLiteral(" rs:number=\"%1\"").arg(i + 1);
        if (f.nullable)
            out += QLatin1String(" rs:nullable=\"true\"");
        if (f.hidden)
            out += QLatin1String(" rs:hidden=\"true\"");
        if (f.type == TFieldType::AutoInc)
            out += QLatin1String(" rs:autoincrement=\"true\"");
        const TypeInfo ti = typeInfo(f);
        out += QLatin1String(">\n<s:datatype dt:type=\"");
        out += QLatin1String(ti.dtType);
        out += QLatin1Char('"');
        if (ti.dbType) {
            out += QLatin1String(" rs:dbtype=\"");
            out += QLatin1String(ti.dbType);
            out += QLatin1Char('"');
        }
        // Fixed types have their length in typeInfo, texts take the field's size. 0x7fffffff
        // stands for a text without limit.
        const int maxLen = ti.maxLength > 0 ? ti.maxLength : (f.size > 0 ? f.size : 0x7fffffff);
        out += QStringLiteral(" dt:maxLength=\"%1\"").arg(maxLen);
        // The field's own precision must be written for both decimal types, as it is what the
        // reader uses to choose between them.
        if (f.type == TFieldType::BCD || f.type == TFieldType::FMTBcd)
            out += QStringLiteral(" rs:scale=\"%1\" rs:precision=\"%2\"").arg(f.scale).arg(f.precision);
        else if (ti.precision > 0)
            out += QStringLiteral(" rs:precision=\"%1\"").arg(ti.precision);
        if (ti.fixed)
            out += QLatin1String(" rs:fixedlength=\"true\"");
        // Nullability is stated in one of two places: rs:nullable on the attribute type when true,
        // rs:maybenull here when false. The reader looks at both and takes a field as nullable if
        // neither is there.
        if (!f.nullable)
            out += QLatin1String(" rs:maybenull=\"false\"");
        out += QLatin1String("/>\n</s:AttributeType>\n");
    }
    out += QLatin1String("<s:extends type=\"rs:rowbase\"/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n");
    // Goes through the rows in storage order, without regard to a sort order or filter. Deleted
    // rows still have their place and are passed over by their alive flag.
    for (int r = 0; r < d.rowCount; ++r) {
        if (!d.alive[static_cast<size_t>(r)])
            continue;
        out += QLatin1String("<z:row");
        for (int f = 0; f < nf; ++f) {
            const QVariant v = d.cell(r, f);
            if (cf::isNull(v))
                continue; // Null is an absent attribute
            out += QLatin1Char(' ');
            out += names[f];
            out += QLatin1String("=\"");
            // Shortcut for plain integers, whose digits need no escaping. Boolean fields are kept
            // out of it because an int there has to be written as True or False.
            if (v.typeId() == QMetaType::Int && d.fields[f].type != TFieldType::Boolean)
                out += QString::number(v.toInt());
            else
                escapeInto(out, valueText(d.fields[f], v));
            out += QLatin1Char('"');
        }
        out += QLatin1String("/>\n");
    }
    out += QLatin1String("</rs:data>\n</xml>\n");
    return out;
}

TRecordsetPtr read(const QString& xml, QString* error)
{
    // A copy of our own that the parser may overwrite. The text is already decoded, so an encoding
    // named in its declaration plays no part.
    QByteArray utf8 = xml.toUtf8();
    return readDocument(utf8.data(), static_cast<size_t>(utf8.size()), error);
}

// A byte-order mark decides the encoding first, then the XML declaration; with neither, the bytes
// are taken as UTF-8. Other encodings are turned into UTF-8 before they reach readDocument.
TRecordsetPtr readBytes(QByteArray xml, QString* error)
{
    if (xml.startsWith("\xEF\xBB\xBF")) {
        xml.remove(0, 3);
        return readDocument(xml.data(), static_cast<size_t>(xml.size()), error);
    }
    if (xml.startsWith("\xFF\xFE") || xml.startsWith("\xFE\xFF")) {
        // The mark gives the byte order, and decoding starts after its two bytes.
        auto dec = QStringDecoder(xml.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const QString text = dec(xml.mid(2));
        if (dec.hasError())
            return fail(error, QStringLiteral("The rowset is not valid UTF-16"));
        return read(text, error);
    }
    const QByteArray enc = cf::declaredEncoding(xml).toLower();
    if (enc.isEmpty() || enc == "utf-8" || enc == "utf8") // parsed in place: no copy when moved in
        return readDocument(xml.data(), static_cast<size_t>(xml.size()), error);
    // GB18030 extends GBK and GB2312, so one converter serves all these names.
    if (enc == "gbk" || enc == "gb2312" || enc == "gb18030" || enc == "cp936" || enc == "windows-936") {
        QByteArray utf8;
        if (!cf::convertEncoding("UTF-8", "GB18030", xml.constData(), size_t(xml.size()), utf8))
            return fail(error, QStringLiteral("The rowset is not valid %1 text").arg(QString::fromLatin1(enc)));
        return readDocument(utf8.data(), static_cast<size_t>(utf8.size()), error);
    }
    // ASCII is a part of Latin-1, and decoding Latin-1 cannot fail, as each byte is a character.
    if (enc == "iso-8859-1" || enc == "latin1" || enc == "us-ascii")
        return read(QString::fromLatin1(xml), error);
    // Text with a mark was handled above. Without one the byte order is unknown, so it is refused
    // rather than guessed.
    if (enc == "utf-16")
        return fail(error, QStringLiteral("UTF-16 rowset text without byte-order mark"));
    return fail(error, QStringLiteral("The rowset's encoding \"%1\" is not supported").arg(QString::fromLatin1(enc)));
}

// ---------------------------------------------------------------- reading as the bytes arrive

namespace {
inline bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// An attribute's value that holds neither an entity nor a byte below 0x20, eight bytes at a time.
bool plainValue(const char* p, qsizetype n)
{
    // ones times a byte value repeats that value in all eight bytes; highs picks the top bit of
    // each byte.
    constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const char* const end = p + n;
    for (quint64 w = 0; end - p >= 8; p += 8) {
        std::memcpy(&w, p, 8);
        // The XOR turns each '&' into a zero byte. Subtracting 1 sets the top bit of a zero byte,
        // and "& ~amp" drops bytes that had it set already. The second half does the same with
        // 0x20: a line feed gives 0x0A - 0x20 = 0xEA, top bit set where 0x0A had none. Bytes of
        // 0x80 and up, as in UTF-8 text, are left out by "& ~w".
        const quint64 amp = w ^ ('&' * ones);
        // A mark only lies above a true one: "any" is exact.
        if ((((amp - ones) & ~amp) | ((w - 0x20 * ones) & ~w)) & highs)
            return false;
    }
    // The last bytes, fewer than eight, are looked at one by one.
    for (; p < end; ++p)
        if (*p == '&' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}
} // namespace

// The parser behind StreamReader. In Header, bytes pile up until the data element's start tag is
// complete; in Rows, each complete row is taken from buf; in Tail, buf keeps what follows the rows
// for finish() to check; in Failed, nothing more is accepted.
struct StreamReader::Impl {
    enum class State { Header, Rows, Tail, Failed };
    State state = State::Header;
    QByteArray buf;
    // The first byte of buf not yet taken. Bytes before it are done with, and feed() removes them
    // in bulk.
    qsizetype pos = 0;
    QString error;
    TRecordsetPtr rs;
    // Points into *rs, so the two are set and dropped together.
    TRecordset::Data* data = nullptr;
    RowsHeader header;
    // Tags as this document writes them, put together once by readHeader. The opening ones have no
    // ">", since attributes may follow.
    std::string rowOpen, rowClose, dataClose, insertOpen, insertClose, rootClose;
    RowBuilder builder;
    // Holds the text that decode() last produced. It is a member so that its memory is used again
    // for the next value.
    std::string decoded;
    int nf = 0;
    int handed = 0;               // rows gone to appendRowsTo, no longer in data
    bool rest = false;            // finished: data holds the rows the last appendRowsTo takes
    QList<TFieldDef> valueFields; // rows handed over as values: their fields, and the field of the next value
    int col = 0;

    // Stands in for readHeader when rows come as values: the fields given to addField make the
    // set, and the state goes straight to Rows. It reads valueFields just this once, so fields
    // added later have no effect.
    void startValues()
    {
        rs = TRecordset::create(valueFields);
        data = &TRecordsetAccess::data(*rs);
        nf = data->nf;
        builder.init(*data);
        state = State::Rows;
    }
    bool valueFailed(std::string_view value)
    {
        const QString name = col < nf ? data->fields[col].name : QString();
        return failWith(QStringLiteral("Value \"%1\" of field \"%2\" in row %3 does not convert")
                            .arg(QString::fromUtf8(value.data(), qsizetype(value.size())).left(64), name)
                            .arg(rowNumber()));
    }
    // The field of the next value, or false when the rows cannot take one.
    bool nextField() const { return state == State::Rows && data && col < nf; }

    int rowNumber() const { return handed + data->rowCount + 1; } // of the row being read, for messages

    bool failWith(const QString& why)
    {
        error = why;
        state = State::Failed;
        // Frees the bytes read so far. Views into buf are dead after this, so the message must be
        // built before the call, as passing it by argument does.
        buf = QByteArray();
        return false;
    }

    // Also false when the bytes have not all arrived, so callers must tell "something else" from
    // "not yet" by the length that is left.
    bool startsWithAt(qsizetype at, std::string_view what) const
    {
        return buf.size() - at >= qsizetype(what.size()) &&
               std::memcmp(buf.constData() + at, what.data(), what.size()) == 0;
    }

    // The schema, once the data element's start tag has arrived. False while more bytes are needed.
    bool readHeader()
    {
        // Starts from the front of buf on each call and keeps nothing of an unfinished try. The
        // state changes only at the end, once the header is complete and valid.
        const char* b = buf.constData();
        qsizetype root = 0;
        for (;;) { // the root element's start, past the declaration and comments
            root = buf.indexOf('<', root);
            if (root < 0 || root + 1 >= buf.size())
                return false;
            if (b[root + 1] != '?' && b[root + 1] != '!')
                break;
            const qsizetype end = buf.indexOf(b[root + 1] == '?' ? "?>" : ">", root);
            if (end < 0)
                return false;
            root = end;
        }
        // The loop above has gone past the declaration, so its "?>" is known to be there. Rows are
        // cut out as UTF-8 bytes, so any other encoding has to be refused before they are read.
        if (buf.startsWith("<?xml")) {
            const QByteArray enc = cf::declaredEncoding(buf.left(buf.indexOf("?>") + 2)).toLower();
            if (!enc.isEmpty() && enc != "utf-8" && enc != "utf8")
                return failWith(QStringLiteral("The rowset's encoding \"%1\" cannot be read as it arrives")
                                    .arg(QString::fromLatin1(enc)));
        }
        const qsizetype rootEnd = buf.indexOf('>', root);
        if (rootEnd < 0)
            return false;
        qsizetype nameEnd = root + 1;
        while (nameEnd < rootEnd && !isBlank(b[nameEnd]) && b[nameEnd] != '/')
            ++nameEnd;
        const QByteArray rootName = buf.mid(root + 1, nameEnd - root - 1);
        // The prefixes are declared on the root; parse its start tag alone to learn them.
        QByteArray rootTag = buf.mid(root, rootEnd - root + 1);
        // The start tag alone is not a document; an end tag makes it one unless it closes itself.
        if (!rootTag.endsWith("/>"))
            rootTag += "</" + rootName + ">";
        pugi::xml_document doc;
        if (!doc.load_buffer(rootTag.constData(), size_t(rootTag.size()), pugi::parse_default, pugi::encoding_utf8))
            return failWith(QStringLiteral("The rowset is not well-formed XML"));
        const Prefixes p = prefixesOf(doc.document_element());
        const std::string dataOpen = "<" + Prefixes::q(p.rs, "data");
        qsizetype at = rootEnd;
        qsizetype tagEnd = -1;
        for (;;) {
            at = buf.indexOf(dataOpen.c_str(), at);
            if (at < 0)
                return false;
            const qsizetype after = at + qsizetype(dataOpen.size());
            if (after >= buf.size())
                return false;
            const char c = b[after];
            // The match may be the front of a longer name, as "<rs:data" is in "<rs:dataset>".
            // Then the search goes on behind it.
            if (c == '>' || c == '/' || isBlank(c)) {
                tagEnd = buf.indexOf('>', after);
                if (tagEnd < 0)
                    return false;
                break;
            }
            at = after;
        }
        const bool empty = b[tagEnd - 1] == '/';
        // The document up to the data start tag, closed by hand, is a whole rowset without rows,
        // so readDocument can check the schema with the same rules as for a complete text. It is a
        // copy because parsing in place would spoil buf, whose later bytes are still needed.
        QByteArray head = buf.left(tagEnd + 1);
        if (!empty)
            head += "</" + QByteArray::fromStdString(Prefixes::q(p.rs, "data")) + ">";
        head += "</" + rootName + ">";
        rs = readDocument(head.data(), size_t(head.size()), &error, &header);
        if (!rs)
            return failWith(error);
        data = &TRecordsetAccess::data(*rs);
        nf = data->nf;
        // Must follow the new data, because the builder takes its kinds from the columns.
        builder.init(*data);
        rootClose = "</" + rootName.toStdString() + ">";
        rowOpen = "<" + header.rowName;
        rowClose = "</" + header.rowName + ">";
        dataClose = "</" + header.dataName + ">";
        insertOpen = "<" + header.insertName;
        insertClose = "</" + header.insertName + ">";
        pos = tagEnd + 1;
        // A data element that closes itself has no rows and no end tag, so just the root's end is
        // left to come.
        state = empty ? State::Tail : State::Rows;
        if (empty) {
            buf.remove(0, pos); // what is left: the root's end
            pos = 0;
        }
        return true;
    }

    // Attribute text with entities and character references resolved (line breaks and tabs in the
    // raw text read as blanks, as XML wants). False on an unknown entity.
    bool decode(std::string_view raw, std::string_view& out)
    {
        // out will be a view of decoded and is good until the next call.
        decoded.clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '\r') {
                decoded += ' ';
                // A carriage return with a line feed counts as one line break and gives one blank:
                // "a\r\nb" becomes "a b".
                if (i + 1 < raw.size() && raw[i + 1] == '\n')
                    ++i;
                continue;
            }
            if (c == '\t' || c == '\n') {
                decoded += ' ';
                continue;
            }
            if (c != '&') {
                decoded += c;
                continue;
            }
            const size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos)
                return false;
            const std::string_view ent = raw.substr(i + 1, semi - i - 1);
            // Leaves i on the semicolon, and the loop's own step moves past it.
            i = semi;
            if (ent == "amp")
                decoded += '&';
            else if (ent == "lt")
                decoded += '<';
            else if (ent == "gt")
                decoded += '>';
            else if (ent == "quot")
                decoded += '"';
            else if (ent == "apos")
                decoded += '\'';
            else if (ent.size() > 1 && ent[0] == '#') {
                // In "&#x41;" the x selects base 16 and the digits start two characters in, giving
                // 65, the letter A. "&#65;" starts one in, with base 10, and gives the same.
                const bool hex = ent[1] == 'x';
                uint32_t cp = 0;
                const char* from = ent.data() + (hex ? 2 : 1);
                const auto r = std::from_chars(from, ent.data() + ent.size(), cp, hex ? 16 : 10);
                // The whole reference must be digits of its base. Zero and numbers above the last
                // code point, 0x10FFFF, are refused.
                if (r.ec != std::errc() || r.ptr != ent.data() + ent.size() || cp == 0 || cp > 0x10FFFF)
                    return false;
                const char32_t u = cp;
                decoded += QString::fromUcs4(&u, 1).toStdString();
            } else {
                return false;
            }
        }
        out = decoded;
        return true;
    }

    // Done: the row is stored and pos is behind it. NeedMore: buf ends inside the row, which is
    // read again from its start after the next feed. Failed: failWith has been called.
    enum class Step { Done, NeedMore, Failed };

    // One row from its start tag at pos; on NeedMore nothing is taken and pos stays.
    Step readRow()
    {
        // Clears what an earlier try at this same row may have left when it ran out of bytes.
        builder.begin();
        return readRowInto();
    }

    Step readRowInto()
    {
        const char* b = buf.constData();
        const qsizetype n = buf.size();
        // i runs ahead while pos stays at the row's start until commit. That is what allows each
        // return of NeedMore without any undoing.
        qsizetype i = pos + qsizetype(rowOpen.size());
        int expect = 0;
        for (;;) {
            while (i < n && isBlank(b[i]))
                ++i;
            if (i >= n)
                return Step::NeedMore;
            if (b[i] == '/') {
                if (i + 1 >= n)
                    return Step::NeedMore;
                // Each break in this loop leads to the message about malformed XML behind it.
                if (b[i + 1] != '>')
                    break;
                i += 2;
                return commit(i);
            }
            if (b[i] == '>') {
                ++i;
                while (i < n && isBlank(b[i]))
                    ++i;
                // The length is tested first because startsWithAt cannot tell a wrong tag from one
                // that is cut short.
                if (n - i < qsizetype(rowClose.size()))
                    return Step::NeedMore;
                if (!startsWithAt(i, rowClose))
                    break; // rows carry no content
                return commit(i + qsizetype(rowClose.size()));
            }
            const qsizetype nameStart = i;
            // Mostly the next field's name and its "=" stand here as written: taken without looking at each byte.
            const bool expected = expect < nf && startsWithAt(i, header.xmlEquals[size_t(expect)]);
            if (expected)
                i += qsizetype(header.xmlNames[size_t(expect)].size());
            else
                while (i < n && b[i] != '=' && !isBlank(b[i]) && b[i] != '>' && b[i] != '/')
                    ++i;
            const std::string_view name(b + nameStart, size_t(i - nameStart));
            while (i < n && isBlank(b[i]))
                ++i;
            if (i >= n)
                return Step::NeedMore;
            if (b[i] != '=' || name.empty())
                break;
            ++i;
            while (i < n && isBlank(b[i]))
                ++i;
            if (i >= n)
                return Step::NeedMore;
            const char quote = b[i];
            if (quote != '"' && quote != '\'')
                break;
            // Looks for the same kind of quote that opened the value, so the other kind, ">" and
            // "/" may stand inside it.
            const void* const quoteAt = std::memchr(b + i + 1, quote, size_t(n - i - 1));
            if (!quoteAt)
                return Step::NeedMore;
            const qsizetype close = static_cast<const char*>(quoteAt) - b;
            const bool plain = plainValue(b + i + 1, close - i - 1); // no entity, no raw line break or tab
            const std::string_view rawValue(b + i + 1, size_t(close - i - 1));
            i = close + 1;
            int f = -1;
            // The comparison by name catches the expected field when a blank stands before its
            // equals sign, which the test for the name with "=" misses.
            if (expected || (expect < nf && name == header.xmlNames[size_t(expect)])) {
                f = expect;
            } else {
                const auto it = header.byXmlName.find(std::string(name));
                if (it == header.byXmlName.end())
                    continue; // attributes the schema does not define are ignored
                f = it->second;
            }
            expect = f + 1;
            // A plain value goes to the builder as a view into buf, without a copy. Only values
            // that need it pay for decode().
            std::string_view value = rawValue;
            if (!plain && !decode(rawValue, value)) {
                failWith(QStringLiteral("The rowset is not well-formed XML: bad entity in row %1").arg(rowNumber()));
                return Step::Failed;
            }
            const TFieldDef& def = data->fields[f];
            if (!builder.set(f, value)) {
                failWith(QStringLiteral("Value \"%1\" of field \"%2\" in row %3 does not convert")
                             .arg(QString::fromUtf8(value.data(), qsizetype(value.size())).left(64), def.name)
                             .arg(rowNumber()));
                return Step::Failed;
            }
        }
        failWith(QStringLiteral("The rowset is not well-formed XML in row %1").arg(rowNumber()));
        return Step::Failed;
    }

    Step commit(qsizetype end)
    {
        builder.commit();
        pos = end;
        return Step::Done;
    }

    void readRows()
    {
        // b and n stay right through the loop, because each path that changes buf returns right
        // after it.
        const char* b = buf.constData();
        const qsizetype n = buf.size();
        while (state == State::Rows) {
            while (pos < n && isBlank(b[pos]))
                ++pos;
            if (pos >= n)
                return;
            if (b[pos] != '<') {
                failWith(QStringLiteral("The rowset has text between its rows"));
                return;
            }
            // Less than the four characters of "<!--" could still become a comment, so wait.
            if (n - pos < 4)
                return;
            if (startsWithAt(pos, "<!--")) {
                const qsizetype end = buf.indexOf("-->", pos + 4);
                if (end < 0)
                    return;
                pos = end + 3;
                continue;
            }
            const auto nameEndsAt = [&](qsizetype at) { // the tag's name ends at `at`
                return at < n && (b[at] == '>' || b[at] == '/' || isBlank(b[at]));
            };
            if (startsWithAt(pos, rowOpen)) {
                const qsizetype after = pos + qsizetype(rowOpen.size());
                if (after >= n)
                    return;
                // A longer name such as "<z:rows" starts with rowOpen too and is no row; it falls
                // through to the tests below.
                if (nameEndsAt(after)) {
                    // On NeedMore pos still stands at the row, and the next feed tries it again.
                    // On Failed the error is already set.
                    if (readRow() != Step::Done)
                        return;
                    continue;
                }
            }
            if (startsWithAt(pos, dataClose)) {
                state = State::Tail;
                // From here on buf holds just what follows the rows, which finish() compares with
                // the root's end tag.
                buf.remove(0, pos + qsizetype(dataClose.size())); // what is left: the root's end
                pos = 0;
                return;
            }
            if (startsWithAt(pos, insertClose)) {
                pos += qsizetype(insertClose.size());
                continue;
            }
            if (startsWithAt(pos, insertOpen) && nameEndsAt(pos + qsizetype(insertOpen.size()))) {
                const qsizetype end = buf.indexOf('>', pos);
                if (end < 0)
                    return;
                // Insert tags are stepped over, so the rows inside are read like the others, as
                // readDocument does.
                pos = end + 1;
                continue;
            }
            // A tag cut short matches none of the tests above. Only with more bytes than the
            // longest tag has is it surely something else: with the prefix rs, "</rs:insert>" has
            // 12 characters, so 13 bytes are needed.
            if (n - pos <
                qsizetype(std::max({rowOpen.size(), dataClose.size(), insertOpen.size(), insertClose.size()})) + 1)
                return; // too little to tell yet
            failWith(QStringLiteral("The rowset has an element other than rows in its data"));
            return;
        }
    }
};

StreamReader::StreamReader() : d(std::make_unique<Impl>()) {}

StreamReader::~StreamReader() = default;

// Takes the next piece of the document, which may end anywhere, even inside a tag or a character.
// True means that reading may go on, not that a row was complete; after a failure each call
// returns false.
bool StreamReader::feed(QByteArrayView bytes)
{
    Impl& m = *d;
    if (m.state == Impl::State::Failed)
        return false;
    if (m.state == Impl::State::Tail) {
        // Only the root's end and some blanks are expected now. The limit keeps a long tail from
        // filling memory; what the bytes say is checked in finish().
        if (m.buf.size() + bytes.size() > 4096)
            return m.failWith(QStringLiteral("The rowset has more after its rows than the end of the root"));
        m.buf.append(bytes.data(), bytes.size());
        return true;
    }
    // Waiting until half of buf is used up means that a removal moves about as many bytes as it
    // drops at most, so the total cost stays in proportion to the input.
    if (m.pos > 0 && m.pos >= m.buf.size() / 2) {
        m.buf.remove(0, m.pos); // the rows taken go; the piece of a row still arriving stays
        m.pos = 0;
    }
    m.buf.append(bytes.data(), bytes.size());
    if (m.state == Impl::State::Header) {
        // Tested with each piece until the header is read, so a mark split between two pieces is
        // still found.
        if (m.buf.startsWith("\xEF\xBB\xBF"))
            m.buf.remove(0, 3);
        if (m.buf.startsWith("\xFF\xFE") || m.buf.startsWith("\xFE\xFF"))
            return m.failWith(QStringLiteral("UTF-16 rowset text cannot be read as it arrives"));
        // False has two meanings here, not yet and failed, and the state tells which.
        if (!m.readHeader())
            return m.state != Impl::State::Failed;
    }
    // The piece that completed the header may hold the first rows already.
    m.readRows();
    return m.state != Impl::State::Failed;
}

// Declares a field for rows given as values. All fields must be added before the first beginRow or
// endRows, which create the set from them.
void StreamReader::addField(const QString& name, TFieldType type, int maxLength)
{
    TFieldDef def;
    def.name = name;
    def.type = type;
    settleField(def, maxLength);
    d->valueFields.append(def);
}

void StreamReader::beginRow()
{
    Impl& m = *d;
    // The first row creates the set. In a failed reader this merely clears the builder, and the
    // setters then refuse their values.
    if (m.state == Impl::State::Header)
        m.startValues();
    m.builder.begin();
    m.col = 0;
}

void StreamReader::setNull()
{
    Impl& m = *d;
    // Past the last field this does nothing.
    if (m.nextField())
        m.builder.setNull(m.col++);
}

// False without a message means there is no field to take the value. If the value does not fit the
// field, the whole reader fails and error() tells why.
bool StreamReader::setInt(qint64 value)
{
    Impl& m = *d;
    if (!m.nextField())
        return false;
    if (!m.builder.setInt(m.col, value))
        return m.valueFailed(std::to_string(value));
    ++m.col;
    return true;
}

bool StreamReader::setText(QByteArrayView utf8)
{
    Impl& m = *d;
    if (!m.nextField())
        return false;
    const std::string_view raw(utf8.data(), size_t(utf8.size()));
    // The text has not come through an XML parser, so it is cleaned of characters that a document
    // could not carry.
    if (!m.builder.set(m.col, raw, true))
        return m.valueFailed(raw);
    ++m.col;
    return true;
}

bool StreamReader::setValueText(QByteArrayView text)
{
    Impl& m = *d;
    if (!m.nextField())
        return false;
    const std::string_view raw(text.data(), size_t(text.size()));
    // For values in the text form that convertValue parses, such as numbers and dates. They are
    // passed on without the cleaning that setText asks for.
    if (!m.builder.set(m.col, raw))
        return m.valueFailed(raw);
    ++m.col;
    return true;
}

void StreamReader::endRow()
{
    Impl& m = *d;
    // Nothing is stored once the reader has failed, so a row with a refused value does not reach
    // the set.
    if (m.state != Impl::State::Rows || !m.data)
        return;
    while (m.col < m.nf) // values not given are Null
        m.builder.setNull(m.col++);
    m.builder.commit();
    m.col = 0;
}

void StreamReader::endRows()
{
    Impl& m = *d;
    // With no beginRow before, this still creates the set, so the result is an empty set with its
    // fields and not an error.
    if (m.state == Impl::State::Header)
        m.startValues();
    if (m.state != Impl::State::Rows)
        return;
    m.state = Impl::State::Tail; // nothing follows the rows: the end finish() expects
    m.buf.clear();
    // finish() compares the trimmed buf with rootClose; with both empty they agree, as no XML
    // surrounds rows given as values.
    m.rootClose.clear();
}

// Counts the rows handed over as well as those still held, so the number does not drop after
// appendRowsTo.
int StreamReader::rowCount() const
{
    return d->data ? d->handed + d->data->rowCount : d->handed;
}

bool StreamReader::started() const
{
    return d->data != nullptr;
}

bool StreamReader::handedOver() const
{
    return d->handed > 0;
}

// Moves the rows read so far to the end of `to`, which is created if null and must otherwise have
// the same fields. It may be called between feeds: a row still arriving is in buf or the builder,
// not in data. If rows were handed over before finish(), one more call after it brings the rest.
int StreamReader::appendRowsTo(TRecordsetPtr& to)
{
    Impl& m = *d;
    if (!m.data)
        return 0;
    if (!to)
        to = TRecordset::create(m.data->fields);
    TRecordset::Data& t = TRecordsetAccess::data(*to);
    const int from = t.rowCount;
    const int rows = m.data->rowCount;
    // With rest set the call goes on even without rows, because the clean-up below has to happen.
    if (rows == 0 && !m.rest)
        return 0;
    for (int f = 0; f < m.nf; ++f) {
        cf::Column& c = m.data->columns[size_t(f)];
        // The reader's table of texts survives clearRows, so the indexes its interners remember
        // stay valid for the rows to come.
        t.columns[size_t(f)].appendRange(c, 0, size_t(rows));
        c.clearRows(); // column by column: at most one column's rows are held twice
    }
    m.data->alive = {};
    m.data->rowCount = m.data->aliveCount = 0;
    // Keeps row numbers in messages counting from the start of the document.
    m.handed += rows;
    t.alive.resize(size_t(from) + size_t(rows), 1);
    t.rowCount = from + rows;
    // Added to, not set, because rows of `to` may have been deleted in the meantime.
    t.aliveCount += rows;
    ++t.generation;
    ++t.layoutGen;
    if (m.rest) { // `to` is the whole set now: it keeps no room for more, and the reader nothing
        for (cf::Column& c : t.columns)
            c.shrinkToFit();
        t.alive.shrink_to_fit();
        m.rs.reset();
        m.data = nullptr;
        m.rest = false;
    }
    // Only the first rows place the cursor; later calls leave it where the user of the set has
    // moved it.
    if (from == 0)
        TRecordsetAccess::resetCursor(*to);
    return rows;
}

QString StreamReader::error() const
{
    return d->error;
}

// Ends the reading and gives the set, or null with the reason. If rows were handed over before,
// the set holds only the rows since then, and a last appendRowsTo must take them; it empties this
// same set. An error from an earlier step matches none of the branches and is reported as it is.
TRecordsetPtr StreamReader::finish(QString* error)
{
    Impl& m = *d;
    TRecordsetPtr out;
    if (m.state == Impl::State::Header && m.error.isEmpty()) {
        // No data element at all (or too short to tell): the whole text the usual way.
        out = readDocument(m.buf.data(), size_t(m.buf.size()), &m.error);
    } else if (m.state == Impl::State::Rows) {
        // Still in Rows means that the data element's end tag never came or endRows was not
        // called.
        m.error = QStringLiteral("The rowset is truncated");
    } else if (m.state == Impl::State::Tail && m.buf.trimmed() != QByteArrayView(m.rootClose)) {
        m.error = QStringLiteral("The rowset is truncated or has more after its root");
    } else if (m.state == Impl::State::Tail) {
        // Rows were committed without raising the counters, so it is done once here for all of
        // them.
        ++m.data->generation;
        ++m.data->layoutGen;
        TRecordsetAccess::resetCursor(*m.rs);
        out = m.rs;
    }
    if (!out && error)
        *error = m.error;
    m.buf = QByteArray();
    // Set after success as well, so that nothing can be fed into a set that has been given out.
    m.state = Impl::State::Failed;
    m.rest = out && m.handed > 0;
    // The reader lets go of the set unless the last appendRowsTo still needs it.
    if (!m.rest) {
        m.rs.reset();
        m.data = nullptr;
    }
    return out;
}

} // namespace RowsetXml
