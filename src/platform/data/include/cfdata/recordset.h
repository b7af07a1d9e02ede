#pragma once
// The disconnected recordset: shared rows with a cursor, filter and sort of its own.
// Clones share the rows (no copy) and see each other's deletions.
//
// Values as stored (appendRow and setValue bring values to these types where nothing is lost):
//   SmallInt, Integer, Word, AutoInc  int          LargeInt  qlonglong      Float  double
//   Currency, BCD, FMTBcd             double while the decimal has at most 15 significant digits,
//                                     else QString holding the exact decimal text ("-12.345678")
//   Boolean bool   String, WideString QString   Date QDate   Time QTime   DateTime QDateTime
//   Null is the invalid QVariant; an empty QString is not Null.
// Texts sort in Chinese collation order (pinyin: 存出 < 上交所 < 深交所 < 银行 < 应付 < 证券), Null first;
// sorts are stable.
#include <cfdata/cfdata_export.h>
#include <cfdata/fielddef.h>

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace cf {
struct LocateIndex;
}
class TRecordset;
using TRecordsetPtr = std::shared_ptr<TRecordset>;

class CFDATA_EXPORT TRecordset {
public:
    explicit TRecordset(QList<TFieldDef> fields = {});
    ~TRecordset();
    TRecordset(const TRecordset&) = delete;
    TRecordset& operator=(const TRecordset&) = delete;

    static TRecordsetPtr create(QList<TFieldDef> fields = {});

    // --- structure
    const QList<TFieldDef>& fields() const;
    int fieldCount() const;
    int fieldIndex(const QString& name) const; // ignoring case; -1 when absent
    void reserve(int rows);
    // Appends a row to the shared data (values in field order; missing ones are Null).
    void appendRow(QList<QVariant> values);

    // --- rows seen through this recordset's filter and sort
    int recordCount() const;
    bool bof() const;
    bool eof() const;
    // 1-based position of the current row; 0 when BOF or EOF or empty.
    int absolutePosition() const;
    void setAbsolutePosition(int pos); // out of range: EOF
    void moveFirst();
    void moveLast();
    void moveNext();
    void movePrevious();

    QVariant value(int field) const;           // exact stored value of the current row; Null at BOF/EOF
    QVariant value(const QString& name) const; // by name ignoring case
    void setValue(int field, const QVariant& v);

    // "F ASC", "F DESC", several comma-separated; empty = storage order.
    QString sort() const;
    bool setSort(const QString& sortText, QString* error = nullptr);
    // Filter expression, e.g. "(F like '%t%') or (G = 3)"; empty = none. A bad text is
    // refused with a message and the previous filter stays.
    QString filter() const;
    bool setFilter(const QString& filterText, QString* error = nullptr);

    // Rows kept beside the filter, by row id (nonzero keeps the row; rows past the mask's end are
    // kept); null for none. The order of the rows stays the sort's. Clones start without it.
    void setRowMask(std::shared_ptr<const std::vector<uint8_t>> mask);
    bool hasRowMask() const;
    // A mask by row id of the live rows for which test answers true for one of the fields. The test
    // sees stored values; it is asked once per distinct text or whole number of a field.
    using TValueTest = std::function<bool(int field, const QVariant& value)>;
    std::vector<uint8_t> matchRows(const std::vector<int>& fields, const TValueTest& test) const;

    // Read-only clone: shares the rows, starts unfiltered, unsorted, on the first row.
    TRecordsetPtr clone() const;
    // Deletes the current row from the shared data; the cursor then stands on the
    // following row, or the new last one. Cost independent of the number of rows deleted before.
    bool deleteCurrent();
    bool isReadOnly() const;

    // Changes whenever the shared rows change (append, delete, value) — lets views drop caches.
    quint64 generation() const;

    // Row handle of the current row (stable while the row exists) and back.
    qint64 currentRowId() const;
    bool moveToRowId(qint64 rowId);

    // --- random access through this recordset's filter and sort, without moving the cursor;
    // O(1) while nothing was deleted, O(log n) after deletions. Positions from 1.
    qint64 rowIdAt(int pos) const;           // -1 when out of range
    int positionOfRowId(qint64 rowId) const; // 0 when the row is gone or filtered out
    QVariant valueAt(int pos, int field) const;
    bool isRowAlive(qint64 rowId) const;

    // Finds the first row (in this recordset's order) whose fields equal values and makes it
    // current. fields: names separated by ";" (ignoring case); values: one value, or a list with
    // one element per field. Numbers compare as numbers, also against texts that read as numbers.
    // Uses a hash index per field set, built on first use and dropped when the rows change.
    // partialKey: texts match when they start with the value (a scan, no index).
    bool locate(const QString& fields, const QVariant& values, bool caseInsensitive = false, bool partialKey = false);
    // The same search, leaving the current row where it is (key checks in loops).
    bool contains(const QString& fields, const QVariant& values, bool caseInsensitive = false, bool partialKey = false);
    // contains for many keys at once, the answers in the keys' order: the fields and the index are
    // worked out once, and the index is read a few keys ahead so its cache misses overlap.
    std::vector<bool> containsEach(const QString& fields, const std::vector<const QVariant*>& keys,
                                   bool caseInsensitive = false);

    struct Data; // shared storage, the implementer's

private:
    int findIndex(const QString& fields, const QVariant& values, bool caseInsensitive, bool partialKey);
    // The field indexes of a ";" list, kept for the next search with the same text; null when a field is unknown.
    const std::vector<int>* locateFields(const QString& fields, bool& sameFields);
    cf::LocateIndex& locateIndex(bool sameFields, bool caseInsensitive); // of the current order, built on first use
    std::shared_ptr<Data> d;
    struct View;
    std::unique_ptr<View> v;
    bool m_readOnly = false;
    friend struct TRecordsetAccess;
    void ensureOrder() const;
    int currentIndex() const; // entry of the current row in the view order, -1 when none
};
