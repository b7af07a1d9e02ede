// cfbiz subjects: a chart of accounts imported from a file (CSV or .xlsx), listed, or copied from another account
// set. The file is read and every line checked before anything is written; a bad line imports nothing.
#include "Command.h"
#include "TableFile.h"
#include <cfserver/ServerApi.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cfbiz {

namespace {

// Returns the exit code so that a caller can report and leave in one statement.
int fail(const QString& text)
{
    print(stderr, text + QLatin1Char('\n'));
    return 1;
}

// 4-2-2-2: the lengths of the code at each level.
bool parseLevels(const QString& text, QList<int>& ends)
{
    // The list receives running totals, not the single lengths: 4-2-2-2 gives 4, 6, 8, 10, the
    // full code length at each level. Each part must be 1 to 16 and the total at most 64; "4--2"
    // fails on its empty part.
    int end = 0;
    for (const QString& part : text.split(QLatin1Char('-'))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 1 || n > 16)
            return false;
        end += n;
        ends << end;
    }
    return !ends.isEmpty() && end <= 64;
}

// Gives 1 for debit and -1 for credit, the form ChartSubject carries. Empty text is refused, so
// each row must state a direction; on failure the output is left as it was.
bool parseDirection(const QString& text, int& direction)
{
    const QString t = text.trimmed().toLower();
    if (t == QStringLiteral("借") || t == QStringLiteral("借方") || t == QLatin1String("1") ||
        t == QLatin1String("debit") || t == QLatin1String("d")) {
        direction = 1;
        return true;
    }
    if (t == QStringLiteral("贷") || t == QStringLiteral("贷方") || t == QLatin1String("-1") ||
        t == QLatin1String("credit") || t == QLatin1String("c")) {
        direction = -1;
        return true;
    }
    return false;
}

// "对应,借,贷", "对借贷", "借方 贷方", "012": the boxes as digits.
bool parseOffers(const QString& text, QString& offers)
{
    // Digits are appended in the order written, and the listed separators are skipped: "对应,借"
    // gives "01", "借方 贷方" gives "12". Empty text is valid and gives no boxes; any other character
    // refuses the cell.
    offers.clear();
    for (const QChar c : text) {
        if (c == u'对' || c == QLatin1Char('0'))
            offers += QLatin1Char('0');
        else if (c == u'借' || c == QLatin1Char('1'))
            offers += QLatin1Char('1');
        else if (c == u'贷' || c == QLatin1Char('2'))
            offers += QLatin1Char('2');
        else if (!(c == u'应' || c == u'方' || c == u'、' || c == u'，' || c == QLatin1Char(',') ||
                   c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char('|') || c == QLatin1Char('+')))
            return false;
    }
    return true;
}

// The way back from parseOffers: "01" becomes "对应,借", which parseOffers reads as "01" again. A new
// digit must be added to both.
QString offersCaption(const QString& offers)
{
    QStringList out;
    for (const QChar c : offers)
        out << (c == QLatin1Char('0')   ? QStringLiteral("对应")
                : c == QLatin1Char('1') ? QStringLiteral("借")
                                        : QStringLiteral("贷"));
    return out.join(QLatin1Char(','));
}

// The chart of a file: the title row names the columns; without a parent column the parents come from the code's
// level structure.
bool readChart(const QString& path, const QString& levelsText, QList<cfserver::ChartSubject>& chart, QString& error)
{
    QList<TableRow> rows;
    if (!readTableFile(path, rows, &error))
        return false;
    // The title row is taken from the front of the list just below, so there must be at least one
    // row.
    if (rows.isEmpty()) {
        error = QStringLiteral("文件 %1 是空的").arg(path);
        return false;
    }
    const TableRow& titles = rows.first();
    // caption is the name used in messages, names the titles accepted for the column, and at its
    // position in the file, negative while it is not found.
    struct Column {
        const char* caption;
        QStringList names;
        bool required;
        qsizetype at = -1;
    };
    // The loop over the rows uses these entries by position, 0 for the code up to 6 for the
    // offers, so an entry put in between shifts every index after it.
    Column columns[] = {
        {"科目代码", {QStringLiteral("科目代码"), QStringLiteral("代码"), QStringLiteral("code")}, true},
        {"科目名称", {QStringLiteral("科目名称"), QStringLiteral("名称"), QStringLiteral("name")}, true},
        {"上级科目",
         {QStringLiteral("上级科目"), QStringLiteral("上级代码"), QStringLiteral("上级"), QStringLiteral("parent")},
         false},
        {"余额方向", {QStringLiteral("余额方向"), QStringLiteral("方向"), QStringLiteral("direction")}, true},
        {"科目类别", {QStringLiteral("科目类别"), QStringLiteral("类别"), QStringLiteral("kind")}, false},
        {"余额处理条件", {QStringLiteral("余额处理条件"), QStringLiteral("条件"), QStringLiteral("conditions")}, false},
        {"结转用途", {QStringLiteral("结转用途"), QStringLiteral("用途"), QStringLiteral("offers")}, false},
    };
    // A required column that is absent ends the import here. An optional one keeps its negative
    // position, which is passed to cell() as it is further down.
    for (Column& c : columns) {
        c.at = findColumn(titles, c.names);
        if (c.required && c.at < 0) {
            error = QStringLiteral("第%1行：标题行中没有“%2”列（应有的列：科目代码、科目名称、余额方向，"
                                   "可选：上级科目、科目类别、余额处理条件、结转用途）")
                        .arg(titles.line)
                        .arg(QString::fromUtf8(c.caption));
            return false;
        }
    }
    const qsizetype parentAt = columns[2].at;
    QList<int> levels;
    // Parents come either from the column or from the code lengths; accepting both would leave
    // open which one counts.
    if (!levelsText.isEmpty() && parentAt >= 0) {
        error = QStringLiteral("文件中有“上级科目”列，不能再用 --levels");
        return false;
    }
    if (!parseLevels(levelsText.isEmpty() ? QStringLiteral("4-2-2-2") : levelsText, levels)) {
        error = QStringLiteral("--levels 的级次“%1”不正确，应如 4-2-2-2").arg(levelsText);
        return false;
    }
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const TableRow& r = rows[i];
        cfserver::ChartSubject s;
        s.line = r.line;
        s.code = r.cell(columns[0].at);
        s.name = r.cell(columns[1].at);
        // Puts the file's line number in front of the message and returns false, so that a check
        // can end the reading in one statement.
        auto bad = [&](const QString& what) {
            error = QStringLiteral("第%1行：%2").arg(r.line).arg(what);
            return false;
        };
        if (!parseDirection(r.cell(columns[3].at), s.direction))
            return bad(QStringLiteral("科目%1的余额方向“%2”不正确，应为借或贷").arg(s.code, r.cell(columns[3].at)));
        s.kind = r.cell(columns[4].at);
        s.conditions = r.cell(columns[5].at);
        if (!parseOffers(r.cell(columns[6].at), s.offers))
            return bad(QStringLiteral("科目%1的结转用途“%2”不正确，应为对应、借、贷的组合（或0、1、2）")
                           .arg(s.code, r.cell(columns[6].at)));
        // The code's length must be one of the level totals. With 4-2-2-2, 100201 has length 6,
        // the second level, and its parent is the first 4 characters, 1002; 1002 itself is at the
        // top and gets no parent; a code of 5 characters is refused.
        if (parentAt >= 0) {
            s.parent = r.cell(parentAt);
        } else if (!s.code.isEmpty()) {
            const int level = int(levels.indexOf(int(s.code.size())));
            if (level < 0)
                return bad(QStringLiteral("科目代码%1的长度不合级次%2")
                               .arg(s.code, levelsText.isEmpty() ? QStringLiteral("4-2-2-2") : levelsText));
            if (level > 0)
                s.parent = s.code.left(levels[level - 1]);
        }
        chart.append(s);
    }
    return true;
}

// What was kept and left out, then done: "账套[1]的科目已导入" and the counts.
void printReport(const cfserver::ChartReport& r, const QString& done)
{
    // Kept and skipped subjects are listed one by one before the totals, since they are the places
    // where the result departs from the file.
    for (const QString& k : r.kept)
        print(stdout, QStringLiteral("保留（规则仍在使用）：%1\n").arg(k));
    for (const QString& s : r.skipped)
        print(stdout, QStringLiteral("未导入（在保留的底级科目之下）：%1\n").arg(s));
    // The leading number is the size of the chart afterwards, so removed subjects are not in it: 3
    // added, 2 removed, 1 changed and 10 unchanged give 14.
    print(stdout, QStringLiteral("%1：%2个（新增%3，删除%4，修改%5，未变%6）\n")
                      .arg(done)
                      .arg(r.added + r.changed + r.unchanged)
                      .arg(r.added)
                      .arg(r.removed)
                      .arg(r.changed)
                      .arg(r.unchanged));
}

// Receives the server unopened and opens it only after the whole file has been read, so a bad line
// is reported without touching the database.
int runImport(Options& o, cfserver::BusinessServer& server, int fund, const QString& path, const QString& levels,
              bool force)
{
    QList<cfserver::ChartSubject> chart;
    QString error;
    if (!readChart(path, levels, chart, error))
        return fail(error + QStringLiteral("；未导入任何科目"));
    if (!openServer(o, server))
        return 1;
    cfserver::ChartReport report;
    // The closing phrase is added only when the server's text does not already say that nothing
    // was imported, so it does not appear twice.
    if (!server.importChart(actorOf(o), fund, chart, force, QFileInfo(path).fileName(), &report, &error))
        return fail(error.contains(QStringLiteral("未导入")) ? error : error + QStringLiteral("；未导入任何科目"));
    printReport(report, QStringLiteral("账套[%1]的科目已导入").arg(fund));
    return 0;
}

int runList(const Options& o, cfserver::BusinessServer& server, int fund)
{
    if (!openServer(o, server))
        return 1;
    QString error;
    const QList<cfserver::ChartSubject> chart = server.chart(fund, &error);
    // The error text, not an empty list, marks a failure: an account set without a chart gives an
    // empty listing and exit code 0.
    if (!error.isEmpty())
        return fail(error);
    if (o.json) {
        QJsonArray list;
        for (const cfserver::ChartSubject& s : chart) {
            // JSON carries the stored forms, 1 or -1 for the direction and digits for the offers,
            // while the text listing below uses the words.
            list.append(QJsonObject{{"code", s.code},
                                    {"name", s.name},
                                    {"parent", s.parent},
                                    {"direction", s.direction},
                                    {"kind", s.kind},
                                    {"leaf", s.leaf},
                                    {"conditions", s.conditions},
                                    {"offers", s.offers}});
        }
        print(stdout, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    }
    // The titles of the import: the listing saved as a file imports again.
    print(stdout, QStringLiteral("科目代码\t科目名称\t上级科目\t余额方向\t科目类别\t余额处理条件\t结转用途\t底级\n"));
    for (const cfserver::ChartSubject& s : chart) {
        // The last column, 底级, is extra information: readChart does not look for that title, so
        // the column plays no part in an import.
        print(stdout,
              QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\n")
                  .arg(s.code, s.name, s.parent, s.direction < 0 ? QStringLiteral("贷") : QStringLiteral("借"), s.kind,
                       s.conditions, offersCaption(s.offers), s.leaf ? QStringLiteral("是") : QStringLiteral("否")));
    }
    return 0;
}

// Reads a required account set code, which must be a positive integer. An absent option returns
// false silently because the callers print the usage text anyway; a wrong value such as "abc" or
// "0" is named first.
bool fundOption(QStringList& a, const QString& name, int& fund)
{
    const QString text = takeOption(a, name);
    bool ok = false;
    fund = text.toInt(&ok);
    if (!ok || fund <= 0) {
        if (!text.isEmpty())
            print(stderr, QStringLiteral("%1 的账套代码应为正整数，不是“%2”\n").arg(name, text));
        return false;
    }
    return true;
}

} // namespace

int runSubjects(Options& o)
{
    QStringList& a = o.args;
    if (o.db.isEmpty() || a.size() < 2)
        return usage();
    // A copy, taken before any option is removed and the positions shift. The verb must stand
    // directly after "subjects": with --force in front of it, the call ends in the usage text.
    const QString verb = a[1];
    const bool force = takeFlag(a, QStringLiteral("--force"));
    // Only constructed here; each verb opens it after its own arguments have been checked.
    cfserver::BusinessServer server;
    int fund = 0;
    if (verb == QLatin1String("import")) {
        const QString levels = takeOption(a, QStringLiteral("--levels"));
        // fundOption must run before the size test, because it takes --fund and its value out of
        // the list. After that "subjects", "import" and the path remain.
        if (!fundOption(a, QStringLiteral("--fund"), fund) || a.size() != 3 || a[2].startsWith(QLatin1String("--")))
            return usage();
        return runImport(o, server, fund, a[2], levels, force);
    }
    if (verb == QLatin1String("list")) {
        // --force has no meaning for a listing and is refused instead of ignored.
        if (force || !fundOption(a, QStringLiteral("--fund"), fund) || a.size() != 2)
            return usage();
        return runList(o, server, fund);
    }
    if (verb == QLatin1String("copy")) {
        int to = 0;
        // The tests stop at the first failure, so a wrong --from is reported alone and --to is
        // looked at only once --from is valid.
        if (!fundOption(a, QStringLiteral("--from"), fund) || !fundOption(a, QStringLiteral("--to"), to) ||
            a.size() != 2)
            return usage();
        if (!openServer(o, server))
            return 1;
        cfserver::ChartReport report;
        QString error;
        if (!server.copyChart(actorOf(o), fund, to, force, &report, &error))
            return fail(error);
        printReport(report, QStringLiteral("账套[%1]的科目已复制到账套[%2]").arg(fund).arg(to));
        return 0;
    }
    return usage();
}

} // namespace cfbiz
