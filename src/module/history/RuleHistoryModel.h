#pragma once
// The change history of the rules as the history window shows it: the changes (from the server's
// history rowsets) and, for one change, the field-by-field comparison, with the field titles and
// value captions of the rule list's columns.
#include <cfdata/recordset.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QPointer>
#include <QVariantMap>

class TDBGridEh;

namespace cfhistory {

// One recorded change; before and after are the rule's fields, empty for none.
struct TChange {
    qint64 id = 0;
    QDateTime time;
    QString user;
    QString operation; // 新增 / 修改 / 删除 / 复制 / 恢复
    int fund = 0;
    qint64 rule = 0;
    qint64 source = 0; // the rule copied from or restored
    int sourceFund = 0;
    QVariantMap before, after;
};

// The changes of a history rowset, in its order.
QList<TChange> ChangesFromRecordset(TRecordset* rs);

// Titles and captions as the rule list shows them: its grid's columns (a view: the list owns the
// grid and outlives the window). Without a grid or a column, the field name and the value's text.
class TListCaptions {
public:
    explicit TListCaptions(TDBGridEh* listGrid = nullptr) : m_grid(listGrid) {}
    QString title(const QString& listField) const;
    QString caption(const QString& listField, const QVariant& value) const;

private:
    QPointer<TDBGridEh> m_grid;
};

// The compared fields in the list's column order: the rule's field and the list column it shows in.
struct TRuleField {
    QString field;     // in the history's rule
    QString listField; // the list column giving title and captions; empty: title below
    QString title;     // when the list has no column for it
};
const QList<TRuleField>& RuleFields();

// Text of a field of a rule as the list would show it; empty when the rule lacks it.
QString FieldText(const TListCaptions& captions, const TRuleField& f, const QVariantMap& rule);
// A line that says what the change did ("复制自账套[..]规则[5]", "修改：摘要、天数(T+N)").
QString Describe(const TListCaptions& captions, const TChange& c);

// Rows: changes; columns: 时间, 用户, 操作, 说明.
class THistoryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, User, Operation, Note, ColumnCount };
    explicit THistoryListModel(const TListCaptions* captions, QObject* parent = nullptr);

    void setChanges(QList<TChange> changes);
    const QList<TChange>& changes() const { return m_changes; }
    const TChange* change(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const TListCaptions* m_captions; // owned by the window, outlives the model
    QList<TChange> m_changes;
};

// Rows: the fields of RuleFields(); columns: 字段, 修改前, 修改后, 变化. Rows changed between the two
// versions are bold, tinted and say "已修改" (a new or deleted rule has one version: no marks);
// ChangedRole answers whether a row changed.
class TRuleCompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Field, Before, After, Mark, ColumnCount };
    static constexpr int ChangedRole = Qt::UserRole + 1;
    explicit TRuleCompareModel(const TListCaptions* captions, QObject* parent = nullptr);

    // The change compared (copied); none: no rows.
    void setChange(const TChange* change);
    bool isChanged(int row) const;
    // Titles of the changed fields, in row order.
    QStringList changedTitles() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        QString title, before, after;
        bool changed = false;
    };
    const TListCaptions* m_captions; // owned by the window, outlives the model
    QList<Row> m_rows;
};

// The rows an Excel export of changes holds: per change, one row per changed field.
// Fields: 时间, 用户, 操作, 规则编号, 字段, 修改前, 修改后.
TRecordsetPtr ExportRecordset(const TListCaptions& captions, const QList<TChange>& changes);

} // namespace cfhistory
