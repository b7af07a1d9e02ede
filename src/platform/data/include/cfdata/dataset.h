#pragma once
// The data set: a cursor over a recordset with record numbers, bookmarks, locate,
// sort and filter, delete, and notifications that a grid view follows.
//
// Cursor rules (those of the class library's data sets): the cursor always stands on a record
// while the data set is open and not empty. first() sets bof(), last() sets eof(); next() on the
// last record only sets eof() and prior() on the first only sets bof(); any other move clears
// both. An empty or closed data set is bof() and eof() with recNo() 0.
// The data set works on the recordset it is given (its cursor, sort and filter are that
// recordset's); bind a clone() for an independent view.
#include <cfdata/cfdata_export.h>
#include <cfdata/recordset.h>

#include <QObject>
#include <QPointer>
#include <QVariant>

class TDataSet;

// A light handle on one field of a data set; valid while the data set keeps its recordset.
class CFDATA_EXPORT TField {
public:
    TField() = default;
    TField(const TDataSet* ds, int index) : m_ds(ds), m_index(index) {}
    bool isValid() const { return m_ds && m_index >= 0; }
    int index() const { return m_index; }
    QString fieldName() const;
    TFieldType dataType() const;
    const TFieldDef& def() const;
    // The field view's value of the current record: BCD values with more than four
    // decimals are rounded to four here (the recordset keeps the exact value).
    QVariant value() const;
    bool isNull() const;
    QString asString() const;
    int asInteger() const;
    double asFloat() const;

private:
    const TDataSet* m_ds = nullptr;
    int m_index = -1;
};

struct TBookmark {
    qint64 rowId = -1;
    bool isValid() const { return rowId >= 0; }
    bool operator==(const TBookmark&) const = default;
};

enum class TLocateOption { CaseInsensitive = 1, PartialKey = 2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

class CFDATA_EXPORT TDataSet : public QObject {
    Q_OBJECT
public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    // Binding a recordset opens the data set on its first record (one dataChanged).
    void setRecordset(TRecordsetPtr rs);
    TRecordsetPtr recordset() const;

    bool isOpen() const; // "Active"
    void open();         // needs a recordset
    void close();
    bool isEmpty() const;
    int recordCount() const;

    // Record numbers start at 1; 0 when closed or empty.
    int recNo() const;
    void setRecNo(int n);
    void first();
    void last();
    void next();
    void prior();
    bool bof() const;
    bool eof() const;

    TBookmark bookmark() const;
    bool bookmarkValid(const TBookmark& b) const;
    void gotoBookmark(const TBookmark& b);

    // fields: names separated by ";"; values: one value, or a QVariantList with one element per field.
    // Found: the record becomes current. Uses a lazily built index per field set. Unknown fields or
    // a value count that does not fit give false.
    bool locate(const QString& fields, const QVariant& values, TLocateOptions options = {});
    // The same search, leaving the cursor where it is and telling no one.
    bool contains(const QString& fields, const QVariant& values, TLocateOptions options = {});
    // contains for many keys at once (not PartialKey), the answers in the keys' order; all false when closed.
    std::vector<bool> containsEach(const QString& fields, const std::vector<const QVariant*>& keys,
                                   TLocateOptions options = {});

    int fieldCount() const;
    TField field(int index) const;
    TField findField(const QString& name) const;    // invalid handle when absent
    TField fieldByName(const QString& name) const;  // throws std::runtime_error when absent
    QVariant fieldValue(const QString& name) const; // through the field view (BCD rounding)
    // Values of any record without moving the cursor (views draw rows this way); recNo from 1.
    QVariant fieldValueAt(int recNo, int fieldIndex) const; // field view (BCD rounding)
    QVariant exactValueAt(int recNo, int fieldIndex) const; // as the recordset keeps it
    QVariant currentFieldValue(int fieldIndex) const;       // field view of the current record
    // The field view of a stored value: BCD / FMTBcd values come as doubles, rounded to four
    // decimals when the field's scale is above four; other values pass unchanged.
    static QVariant fieldViewValue(const TFieldDef& def, const QVariant& exact);

    QString sort() const;
    // Sort and filter keep the current record when it stays visible, else go to the first.
    void setSort(const QString& sortText); // throws std::invalid_argument on a bad text; ignored without recordset
    QString filter() const;
    void setFilter(const QString& filterText); // throws std::invalid_argument on a bad text
    bool filtered() const;
    void setFiltered(bool on);

    // Rows kept beside the filter (TRecordset::setRowMask) on the bound recordset; null shows all
    // again. The current record stays while it is kept, else the first one is current.
    void setRowMask(std::shared_ptr<const std::vector<uint8_t>> mask);
    bool hasRowMask() const;

    // Deletes the current record from the loaded data; the cursor then stands on the
    // following record, or the new last one. Nothing on an empty data set; throws
    // std::runtime_error on a read-only recordset (a clone).
    void deleteRecord();

    // Nested: no notification at all while disabled; when the outermost enable comes, one
    // dataChanged if anything (data, order, filter, open state or cursor) changed meanwhile.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const;

    // The bound recordset's rows grew at their end (a load under way) from previousCount records:
    // views add the new ones and the cursor stays. One rowsAppended; dataChanged instead when the
    // recordset is sorted or filtered (the new rows are not at the end) or was empty.
    void notifyRowsAppended(int previousCount);

signals:
    void dataChanged();                                    // rows, order, filter or open state changed: views reset
    void currentChanged(int recNo);                        // the cursor moved to another record (not while disabled)
    void rowsAppended(int previousCount, int recordCount); // records previousCount + 1 .. recordCount are new

protected:
    struct Impl;
    std::unique_ptr<Impl> d;
    // Keep track of whether anyone follows the cursor, so moves without listeners stay cheap.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;
};

// Controls of an open data set disabled for one scan or reload, enabled again on every way out
// (also when an exception passes, or when the data set is gone meanwhile).
class TDisabledControls {
public:
    explicit TDisabledControls(TDataSet* ds)
    {
        if (ds && ds->isOpen()) {
            ds->disableControls();
            m_ds = ds;
        }
    }
    ~TDisabledControls()
    {
        if (m_ds)
            m_ds->enableControls();
    }
    TDisabledControls(const TDisabledControls&) = delete;
    TDisabledControls& operator=(const TDisabledControls&) = delete;

private:
    QPointer<TDataSet> m_ds;
};

// The ADO data set: the same cursor, with its recordset published for clones.
class CFDATA_EXPORT TADODataSet : public TDataSet {
    Q_OBJECT
public:
    using TDataSet::TDataSet;
};
