// cfbiz history: the change history of a rule or an account set, and pruning it (administrators).
#include "Caller.h"
#include "Command.h"
#include <cfdata/recordset.h>
#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>
#include <cfserver/ServerApi.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace cfbiz {

namespace {

// One to nine digits, so an accepted value is at most 999999999 and fits a 32-bit int. Empty text
// does not match, which is how runHistory refuses a call without --fund.
bool isNumber(const QString& t)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    return re.match(t).hasMatch();
}

// Empty text passes because it stands for a bound that was not given. Anything else must be a real
// calendar day in this exact form: 2024-02-30 is refused although its digits fit the pattern.
bool isDate(const QString& t)
{
    return t.isEmpty() || QDate::fromString(t, QStringLiteral("yyyy-MM-dd")).isValid();
}

// Empty text, broken JSON and JSON that is not an object give an empty object instead of an error;
// runHistory takes an empty snapshot as "this side does not exist".
QJsonObject snapshot(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Whole numbers go through an integer because the default text of a double keeps six significant
// digits: 1234567 would read 1.23457e+06. A field absent from one side is an undefined value and
// gives empty text.
QString valueText(const QJsonValue& v)
{
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}

// "field: before → after" for every field that differs.
QStringList changedFields(const QJsonObject& before, const QJsonObject& after)
{
    // The keys of the earlier state come first, in the sorted order QJsonObject keeps, then the
    // keys found only in the later one, so the lines come in a stable order.
    QStringList keys = before.keys();
    for (const QString& k : after.keys())
        if (!keys.contains(k))
            keys.append(k);
    QStringList out;
    for (const QString& k : keys) {
        // value() of an absent key is undefined, which is unequal to whatever the other side
        // holds, so added and removed fields are listed too: a field x that only the later state
        // has, with 5, gives "x:  → 5".
        if (before.value(k) != after.value(k))
            out << QStringLiteral("%1: %2 → %3").arg(k, valueText(before.value(k)), valueText(after.value(k)));
    }
    return out;
}

// Works on the opened database directly, not through a Caller, and therefore refuses --server
// before looking at the other options.
int runPrune(Options& o)
{
    if (!o.server.isEmpty())
        return refuseServer(QStringLiteral("history prune"));
    const QString before = takeOption(o.args, QStringLiteral("--before"));
    // With --before and its value taken out, just "history" and "prune" may remain; a leftover
    // word means a mistyped call, and that must not delete anything.
    if (o.db.isEmpty() || o.user.isEmpty() || before.isEmpty() || o.args.size() != 2)
        return usage();
    cfserver::BusinessServer server;
    if (!openServer(o, server))
        return 1;
    QString error;
    // A negative result is the failure signal and comes with the error text. Zero is a success:
    // nothing was old enough, and the count 0 is printed.
    const int removed = server.pruneHistory(o.user, before, &error);
    if (removed < 0) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    if (o.json) {
        QJsonObject obj;
        obj.insert(QStringLiteral("removed"), removed);
        obj.insert(QStringLiteral("before"), before);
        print(stdout, QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        print(stdout, QStringLiteral("已清理%1日之前的修改历史%2条\n").arg(before).arg(removed));
    }
    return 0;
}

} // namespace

// Checks the options, sends one QSKJZ_History request and walks the returned rows once, building
// either a JSON array or indented text. Bad options end in usage() before a connection is opened.
int runHistory(Options& o)
{
    // Tested before any option is taken out, while the subcommand still stands at index 1.
    // value(1) gives an empty string when there is no such word.
    if (o.args.value(1) == QLatin1String("prune"))
        return runPrune(o);
    QStringList& a = o.args;
    const QString fund = takeOption(a, QStringLiteral("--fund"));
    const QString rule = takeOption(a, QStringLiteral("--rule"));
    const QString from = takeOption(a, QStringLiteral("--from"));
    const QString to = takeOption(a, QStringLiteral("--to"));
    // This literal is the one fund value that is not a number; it is sent to the server as it
    // stands, in place of a code.
    const bool all = fund == QStringLiteral("<全部>");
    if (!o.hasCaller() || o.user.isEmpty() || a.size() != 1 || (!all && !isNumber(fund)) ||
        (!rule.isEmpty() && !isNumber(rule)) || !isDate(from) || !isDate(to))
        return usage();
    // The element stays open while optional attributes are added, so a filter that was not given
    // is absent rather than empty. Fund 1 with rule 5 becomes <Param FundID="1" ItemID="5"/>.
    QString doc = cf::FormatDocument(QStringLiteral("<Param FundID=\"%s\""), {fund});
    if (!rule.isEmpty())
        doc += cf::FormatDocument(QStringLiteral(" ItemID=\"%s\""), {rule});
    if (!from.isEmpty())
        doc += cf::FormatDocument(QStringLiteral(" DateFrom=\"%s\""), {from});
    if (!to.isEmpty())
        doc += cf::FormatDocument(QStringLiteral(" DateTo=\"%s\""), {to});
    doc += QStringLiteral("/>");

    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    QString data, message;
    if (caller->call(QStringLiteral("QSKJZ_History"), doc, data, message) < 0) {
        print(stderr, message + QLatin1Char('\n'));
        return 1;
    }
    QString error;
    TRecordsetPtr rs = RowsetXml::read(data, &error);
    if (!rs) {
        print(stderr, error + QLatin1Char('\n'));
        return 1;
    }
    // Reads from the row the recordset stands on at the time of the call, so its results change
    // with each moveNext().
    auto text = [&](const char* field) { return rs->value(QLatin1String(field)).toString(); };
    QJsonArray rows;
    QString out;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        const QJsonObject before = snapshot(text("vc_before")), after = snapshot(text("vc_after"));
        const QString time =
            rs->value(QStringLiteral("d_time")).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (o.json) {
            QJsonObject row;
            // The ids pass through text to a 64-bit integer; a null or non-numeric field becomes
            // 0.
            row.insert(QStringLiteral("id"), text("l_id").toLongLong());
            row.insert(QStringLiteral("time"), time);
            row.insert(QStringLiteral("user"), text("vc_login"));
            row.insert(QStringLiteral("operation"), text("vc_op"));
            row.insert(QStringLiteral("fund"), text("l_ztbh").toLongLong());
            row.insert(QStringLiteral("rule"), text("l_bh").toLongLong());
            row.insert(QStringLiteral("source"), text("l_source").toLongLong());
            row.insert(QStringLiteral("sourceFund"), text("l_source_ztbh").toLongLong());
            // An empty snapshot is written as JSON null, so a reader can tell a state that does
            // not exist from a set of fields.
            row.insert(QStringLiteral("before"), before.isEmpty() ? QJsonValue() : QJsonValue(before));
            row.insert(QStringLiteral("after"), after.isEmpty() ? QJsonValue() : QJsonValue(after));
            rows.append(row);
            continue;
        }
        out += QStringLiteral("%1  %2  %3  账套%4  规则%5")
                   .arg(time, text("vc_login"), text("vc_op"), text("l_ztbh"), text("l_bh"));
        // A source rule number of 0 means the row has no source, and the note about it is left
        // out.
        if (text("l_source").toLongLong() != 0)
            out += QStringLiteral("  来源：账套%1 规则%2").arg(text("l_source_ztbh"), text("l_source"));
        out += QLatin1Char('\n');
        // With one side empty there is nothing to compare, so the other side is printed whole as a
        // single line of compact JSON. With both present only the differing fields are listed, and
        // two equal states add no line.
        const QStringList changes =
            before.isEmpty() || after.isEmpty()
                ? QStringList{QStringLiteral("%1").arg(QString::fromUtf8(
                      QJsonDocument(after.isEmpty() ? before : after).toJson(QJsonDocument::Compact)))}
                : changedFields(before, after);
        for (const QString& c : changes)
            out += QStringLiteral("    ") + c + QLatin1Char('\n');
    }
    // With no rows, JSON output is still a valid empty array, while the text form prints a
    // sentence instead of nothing.
    if (o.json)
        print(stdout, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    else
        print(stdout, out.isEmpty() ? QStringLiteral("没有修改历史\n") : out);
    return 0;
}

} // namespace cfbiz
