// cfbiz balances and preview: the closing balances of an account set on one date imported from a trial
// balance (CSV, or the first sheet of an .xlsx workbook) and listed, and the voucher lines the rules
// would post from them. A balance file is checked line by line before anything is sent, and the server
// checks again: a bad line imports nothing.
#include "Caller.h"
#include "Command.h"
#include "Preview.h"
#include "TableFile.h"
#include <cfdata/recordset.h>
#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>

#include <QDate>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace cfbiz {

namespace {

using cfserver::preview::Cents;

// Returns the exit code so that a caller can report and leave in one statement.
int fail(const QString& text)
{
    print(stderr, text + QLatin1Char('\n'));
    return 1;
}

// The length is checked because Qt's ISO parser accepts text after the day: "2024-01-31T10:00"
// would otherwise pass and be sent on in full.
bool isDay(const QString& t)
{
    return t.size() == 10 && QDate::fromString(t, Qt::ISODate).isValid();
}

// The value of --date (removed from args), empty when absent; false after saying why when it is no date.
bool takeDate(QStringList& args, QString& date)
{
    // Taken out of the arguments even when it is wrong, and trimmed first, so a value of blanks
    // counts as not given.
    date = takeOption(args, QStringLiteral("--date")).trimmed();
    if (date.isEmpty() || isDay(date))
        return true;
    print(stderr, QStringLiteral("--date 的日期“%1”不正确（应为 YYYY-MM-DD）\n").arg(date.left(40)));
    return false;
}

// An amount of a cell ("1234.56", "-12", "1,234.56", empty for zero). A number a workbook wrote with
// sixteen or more significant digits ("0.30000000000000004") is a binary sum's rest, not a third decimal.
bool amountOf(const QString& text, Cents& out)
{
    // Commas are dropped only when they separate groups of three. "1,234.56" becomes 1234.56,
    // while "1,23" keeps its comma instead of turning into 123.
    QString t = text.trimmed();
    static const QRegularExpression grouped(QStringLiteral("^[+-]?[0-9]{1,3}(,[0-9]{3})+(\\.[0-9]*)?$"));
    if (grouped.match(t).hasMatch())
        t.remove(QLatin1Char(','));
    // An empty cell is a valid zero: a trial balance normally fills just one of the two sides of a
    // subject.
    if (t.isEmpty()) {
        out = 0;
        return true;
    }
    // The exact reading comes first; the double below is used just for text that parseMoney
    // refuses.
    if (cfserver::preview::parseMoney(t, out))
        return true;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+\\.[0-9]+$"));
    // Counts digits from the first one that is not zero, over the whole and decimal parts
    // together. "0.30000000000000004" has 17 and goes on; "0.125" has 3 and is refused as a true
    // third decimal.
    qsizetype significant = 0;
    for (const QChar c : t.section(QLatin1Char('.'), 0, 0) + t.section(QLatin1Char('.'), 1))
        significant += c.isDigit() && (significant > 0 || c != QLatin1Char('0')) ? 1 : 0;
    if (!decimal.match(t).hasMatch() || significant < 16)
        return false;
    // The value must lie within a millionth of a whole cent. 0.30000000000000004 gives about
    // 30.000000000000004 and is taken as 30 cents; 0.1234567890123456 gives about 12.35 and is
    // refused. Below 1e15 a double still holds every whole number of cents exactly.
    const double cents = t.toDouble() * 100;
    const double whole = std::round(cents);
    if (std::fabs(cents) >= 1e15 || std::fabs(cents - whole) > 1e-6)
        return false;
    out = Cents(whole);
    return true;
}

// An amount of an answer (a currency field) with two decimals.
QString amountText(const QVariant& v)
{
    // A value that arrives as text is parsed exactly. Other types, and text that does not parse,
    // go through a double and are rounded to the nearest cent.
    Cents c = 0;
    if (v.typeId() == QMetaType::QString && cfserver::preview::parseMoney(v.toString(), c))
        return cfserver::preview::moneyText(c);
    return cfserver::preview::moneyText(Cents(std::llround(v.toDouble() * 100)));
}

// Cell indexes within a row, with -1 for a column the file does not have. A signedBalance of 0 or
// more switches the import to one signed amount per row, and debit and credit are then not read.
// The defaults describe three columns without titles.
struct Columns {
    int code = 0, debit = 1, credit = 2, signedBalance = -1;
};

// Column titles name the columns; without them three columns are code, debit, credit and two are
// code and a signed balance (a credit balance negative).
bool columnsOf(const QList<TableRow>& rows, Columns& cols, bool& titled, QString* error)
{
    static const QRegularExpression digit(QStringLiteral("\\d"));
    // A first cell without a digit makes the row a title row: "科目代码" is a title, "1002" is already
    // data. Data codes must therefore contain a digit in the first row.
    titled = !rows.isEmpty() && !rows.first().cell(0).contains(digit);
    if (!titled) {
        // A file without rows is given the three-column layout here, which also avoids calling
        // first() on an empty list; runBalanceImport then reports that it holds no balances.
        const qsizetype n = rows.isEmpty() ? 3 : rows.first().cells.size();
        if (n == 2) {
            cols = {0, -1, -1, 1};
        } else if (n != 3) {
            *error = QStringLiteral("第%1行：应为 科目代码,借方余额,贷方余额 三列，或 科目代码,余额 两列")
                         .arg(rows.first().line);
            return false;
        }
        return true;
    }
    // All indexes start as absent, because the defaults would otherwise look like columns already
    // found.
    cols = {-1, -1, -1, -1};
    const QStringList& t = rows.first().cells;
    for (int i = 0; i < t.size(); ++i) {
        const QString h = t[i].toLower();
        // The first fitting title wins, and the order of the tests matters: "借方余额" contains both 借
        // and 余额, so the debit and credit tests must come before the one for a plain balance.
        if (cols.code < 0 && (h.contains(QStringLiteral("代码")) || h.contains(QStringLiteral("编码")) ||
                              h.contains(QLatin1String("code"))))
            cols.code = i;
        else if (cols.debit < 0 && (h.contains(QStringLiteral("借")) || h.contains(QLatin1String("debit"))))
            cols.debit = i;
        else if (cols.credit < 0 && (h.contains(QStringLiteral("贷")) || h.contains(QLatin1String("credit"))))
            cols.credit = i;
        else if (cols.signedBalance < 0 && (h.contains(QStringLiteral("余额")) || h.contains(QLatin1String("balance"))))
            cols.signedBalance = i;
    }
    // Debit and credit count only as a pair. A file with just one of them is accepted if it also
    // has a signed balance column, which is then used.
    const bool pair = cols.debit >= 0 && cols.credit >= 0;
    if (cols.code < 0 || (!pair && cols.signedBalance < 0)) {
        *error = QStringLiteral("第%1行的列标题应有“科目代码”和“借方余额”“贷方余额”，或“科目代码”和“余额”")
                     .arg(rows.first().line);
        return false;
    }
    // The import looks at signedBalance first, so it must be cleared when the pair is there;
    // otherwise a third balance column would override debit and credit.
    if (pair)
        cols.signedBalance = -1;
    return true;
}

// Checks the whole file and collects its rows as XML text, and opens the caller only afterwards.
// Each return before that point leaves the stored balances untouched, which is what the messages
// promise.
int runBalanceImport(Options& o)
{
    QStringList& a = o.args;
    const QString fund = takeOption(a, QStringLiteral("--fund")).trimmed();
    QString date;
    // takeDate has already said why, so the usage text is not printed on top of it.
    if (!takeDate(a, date))
        return 1;
    // "balances", "import" and the path must remain. A path beginning with "--" is refused, since
    // it is more likely a mistyped option than a file.
    if (!o.hasCaller() || o.user.isEmpty() || fund.isEmpty() || date.isEmpty() || a.size() != 3 ||
        a[2].startsWith(QLatin1String("--")))
        return usage();
    const QString path = a[2];
    QList<TableRow> rows;
    QString error;
    if (!readTableFile(path, rows, &error))
        return fail(error + QStringLiteral("，未导入任何余额"));
    Columns cols;
    bool titled = false;
    if (!columnsOf(rows, cols, titled, &error))
        return fail(error + QStringLiteral("，未导入任何余额"));
    QString body;
    // Maps each code to the line where it first stood, so that the message about a duplicate can
    // name both lines. Duplicates are refused, not added up.
    QHash<QString, int> seen;
    int count = 0;
    for (int i = titled ? 1 : 0; i < rows.size(); ++i) {
        const TableRow& r = rows[i];
        const QString code = r.cell(cols.code);
        if (code.isEmpty())
            return fail(QStringLiteral("第%1行：没有科目代码，未导入任何余额").arg(r.line));
        if (seen.contains(code))
            return fail(QStringLiteral("第%1行：科目[%2]与第%3行重复，未导入任何余额")
                            .arg(r.line)
                            .arg(code.left(64))
                            .arg(seen.value(code)));
        seen.insert(code, r.line);
        Cents debit = 0, credit = 0;
        // Reads one cell of the current row and leaves a full message in error when it is no
        // amount, naming the column by the caption passed in.
        const auto amount = [&](int col, const QString& caption, Cents& out) {
            const QString text = r.cell(col);
            if (amountOf(text, out))
                return true;
            error = QStringLiteral("第%1行：%2“%3”不是金额（最多两位小数），未导入任何余额")
                        .arg(r.line)
                        .arg(caption, text.left(40));
            return false;
        };
        // The sign picks the side and the amount is stored without it: -250.00 becomes debit 0 and
        // credit 250.00, while 80.00 becomes debit 80.00 and credit 0.
        if (cols.signedBalance >= 0) {
            Cents v = 0;
            if (!amount(cols.signedBalance, QStringLiteral("余额"), v))
                return fail(error);
            (v >= 0 ? debit : credit) = v >= 0 ? v : -v;
        } else if (!amount(cols.debit, QStringLiteral("借方余额"), debit) ||
                   !amount(cols.credit, QStringLiteral("贷方余额"), credit)) {
            return fail(error);
        }
        // No carries the line number in the file, not a running count, so title rows do not shift
        // it. The codes are escaped here, which is why the rows must not be formatted a second
        // time.
        body += cf::FormatDocument(
            QStringLiteral("<Row No=\"%s\" Code=\"%s\" Debit=\"%s\" Credit=\"%s\"/>"),
            {QString::number(r.line), code, cfserver::preview::moneyText(debit), cfserver::preview::moneyText(credit)});
        ++count;
    }
    // Reached by an empty file and by one with just a title row. Without this stop the request
    // would ask to replace the day's balances with nothing.
    if (count == 0)
        return fail(QStringLiteral("文件 %1 中没有余额，未导入任何余额").arg(path));
    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    // The rows are built above; only the attributes here are escaped.
    const QString doc = cf::FormatDocument(QStringLiteral("<Param FundID=\"%s\" Date=\"%s\" Source=\"%s\">"),
                                           {fund, date, QFileInfo(path).fileName()}) +
                        body + QStringLiteral("</Param>");
    QString data, message;
    // A negative result is a refusal; any other value is shown to the user as the number of
    // subjects imported.
    const int result = caller->call(QStringLiteral("QSKJZ_Balance_Import"), doc, data, message);
    if (result < 0)
        return fail(message);
    print(stdout, QStringLiteral("已导入账套[%1]%2的科目余额：%3个科目（该日原有的余额已全部替换）\n")
                      .arg(fund, date)
                      .arg(result));
    return 0;
}

// Two listings in one: without --date the days that have balances, with it the subjects and
// amounts of that day. The same test on date picks the method, the document and the fields read
// from the answer, so the three places must change together.
int runBalanceList(Options& o)
{
    QStringList& a = o.args;
    const QString fund = takeOption(a, QStringLiteral("--fund")).trimmed();
    QString date;
    if (!takeDate(a, date))
        return 1;
    if (!o.hasCaller() || o.user.isEmpty() || fund.isEmpty() || a.size() != 2)
        return usage();
    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    QString data, message;
    const QString method =
        date.isEmpty() ? QStringLiteral("QSKJZ_Balance_Dates") : QStringLiteral("QSKJZ_Balance_List");
    const QString doc = date.isEmpty()
                            ? cf::FormatDocument(QStringLiteral("<Param FundID=\"%s\"/>"), {fund})
                            : cf::FormatDocument(QStringLiteral("<Param FundID=\"%s\" Date=\"%s\"/>"), {fund, date});
    if (caller->call(method, doc, data, message) < 0)
        return fail(message);
    TRecordsetPtr rs = RowsetXml::read(data);
    if (!rs)
        return fail(QStringLiteral("科目余额无法读取"));
    QJsonArray json;
    QString text;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        // Text of a field in the current row; null gives an empty string.
        const auto v = [&](const char* f) { return rs->value(QLatin1String(f)).toString(); };
        QJsonObject row;
        if (date.isEmpty()) {
            row.insert(QStringLiteral("date"), v("D_YERQ"));
            row.insert(QStringLiteral("subjects"), rs->value(QStringLiteral("L_ROWS")).toInt());
            row.insert(QStringLiteral("demo"), rs->value(QStringLiteral("L_DEMO")).toInt() != 0);
            row.insert(QStringLiteral("source"), v("VC_SOURCE"));
            row.insert(QStringLiteral("user"), v("VC_LLR"));
            text += QStringLiteral("%1  %2个科目  %3，%4\n")
                        .arg(v("D_YERQ"))
                        .arg(rs->value(QStringLiteral("L_ROWS")).toInt())
                        .arg(v("VC_SOURCE"), v("VC_LLR"));
        } else {
            // The formatted amounts also go into the JSON, as strings, so two decimals are kept
            // and no reader has to round a floating-point number.
            const QString debit = amountText(rs->value(QStringLiteral("N_JFYE")));
            const QString credit = amountText(rs->value(QStringLiteral("N_DFYE")));
            row.insert(QStringLiteral("code"), v("VC_KMDM"));
            row.insert(QStringLiteral("name"), v("VC_KMMC"));
            row.insert(QStringLiteral("debit"), debit);
            row.insert(QStringLiteral("credit"), credit);
            text += QStringLiteral("%1 %2  借 %3  贷 %4\n").arg(v("VC_KMDM"), v("VC_KMMC"), debit, credit);
        }
        json.append(row);
    }
    // An empty answer is still a success: an empty array as JSON, a sentence naming the account
    // set as text.
    if (o.json)
        print(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    else
        print(stdout, text.isEmpty() ? QStringLiteral("账套[%1]没有科目余额\n").arg(fund) : text);
    return 0;
}

} // namespace

// The lines of each rule under it, the reasons a rule posts nothing, the totals.
int runPreview(Options& o)
{
    QStringList& a = o.args;
    const QString fund = takeOption(a, QStringLiteral("--fund")).trimmed();
    const QString rule = takeOption(a, QStringLiteral("--rule")).trimmed();
    QString date;
    if (!takeDate(a, date))
        return 1;
    if (!o.hasCaller() || o.user.isEmpty() || fund.isEmpty() || a.size() != 1)
        return usage();
    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    // Rule and date are added only when given, so the request has no empty attributes.
    QString doc = cf::FormatDocument(QStringLiteral("<Param FundID=\"%s\""), {fund});
    if (!rule.isEmpty())
        doc += cf::FormatDocument(QStringLiteral(" ItemID=\"%s\""), {rule});
    if (!date.isEmpty())
        doc += cf::FormatDocument(QStringLiteral(" RunDate=\"%s\""), {date});
    doc += QStringLiteral("/>");
    QString data, message;
    if (caller->call(QStringLiteral("QSKJZ_Preview"), doc, data, message) < 0)
        return fail(message);
    TRecordsetPtr rs = RowsetXml::read(data);
    if (!rs)
        return fail(QStringLiteral("结转预览无法读取"));
    QJsonArray rules;
    QJsonObject current;
    QJsonArray lines, notes;
    // key identifies the rule whose rows are being collected. It is empty only before the first
    // row, since a built key always contains the underscore.
    QString text, runDate, key;
    Cents total = 0;
    int lineCount = 0, posting = 0;
    // Ends the current rule: puts its lines and notes into the object, appends it and clears both
    // arrays for the next one. Before the first row there is no rule, and it does nothing. A rule
    // counts as posting when it has at least one line.
    const auto close = [&] {
        if (key.isEmpty())
            return;
        current.insert(QStringLiteral("lines"), lines);
        current.insert(QStringLiteral("notes"), notes);
        rules.append(current);
        posting += lines.isEmpty() ? 0 : 1;
        lines = {};
        notes = {};
    };
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        const auto v = [&](const char* f) { return rs->value(QLatin1String(f)).toString(); };
        runDate = v("D_JZRQ");
        // The underscore keeps pairs apart that would otherwise read the same: set 1 with rule 23
        // is "1_23", set 12 with rule 3 is "12_3".
        const QString k = v("L_ZTBH") + QLatin1Char('_') + v("L_BH");
        // A rule ends where the key changes, so the rows of one rule must follow each other; a
        // rule that came back later would be listed and counted twice.
        if (k != key) {
            // Has to run before key and current are replaced, because it stores the rule that
            // these still describe.
            close();
            key = k;
            current = {};
            current.insert(QStringLiteral("fund"), rs->value(QStringLiteral("L_ZTBH")).toInt());
            current.insert(QStringLiteral("rule"), rs->value(QStringLiteral("L_BH")).toInt());
            current.insert(QStringLiteral("summary"), v("VC_ZY"));
            current.insert(QStringLiteral("mode"), v("L_KMMS"));
            current.insert(QStringLiteral("condition"), v("L_YEZFBZ"));
            current.insert(QStringLiteral("periodStart"), v("D_QSRQ"));
            current.insert(QStringLiteral("periodEnd"), v("D_JSRQ"));
            current.insert(QStringLiteral("balanceDate"), v("D_YERQ"));
            text += QStringLiteral("账套%1 规则%2 %3（科目模式%4，余额处理条件%5 %6%7）\n")
                        .arg(v("L_ZTBH"), v("L_BH"), v("VC_ZY"), v("L_KMMS"), v("L_YEZFBZ"), v("VC_YEZFBZMC"),
                             v("D_YERQ").isEmpty() ? QString() : QStringLiteral("，%1 的余额").arg(v("D_YERQ")));
        }
        // A row without an amount is not a voucher line but a reason why nothing is posted. It
        // goes into the notes and stays out of the line count and the total.
        if (rs->value(QStringLiteral("N_JE")).isNull()) {
            notes.append(v("VC_SM"));
            text += QStringLiteral("    不结转：%1\n").arg(v("VC_SM"));
            continue;
        }
        const QString amount = amountText(rs->value(QStringLiteral("N_JE")));
        Cents c = 0;
        // The total adds up the cents of the text just formatted, so it always equals the sum of
        // the amounts shown. Integer cents also avoid the drift of adding doubles.
        cfserver::preview::parseMoney(amount, c);
        total += c;
        ++lineCount;
        QJsonObject line;
        line.insert(QStringLiteral("subject"), v("VC_KMDM"));
        line.insert(QStringLiteral("balance"), amountText(rs->value(QStringLiteral("N_YE"))));
        line.insert(QStringLiteral("debit"), v("VC_JFKM"));
        line.insert(QStringLiteral("credit"), v("VC_DFKM"));
        line.insert(QStringLiteral("amount"), amount);
        lines.append(line);
        text += QStringLiteral("  %1. 借 %2  贷 %3  %4\n").arg(v("L_XH"), v("VC_JFKMMC"), v("VC_DFKMMC"), amount);
    }
    // The loop closes a rule only when the next one begins, so the last rule is added here. The
    // counts used below are complete only after this call.
    close();
    if (o.json) {
        QJsonObject out;
        out.insert(QStringLiteral("date"), runDate);
        out.insert(QStringLiteral("rules"), rules);
        out.insert(QStringLiteral("lines"), lineCount);
        out.insert(QStringLiteral("total"), cfserver::preview::moneyText(total));
        print(stdout, QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    }
    // The heading holds totals known only at the end, which is why the lines were collected in
    // text and follow it. Without rows there is no date in the answer, and the requested one is
    // shown, which may be empty.
    print(stdout, QStringLiteral("结转日 %1：%2条规则，%3条结转，%4条分录，合计金额 %5\n")
                          .arg(runDate.isEmpty() ? date : runDate)
                          .arg(rules.size())
                          .arg(posting)
                          .arg(lineCount)
                          .arg(cfserver::preview::moneyText(total)) +
                      text);
    return 0;
}

// value(1) gives an empty string when no subcommand was typed, and that falls through to the usage
// text.
int runBalances(Options& o)
{
    const QString sub = o.args.value(1);
    if (sub == QLatin1String("import"))
        return runBalanceImport(o);
    if (sub == QLatin1String("list"))
        return runBalanceList(o);
    return usage();
}

} // namespace cfbiz
