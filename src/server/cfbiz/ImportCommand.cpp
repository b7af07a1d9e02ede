// cfbiz import: rules from a workbook laid out like the rule list's export, through the same checks
// as the module's import, with a row-numbered report.
#include "Caller.h"
#include "Command.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/cfvariant.h>
#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>
#include <cfrules/RuleSheet.h>
#include <cfserver/ServerApi.h>

namespace cfbiz {

namespace {

// Fills the columns' dictionary lists as the list's columns are filled (account sets as "code_name").
bool fillDictionaries(Caller& caller, QList<cfrules::RuleColumn>& columns, QString& error)
{
    // The columns are changed in place; readRuleSheet later gets the same list with these keys and
    // captions.
    for (cfrules::RuleColumn& c : columns) {
        if (c.dictionary.isEmpty())
            continue;
        QString data, message;
        QString doc = cf::FormatDocument(QStringLiteral("<param Name=\"%s\"/>"), {c.dictionary});
        // A refused call ends the whole import with the server's message, since cells of this
        // column could not be matched to codes.
        if (caller.call(QStringLiteral("SYS_Dictionary"), doc, data, message) < 0) {
            error = message;
            return false;
        }
        const TRecordsetPtr rs = RowsetXml::read(data);
        if (!rs)
            continue;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            const QString code = cf::toText(rs->value(QStringLiteral("code")));
            const QString caption = cf::toText(rs->value(QStringLiteral("caption")));
            // Key and caption are appended together, so the same index in both lists belongs to
            // one entry. For the account set dictionary, code 12 with caption ABC becomes
            // "12_ABC".
            c.keys.append(code);
            c.captions.append(c.dictionary == QStringLiteral("用户账套") ? code + QLatin1Char('_') + caption : caption);
        }
    }
    return true;
}

} // namespace

// Reads the workbook, fills the dictionaries through the caller, turns the sheet into rows and the
// rows into documents, sends these and merges each answer back into the rows. The report and the
// exit code are then drawn from the rows alone.
int runImport(Options& o)
{
    QStringList& a = o.args;
    const QString fund = takeOption(a, QStringLiteral("--fund"));
    const bool dryRun = takeFlag(a, QStringLiteral("--dry-run"));
    const bool passing = takeFlag(a, QStringLiteral("--passing"));
    // The options are out of the list by now, so exactly "import" and the workbook path must
    // remain.
    if (!o.hasCaller() || o.user.isEmpty() || a.size() != 2)
        return usage();
    cf::XlsxWorkbook wb;
    QString error;
    // Read before the caller is opened, so an unreadable workbook fails without a connection.
    if (!cf::readXlsx(a[1], wb, &error)) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    QList<cfrules::RuleColumn> columns = cfrules::ruleListColumns();
    if (!fillDictionaries(*caller, columns, error)) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    QList<cfrules::ImportRow> rows;
    if (!cfrules::readRuleSheet(wb, columns, fund, rows, &error)) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    // Without --passing the documents ask for all or nothing. Rows beyond the limit of one
    // document give several documents.
    const QStringList docs = cfrules::importDocuments(rows, !passing, dryRun);
    // One call is one transaction: all or nothing cannot span several documents.
    if (!passing && !dryRun && docs.size() > 1) {
        print(stderr, QStringLiteral("工作簿的行数超过一次导入的上限，全部导入或全部不导入无法保证；"
                                     "请分成几个工作簿，或用 --passing 只导入通过检查的行\n"));
        return 1;
    }
    // Looks at the statuses before any server answer is merged in, so a "failed" here comes from
    // reading the sheet.
    bool clientFailures = false;
    for (const cfrules::ImportRow& r : rows)
        clientFailures = clientFailures || r.status == QLatin1String("failed");
    for (const QString& doc : docs) {
        // A row the sheet already refused makes all-or-nothing a check only.
        QString d = doc;
        // The replacement finds this exact spelling of the attribute. If importDocuments wrote it
        // differently, the good rows would be imported although another row was refused.
        if (!passing && clientFailures)
            d.replace(QStringLiteral("DryRun=\"0\""), QStringLiteral("DryRun=\"1\""));
        QString data, message;
        if (caller->call(QStringLiteral("QSKJZ_Item_Import"), d, data, message) < 0) {
            print(stderr, message + QLatin1Char('\n'));
            return 1;
        }
        // The report is written into the rows, so the loops below show the server's verdict next
        // to the sheet's own.
        if (const TRecordsetPtr rs = RowsetXml::read(data))
            cfrules::applyImportReport(rows, *rs);
    }
    QString out = QStringLiteral("行号\t状态\t账套\t摘要\t原因\n");
    QHash<QString, int> counts;
    for (const cfrules::ImportRow& r : rows) {
        ++counts[r.status];
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                   .arg(r.row)
                   .arg(cfrules::importStatusCaption(r.status), r.fund, r.summary, r.reason);
    }
    QStringList parts;
    // The fixed list sets the order of the summary, which a QHash does not keep. Statuses that
    // occur nowhere are left out: 3 added and 1 failed give two parts.
    for (const char* s : {"added", "ready", "duplicate", "noright", "failed"}) {
        if (const int n = counts.value(QLatin1String(s)))
            parts.append(QStringLiteral("%1%2行").arg(cfrules::importStatusCaption(QLatin1String(s))).arg(n));
    }
    out += QStringLiteral("共%1行：%2\n").arg(rows.size()).arg(parts.join(QStringLiteral("，")));
    // Not said after a dry run, where no row is expected to be added.
    if (!dryRun && counts.value(QStringLiteral("added")) == 0)
        out += QStringLiteral("没有导入任何规则\n");
    print(stdout, out);
    // Exit code 0 needs every row to be "added" or "ready"; one duplicate, one row without rights
    // or one failure among a hundred gives 1, so a script can rely on the code alone.
    const bool allPassed = counts.value(QStringLiteral("added")) + counts.value(QStringLiteral("ready")) == rows.size();
    return allPassed ? 0 : 1;
}

} // namespace cfbiz
