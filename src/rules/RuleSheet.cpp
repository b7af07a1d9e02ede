/*
 * Turns a workbook of rules into import rows, packs those rows into XML documents and writes the
 * answers back onto them. The column list drives the reading: sheet titles are matched to columns,
 * and cells become codes stored under the attribute names of the add. A row that cannot be read is
 * kept with status "failed" and a reason, so it can be shown but is left out of the documents. The
 * sheet's row number travels with each row and is the key by which a report finds it again, so
 * reading, packing and applying the report must use the same list.
 */
#include <cfrules/RuleSheet.h>

#include <cfdata/cfvariant.h>
#include <cfdata/xmltext.h>

#include <QHash>
#include <QRegularExpression>
#include <cmath>

namespace cfrules {

QList<RuleColumn> ruleListColumns()
{
    // keys and captions are parallel lists: the caption at position i stands for the key at
    // position i. A column that names a dictionary has no keys here, and codeOf accepts any text
    // for it until keys are filled in.
    auto col = [](const char* field, const char* title, const char* dictionary = "", QStringList keys = {},
                  QStringList captions = {}) {
        return RuleColumn{QLatin1String(field), QString::fromUtf8(title), QString::fromUtf8(dictionary), keys,
                          captions};
    };
    return {
        col("L_ZTBH", "账套", "用户账套"),
        col("VC_ZY", "摘要"),
        col("L_KMMS", "科目模式", "", {"1", "2", "3"},
            {QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"),
             QStringLiteral("非底级科目模式-按券商科目对应自动结转")}),
        col("VC_DYKMMC", "对应科目"),
        col("VC_JFKMMC", "借方科目"),
        col("VC_DFKMMC", "贷方科目"),
        col("VC_YEZFBZ", "余额处理条件"),
        col("L_RQLX", "日期类型", "", {"0", "1"}, {QStringLiteral("交易日"), QStringLiteral("自然日")}),
        col("vc_JYRLX", "交易日类型", "10101"),
        col("L_TS", "天数(T+n)"),
        col("VC_JZZQ", "结转频度", "10210"),
        col("VC_LLR", "修改人", "用户列表"),
    };
}

// The first match wins, ignoring case. An absent attribute and an empty one both come back as an
// empty string.
QString ImportRow::attribute(const QString& name) const
{
    for (const auto& [k, v] : attributes) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

namespace {

// The list's field → the add's attribute; fields not listed (修改人) are not imported.
const QHash<QString, QString>& attributeOf()
{
    // The keys are in upper case because the lookup upper-cases the column's field first; the list
    // itself spells one of them vc_JYRLX.
    static const QHash<QString, QString> map = {
        {QStringLiteral("L_ZTBH"), QStringLiteral("FundID")},
        {QStringLiteral("VC_ZY"), QStringLiteral("vc_zy")},
        {QStringLiteral("L_KMMS"), QStringLiteral("l_kmms")},
        {QStringLiteral("VC_DYKMMC"), QStringLiteral("vc_dykm")},
        {QStringLiteral("VC_JFKMMC"), QStringLiteral("vc_jfkm")},
        {QStringLiteral("VC_DFKMMC"), QStringLiteral("vc_dfkm")},
        {QStringLiteral("VC_YEZFBZ"), QStringLiteral("l_yezfbz")},
        {QStringLiteral("L_RQLX"), QStringLiteral("l_rqlx")},
        {QStringLiteral("VC_JYRLX"), QStringLiteral("vc_JYRLX")},
        {QStringLiteral("L_TS"), QStringLiteral("l_ts")},
        {QStringLiteral("VC_JZZQ"), QStringLiteral("vc_jzzq")},
    };
    return map;
}

bool isSubjectField(const QString& field)
{
    return field == QLatin1String("VC_DYKMMC") || field == QLatin1String("VC_JFKMMC") ||
           field == QLatin1String("VC_DFKMMC");
}

bool singleFund(const QString& fund)
{
    // One to nine digits always fit a 32-bit int. An empty text or a list such as "1,2" does not
    // count as a single account set.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    return re.match(fund.trimmed()).hasMatch();
}

// A cell of a column with a pick list: its caption or its code; false when it is neither.
bool codeOf(const RuleColumn& c, const QString& text, QString& code)
{
    const QString t = text.trimmed();
    // An empty cell passes as an empty code, so a blank pick-list cell is no problem by itself;
    // the account set is checked separately once the row is read.
    if (t.isEmpty() || c.keys.isEmpty()) {
        code = t;
        return true;
    }
    // Captions are tried before codes, so in 日期类型 both "自然日" and "1" give "1". The bound on keys
    // guards against a caption list longer than the key list.
    const qsizetype byCaption = c.captions.indexOf(t);
    if (byCaption >= 0 && byCaption < c.keys.size()) {
        code = c.keys.at(byCaption);
        return true;
    }
    if (c.keys.contains(t)) {
        code = t;
        return true;
    }
    return false;
}

} // namespace

// The first sheet that has a title row with all required columns decides the result, and later
// sheets are not read. True means that rows were found, even if every one of them failed; error
// may be null and is set only on false.
bool readRuleSheet(const cf::XlsxWorkbook& workbook, const QList<RuleColumn>& columns, const QString& defaultFund,
                   QList<ImportRow>& rows, QString* error, SheetFund how)
{
    rows.clear();
    // Without a usable default the account set must come from the sheet, which makes its column
    // required. With one, Fixed overrides whatever the sheet says and Fallback fills only empty
    // cells.
    const bool haveDefault = singleFund(defaultFund);
    const bool fixedFund = haveDefault && how == SheetFund::Fixed;
    const bool fallbackFund = haveDefault && how == SheetFund::Fallback;
    QStringList required = {QStringLiteral("VC_ZY"),     QStringLiteral("L_KMMS"),    QStringLiteral("VC_DYKMMC"),
                            QStringLiteral("VC_JFKMMC"), QStringLiteral("VC_DFKMMC"), QStringLiteral("VC_YEZFBZ"),
                            QStringLiteral("L_RQLX"),    QStringLiteral("L_TS"),      QStringLiteral("VC_JZZQ")};
    if (!haveDefault)
        required.prepend(QStringLiteral("L_ZTBH"));
    QString missingText;
    for (const cf::XlsxSheet& sheet : workbook.sheets) {
        // The title row: the first of the first rows that holds at least two of the list's titles.
        int titleRow = -1;
        QHash<int, int> columnOf; // sheet column → index into columns
        // Only the first 20 rows are searched, which leaves room for headings above the table.
        // Asking for two titles keeps a lone cell that happens to equal one title from being taken
        // for the title row.
        for (int r = 0; r < qMin(20, int(sheet.rows.size())) && titleRow < 0; ++r) {
            QHash<int, int> found;
            for (int c = 0; c < sheet.rows[r].cells.size(); ++c) {
                const QString t = sheet.rows[r].cells[c].text.trimmed();
                for (int k = 0; k < columns.size(); ++k) {
                    // When a title appears twice, the leftmost column is used and the later one is
                    // ignored.
                    if (!t.isEmpty() && columns[k].title.compare(t, Qt::CaseInsensitive) == 0 &&
                        !found.values().contains(k))
                        found.insert(c, k);
                }
            }
            if (found.size() >= 2) {
                titleRow = r;
                columnOf = found;
            }
        }
        if (titleRow < 0)
            continue;
        QStringList missing;
        for (const QString& f : required) {
            bool have = false;
            for (int k : columnOf) {
                if (columns[k].field.compare(f, Qt::CaseInsensitive) == 0)
                    have = true;
            }
            if (!have) {
                for (const RuleColumn& c : columns) {
                    if (c.field.compare(f, Qt::CaseInsensitive) == 0)
                        missing.append(QLatin1Char('[') + c.title + QLatin1Char(']'));
                }
            }
        }
        if (!missing.isEmpty()) {
            // Remembered rather than returned, since a later sheet may be complete. If none is,
            // the last incomplete sheet is the one reported. The two-argument arg() keeps a "%1"
            // inside a sheet name from being substituted again.
            missingText = QStringLiteral("工作表[%1]缺少列%2").arg(sheet.name, missing.join(QString()));
            continue;
        }
        for (int r = titleRow + 1; r < sheet.rows.size(); ++r) {
            const cf::XlsxRow& sr = sheet.rows[r];
            // Only recognised columns count: a row with nothing but a remark in some other column
            // is skipped as blank.
            bool blank = true;
            for (auto it = columnOf.constBegin(); it != columnOf.constEnd(); ++it)
                blank = blank && sr.cell(it.key()).isBlank();
            if (blank)
                continue;
            ImportRow row;
            row.row = sr.number;
            QHash<QString, QString> values; // attribute → code
            QStringList problems;
            bool fundUnknown = false; // the row names an account set that is not offered
            for (auto it = columnOf.constBegin(); it != columnOf.constEnd(); ++it) {
                const RuleColumn& col = columns[it.value()];
                const QString field = col.field.toUpper();
                const QString attr = attributeOf().value(field);
                // Skips columns that are shown but not imported, and the account set column when
                // the caller fixed the set, so that a wrong value there cannot fail the row.
                if (attr.isEmpty() || (field == QLatin1String("L_ZTBH") && fixedFund))
                    continue;
                const cf::XlsxCell& cell = sr.cell(it.key());
                // A problem skips only this cell. The remaining cells are still read, so the user
                // sees the row's problems together.
                if (cell.kind == cf::XlsxKind::Error) {
                    problems.append(
                        QStringLiteral("单元格%1是错误值%2").arg(cf::xlsxCellName(sr.number, it.key()), cell.text));
                    continue;
                }
                QString code;
                // "1002 银行存款" gives "1002".
                if (isSubjectField(field)) {
                    // The list shows "code name": the code is the first word.
                    code = cell.text.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
                } else if (field == QLatin1String("L_TS")) {
                    const QString t = cell.text.trimmed();
                    bool ok = true;
                    // An empty cell means 0 days. "3.0" becomes "3", while "1.5" is refused; the
                    // 1e9 limit also refuses infinity and keeps the cast to qint64 in range.
                    const double d = t.isEmpty() ? 0 : t.toDouble(&ok);
                    if (!ok || d != std::floor(d) || std::fabs(d) > 1e9) {
                        problems.append(QStringLiteral("[%1]“%2”不是整数").arg(col.title, t.left(40)));
                        continue;
                    }
                    code = QString::number(qint64(d));
                } else if (field == QLatin1String("VC_ZY")) {
                    // The summary is free text and is kept as typed, outer spaces included.
                    code = cell.text;
                } else if (!codeOf(col, cell.text, code)) {
                    // A refused account set leaves no FundID value, just like an empty cell. The
                    // flag tells the two apart, so that the fallback does not put the default in
                    // place of a set the user named.
                    fundUnknown = fundUnknown || field == QLatin1String("L_ZTBH");
                    problems.append(
                        QStringLiteral("[%1]“%2”不在可选项中").arg(col.title, cell.text.trimmed().left(40)));
                    continue;
                }
                values.insert(attr, code);
            }
            if (fixedFund || (fallbackFund && !fundUnknown && values.value(QStringLiteral("FundID")).isEmpty()))
                values.insert(QStringLiteral("FundID"), defaultFund.trimmed());
            else if (values.value(QStringLiteral("FundID")).isEmpty() && problems.isEmpty())
                problems.append(QStringLiteral("请填写[账套]"));
            row.fund = values.value(QStringLiteral("FundID"));
            row.fundCaption = row.fund;
            // The caption is found only if the account set column carries a pick list; otherwise
            // the code stands in for it.
            for (const RuleColumn& c : columns) {
                const qsizetype k =
                    c.field.compare(QLatin1String("L_ZTBH"), Qt::CaseInsensitive) == 0 ? c.keys.indexOf(row.fund) : -1;
                if (k >= 0 && k < c.captions.size())
                    row.fundCaption = c.captions.at(k);
            }
            row.summary = values.value(QStringLiteral("vc_zy"));
            row.subjects = QStringList{values.value(QStringLiteral("vc_dykm")), values.value(QStringLiteral("vc_jfkm")),
                                       values.value(QStringLiteral("vc_dfkm"))}
                               .join(QStringLiteral(" / "));
            // The fixed parts of a rule, as the editor saves them.
            row.attributes = {{QStringLiteral("FundID"), row.fund},
                              {QStringLiteral("ItemID"), QStringLiteral("0")},
                              {QStringLiteral("l_ywlb"), QStringLiteral("3101")},
                              {QStringLiteral("vc_jzlx"), QStringLiteral("01")}};
            // All ten attributes are written in a fixed order, whatever the order of the sheet's
            // columns. A column the sheet lacks, such as the optional 交易日类型, gives an empty value.
            for (const char* a : {"vc_jzzq", "l_ts", "l_rqlx", "vc_JYRLX", "l_kmms", "vc_dykm", "vc_jfkm", "vc_dfkm",
                                  "vc_zy", "l_yezfbz"})
                row.attributes.append({QLatin1String(a), values.value(QLatin1String(a))});
            if (!problems.isEmpty()) {
                row.status = QStringLiteral("failed");
                row.reason = problems.join(QStringLiteral("；"));
            }
            rows.append(std::move(row));
        }
        // A complete title row with no rules below it ends the search with an error; the following
        // sheets are not tried.
        if (rows.isEmpty()) {
            if (error)
                *error = QStringLiteral("工作表[%1]中没有规则行").arg(sheet.name);
            return false;
        }
        return true;
    }
    if (error) {
        *error = !missingText.isEmpty() ? missingText
                                        : QStringLiteral("工作簿中没有清算款结转规则的标题行（如[摘要]、[科目模式]、"
                                                         "[对应科目]）");
    }
    return false;
}

// Packs the rows, in order, into as many documents as maxBytes requires, each with its own head
// and tail. Failed rows are left out, and if none remain the list is empty.
QStringList importDocuments(const QList<ImportRow>& rows, bool allOrNothing, bool dryRun, qsizetype maxBytes)
{
    const QString head = QStringLiteral("<Param Mode=\"%1\" DryRun=\"%2\">")
                             .arg(allOrNothing ? QStringLiteral("all") : QStringLiteral("passing"),
                                  dryRun ? QStringLiteral("1") : QStringLiteral("0"));
    const QString tail = QStringLiteral("</Param>");
    QStringList docs;
    QString doc;
    qsizetype bytes = 0;
    for (const ImportRow& r : rows) {
        if (r.status == QLatin1String("failed"))
            continue;
        // The number is filled in before the values are appended, so a "%1" in a summary stays
        // plain text.
        QString one = QStringLiteral("<Row No=\"%1\"").arg(r.row);
        for (const auto& [k, v] : r.attributes) {
            one += QLatin1Char(' ') + k + QStringLiteral("=\"");
            cf::appendXmlEscaped(one, v);
            one += QLatin1Char('"');
        }
        one += QStringLiteral("/>");
        // The limit is in UTF-8 bytes, not characters: a Chinese character usually takes three.
        const qsizetype n = one.toUtf8().size();
        // The tail is counted before a row is accepted. With a limit of 1000, a 33-byte head and
        // 500-byte rows, the second row would make 533 + 500 + 8 = 1041, so it starts a new
        // document. A single row above the limit still goes out, alone in its document.
        if (!doc.isEmpty() && bytes + n + tail.size() > maxBytes) {
            docs.append(doc + tail);
            doc.clear();
        }
        if (doc.isEmpty()) {
            doc = head;
            bytes = head.toUtf8().size();
        }
        doc += one;
        bytes += n;
    }
    if (!doc.isEmpty())
        docs.append(doc + tail);
    return docs;
}

void applyImportReport(QList<ImportRow>& rows, TRecordset& report)
{
    // Row numbers are unique within the one sheet that was read; were a number repeated, the last
    // row would take the report.
    QHash<int, int> byRow;
    for (int i = 0; i < rows.size(); ++i)
        byRow.insert(rows[i].row, i);
    for (report.moveFirst(); !report.eof(); report.moveNext()) {
        // Report lines for unknown rows are ignored, and rows the report does not mention keep
        // their status and reason. A row marked "failed" here is left out if importDocuments is
        // called again with the same list, for instance after a dry run.
        const auto it = byRow.constFind(report.value(QStringLiteral("l_row")).toInt());
        if (it == byRow.constEnd())
            continue;
        ImportRow& r = rows[*it];
        r.status = cf::toText(report.value(QStringLiteral("vc_status")));
        r.reason = cf::toText(report.value(QStringLiteral("vc_reason")));
        r.id = report.value(QStringLiteral("l_bh")).toLongLong();
    }
}

QString importStatusCaption(const QString& status)
{
    static const QHash<QString, QString> captions = {
        {QStringLiteral("ready"), QStringLiteral("可导入")},   {QStringLiteral("added"), QStringLiteral("已导入")},
        {QStringLiteral("failed"), QStringLiteral("未通过")},  {QStringLiteral("duplicate"), QStringLiteral("重复")},
        {QStringLiteral("noright"), QStringLiteral("无权限")},
    };
    // A status without a caption is shown as it came.
    return captions.value(status, status);
}

} // namespace cfrules
