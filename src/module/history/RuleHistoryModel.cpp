/*
 * Turns the rows of a history recordset into TChange records and presents them as one-line
 * descriptions, a two-version comparison and a flat recordset for export. RuleFields fixes which
 * fields take part and in what order, and FieldText gives the text shown for each. changedFields
 * compares those texts, and the description of an edit, the comparison and the export all take
 * their differences from it. Titles and captions come from the list's grid through TListCaptions,
 * with plain text as the fallback.
 */
#include "history/RuleHistoryModel.h"
#include "common/vqPubUtils.h"

#include <cfdata/cfvariant.h>
#include <cfrules/RuleCodes.h>
#include <cfui/Grid.h>

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QJsonDocument>
#include <QJsonObject>

namespace cfhistory {

namespace {

// JSON numbers arrive as doubles; the list's key lists compare texts, so keep whole numbers whole.
QVariantMap ruleFromJson(const QString& text)
{
    // Text that is empty or not a JSON object gives an empty map, which the code below reads as a
    // version that does not exist.
    QVariantMap m = QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
    for (auto it = m.begin(); it != m.end(); ++it) {
        // A double 5.0 becomes the integer 5 and can match a list key 5; 2.5 does not survive the
        // round trip through qint64 and stays a double.
        if (it->typeId() == QMetaType::Double && it->toDouble() == double(qint64(it->toDouble())))
            *it = qint64(it->toDouble());
    }
    return m;
}

QString field(TRecordset* rs, const char* name)
{
    return cf::toText(rs->value(QLatin1String(name)));
}

const QString kModifiedField = QStringLiteral("d_modified");

// Indexes into RuleFields() of the fields whose shown text differs.
QList<int> changedFields(const TListCaptions& captions, const TChange& c)
{
    // Comparing shown texts means that a difference the user cannot see is no change: stamps
    // ending 09:08:07.120 and 09:08:07.480 are equal, as are two codes with the same caption. When
    // one version is empty, every field with text in the other counts as changed.
    QList<int> out;
    const QList<TRuleField>& fields = RuleFields();
    for (int i = 0; i < fields.size(); ++i)
        if (FieldText(captions, fields[i], c.before) != FieldText(captions, fields[i], c.after))
            out << i;
    return out;
}

QString titleOf(const TListCaptions& captions, const TRuleField& f)
{
    return f.listField.isEmpty() ? f.title : captions.title(f.listField);
}

} // namespace

// Numbers are read through text, and Qt's conversion gives 0 for text that is not a number. That
// matters for l_bh, where 0 makes Describe treat the row as a change of the account set. A null
// recordset gives an empty list.
QList<TChange> ChangesFromRecordset(TRecordset* rs)
{
    QList<TChange> out;
    if (!rs)
        return out;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        TChange c;
        c.id = field(rs, "l_id").toLongLong();
        c.time = rs->value(QStringLiteral("d_time")).toDateTime();
        c.user = field(rs, "vc_login");
        c.operation = field(rs, "vc_op");
        c.fund = field(rs, "l_ztbh").toInt();
        c.rule = field(rs, "l_bh").toLongLong();
        c.source = field(rs, "l_source").toLongLong();
        c.sourceFund = field(rs, "l_source_ztbh").toInt();
        c.before = ruleFromJson(field(rs, "vc_before"));
        c.after = ruleFromJson(field(rs, "vc_after"));
        out << c;
    }
    return out;
}

QString TListCaptions::title(const QString& listField) const
{
    // m_grid is a QPointer, so it turns null when the grid is destroyed; the field name is then
    // returned, as for a missing or untitled column.
    TColumnEh* col = m_grid ? m_grid->findColumn(listField) : nullptr;
    return col && !col->titleCaption().isEmpty() ? col->titleCaption() : listField;
}

QString TListCaptions::caption(const QString& listField, const QVariant& value) const
{
    const QString text = cf::toText(value);
    TColumnEh* col = m_grid ? m_grid->findColumn(listField) : nullptr;
    // An empty value returns before the column is asked, so a field the rule lacks is not given a
    // caption.
    if (!col || text.isEmpty())
        return text;
    const QString shown = col->captionOf(value);
    // A code the list's lists no longer know still shows, as itself.
    return shown.isEmpty() ? text : shown;
}

const QList<TRuleField>& RuleFields()
{
    // This order is the order of rows in the comparison, of titles in Describe and of rows within
    // a change in the export. The first name is looked up exactly, case included, in the maps
    // built from JSON; the second names a grid column. An entry without a column brings its own
    // title.
    static const QList<TRuleField> fields = {
        {QStringLiteral("l_ztbh"), QStringLiteral("L_ZTBH"), {}},
        {QStringLiteral("vc_zy"), QStringLiteral("VC_ZY"), {}},
        {QStringLiteral("l_kmms"), QStringLiteral("L_KMMS"), {}},
        {QStringLiteral("vc_dykmmc"), QStringLiteral("VC_DYKMMC"), {}},
        {QStringLiteral("vc_jfkmmc"), QStringLiteral("VC_JFKMMC"), {}},
        {QStringLiteral("vc_dfkmmc"), QStringLiteral("VC_DFKMMC"), {}},
        {QStringLiteral("l_yezfbz"), QStringLiteral("VC_YEZFBZ"), {}},
        {QStringLiteral("l_rqlx"), QStringLiteral("L_RQLX"), {}},
        {QStringLiteral("vc_jyrlx"), QStringLiteral("vc_JYRLX"), {}},
        {QStringLiteral("l_ts"), QStringLiteral("L_TS"), {}},
        {QStringLiteral("vc_jzzq"), QStringLiteral("VC_JZZQ"), {}},
        {QStringLiteral("vc_llr"), QStringLiteral("VC_LLR"), {}},
        {kModifiedField, {}, QStringLiteral("修改时间")},
        {QStringLiteral("l_bh"), {}, QStringLiteral("规则编号")},
    };
    return fields;
}

QString FieldText(const TListCaptions& captions, const TRuleField& f, const QVariantMap& rule)
{
    const QVariant v = rule.value(f.field);
    if (f.field == kModifiedField) {
        // Stored to the millisecond for the edit's stamp; shown to the second, as every time here.
        const QString t = cf::toText(v).replace(QLatin1Char('T'), QLatin1Char(' '));
        // The first 19 characters reach to the seconds: 2024-03-05T09:08:07.123 becomes 2024-03-05
        // 09:08:07. Text that does not parse is shown as it came, apart from the replaced T.
        const QDateTime dt = QDateTime::fromString(t.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : t;
    }
    // The list shows the condition's code; the comparison says what it means.
    if (f.field == QLatin1String("l_yezfbz")) {
        const QString code = cf::toText(v);
        // A code without a caption shows as itself, so two such codes still compare as different.
        const QString caption = cfrules::conditionCaption(code);
        return caption.isEmpty() ? code : caption;
    }
    return f.listField.isEmpty() ? cf::toText(v) : captions.caption(f.listField, v);
}

namespace {

// A change of the account set itself (its names, parameters, chart), which names no rule.
QString DescribeBookChange(const TChange& c)
{
    auto after = [&](const char* key) { return c.after.value(QLatin1String(key)).toString(); };
    auto before = [&](const char* key) { return c.before.value(QLatin1String(key)).toString(); };
    const QString op = c.operation;
    if (op == QStringLiteral("账套新增"))
        return QStringLiteral("新增账套[%1]：%2").arg(after("vc_name"), after("vc_fullname"));
    if (op == QStringLiteral("账套修改"))
        return QStringLiteral("修改账套：%1（%2，%3）")
            .arg(after("vc_name"), after("vc_fullname"), after("vc_booktype"));
    // A parameter without an earlier value shows 无 in its place, so a first value of 5 ends in "无
    // → 5".
    if (op == QStringLiteral("账套参数"))
        return QStringLiteral("账套参数%1：%2 → %3")
            .arg(after("vc_param"), before("vc_value").isEmpty() ? QStringLiteral("无") : before("vc_value"),
                 after("vc_value"));
    // The first arg call fills %1 with the inner phrase; the second fills %2 to %5 in the order
    // total, added, removed, changed.
    if (op == QStringLiteral("科目导入") || op == QStringLiteral("科目复制"))
        return QStringLiteral("%1：共%2个科目（新增%3，删除%4，修改%5）")
            .arg(op == QStringLiteral("科目复制") ? QStringLiteral("从账套[%1]复制科目").arg(after("from"))
                                                  : QStringLiteral("导入科目 %1").arg(after("source")))
            .arg(after("subjects"), after("added"), after("removed"), after("changed"));
    return op;
}

} // namespace

QString Describe(const TListCaptions& captions, const TChange& c)
{
    const QString op = c.operation;
    // Tested first, because a change with rule 0 has no rule summary to be named by.
    if (c.rule == 0)
        return DescribeBookChange(c);
    // A rule is named by its summary (its account set is the window's); its number is the system's own.
    const QString summary = (c.after.isEmpty() ? c.before : c.after).value(QStringLiteral("vc_zy")).toString();
    // These four operations have fixed phrases; any other, 修改 included, falls through to the list
    // of changed titles.
    if (op == QStringLiteral("新增"))
        return QStringLiteral("新增规则：%1").arg(summary);
    if (op == QStringLiteral("删除"))
        return QStringLiteral("删除规则：%1").arg(summary);
    if (op == QStringLiteral("复制"))
        return QStringLiteral("复制自账套[%1]：%2")
            .arg(captions.caption(QStringLiteral("L_ZTBH"), c.sourceFund), summary);
    if (op == QStringLiteral("恢复"))
        return QStringLiteral("恢复已删除的规则：%1").arg(summary);
    // The modification time is left out, so a save that altered nothing else reads 保存，内容未变 instead
    // of naming the stamp. If two other fields differ, their titles follow 修改： in the order of
    // RuleFields, joined by 、.
    QStringList titles;
    for (int i : changedFields(captions, c))
        if (RuleFields()[i].field != kModifiedField)
            titles << titleOf(captions, RuleFields()[i]);
    return titles.isEmpty() ? QStringLiteral("保存，内容未变")
                            : QStringLiteral("修改：") + titles.join(QStringLiteral("、"));
}

// ---------------------------------------------------------------------------------------------

THistoryListModel::THistoryListModel(const TListCaptions* captions, QObject* parent)
    : QAbstractTableModel(parent), m_captions(captions)
{
}

// The reset drops the current row of an attached view, and pointers handed out by change() end
// with the old list. The form therefore selects a row again after each call.
void THistoryListModel::setChanges(QList<TChange> changes)
{
    beginResetModel();
    m_changes = std::move(changes);
    endResetModel();
}

// A row out of range gives null, including the -1 of an invalid index, so data() can pass its row
// on unchecked.
const TChange* THistoryListModel::change(int row) const
{
    return row >= 0 && row < m_changes.size() ? &m_changes[row] : nullptr;
}

int THistoryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_changes.size());
}

int THistoryListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The tooltip repeats the cell's text, which helps where the column cuts it off. The description
// is built at each request, so it follows the captions the grid has at that moment.
QVariant THistoryListModel::data(const QModelIndex& index, int role) const
{
    const TChange* c = change(index.row());
    if (!c || index.column() < 0 || index.column() >= ColumnCount ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    switch (index.column()) {
    case Time:
        return c->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case User:
        return m_captions->caption(QStringLiteral("VC_LLR"), c->user);
    case Operation:
        return c->operation;
    default:
        return Describe(*m_captions, *c);
    }
}

QVariant THistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    // Indexed by section, so the order must match the Column enum.
    static const char* const titles[] = {"时间", "用户", "操作", "说明"};
    return QString::fromUtf8(titles[section]);
}

// ---------------------------------------------------------------------------------------------

TRuleCompareModel::TRuleCompareModel(const TListCaptions* captions, QObject* parent)
    : QAbstractTableModel(parent), m_captions(captions)
{
}

// The rows hold finished texts, so later changes to the list or its captions do not reach them
// until the next call.
void TRuleCompareModel::setChange(const TChange* change)
{
    beginResetModel();
    m_rows.clear();
    if (change) {
        // A new or deleted rule is shown whole; marks are for what changed between two versions.
        const bool twoVersions = !change->before.isEmpty() && !change->after.isEmpty();
        // An added rule has an empty before, and changedFields would mark each of its filled
        // fields; the empty list leaves all rows unmarked.
        const QList<int> changed = twoVersions ? changedFields(*m_captions, *change) : QList<int>();
        const QList<TRuleField>& fields = RuleFields();
        for (int i = 0; i < fields.size(); ++i)
            m_rows << Row{titleOf(*m_captions, fields[i]), FieldText(*m_captions, fields[i], change->before),
                          FieldText(*m_captions, fields[i], change->after), changed.contains(i)};
    }
    endResetModel();
}

bool TRuleCompareModel::isChanged(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows[row].changed;
}

// Includes the modification time when its shown text differs, unlike Describe, since the flags
// come straight from changedFields.
QStringList TRuleCompareModel::changedTitles() const
{
    QStringList out;
    for (const Row& r : m_rows)
        if (r.changed)
            out << r.title;
    return out;
}

int TRuleCompareModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TRuleCompareModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRuleCompareModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.row() >= m_rows.size() || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    const Row& r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case Field:
            return r.title;
        case Before:
            return r.before;
        case After:
            return r.after;
        default:
            return r.changed ? QStringLiteral("已修改") : QString();
        }
    case Qt::FontRole:
        if (r.changed) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    case Qt::BackgroundRole:
        return r.changed ? QVariant(QBrush(ForBase(QColor(255, 236, 179)))) : QVariant();
    // Answers the same for each column of the row, so a caller need not read the text of the mark
    // column.
    case ChangedRole:
        return r.changed;
    default:
        return {};
    }
}

QVariant TRuleCompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    static const char* const titles[] = {"字段", "修改前", "修改后", "变化"};
    return QString::fromUtf8(titles[section]);
}

// ---------------------------------------------------------------------------------------------

TRecordsetPtr ExportRecordset(const TListCaptions& captions, const QList<TChange>& changes)
{
    // The values in appendRow below must keep this order, and the form pairs its column widths
    // with it too.
    QList<TFieldDef> defs;
    for (const char* name : {"时间", "用户", "操作", "规则编号", "字段", "修改前", "修改后"}) {
        TFieldDef d;
        d.name = QString::fromUtf8(name);
        d.type = TFieldType::WideString;
        defs << d;
    }
    TRecordsetPtr rs = TRecordset::create(defs);
    const QList<TRuleField>& fields = RuleFields();
    for (const TChange& c : changes) {
        // Three changed fields give three rows that repeat the time, user, operation and rule
        // number; a change with no differing text adds none. An added or deleted rule lists each
        // filled field with the other side empty. The modification time counts here as a field.
        for (int i : changedFields(captions, c)) {
            rs->appendRow({c.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           captions.caption(QStringLiteral("VC_LLR"), c.user), c.operation, QString::number(c.rule),
                           titleOf(captions, fields[i]), FieldText(captions, fields[i], c.before),
                           FieldText(captions, fields[i], c.after)});
        }
    }
    return rs;
}

} // namespace cfhistory
