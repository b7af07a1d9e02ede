#pragma once
// Storage and views behind TRecordset (internal to cfdata).
//
// Rows live in columns, one per field, and are never moved: a row's id is its storage index, so
// bookmarks stay valid. A column keeps whole numbers as 32-bit integers and texts as indexes into
// its table of strings (a reader shares one string per repeated text), so a row costs a few bytes
// per field rather than a variant each. Deletion leaves a tombstone. Every view order (storage order, or the
// rows a filter keeps in sort order) keeps a Fenwick tree of live entries, so position <-> row
// and stepping over tombstones cost O(log n) and deleting k rows costs O(k log n).
#include "filterexpr_p.h"
#include <cfdata/recordset.h>

#include <QHash>
#include <memory>
#include <vector>

namespace cf {

class Fenwick {
public:
    void build(const std::vector<uint8_t>& flags); // flags[i] is 0 or 1
    void buildOnes(int n);
    void add(int idx, int delta);
    int prefix(int idx) const; // sum of entries 0..idx
    int kth(int k) const;      // smallest index whose prefix is k (1 <= k <= total)
    int size() const { return static_cast<int>(m_t.size()) - 1; }

private:
    std::vector<int> m_t; // 1-based
    int m_top = 0;        // highest power of two <= size
    void setTop();
};

// Hash index of one field set over one order: open addressing on the key's hash, each slot heading
// a chain of the entries with that key (hash), in ascending entry order.
struct LocateSlot {
    quint64 key = 0; // the key's hash, or in packed mode the exact packed key
    int head = -1;   // -1 = empty slot
};

struct LocateIndex {
    std::vector<int> fields;
    bool caseInsensitive = false;
    std::vector<LocateSlot> table;
    std::vector<int> next; // per order entry
    quint64 mask = 0;
    // Integer keys: kept as plain numbers, so a look-up compares integers, not variants. With one or
    // two keys that fit 32 bits the slot holds the exact packed key and chains need no comparison.
    bool intMode = false;
    bool packed = false;
    std::vector<qint64> intKeys; // entry * fields.size() + k (intMode, not packed)
};

struct Order {
    quint64 layoutGen = 0;
    QString key;
    bool identity = false;
    int size = 0;           // entries, live ones when built
    std::vector<int> ids;   // entry -> row id (not for identity)
    std::vector<int> posOf; // row id -> entry or -1 (not for identity)
    int aliveCount = 0;
    bool fenBuilt = false;
    Fenwick fen;
    std::vector<std::shared_ptr<LocateIndex>> indexes;
    int scannedSearches = 0; // single searches answered by a pass over the rows, before any index was built

    int idAt(int idx) const { return identity ? idx : ids[static_cast<size_t>(idx)]; }
    int indexOf(qint64 rowId) const
    {
        if (rowId < 0)
            return -1;
        if (identity)
            return rowId < size ? static_cast<int>(rowId) : -1;
        return rowId < static_cast<qint64>(posOf.size()) ? posOf[static_cast<size_t>(rowId)] : -1;
    }
    // Live entries among 0..idx.
    int aliveUpTo(int idx) const { return aliveCount == size ? idx + 1 : fen.prefix(idx); }
    // Entry of the pos-th live entry (1-based).
    int indexOfPosition(int pos) const { return aliveCount == size ? pos - 1 : fen.kth(pos); }
};

// One field's values of every row.
class Column {
public:
    enum class Kind : uint8_t { Int, Text, Variant };
    explicit Column(Kind kind = Kind::Variant) : m_kind(kind) {}
    static Kind kindFor(const TFieldDef& def);

    Kind kind() const { return m_kind; }
    size_t size() const { return m_size; }
    QVariant get(size_t row) const;
    bool isNull(size_t row) const;
    // Stored text of a row, or null for Null (Text columns).
    const QString* textAt(size_t row) const
    {
        const quint32 i = m_index[row];
        return i ? &m_texts[i] : nullptr;
    }
    // Text columns: the row's index into the table of texts (0 for Null), the table's size and entries.
    quint32 textIndexAt(size_t row) const { return m_index[row]; }
    size_t textCount() const { return m_texts.size(); }
    const QString& textOf(quint32 index) const { return m_texts[index]; }
    qint32 intAt(size_t row) const { return m_ints[row]; }              // Int columns, not Null
    bool intIsNull(size_t row) const { return m_nulls[row] != 0; }      // Int columns
    const QVariant& variantAt(size_t row) const { return m_vars[row]; } // Variant columns

    void reserve(size_t rows);
    void shrinkToFit(); // the room grown for rows still to come goes (a set grown to its end)
    // Appends (or replaces) a normalised value; a value the kind cannot hold turns the column into variants.
    void push(QVariant&& v);
    void set(size_t row, QVariant&& v);
    void pushNull();
    void pushInt(qint32 v);     // Int columns
    void truncate(size_t rows); // drops the last rows (a reader taking back an incomplete row)
    // Drops every row and frees their room, but keeps the table of texts (a reader whose rows went
    // to another column by appendRange: the texts read later are still shared with it).
    void clearRows();
    // Texts kept once for rows that share them (readers): the table's index of a new text, then
    // rows by index (0 = Null).
    quint32 addText(QString text);
    void pushTextIndex(quint32 index);
    // Appends rows [begin, end) of another column. A column grown only this way from one source
    // keeps that source's table of texts as a prefix of its own, so the new texts are taken by
    // range (shared, not copied) and the rows as indexes: no variant per cell.
    void appendRange(const Column& from, size_t begin, size_t end);

private:
    void toVariants();
    Kind m_kind;
    size_t m_size = 0;
    std::vector<qint32> m_ints;
    std::vector<uint8_t> m_nulls;            // Int: 1 for Null
    std::vector<quint32> m_index;            // Text: 0 for Null, else m_texts index
    std::vector<QString> m_texts{QString()}; // Text: [0] unused
    std::vector<QVariant> m_vars;            // Variant
};

// Brings a value to the field's type where that loses nothing (qlonglong 3 in an integer field
// becomes int 3, a number in a text field its text, "True" in a Boolean field true); values that
// do not fit stay as they are. Decimals keep their exact text beyond 15 significant digits.
void normalizeValue(const TFieldDef& def, QVariant& v);

} // namespace cf

struct TRecordset::Data {
    QList<TFieldDef> fields;
    QHash<QString, int> byName; // case-folded name -> index
    int nf = 0;
    std::vector<cf::Column> columns;
    std::vector<uint8_t> alive;
    int rowCount = 0;
    int aliveCount = 0;
    quint64 generation = 1;
    quint64 layoutGen = 1; // changes on append and value changes: orders and indexes are rebuilt
    std::vector<std::weak_ptr<cf::Order>> orders;
    std::vector<std::shared_ptr<cf::Order>> cache; // recent orders, shared by clones with the same texts

    explicit Data(QList<TFieldDef> f);
    int fieldIndex(const QString& name) const;
    QVariant cell(int row, int f) const { return columns[static_cast<size_t>(f)].get(static_cast<size_t>(row)); }
    // Filters read the cells of a row through this.
    static QVariant cellOf(const void* data, int row, int f) { return static_cast<const Data*>(data)->cell(row, f); }
    void appendRow(QList<QVariant>&& values);
    void deleteRow(int rowId);
    std::shared_ptr<cf::Order> orderFor(const std::vector<cf::SortKey>& sort, const cf::FilterExpr* filter,
                                        const QString& key);
};

// Fast access for the rowset reader and writer.
struct TRecordsetAccess {
    static TRecordset::Data& data(TRecordset& rs) { return *rs.d; }
    static const TRecordset::Data& data(const TRecordset& rs) { return *rs.d; }
    static void resetCursor(TRecordset& rs) { rs.moveFirst(); }
};
