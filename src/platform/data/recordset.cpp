/*
 * Keeps rows of typed values in columns and gives each view of them a sort order, a filter, a row
 * mask, a current row and key searches. Appended and edited values are converted to their field's
 * type before they reach a column, while a deletion merely clears the row's live flag. A view
 * reads through an order that maps positions to row ids, and ensureOrder has to run before that
 * order is used because it replaces a stale one. Appends and edits make orders stale; deletions
 * are subtracted from them in place. Clones share the rows, cached orders and search indexes but
 * have their own cursor.
 */
#include "cfvariant_p.h"
#include "recordset_p.h"
#include <cfdata/cfvariant.h>
#include <cfdata/recordset.h>

#include <QCollator>
#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

using namespace cf;

// ---------------------------------------------------------------- Fenwick

void Fenwick::setTop()
{
    // m_top becomes the largest power of two not above size(), the step kth starts its descent
    // with: 8 for 13 entries. With no entries it stays 1, and kth's bound check then rejects that
    // step.
    m_top = 1;
    while (m_top * 2 <= size())
        m_top *= 2;
}

// Builds the tree in one linear pass: a node is complete when the loop reaches it, so it can hand
// its sum to its parent at i + (i & -i). Flags 1,0,1,1 give nodes 1,1,1,3 at indexes 1 to 4.
void Fenwick::build(const std::vector<uint8_t>& flags)
{
    const int n = static_cast<int>(flags.size());
    m_t.assign(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        m_t[i] += flags[static_cast<size_t>(i) - 1];
        const int j = i + (i & -i);
        if (j <= n)
            m_t[j] += m_t[i];
    }
    setTop();
}

// With every flag set, the sum of a node is just the number of entries it covers, i & -i (node 12
// covers 4), so no adding up is needed.
void Fenwick::buildOnes(int n)
{
    m_t.assign(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i)
        m_t[i] = i & -i;
    setTop();
}

// idx is 0-based while the nodes are 1-based, hence idx + 1. Every node covering the entry takes
// delta; leaving one out would make later prefix and kth answers disagree.
void Fenwick::add(int idx, int delta)
{
    const int n = size();
    for (int i = idx + 1; i <= n; i += i & -i)
        m_t[i] += delta;
}

// Counts entries 0 to idx inclusive by stripping the lowest set bit of the node number at each
// step. An idx of -1 gives 0.
int Fenwick::prefix(int idx) const
{
    int s = 0;
    for (int i = idx + 1; i > 0; i -= i & -i)
        s += m_t[i];
    return s;
}

// Finds the 0-based index of the k-th set entry, k counted from 1, by taking a power-of-two step
// whenever the block it skips holds fewer than k. For flags 1,0,1,1 and k = 2: step 4 holds 3 and
// is refused, step 2 holds 1 and is taken with k down to 1, step 1 holds 1 and is refused, so the
// answer is 2. A k above the total runs off the end and returns size(), so the range has to be
// checked beforehand.
int Fenwick::kth(int k) const
{
    int pos = 0;
    const int n = size();
    for (int step = m_top; step > 0; step >>= 1) {
        const int nx = pos + step;
        if (nx <= n && m_t[nx] < k) {
            pos = nx;
            k -= m_t[nx];
        }
    }
    return pos; // 1-based pos + 1 is the answer, i.e. 0-based pos
}

// ---------------------------------------------------------------- sorting

namespace {

// One sort key of one row, by value: texts as views on the stored strings, so a comparison reads
// the characters directly, as sorting the strings themselves would.
struct SortCell {
    uint8_t cat = 0; // 0 Null, 1 number, 2 date-time, 3 text
    bool isInt = false;
    // For a text, n.i first holds the number of its distinct text and then its collation rank,
    // both put there by rankTexts. Which member is valid for a number is told by isInt.
    union {
        qint64 i;
        double d;
    } n{0};
    // A view, not a copy: the characters belong to the column or to the aux list, and both must
    // stay unchanged until rankTexts has finished.
    const QChar* s = nullptr;
    qsizetype len = 0;
};

// Categories decide first, so ascending order is Null, numbers, date-times, texts. Text cells must
// have been through rankTexts, since their ranks are compared here and not their characters.
inline int compareCells(const SortCell& a, const SortCell& b)
{
    if (a.cat != b.cat)
        return a.cat < b.cat ? -1 : 1;
    switch (a.cat) {
    case 1:
        if (a.isInt && b.isInt)
            return a.n.i < b.n.i ? -1 : (a.n.i > b.n.i ? 1 : 0);
        // At least one side is a double here. The union member that is not in use must not be
        // read, so it is replaced by zero.
        return compareNumbers(NumberValue{a.isInt, a.isInt ? a.n.i : 0, a.isInt ? 0.0 : a.n.d},
                              NumberValue{b.isInt, b.isInt ? b.n.i : 0, b.isInt ? 0.0 : b.n.d});
    case 2:
    case 3: // collation ranks (rankTexts)
        return a.n.i < b.n.i ? -1 : (a.n.i > b.n.i ? 1 : 0);
    default:
        return 0;
    }
}

// Turns any value into a cell. A text counts as a number only in a numeric field and only if it
// parses: there "10" sorts after "9", while in a text field both go by collation. A text in a
// numeric field that does not parse stays a text and so sorts after all the numbers.
SortCell makeCell(const QVariant& v, std::vector<QString>& aux, bool numericField)
{
    SortCell c;
    const int t = v.typeId();
    NumberValue n;
    if (t == QMetaType::QString && numericField && numberOfTyped(v, t, n)) {
        // an exact decimal kept as text sorts by its value
        c.cat = 1;
        c.isInt = n.isInt;
        if (n.isInt)
            c.n.i = n.i;
        else
            c.n.d = n.d;
        return c;
    }
    if (t == QMetaType::QString) {
        const QString& str = *static_cast<const QString*>(v.constData());
        c.cat = 3;
        c.s = str.constData();
        c.len = str.size();
        return c;
    }
    if (t == QMetaType::UnknownType || t == QMetaType::Nullptr)
        return c;
    if (numberOfTyped(v, t, n)) {
        c.cat = 1;
        c.isInt = n.isInt;
        if (n.isInt)
            c.n.i = n.i;
        else
            c.n.d = n.d;
    } else if (t == QMetaType::QDateTime || t == QMetaType::QDate || t == QMetaType::QTime) {
        c.cat = 2;
        // Dates and times share one scale in milliseconds: a date counts as its midnight, and a
        // time alone is put on one fixed day so that times compare among themselves.
        const QDateTime dt = t == QMetaType::QDateTime ? v.toDateTime()
                             : t == QMetaType::QDate   ? QDateTime(v.toDate(), QTime(0, 0))
                                                       : QDateTime(QDate(1899, 12, 30), v.toTime());
        c.n.i = dt.toMSecsSinceEpoch();
    } else {
        // The converted text has no other owner, so aux keeps it alive for as long as the cell
        // points at its characters.
        aux.push_back(toText(v));
        c.cat = 3;
        c.s = aux.back().constData();
        c.len = aux.back().size();
    }
    return c;
}

// Texts sort in Chinese collation order (pinyin), as users of the platform the module comes from
// see them. Each distinct text of one key gets its collation rank once (through a precomputed sort
// key), so that rows then compare integers.
const QCollator& textCollator()
{
    // Made on a thread's first sort and then reused by that thread, so no collator is shared
    // between threads.
    static thread_local const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    return collator;
}

// Works in two passes over the cells of one sort key: the first numbers the distinct texts, the
// second swaps each number for its rank. Texts B, A, B get numbers 0, 1, 0; A ranks 0 and B ranks
// 1, so the cells end as 1, 0, 1. Ranks mean something only within the one key they were computed
// for.
template <class CellAt> void rankTexts(size_t m, CellAt cellAt)
{
    QHash<QStringView, int> distinct;
    std::vector<QStringView> texts;
    for (size_t p = 0; p < m; ++p) {
        SortCell& c = cellAt(p);
        if (c.cat != 3)
            continue;
        const QStringView text(c.s, c.len);
        auto it = distinct.constFind(text);
        if (it == distinct.constEnd()) {
            it = distinct.insert(text, int(texts.size()));
            texts.push_back(text);
        }
        c.n.i = *it;
    }
    if (texts.empty())
        return;
    const QCollator& collator = textCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(texts.size());
    for (const QStringView t : texts)
        keys.push_back(collator.sortKey(QString::fromRawData(t.data(), t.size())));
    std::vector<int> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int r = keys[size_t(a)].compare(keys[size_t(b)]);
        // Different texts may collate as equal. Comparing their characters next gives each its own
        // rank, the same on every run.
        return r != 0 ? r < 0 : texts[size_t(a)].compare(texts[size_t(b)]) < 0; // a total order
    });
    std::vector<qint64> rank(texts.size());
    for (size_t i = 0; i < order.size(); ++i)
        rank[size_t(order[i])] = qint64(i);
    for (size_t p = 0; p < m; ++p) {
        SortCell& c = cellAt(p);
        if (c.cat == 3)
            c.n.i = rank[size_t(c.n.i)];
    }
}

// The sort cell of a stored value, straight from its column where it can.
SortCell cellFor(const TRecordset::Data& d, int row, int f, std::vector<QString>& aux, bool numericField)
{
    const Column& col = d.columns[static_cast<size_t>(f)];
    const size_t r = static_cast<size_t>(row);
    SortCell c;
    switch (col.kind()) {
    case Column::Kind::Int:
        if (!col.isNull(r)) {
            c.cat = 1;
            c.isInt = true;
            c.n.i = col.intAt(r);
        }
        return c;
    case Column::Kind::Text:
        if (const QString* s = col.textAt(r)) {
            // The temporary variant shares the characters of the stored string, so the view in the
            // returned cell stays valid after the temporary is gone.
            if (numericField)
                return makeCell(QVariant(*s), aux, true);
            c.cat = 3;
            c.s = s->constData();
            c.len = s->size();
        }
        return c;
    case Column::Kind::Variant:
        break;
    }
    return makeCell(col.variantAt(r), aux, numericField);
}

struct SortItem {
    SortCell c; // first key
    int pos;    // position in the unsorted ids, for further keys
};

// Sorts row ids by one or more keys; keys must not be empty. All cells are worked out before
// sorting, so the comparisons touch no column. The sort is stable, so rows equal in all keys keep
// the order they had in ids.
void sortIds(const TRecordset::Data& d, std::vector<int>& ids, const std::vector<SortKey>& keys)
{
    const size_t m = ids.size();
    std::vector<QString> aux; // texts of values that are neither numbers, dates nor texts
    aux.reserve(m * keys.size());
    std::vector<SortItem> items(m);
    const int f0 = keys[0].field;
    const bool num0 = d.fields[f0].isNumeric();
    for (size_t p = 0; p < m; ++p) {
        items[p].c = cellFor(d, ids[p], f0, aux, num0);
        items[p].pos = static_cast<int>(p);
    }
    rankTexts(m, [&](size_t p) -> SortCell& { return items[p].c; });
    // Cells of the second and later keys lie apart from the items being moved and are addressed by
    // pos, the place in the unsorted ids. They are read only when the earlier keys tie.
    std::vector<std::vector<SortCell>> more(keys.size() - 1);
    for (size_t k = 1; k < keys.size(); ++k) {
        more[k - 1].resize(m);
        const bool num = d.fields[keys[k].field].isNumeric();
        for (size_t p = 0; p < m; ++p)
            more[k - 1][p] = cellFor(d, ids[p], keys[k].field, aux, num);
        rankTexts(m, [&](size_t p) -> SortCell& { return more[k - 1][p]; });
    }
    if (keys.size() == 1) {
        // Descending swaps the operands instead of reversing an ascending result, which would also
        // reverse ties. Values 5, 3, 5 in rows 0, 1, 2 come out as rows 0, 2, 1, and Nulls come
        // last.
        if (keys[0].desc)
            std::stable_sort(items.begin(), items.end(),
                             [](const SortItem& a, const SortItem& b) { return compareCells(b.c, a.c) < 0; });
        else
            std::stable_sort(items.begin(), items.end(),
                             [](const SortItem& a, const SortItem& b) { return compareCells(a.c, b.c) < 0; });
    } else {
        std::stable_sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
            int r = compareCells(a.c, b.c);
            if (r != 0)
                return keys[0].desc ? r > 0 : r < 0;
            for (size_t k = 1; k < keys.size(); ++k) {
                r = compareCells(more[k - 1][static_cast<size_t>(a.pos)], more[k - 1][static_cast<size_t>(b.pos)]);
                if (r != 0)
                    return keys[k].desc ? r > 0 : r < 0;
            }
            return false;
        });
    }
    std::vector<int> out(m);
    for (size_t p = 0; p < m; ++p)
        out[p] = ids[static_cast<size_t>(items[p].pos)];
    ids.swap(out);
}

// The result depends on the order of the parts, so a key's fields must be combined in the same
// order when an index is built and when it is probed.
inline quint64 combineHash(quint64 h, quint64 v)
{
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

} // namespace

// ---------------------------------------------------------------- values

namespace {
// Counts digits from the first one that is not zero up to an exponent, skipping sign and point;
// trailing zeros count. "0.00120" has 3.
int significantDigits(QStringView s)
{
    int n = 0;
    bool leading = true;
    for (QChar c : s) {
        if (c == u'e' || c == u'E')
            break;
        if (c.isDigit()) {
            if (c != u'0' || !leading) {
                leading = false;
                ++n;
            }
        }
    }
    return n;
}
} // namespace

// Brings a value to the form its field stores, so that columns can keep their compact layout and
// equal values compare equal. A value that cannot be converted is left as it is rather than
// dropped, and the column then has to cope with it. Null of either kind ends as an invalid
// QVariant.
void cf::normalizeValue(const TFieldDef& def, QVariant& v)
{
    const int t = v.typeId();
    if (t == QMetaType::UnknownType)
        return;
    if (t == QMetaType::Nullptr) {
        v = QVariant();
        return;
    }
    NumberValue n;
    switch (def.type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::Word:
    case TFieldType::AutoInc:
        if (t == QMetaType::Int || t == QMetaType::Bool || !numberOf(v, n))
            return;
        // A double or text with a whole value, such as 3.0, becomes an int; 3.5 stays as it came.
        // The bound keeps the cast to qint64 defined, and the int range check below still refuses
        // values such as 2.5e9.
        if (!n.isInt && std::floor(n.d) == n.d && std::fabs(n.d) < 3e9) {
            n.isInt = true;
            n.i = static_cast<qint64>(n.d);
        }
        if (n.isInt && n.i >= std::numeric_limits<int>::min() && n.i <= std::numeric_limits<int>::max())
            v = QVariant(static_cast<int>(n.i));
        return;
    case TFieldType::LargeInt:
        if (t == QMetaType::LongLong || t == QMetaType::Bool || !numberOf(v, n))
            return;
        if (n.isInt)
            v = QVariant(static_cast<qlonglong>(n.i));
        else if (std::floor(n.d) == n.d && std::fabs(n.d) < 9e18)
            v = QVariant(static_cast<qlonglong>(n.d));
        return;
    case TFieldType::Float:
        if (t == QMetaType::Double || t == QMetaType::Bool || !numberOf(v, n))
            return;
        v = QVariant(n.isInt ? static_cast<double>(n.i) : n.d);
        return;
    case TFieldType::Currency:
    case TFieldType::BCD:
    case TFieldType::FMTBcd:
        if (t == QMetaType::Double || t == QMetaType::Bool || !numberOf(v, n))
            return;
        // A double carries 15 significant decimal digits reliably, so a longer decimal stays text
        // to keep its exact value: "12345678901234.567" has 17. cellFor still sorts such a text by
        // its number.
        if (t == QMetaType::QString) {
            const QString text = v.toString().trimmed();
            if (significantDigits(text) > 15) {
                v = QVariant(text.startsWith(u'+') ? text.mid(1) : text);
                return;
            }
        }
        // Beyond 2^53 neighbouring integers share one double: 9007199254740993 would turn into
        // 9007199254740992. Such values are kept as text instead.
        if (n.isInt && (n.i > (1LL << 53) || n.i < -(1LL << 53)))
            v = QVariant(QString::number(n.i));
        else
            v = QVariant(n.isInt ? static_cast<double>(n.i) : n.d);
        return;
    case TFieldType::Boolean:
        if (t == QMetaType::Bool)
            return;
        if (t == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                v = QVariant(true);
            else if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                v = QVariant(false);
            else if (numberOf(v, n))
                v = QVariant(n.d != 0);
            return;
        }
        if (numberOf(v, n))
            v = QVariant(n.d != 0);
        return;
    case TFieldType::String:
    case TFieldType::WideString:
        // Converting here means a text field's column receives nothing but texts and Nulls from
        // appendRow and setValue, and so stays in its Text layout.
        if (t != QMetaType::QString)
            v = QVariant(toText(v));
        return;
    case TFieldType::Date:
        if (t == QMetaType::QDateTime)
            v = QVariant(v.toDate());
        return;
    case TFieldType::Time:
        if (t == QMetaType::QDateTime)
            v = QVariant(v.toTime());
        return;
    case TFieldType::DateTime:
        if (t == QMetaType::QDate)
            v = QVariant(QDateTime(v.toDate(), QTime(0, 0)));
        return;
    case TFieldType::Unknown:
        return;
    }
}

// ---------------------------------------------------------------- columns

Column::Kind Column::kindFor(const TFieldDef& def)
{
    // Chooses the layout a column starts with. 64-bit integers, decimals, dates and the rest go
    // into variants; Int cells are read back as int.
    switch (def.type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::Word:
    case TFieldType::AutoInc:
        return Kind::Int;
    case TFieldType::String:
    case TFieldType::WideString:
        return Kind::Text;
    default:
        return Kind::Variant;
    }
}

// Index 0 of a Text column stands for Null, which is why entry 0 of the text table is a filler
// that must stay in place. An empty text added by addText has an index of its own and so differs
// from Null.
QVariant Column::get(size_t row) const
{
    switch (m_kind) {
    case Kind::Int:
        return m_nulls[row] ? QVariant() : QVariant(static_cast<int>(m_ints[row]));
    case Kind::Text: {
        const quint32 i = m_index[row];
        return i ? QVariant(m_texts[i]) : QVariant();
    }
    case Kind::Variant:
        break;
    }
    return m_vars[row];
}

bool Column::isNull(size_t row) const
{
    switch (m_kind) {
    case Kind::Int:
        return m_nulls[row] != 0;
    case Kind::Text:
        return m_index[row] == 0;
    case Kind::Variant:
        break;
    }
    return cf::isNull(m_vars[row]);
}

void Column::reserve(size_t rows)
{
    switch (m_kind) {
    case Kind::Int:
        m_ints.reserve(rows);
        m_nulls.reserve(rows);
        return;
    case Kind::Text:
        m_index.reserve(rows);
        return;
    case Kind::Variant:
        m_vars.reserve(rows);
        return;
    }
}

void Column::shrinkToFit()
{
    m_ints.shrink_to_fit();
    m_nulls.shrink_to_fit();
    m_index.shrink_to_fit();
    m_texts.shrink_to_fit();
    m_vars.shrink_to_fit();
}

// Changes a compact column to variants when a value does not fit it. The cells must be read
// through get before m_kind changes, as get picks its storage by kind. No method here turns the
// column back, not even clearRows.
void Column::toVariants()
{
    std::vector<QVariant> vars;
    vars.reserve(m_size);
    for (size_t r = 0; r < m_size; ++r)
        vars.push_back(get(r));
    m_kind = Kind::Variant;
    m_vars = std::move(vars);
    m_ints = {};
    m_nulls = {};
    m_index = {};
    m_texts = {QString()};
}

// Appends to the compact storage while the value has exactly the column's type or is Null;
// otherwise the whole column is converted first. A Bool in an integer field does this, because
// normalizeValue leaves it a Bool.
void Column::push(QVariant&& v)
{
    const int t = v.typeId();
    if (m_kind == Kind::Int) {
        if (t == QMetaType::UnknownType) {
            m_ints.push_back(0);
            m_nulls.push_back(1);
            ++m_size;
            return;
        }
        if (t == QMetaType::Int) {
            m_ints.push_back(*static_cast<const int*>(v.constData()));
            m_nulls.push_back(0);
            ++m_size;
            return;
        }
        toVariants();
    } else if (m_kind == Kind::Text) {
        if (t == QMetaType::UnknownType) {
            m_index.push_back(0);
            ++m_size;
            return;
        }
        if (t == QMetaType::QString) {
            m_index.push_back(addText(std::move(*static_cast<QString*>(v.data()))));
            ++m_size;
            return;
        }
        toVariants();
    }
    m_vars.push_back(std::move(v));
    ++m_size;
}

void Column::pushNull()
{
    push(QVariant());
}

// Does not look at the kind, so the caller must know that the column is still Int: push or set may
// have changed it to variants.
void Column::pushInt(qint32 v)
{
    m_ints.push_back(v);
    m_nulls.push_back(0);
    ++m_size;
}

// Overwrites one existing cell under the same rules as push. A new text is added to the table and
// the old entry stays, since other rows may refer to it.
void Column::set(size_t row, QVariant&& v)
{
    const int t = v.typeId();
    if (m_kind == Kind::Int) {
        if (t == QMetaType::UnknownType || t == QMetaType::Int) {
            m_nulls[row] = t == QMetaType::UnknownType;
            m_ints[row] = t == QMetaType::Int ? *static_cast<const int*>(v.constData()) : 0;
            return;
        }
        toVariants();
    } else if (m_kind == Kind::Text) {
        if (t == QMetaType::UnknownType) {
            m_index[row] = 0;
            return;
        }
        if (t == QMetaType::QString) {
            m_index[row] = addText(std::move(*static_cast<QString*>(v.data())));
            return;
        }
        toVariants();
    }
    m_vars[row] = std::move(v);
}

// Can only shorten; a larger count is ignored. The text table keeps its entries, so the indexes of
// the remaining rows still hold.
void Column::truncate(size_t rows)
{
    if (rows >= m_size)
        return;
    m_size = rows;
    switch (m_kind) {
    case Kind::Int:
        m_ints.resize(rows);
        m_nulls.resize(rows);
        return;
    case Kind::Text:
        m_index.resize(rows);
        return;
    case Kind::Variant:
        m_vars.resize(rows);
        return;
    }
}

// Drops the rows but keeps the text table and the kind. Text indexes handed out earlier thus stay
// usable for later rows, and a column filled by appendRange still finds its own table at the start
// of this one.
void Column::clearRows()
{
    m_size = 0;
    m_ints = {};
    m_nulls = {};
    m_index = {};
    m_vars = {};
}

// Makes a new entry without looking for an equal one. A caller that wants rows to share a text
// keeps the returned index and passes it to pushTextIndex.
quint32 Column::addText(QString text)
{
    m_texts.push_back(std::move(text));
    return static_cast<quint32>(m_texts.size() - 1);
}

// The index must come from this column's table, or be 0 for Null, and the column must still be
// Text; neither is checked here.
void Column::pushTextIndex(quint32 index)
{
    m_index.push_back(index);
    ++m_size;
}

// Copies rows begin up to but not including end. For texts it relies on this column's table being
// the start of the source's, as it is when this column has grown from that source alone. The size
// test catches just a shorter source table, so the caller must keep to one source.
void Column::appendRange(const Column& from, size_t begin, size_t end)
{
    if (begin >= end)
        return;
    if (from.m_kind != m_kind || (m_kind == Kind::Text && from.m_texts.size() < m_texts.size())) {
        // The source turned into variants (or is not the one this column follows): row by row.
        if (m_kind != Kind::Variant)
            toVariants();
        m_vars.reserve(m_size + (end - begin));
        for (size_t r = begin; r < end; ++r)
            m_vars.push_back(from.get(r));
        m_size += end - begin;
        return;
    }
    const auto b = static_cast<std::ptrdiff_t>(begin), e = static_cast<std::ptrdiff_t>(end);
    switch (m_kind) {
    case Kind::Int:
        m_ints.insert(m_ints.end(), from.m_ints.begin() + b, from.m_ints.begin() + e);
        m_nulls.insert(m_nulls.end(), from.m_nulls.begin() + b, from.m_nulls.begin() + e);
        break;
    case Kind::Text:
        // Only the entries this table lacks are copied: with 3 here and 5 in the source, entries 3
        // and 4 are added. Every index then means the same text in both columns and can be copied
        // unchanged.
        m_texts.insert(m_texts.end(), from.m_texts.begin() + static_cast<std::ptrdiff_t>(m_texts.size()),
                       from.m_texts.end());
        m_index.insert(m_index.end(), from.m_index.begin() + b, from.m_index.begin() + e);
        break;
    case Kind::Variant:
        m_vars.insert(m_vars.end(), from.m_vars.begin() + b, from.m_vars.begin() + e);
        break;
    }
    m_size += end - begin;
}

// ---------------------------------------------------------------- shared data

TRecordset::Data::Data(QList<TFieldDef> f) : fields(std::move(f))
{
    nf = static_cast<int>(fields.size());
    columns.reserve(static_cast<size_t>(nf));
    for (const TFieldDef& def : fields)
        columns.emplace_back(Column::kindFor(def));
    for (int i = 0; i < nf; ++i) {
        // Names are matched without regard to case. Of fields with the same name the first one
        // wins; the others can be reached by index only.
        const QString key = fields[i].name.toCaseFolded();
        if (!byName.contains(key))
            byName.insert(key, i);
    }
}

int TRecordset::Data::fieldIndex(const QString& name) const
{
    return byName.value(name.trimmed().toCaseFolded(), -1);
}

// Values are taken in field order; missing ones become Null and surplus ones are ignored. Every
// column and alive must grow by one together, because a row id indexes them all. The new layoutGen
// makes existing orders stale.
void TRecordset::Data::appendRow(QList<QVariant>&& values)
{
    for (int f = 0; f < nf; ++f) {
        if (f < values.size()) {
            normalizeValue(fields[f], values[f]);
            columns[static_cast<size_t>(f)].push(std::move(values[f]));
        } else {
            columns[static_cast<size_t>(f)].pushNull();
        }
    }
    alive.push_back(1);
    ++rowCount;
    ++aliveCount;
    ++generation;
    ++layoutGen;
}

// Clears the live flag and leaves the cells, so row ids stay the same. layoutGen is deliberately
// not raised: current orders stay in use and have the row subtracted instead of being rebuilt. The
// loop also closes gaps left by orders that no longer exist. Deleting a dead or unknown row does
// nothing.
void TRecordset::Data::deleteRow(int rowId)
{
    if (rowId < 0 || rowId >= rowCount || !alive[static_cast<size_t>(rowId)])
        return;
    alive[static_cast<size_t>(rowId)] = 0;
    --aliveCount;
    ++generation;
    size_t w = 0;
    for (size_t r = 0; r < orders.size(); ++r) {
        std::shared_ptr<Order> o = orders[r].lock();
        if (!o)
            continue;
        orders[w++] = orders[r];
        if (o->layoutGen != layoutGen)
            continue; // stale; rebuilt from the live rows when next used
        const int idx = o->indexOf(rowId);
        if (idx < 0)
            continue;
        // As long as an order has no tree, all its entries are live, so the tree can start from
        // all ones. It must be built before the deletion is subtracted.
        if (!o->fenBuilt) {
            o->fen.buildOnes(o->size);
            o->fenBuilt = true;
        }
        o->fen.add(idx, -1);
        --o->aliveCount;
    }
    orders.resize(w);
}

// Returns the order for a sort and filter, shared by all views on the same data. The key alone
// identifies it in the cache, so it must describe both the sort and the filter completely.
std::shared_ptr<Order> TRecordset::Data::orderFor(const std::vector<SortKey>& sort, const FilterExpr* filter,
                                                  const QString& key)
{
    for (const auto& o : cache)
        if (o->layoutGen == layoutGen && o->key == key)
            return o;
    auto o = std::make_shared<Order>();
    o->layoutGen = layoutGen;
    o->key = key;
    if (sort.empty() && !filter) {
        // Without sort or filter, positions are row ids and no list is needed. Deleted rows keep
        // their entries here, so the tree has to know about them from the start.
        o->identity = true;
        o->size = rowCount;
        o->aliveCount = aliveCount;
        if (aliveCount < rowCount) {
            o->fen.build(alive);
            o->fenBuilt = true;
        }
    } else {
        o->ids.reserve(static_cast<size_t>(aliveCount));
        for (int r = 0; r < rowCount; ++r)
            if (alive[static_cast<size_t>(r)] && (!filter || filter->matches(this, r, &Data::cellOf)))
                o->ids.push_back(r);
        if (!sort.empty())
            sortIds(*this, o->ids, sort);
        // posOf is the inverse of ids: it gives a row's entry, or -1 when the row is filtered out
        // or was dead at build time.
        o->posOf.assign(static_cast<size_t>(rowCount), -1);
        for (size_t i = 0; i < o->ids.size(); ++i)
            o->posOf[static_cast<size_t>(o->ids[i])] = static_cast<int>(i);
        o->size = o->aliveCount = static_cast<int>(o->ids.size());
    }
    // Keep the registry of live orders small: drop expired ones.
    std::erase_if(orders, [](const std::weak_ptr<Order>& w) { return w.expired(); });
    orders.push_back(o);
    // Stale orders leave the cache first, then the new one goes to the front. At most four stay,
    // and the one added longest ago goes first, since a hit does not move an order forward. A view
    // still using a dropped order keeps it alive.
    std::erase_if(cache, [this](const std::shared_ptr<Order>& c) { return c->layoutGen != layoutGen; });
    cache.insert(cache.begin(), o);
    if (cache.size() > 4)
        cache.pop_back();
    return o;
}

// ---------------------------------------------------------------- view

struct TRecordset::View {
    // What one recordset has of its own on top of the shared data. orderKey joins the sort and
    // filter texts and must be renewed whenever either changes, as orderFor looks orders up by it.
    QString sortText, filterText, orderKey;
    std::vector<SortKey> sortKeys;
    std::shared_ptr<const FilterExpr> filter;
    std::shared_ptr<const std::vector<uint8_t>> mask;
    quint64 maskId = 0;
    std::shared_ptr<Order> order;
    // rowId counts only while the state is On. It names the row and not its position, so the
    // current row survives sorting and filtering.
    enum State { Bof, On, Eof } state = Bof;
    qint64 rowId = -1;
    // The last key field list and its parsed field numbers, so that repeated searches on the same
    // fields need no parsing. locValid is false when the list named an unknown field.
    QString locFields;
    std::vector<int> locIdx;
    bool locValid = false;
    // The index the last look-up used, while it belongs to the same order.
    const Order* locOrder = nullptr; // compared with order.get() only; order keeps it alive
    std::shared_ptr<LocateIndex> locIndex;
};

TRecordset::TRecordset(QList<TFieldDef> fields)
    : d(std::make_shared<Data>(std::move(fields))), v(std::make_unique<View>())
{
}

TRecordset::~TRecordset() = default;

TRecordsetPtr TRecordset::create(QList<TFieldDef> fields)
{
    return std::make_shared<TRecordset>(std::move(fields));
}

const QList<TFieldDef>& TRecordset::fields() const
{
    return d->fields;
}

int TRecordset::fieldCount() const
{
    return d->nf;
}

int TRecordset::fieldIndex(const QString& name) const
{
    return d->fieldIndex(name);
}

void TRecordset::reserve(int rows)
{
    if (rows > 0) {
        for (Column& c : d->columns)
            c.reserve(static_cast<size_t>(rows));
        d->alive.reserve(static_cast<size_t>(rows));
    }
}

// A view that is not on a row goes to the first visible one, so the first row added becomes
// current. A view that is on a row stays there, and its order is rebuilt only at the next use;
// many appends in a run therefore cost one rebuild.
void TRecordset::appendRow(QList<QVariant> values)
{
    if (m_readOnly)
        return;
    const bool wasOff = v->state != View::On;
    d->appendRow(std::move(values));
    if (wasOff)
        moveFirst();
}

// Called before any use of v->order. It is cheap while the order's layoutGen matches the data's;
// otherwise it fetches or builds an order, applies the mask and puts the current row right. Since
// appends and edits only raise layoutGen, their cost falls on the next read.
void TRecordset::ensureOrder() const
{
    if (v->order && v->order->layoutGen == d->layoutGen)
        return;
    v->order = d->orderFor(v->sortKeys, v->filter.get(), v->orderKey);
    if (v->mask) {
        // Taken from the sorted and filtered order in its order: a mask never sorts again.
        const Order& all = *v->order;
        const std::vector<uint8_t>& m = *v->mask;
        auto o = std::make_shared<Order>();
        o->layoutGen = d->layoutGen;
        o->key = v->orderKey + QChar(0x1e) + QString::number(v->maskId);
        o->ids.reserve(static_cast<size_t>(all.aliveCount));
        for (int i = 0, n = all.size; i < n; ++i) {
            const int id = all.idAt(i);
            // The mask is indexed by row id, not by position. Rows beyond its end, such as those
            // appended after it was made, are kept.
            if (d->alive[static_cast<size_t>(id)] &&
                (static_cast<size_t>(id) >= m.size() || m[static_cast<size_t>(id)]))
                o->ids.push_back(id);
        }
        o->posOf.assign(static_cast<size_t>(d->rowCount), -1);
        for (size_t i = 0; i < o->ids.size(); ++i)
            o->posOf[static_cast<size_t>(o->ids[i])] = static_cast<int>(i);
        o->size = o->aliveCount = static_cast<int>(o->ids.size());
        std::erase_if(d->orders, [](const std::weak_ptr<Order>& w) { return w.expired(); });
        d->orders.push_back(o); // deletions reach it
        v->order = std::move(o);
    }
    // Search indexes hold entries of one particular order, so the remembered one must go with the
    // old order.
    v->locOrder = nullptr;
    v->locIndex.reset();
    // If the new order no longer shows the current row, the view moves to the first visible row,
    // or to Eof when there is none. An edit that makes a row fail the filter can trigger this at
    // the next read.
    if (v->state == View::On) {
        const int idx = v->order->indexOf(v->rowId);
        if (idx < 0 || !d->alive[static_cast<size_t>(v->rowId)]) {
            if (v->order->aliveCount > 0) {
                v->rowId = v->order->idAt(v->order->indexOfPosition(1));
            } else {
                v->state = View::Eof;
                v->rowId = -1;
            }
        }
    }
}

// Gives the entry in the order, which still exists for a row deleted through another recordset on
// the same data. Callers that read the row therefore also check its live flag.
int TRecordset::currentIndex() const
{
    ensureOrder();
    if (v->state != View::On)
        return -1;
    return v->order->indexOf(v->rowId);
}

int TRecordset::recordCount() const
{
    ensureOrder();
    return v->order->aliveCount;
}

bool TRecordset::bof() const
{
    return v->state == View::Bof || recordCount() == 0;
}

bool TRecordset::eof() const
{
    return v->state == View::Eof || recordCount() == 0;
}

int TRecordset::absolutePosition() const
{
    const int idx = currentIndex();
    if (idx < 0 || !d->alive[static_cast<size_t>(v->rowId)])
        return 0;
    return v->order->aliveUpTo(idx);
}

// Positions count live visible rows from 1. Anything outside that range, 0 and negative numbers
// included, ends at Eof.
void TRecordset::setAbsolutePosition(int pos)
{
    ensureOrder();
    const Order& o = *v->order;
    if (pos >= 1 && pos <= o.aliveCount) {
        v->state = View::On;
        v->rowId = o.idAt(o.indexOfPosition(pos));
    } else {
        v->state = View::Eof;
        v->rowId = -1;
    }
}

void TRecordset::moveFirst()
{
    ensureOrder();
    if (v->order->aliveCount > 0) {
        v->state = View::On;
        v->rowId = v->order->idAt(v->order->indexOfPosition(1));
    } else {
        v->state = View::Eof;
        v->rowId = -1;
    }
}

void TRecordset::moveLast()
{
    ensureOrder();
    const Order& o = *v->order;
    if (o.aliveCount > 0) {
        v->state = View::On;
        v->rowId = o.idAt(o.indexOfPosition(o.aliveCount));
    } else {
        v->state = View::Eof;
        v->rowId = -1;
    }
}

// From Bof this goes to the first row; at Eof it stays. If the current row 1 of rows 0 to 3 was
// deleted elsewhere, one live row lies up to it, so position 2 is taken, which is row 2.
void TRecordset::moveNext()
{
    ensureOrder();
    if (v->state == View::Bof) {
        moveFirst();
        return;
    }
    if (v->state == View::Eof)
        return;
    const Order& o = *v->order;
    const int idx = o.indexOf(v->rowId);
    if (idx < 0) {
        v->state = View::Eof;
        v->rowId = -1;
        return;
    }
    const int p = o.aliveUpTo(idx); // a row deleted under us counts as the gap before its successor
    if (p + 1 <= o.aliveCount) {
        v->rowId = o.idAt(o.indexOfPosition(p + 1));
    } else {
        v->state = View::Eof;
        v->rowId = -1;
    }
}

void TRecordset::movePrevious()
{
    ensureOrder();
    if (v->state == View::Eof) {
        moveLast();
        return;
    }
    if (v->state == View::Bof)
        return;
    const Order& o = *v->order;
    const int idx = o.indexOf(v->rowId);
    if (idx < 0) {
        v->state = View::Bof;
        v->rowId = -1;
        return;
    }
    // p is the number of live rows before the current one. A live current row counts itself in
    // aliveUpTo and must be taken off; a deleted one is not counted, and subtracting anyway would
    // skip a row.
    const int p = o.aliveUpTo(idx) - (d->alive[static_cast<size_t>(v->rowId)] ? 1 : 0);
    if (p >= 1) {
        v->rowId = o.idAt(o.indexOfPosition(p));
    } else {
        v->state = View::Bof;
        v->rowId = -1;
    }
}

QVariant TRecordset::value(int field) const
{
    if (field < 0 || field >= d->nf || currentIndex() < 0 || !d->alive[static_cast<size_t>(v->rowId)])
        return {};
    return d->cell(static_cast<int>(v->rowId), field);
}

QVariant TRecordset::value(const QString& name) const
{
    return value(d->fieldIndex(name));
}

// The value is normalised like an appended one. Raising layoutGen makes every order and search
// index of the data stale, whichever field was changed, so many edits mixed with reads cause many
// rebuilds.
void TRecordset::setValue(int field, const QVariant& value)
{
    if (m_readOnly || field < 0 || field >= d->nf || currentIndex() < 0 || !d->alive[static_cast<size_t>(v->rowId)])
        return;
    QVariant normal = value;
    normalizeValue(d->fields[field], normal);
    d->columns[static_cast<size_t>(field)].set(static_cast<size_t>(v->rowId), std::move(normal));
    ++d->generation;
    ++d->layoutGen; // filters, sorts and indexes may depend on it
}

QString TRecordset::sort() const
{
    return v->sortText;
}

// The text is parsed before the view is touched, so on an error the old sort stays in force.
// orderKey must be renewed before ensureOrder, or the cache would return the order of the previous
// sort.
bool TRecordset::setSort(const QString& sortText, QString* error)
{
    std::vector<SortKey> keys;
    const auto fi = [this](const QString& n) { return d->fieldIndex(n); };
    if (!parseSortText(sortText.trimmed(), fi, keys, error))
        return false;
    v->sortText = sortText.trimmed();
    v->sortKeys = std::move(keys);
    v->orderKey = v->sortText + QChar(0x1f) + v->filterText;
    v->order.reset();
    ensureOrder(); // the current row stays current while it is visible
    return true;
}

QString TRecordset::filter() const
{
    return v->filterText;
}

// An empty text removes the filter, and one that does not parse leaves the old filter in force. A
// view that was not on a row, or whose row is now hidden, goes to the first visible row, or to Eof
// if there is none.
bool TRecordset::setFilter(const QString& filterText, QString* error)
{
    const QString text = filterText.trimmed();
    std::shared_ptr<const FilterExpr> expr;
    if (!text.isEmpty()) {
        const auto fi = [this](const QString& n) { return d->fieldIndex(n); };
        expr = FilterExpr::parse(text, d->fields, fi, error);
        if (!expr)
            return false;
    }
    v->filterText = text;
    v->filter = std::move(expr);
    v->orderKey = v->sortText + QChar(0x1f) + v->filterText;
    v->order.reset();
    if (v->state != View::On)
        v->state = View::Bof;
    ensureOrder();
    if (v->state != View::On)
        moveFirst();
    return true;
}

// Null removes the mask. Flags are by row id, so a result of matchRows fits as it is. The mask is
// applied after sort and filter and again at each rebuild, so the view holds on to it.
void TRecordset::setRowMask(std::shared_ptr<const std::vector<uint8_t>> mask)
{
    static std::atomic<quint64> ids{0};
    v->mask = std::move(mask);
    v->maskId = v->mask ? ++ids : 0;
    v->order.reset();
    if (v->state != View::On)
        v->state = View::Bof;
    ensureOrder(); // the current row stays current while it is kept
    if (v->state != View::On)
        moveFirst();
}

bool TRecordset::hasRowMask() const
{
    return v->mask != nullptr;
}

// Answers for every stored row, whatever sort, filter or mask the view has. A row matches when any
// of the fields passes, and later fields skip rows already matched. Answers are reused for equal
// values, so test must give the same answer for the same field and value.
std::vector<uint8_t> TRecordset::matchRows(const std::vector<int>& fields, const TValueTest& test) const
{
    const size_t rows = static_cast<size_t>(d->rowCount);
    std::vector<uint8_t> out(rows, 0);
    for (int f : fields) {
        if (f < 0 || f >= d->nf)
            continue;
        const Column& c = d->columns[static_cast<size_t>(f)];
        switch (c.kind()) {
        case Column::Kind::Text: {
            // One answer per text of the column's table (a reader shares repeated texts).
            std::vector<int8_t> known(c.textCount(), -1);
            for (size_t r = 0; r < rows; ++r) {
                if (out[r])
                    continue;
                const quint32 i = c.textIndexAt(r);
                int8_t& k = known[i];
                if (k < 0)
                    k = test(f, i ? QVariant(c.textOf(i)) : QVariant()) ? 1 : 0;
                out[r] = uint8_t(k);
            }
            break;
        }
        // Equal neighbours reuse the last answer without a look-up, other repeated numbers come
        // from the hash, and Null has an answer of its own.
        case Column::Kind::Int: {
            QHash<qint32, bool> known;
            int8_t nullKnown = -1;
            qint32 last = 0;
            int8_t lastAnswer = -1;
            for (size_t r = 0; r < rows; ++r) {
                if (out[r])
                    continue;
                if (c.isNull(r)) {
                    if (nullKnown < 0)
                        nullKnown = test(f, QVariant()) ? 1 : 0;
                    out[r] = uint8_t(nullKnown);
                    continue;
                }
                const qint32 x = c.intAt(r);
                if (lastAnswer < 0 || x != last) {
                    auto it = known.find(x);
                    if (it == known.end())
                        it = known.insert(x, test(f, QVariant(x)));
                    last = x;
                    lastAnswer = *it ? 1 : 0;
                }
                out[r] = uint8_t(lastAnswer);
            }
            break;
        }
        case Column::Kind::Variant:
            for (size_t r = 0; r < rows; ++r)
                if (!out[r])
                    out[r] = test(f, c.variantAt(r)) ? 1 : 0;
            break;
        }
    }
    // Deleted rows are cleared only here, so test may have been asked about their values.
    for (size_t r = 0; r < rows; ++r)
        out[r] = out[r] && d->alive[r];
    return out;
}

// The clone shares the rows themselves and sees later changes made through the original. It starts
// without sort, filter or mask, on the first row, and refuses edits of its own.
TRecordsetPtr TRecordset::clone() const
{
    auto c = std::make_shared<TRecordset>();
    c->d = d;
    c->m_readOnly = true;
    c->moveFirst();
    return c;
}

// The row after the deleted one takes over its position and becomes current; after the last row it
// is the new last one. With 5 rows, deleting position 5 leaves p = 5 and a count of 4, so position
// 4 is chosen. p must be read before the deletion changes the counts.
bool TRecordset::deleteCurrent()
{
    if (m_readOnly)
        return false;
    const int idx = currentIndex();
    if (idx < 0 || !d->alive[static_cast<size_t>(v->rowId)])
        return false;
    std::shared_ptr<Order> o = v->order; // registered in the data, so the deletion updates it
    const int p = o->aliveUpTo(idx);
    d->deleteRow(static_cast<int>(v->rowId));
    if (o->aliveCount == 0) {
        v->state = View::Eof;
        v->rowId = -1;
    } else {
        const int q = std::min(p, o->aliveCount);
        v->rowId = o->idAt(o->indexOfPosition(q));
    }
    return true;
}

bool TRecordset::isReadOnly() const
{
    return m_readOnly;
}

quint64 TRecordset::generation() const
{
    return d->generation;
}

qint64 TRecordset::currentRowId() const
{
    if (currentIndex() < 0)
        return -1;
    return v->rowId;
}

// Fails without moving the view when the row is deleted or hidden by the filter or mask. The order
// is asked first, so an id it does not know never indexes alive.
bool TRecordset::moveToRowId(qint64 rowId)
{
    ensureOrder();
    const int idx = v->order->indexOf(rowId);
    if (idx < 0 || !d->alive[static_cast<size_t>(rowId)])
        return false;
    v->state = View::On;
    v->rowId = rowId;
    return true;
}

qint64 TRecordset::rowIdAt(int pos) const
{
    ensureOrder();
    const Order& o = *v->order;
    if (pos < 1 || pos > o.aliveCount)
        return -1;
    return o.idAt(o.indexOfPosition(pos));
}

// The inverse of rowIdAt: a position from 1, or 0 for a row that is deleted or not visible.
int TRecordset::positionOfRowId(qint64 rowId) const
{
    ensureOrder();
    const int idx = v->order->indexOf(rowId);
    if (idx < 0 || !d->alive[static_cast<size_t>(rowId)])
        return 0;
    return v->order->aliveUpTo(idx);
}

QVariant TRecordset::valueAt(int pos, int field) const
{
    if (field < 0 || field >= d->nf)
        return {};
    const qint64 id = rowIdAt(pos);
    if (id < 0)
        return {};
    return d->cell(static_cast<int>(id), field);
}

bool TRecordset::isRowAlive(qint64 rowId) const
{
    return rowId >= 0 && rowId < d->rowCount && d->alive[static_cast<size_t>(rowId)];
}

namespace {

// Builds a hash table from key to entries of the order; rows with equal keys are chained through
// next. There are three forms: packed holds one or two 32-bit integers as the key itself, intMode
// hashes up to eight integers and keeps them for comparison, and otherwise the variant hash is
// used and the cells are compared on a hit.
std::shared_ptr<LocateIndex> buildLocateIndex(const TRecordset::Data& d, const Order& o, const std::vector<int>& fl,
                                              bool caseInsensitive)
{
    const size_t nk = fl.size();
    auto ix = std::make_shared<LocateIndex>();
    ix->fields = fl;
    ix->caseInsensitive = caseInsensitive;
    // Load factor up to 0.8: linear probes stay within a cache line or two, and the table stays small.
    size_t cap = 16;
    // The table doubles until it has at least 1.25 slots per entry: 819 entries fit 1024 slots,
    // 1000 need 2048. The slots that stay empty are what ends a probe.
    while (cap * 4 < static_cast<size_t>(o.size) * 5)
        cap *= 2;
    ix->mask = cap - 1;
    ix->table.assign(cap, LocateSlot{});
    ix->next.assign(static_cast<size_t>(o.size), -1);
    ix->intMode = nk <= 8;
    ix->packed = nk <= 2;
    // Reads the live keys before any are inserted, because the form must be the same for the whole
    // table. One Null or non-integer rules out both integer forms; a 64-bit integer outside the
    // 32-bit range rules out just the packed one.
    for (int idx = 0; idx < o.size && ix->intMode; ++idx) {
        const int rowId = o.idAt(idx);
        if (!d.alive[static_cast<size_t>(rowId)])
            continue;
        for (size_t k = 0; k < nk; ++k) {
            const Column& col = d.columns[static_cast<size_t>(fl[k])];
            if (col.kind() == Column::Kind::Int && !col.isNull(static_cast<size_t>(rowId)))
                continue;
            const QVariant c = col.get(static_cast<size_t>(rowId));
            const int t = c.typeId();
            if (t == QMetaType::Int)
                continue;
            if (t == QMetaType::LongLong) {
                const qlonglong x = *static_cast<const qlonglong*>(c.constData());
                if (x < std::numeric_limits<qint32>::min() || x > std::numeric_limits<qint32>::max())
                    ix->packed = false;
                continue;
            }
            ix->intMode = ix->packed = false;
            break;
        }
    }
    if (ix->intMode && !ix->packed)
        ix->intKeys.assign(static_cast<size_t>(o.size) * nk, 0);
    // Packed keys put the first field in the upper half: 7 and -1 give 0x00000007FFFFFFFF. The
    // cast to quint32 matters, as the sign bits of -1 would otherwise overwrite the 7.
    const auto keyOf = [&](int idx, int rowId) {
        quint64 key = 0;
        for (size_t k = 0; k < nk; ++k) {
            const Column& col = d.columns[static_cast<size_t>(fl[k])];
            if (ix->intMode && col.kind() == Column::Kind::Int && !col.isNull(static_cast<size_t>(rowId))) {
                const qint64 i = col.intAt(static_cast<size_t>(rowId));
                if (ix->packed) {
                    key = (key << 32) | static_cast<quint32>(i);
                } else {
                    ix->intKeys[static_cast<size_t>(idx) * nk + k] = i;
                    key = combineHash(key, mix(static_cast<quint64>(i)));
                }
                continue;
            }
            const QVariant c = col.get(static_cast<size_t>(rowId));
            if (ix->packed) {
                NumberValue n;
                numberOf(c, n);
                key = (key << 32) | static_cast<quint32>(n.i);
            } else if (ix->intMode) {
                NumberValue n;
                numberOf(c, n);
                ix->intKeys[static_cast<size_t>(idx) * nk + k] = n.i;
                key = combineHash(key, mix(static_cast<quint64>(n.i)));
            } else {
                key = combineHash(key, variantHash(c, caseInsensitive));
            }
        }
        return key;
    };
    struct Pending {
        int idx;
        quint64 key;
        size_t slot;
    };
    // A new entry goes to the head of its chain. With equal keys at 2 and 5, entry 5 goes in
    // first, then 2 is put before it, so a search meets 2, the first in view order.
    const auto insert = [&](const Pending& p) {
        size_t s = p.slot;
        while (ix->table[s].head != -1 && ix->table[s].key != p.key)
            s = (s + 1) & ix->mask;
        if (ix->table[s].head == -1)
            ix->table[s].key = p.key;
        else
            ix->next[static_cast<size_t>(p.idx)] = ix->table[s].head;
        ix->table[s].head = p.idx;
    };
    // Entries go in from the last, so each chain runs in ascending order; a slot is asked for when its
    // key is worked out and written a few rows later, so the table's cache misses overlap.
    constexpr size_t ahead = 8; // a power of two
    Pending ring[ahead];
    size_t queued = 0, done = 0;
    for (int idx = o.size - 1; idx >= 0; --idx) {
        const int rowId = o.idAt(idx);
        if (!d.alive[static_cast<size_t>(rowId)])
            continue;
        const quint64 key = keyOf(idx, rowId);
        // A packed key is plain data and must be mixed to spread over the slots; the other keys
        // are hashes already. Probing has to choose its start slot by the same rule.
        const size_t slot = (ix->packed ? mix(key) : key) & ix->mask;
        __builtin_prefetch(&ix->table[slot], 1);
        // The oldest waiting entry must be inserted before its place in the ring is reused. First
        // in, first out keeps the descending order that the chains depend on.
        if (queued - done == ahead)
            insert(ring[done++ % ahead]);
        ring[queued++ % ahead] = {idx, key, slot};
    }
    while (done < queued)
        insert(ring[done++ % ahead]);
    return ix;
}

// The values of a key, one per field: a list's elements, or the value itself for one field; null when
// the count does not fit. A string list's elements are put in converted.
const QVariant* keyParts(const QVariant& values, size_t nk, QVariantList& converted)
{
    // The result points into values or into converted, so both must outlive its use. Callers reuse
    // converted from key to key, and the next string list overwrites the previous one.
    const int vt = typeIdOf(values);
    if (vt == QMetaType::QVariantList || vt == QMetaType::QStringList) {
        const QVariantList* list = nullptr;
        if (vt == QMetaType::QVariantList) {
            list = static_cast<const QVariantList*>(values.constData());
        } else {
            converted = values.toList();
            list = &converted;
        }
        return list->size() == static_cast<qsizetype>(nk) ? list->constData() : nullptr;
    }
    return nk == 1 ? &values : nullptr;
}

// With partialKey a text need only begin with the wanted text. Where either side is not a text,
// full equality is still asked for.
bool rowMatches(const TRecordset::Data& d, const std::vector<int>& fl, int rowId, const QVariant* vals,
                bool caseInsensitive, bool partialKey)
{
    for (size_t k = 0; k < fl.size(); ++k) {
        const QVariant cell = d.cell(rowId, fl[k]);
        if (partialKey && cell.typeId() == QMetaType::QString && vals[k].typeId() == QMetaType::QString) {
            if (!static_cast<const QString*>(cell.constData())
                     ->startsWith(*static_cast<const QString*>(vals[k].constData()),
                                  caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive))
                return false;
        } else if (!variantEquals(cell, vals[k], caseInsensitive)) {
            return false;
        }
    }
    return true;
}

// Only integral numbers (or texts reading as one) can equal integer cells.
bool integralValue(const QVariant& v, qint64& out)
{
    const int t = typeIdOf(v);
    if (t == QMetaType::Int) {
        out = *static_cast<const int*>(v.constData());
        return true;
    }
    // Accepts 5.0 as 5 and refuses 5.5. NaN fails the floor comparison and infinities fail the
    // bound, which also keeps the cast within qint64.
    NumberValue n;
    if (!numberOfTyped(v, t, n))
        return false;
    if (!n.isInt) {
        if (!(std::floor(n.d) == n.d && std::fabs(n.d) < 9e18))
            return false;
        n.i = static_cast<qint64>(n.d);
    }
    out = n.i;
    return true;
}

// The key as a packed index holds it; false when no integer cell can equal it.
bool packedKey(const QVariant* vals, size_t nk, quint64& key)
{
    // Must pack exactly as keyOf in buildLocateIndex does, first field in the upper half, or the
    // look-up would miss rows that are there.
    key = 0;
    for (size_t k = 0; k < nk; ++k) {
        qint64 w;
        if (!integralValue(vals[k], w) || w < std::numeric_limits<qint32>::min() ||
            w > std::numeric_limits<qint32>::max())
            return false;
        key = (key << 32) | static_cast<quint32>(w);
    }
    return true;
}

// packedKey for the usual key, whole numbers held as int (a list of two for two fields), read without
// the general conversions; false for any other key.
inline bool packedIntKey(const QVariant& k, size_t nk, quint64& key)
{
    // Reads the stored int directly, so the exact type has to be checked before each call. The
    // result is the same as packedKey's for the same numbers.
    const auto intOf = [](const QVariant& v) { return static_cast<quint32>(*static_cast<const int*>(v.constData())); };
    if (nk == 1) {
        if (typeIdOf(k) != QMetaType::Int)
            return false;
        key = intOf(k);
        return true;
    }
    if (nk != 2 || typeIdOf(k) != QMetaType::QVariantList)
        return false;
    const QVariantList& l = *static_cast<const QVariantList*>(k.constData());
    if (l.size() != 2 || typeIdOf(l[0]) != QMetaType::Int || typeIdOf(l[1]) != QMetaType::Int)
        return false;
    key = (static_cast<quint64>(intOf(l[0])) << 32) | intOf(l[1]);
    return true;
}

size_t packedSlot(const LocateIndex& ix, quint64 key)
{
    return static_cast<size_t>(mix(key) & ix.mask);
}

// s is the key's start slot; the walk ends at the key or at an empty slot. The key is the whole
// value here, so no cells are compared. An index is not rebuilt after deletions, hence the live
// check unless the order has lost no entry.
int probePacked(const TRecordset::Data& d, const Order& o, const LocateIndex& ix, quint64 key, size_t s)
{
    while (ix.table[s].head != -1 && ix.table[s].key != key)
        s = (s + 1) & ix.mask;
    const bool allAlive = o.aliveCount == o.size;
    for (int idx = ix.table[s].head; idx >= 0; idx = ix.next[static_cast<size_t>(idx)])
        if (allAlive || d.alive[static_cast<size_t>(o.idAt(idx))])
            return idx;
    return -1;
}

// The entry of the first live row whose key fields equal vals, -1 when none.
int probe(const TRecordset::Data& d, const Order& o, const LocateIndex& ix, const QVariant* vals, bool caseInsensitive)
{
    const std::vector<int>& fl = ix.fields;
    const size_t nk = fl.size();
    if (ix.packed) {
        quint64 key;
        return packedKey(vals, nk, key) ? probePacked(d, o, ix, key, packedSlot(ix, key)) : -1;
    }
    // wanted has room for the eight fields that intMode allows at most. Fields are hashed in the
    // same order as in keyOf, and a value that is no whole number ends the search at once, since
    // all indexed cells are integers.
    quint64 h = 0;
    qint64 wanted[8];
    const bool intLookup = ix.intMode && nk <= 8;
    for (size_t k = 0; k < nk; ++k) {
        if (intLookup) {
            if (!integralValue(vals[k], wanted[k]))
                return -1;
            h = combineHash(h, mix(static_cast<quint64>(wanted[k]))); // as variantHash of an integer
        } else {
            h = combineHash(h, variantHash(vals[k], caseInsensitive));
        }
    }
    size_t s = h & ix.mask;
    while (ix.table[s].head != -1 && ix.table[s].key != h)
        s = (s + 1) & ix.mask;
    const bool allAlive = o.aliveCount == o.size;
    // Different keys can have the same hash and so share a chain. Each live entry is therefore
    // compared with the wanted values, and the first match is the earliest in view order.
    for (int idx = ix.table[s].head; idx >= 0; idx = ix.next[static_cast<size_t>(idx)]) {
        const int rowId = o.idAt(idx);
        if (!allAlive && !d.alive[static_cast<size_t>(rowId)])
            continue;
        bool match;
        if (intLookup) {
            match = true;
            const qint64* keys = ix.intKeys.data() + static_cast<size_t>(idx) * nk;
            for (size_t k = 0; k < nk && match; ++k)
                match = keys[k] == wanted[k];
        } else {
            match = rowMatches(d, fl, rowId, vals, caseInsensitive, false);
        }
        if (match)
            return idx;
    }
    return -1;
}

// Keys of one or two integer fields among rows no search has indexed yet: the keys a pass over the rows' integer
// cells meets, as a packed index would find them. False when the pass does not apply: a key field that is not an
// integer column, or one holding Null (a packed index does not serve it either).
template <typename Met>
bool scanPackedKeys(const TRecordset::Data& d, const Order& o, const std::vector<int>& fl, Met&& met)
{
    // Calls met with the entry and packed key of each live row in view order until met returns
    // false. A false result from the scan itself can come after met has already seen rows, so the
    // caller must then discard what it collected.
    const size_t nk = fl.size();
    if (nk == 0 || nk > 2)
        return false;
    const Column* cols[2] = {nullptr, nullptr};
    for (size_t k = 0; k < nk; ++k) {
        cols[k] = &d.columns[static_cast<size_t>(fl[k])];
        if (cols[k]->kind() != Column::Kind::Int)
            return false;
    }
    const bool allAlive = o.aliveCount == o.size;
    for (int idx = 0; idx < o.size; ++idx) {
        const auto rowId = static_cast<size_t>(o.idAt(idx));
        if (!allAlive && !d.alive[rowId])
            continue;
        quint64 key = 0;
        for (size_t k = 0; k < nk; ++k) {
            if (cols[k]->intIsNull(rowId))
                return false;
            key = (key << 32) | static_cast<quint32>(cols[k]->intAt(rowId));
        }
        if (!met(idx, key))
            break;
    }
    return true;
}

// The index of the order for these fields that serves the case mode, when one is built.
LocateIndex* builtIndex(const Order& o, const std::vector<int>& fl, bool caseInsensitive)
{
    // Integer keys read the same in either case mode: one index serves both.
    for (const auto& c : o.indexes)
        if ((c->intMode || c->caseInsensitive == caseInsensitive) && c->fields == fl)
            return c.get();
    return nullptr;
}

} // namespace

// Moves to the first matching row in view order. When nothing matches, the current row stays as it
// was.
bool TRecordset::locate(const QString& fields, const QVariant& values, bool caseInsensitive, bool partialKey)
{
    const int found = findIndex(fields, values, caseInsensitive, partialKey);
    if (found < 0)
        return false;
    v->state = View::On;
    v->rowId = v->order->idAt(found);
    return true;
}

bool TRecordset::contains(const QString& fields, const QVariant& values, bool caseInsensitive, bool partialKey)
{
    return findIndex(fields, values, caseInsensitive, partialKey) >= 0;
}

// Answers for many keys at once, result i belonging to key i, without moving the current row. Few
// keys on rows not yet indexed are looked for in one pass; 100 keys need at least 400 live rows
// for that. Otherwise the index is built or reused.
std::vector<bool> TRecordset::containsEach(const QString& fields, const std::vector<const QVariant*>& keys,
                                           bool caseInsensitive)
{
    std::vector<bool> found(keys.size(), false);
    if (keys.empty())
        return found;
    ensureOrder();
    bool sameFields = false;
    const std::vector<int>* fl = locateFields(fields, sameFields);
    if (!fl || fl->empty())
        return found;
    const size_t nk = fl->size();
    const Order& o = *v->order;
    QVariantList converted;
    // Fresh rows (a reload) and keys far fewer than rows: one pass over the rows with the keys in a small table costs
    // less than indexing every row first.
    if (keys.size() * 4 <= static_cast<size_t>(o.aliveCount) && !builtIndex(o, *fl, caseInsensitive)) {
        // Each key's first position in keys, by open addressing in a table of a few times the keys.
        struct Slot {
            quint64 key = 0;
            size_t first = SIZE_MAX;
        };
        size_t cap = 16;
        // At least two slots per key keep the table half empty at most, so slotOf always finds
        // either the key or a free slot.
        while (cap < keys.size() * 2)
            cap *= 2;
        std::vector<Slot> wanted(cap);
        const size_t mask = cap - 1;
        const auto slotOf = [&](quint64 key) {
            size_t s = static_cast<size_t>(mix(key)) & mask;
            while (wanted[s].first != SIZE_MAX && wanted[s].key != key)
                s = (s + 1) & mask;
            return s;
        };
        // A bit per hash in a few kB before the table: most rows are no key, and most of those stop here.
        std::vector<quint64> seen(cap / 16); // four bits per slot, a power of two
        // Uses higher bits of the hash than slotOf, so the two tests sort out different rows. A
        // wanted key has its bit set, so a clear bit proves that the row's key is not wanted.
        const auto bitOf = [&](quint64 key) { return static_cast<size_t>(mix(key) >> 40) & (cap * 4 - 1); };
        std::vector<size_t> sameKey(keys.size(), keys.size()); // the next position of the same key
        size_t left = 0;
        // Going backwards leaves slot.first at the lowest position of a repeated key, with sameKey
        // linking to the later ones. For keys A, B, A, slot A ends with first = 0 and sameKey[0] =
        // 2, and left counts 2 distinct keys.
        for (size_t i = keys.size(); i-- > 0;) {
            quint64 key;
            if (!packedIntKey(*keys[i], nk, key)) {
                const QVariant* vals = keyParts(*keys[i], nk, converted);
                if (!vals || !packedKey(vals, nk, key))
                    continue; // no integer cell can equal it
            }
            Slot& slot = wanted[slotOf(key)];
            if (slot.first == SIZE_MAX) {
                slot.key = key;
                seen[bitOf(key) / 64] |= quint64(1) << (bitOf(key) % 64);
                ++left;
            } else {
                sameKey[i] = slot.first;
            }
            slot.first = i;
        }
        const bool scanned = left == 0 || scanPackedKeys(*d, o, *fl, [&](int, quint64 key) {
                                 const size_t bit = bitOf(key);
                                 if (!(seen[bit / 64] >> (bit % 64) & 1))
                                     return true;
                                 Slot& slot = wanted[slotOf(key)];
                                 if (slot.first == SIZE_MAX || found[slot.first])
                                     return true;
                                 // Marks all positions of this key at once; keys.size() ends the
                                 // chain. left falls by one for each distinct key found, and the
                                 // scan stops early when none is left.
                                 for (size_t i = slot.first; i < keys.size(); i = sameKey[i])
                                     found[i] = true;
                                 return --left > 0;
                             });
        if (scanned)
            return found;
        // The scan may have marked keys before it met a Null and gave up, so the results start
        // afresh for the index.
        std::fill(found.begin(), found.end(), false);
    }
    const LocateIndex& ix = locateIndex(sameFields, caseInsensitive);
    if (!ix.packed) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const QVariant* vals = keyParts(*keys[i], nk, converted);
            found[i] = vals && probe(*d, o, ix, vals, caseInsensitive) >= 0;
        }
        return found;
    }
    // Each slot is a cache miss of its own in a table of a few MB: a key's slot is asked for when the
    // key is read, and compared a few keys later, so the misses overlap.
    constexpr size_t ahead = 8; // a power of two
    // at remembers which result an entry belongs to, because keys that cannot be packed are
    // skipped and the ring position does not tell. Their results stay false.
    struct Wanted {
        quint64 key;
        size_t slot;
        size_t at;
    } ring[ahead];
    size_t queued = 0, done = 0;
    const auto compare = [&](const Wanted& w) { found[w.at] = probePacked(*d, o, ix, w.key, w.slot) >= 0; };
    for (size_t i = 0; i < keys.size(); ++i) {
        quint64 key;
        if (!packedIntKey(*keys[i], nk, key)) {
            const QVariant* vals = keyParts(*keys[i], nk, converted);
            if (!vals || !packedKey(vals, nk, key))
                continue;
        }
        const size_t slot = packedSlot(ix, key);
        __builtin_prefetch(&ix.table[slot]);
        if (queued - done == ahead)
            compare(ring[done++ % ahead]);
        ring[queued++ % ahead] = {key, slot, i};
    }
    while (done < queued)
        compare(ring[done++ % ahead]);
    return found;
}

const std::vector<int>* TRecordset::locateFields(const QString& fields, bool& sameFields)
{
    // Equal data pointers and sizes mean equal text, since the view's own copy keeps the shared
    // characters from being changed in place. The characters are compared only when the pointers
    // differ.
    sameFields = v->locValid && fields.constData() == v->locFields.constData() && fields.size() == v->locFields.size();
    if (!sameFields && v->locValid && v->locFields == fields) {
        // Share the caller's text so its next search compares pointers, not characters.
        v->locFields = fields;
        sameFields = true;
    }
    if (!sameFields) {
        v->locFields = fields;
        v->locIdx.clear();
        v->locValid = true;
        // The index of the old fields must not serve the new ones, even when this search stops early.
        v->locOrder = nullptr;
        v->locIndex.reset();
        // Empty parts are skipped, so "a;;b" means two fields, and a list of nothing but
        // separators gives an empty list that callers must refuse. An unknown name returns null
        // and leaves locValid false, so the same text is parsed again next time.
        for (const QString& part : fields.split(QLatin1Char(';'))) {
            if (part.trimmed().isEmpty())
                continue;
            const int f = d->fieldIndex(part);
            if (f < 0) {
                v->locValid = false;
                return nullptr;
            }
            v->locIdx.push_back(f);
        }
    }
    return &v->locIdx;
}

// Finds or builds the index for the fields locateFields has just parsed. ensureOrder must have run
// as well, because the index is stored in the current order and shared by the views using that
// order.
LocateIndex& TRecordset::locateIndex(bool sameFields, bool caseInsensitive)
{
    Order& o = *v->order;
    const std::vector<int>& fl = v->locIdx;
    // Integer keys read the same in either case mode: one index serves both.
    const auto serves = [&](const LocateIndex& c) { return c.intMode || c.caseInsensitive == caseInsensitive; };
    if (sameFields && v->locOrder == &o && v->locIndex && serves(*v->locIndex))
        return *v->locIndex;
    LocateIndex* ix = builtIndex(o, fl, caseInsensitive);
    if (!ix) {
        o.indexes.push_back(buildLocateIndex(*d, o, fl, caseInsensitive));
        // An order holds at most eight indexes and drops the one built first. The view's own
        // shared pointer, set below, keeps the index in use alive even if another view's search
        // pushes it out.
        if (o.indexes.size() > 8)
            o.indexes.erase(o.indexes.begin());
        ix = o.indexes.back().get();
    }
    v->locOrder = &o;
    for (const auto& c : o.indexes)
        if (c.get() == ix)
            v->locIndex = c;
    return *ix;
}

// The position in the current order of the first matching row, -1 when none.
int TRecordset::findIndex(const QString& fields, const QVariant& values, bool caseInsensitive, bool partialKey)
{
    ensureOrder();
    bool sameFields = false;
    const std::vector<int>* fl = locateFields(fields, sameFields);
    if (!fl || fl->empty())
        return -1;
    QVariantList converted;
    const QVariant* vals = keyParts(values, fl->size(), converted);
    if (!vals)
        return -1;
    const Order& o = *v->order;
    if (partialKey) {
        // A hash cannot answer a prefix search, so live rows are compared one by one in view
        // order. This takes time in proportion to the row count on each call.
        for (int p = 1; p <= o.aliveCount; ++p) {
            const int idx = o.indexOfPosition(p);
            if (rowMatches(*d, *fl, o.idAt(idx), vals, caseInsensitive, true))
                return idx;
        }
        return -1;
    }
    // The first search of fresh rows passes over them: it may be the only one (a reload finding its record). The next
    // one builds the index.
    if (o.scannedSearches == 0 && !builtIndex(o, *fl, caseInsensitive)) {
        quint64 wanted;
        if (packedKey(vals, fl->size(), wanted)) {
            int first = -1;
            // met skips other keys and stops at the first equal one. If the scan gives up on a
            // Null or a column that is not integer, first is ignored and the index below answers.
            if (scanPackedKeys(*d, o, *fl, [&](int idx, quint64 key) {
                    if (key != wanted)
                        return true;
                    first = idx;
                    return false;
                })) {
                // Counted per order, so a rebuilt order allows one cheap scan again, while a
                // second search on the same order goes to an index.
                ++v->order->scannedSearches;
                return first;
            }
        }
    }
    return probe(*d, o, locateIndex(sameFields, caseInsensitive), vals, caseInsensitive);
}
