// cfbiz calendar: imports a trading calendar from a file (CSV, or the first sheet of an .xlsx workbook) and lists the
// years each trading-day type has. A file is read whole and checked line by line before anything is sent, so a
// malformed line imports nothing.
#include "Caller.h"
#include "Command.h"
#include <cfdata/XlsxReader.h>
#include <cfdata/rowsetxml.h>
#include <cfdata/xmltext.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace cfbiz {

namespace {

// Turns the first column of a file into a sorted list of days sent in one call, and prints the
// years held for each type. For an import, csvFirstCells or xlsxFirstCells reduces the file to
// Line records, parseDay reads each as a date, and the map seen gathers the days with their line
// numbers, so a repeated day can be reported with both lines. The caller is opened only after
// these checks, so a bad file costs no sign-in. Listing walks one recordset once, building JSON
// rows and text side by side, then prints the form asked for.
struct Line {
    int number = 0; // 1-based line (or row) of the file
    QString text;   // the first cell
};

// The first cell of every non-empty line of a CSV text (comma, semicolon or tab separated, quotes
// stripped); lines starting with "#" are comments.
QList<Line> csvFirstCells(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    // A mark left in front would make the first cell fail parseDay and so stop the whole import;
    // trimmed() does not remove it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<Line> out;
    // Empty lines stay in the split, so i + 1 is the line number an editor shows. The trim below
    // also drops the CR of a CRLF ending.
    const QStringList lines = text.split(QLatin1Char('\n'));
    static const QRegularExpression separator(QStringLiteral("[,;\\t]"));
    for (int i = 0; i < lines.size(); ++i) {
        QString cell = lines[i].trimmed();
        if (cell.isEmpty() || cell.startsWith(QLatin1Char('#')))
            continue;
        // For "2027-01-04";x the cut leaves the quoted date and the next step strips its quotes.
        // Cutting before unquoting suits dates, as no accepted form holds a separator.
        cell = cell.section(separator, 0, 0).trimmed();
        if (cell.size() >= 2 && cell.startsWith(QLatin1Char('"')) && cell.endsWith(QLatin1Char('"')))
            cell = cell.mid(1, cell.size() - 2).trimmed();
        // A line like ",x" has an empty first cell but is still kept, so the import can stop at it
        // instead of passing over it.
        out.append({i + 1, cell});
    }
    return out;
}

// The first cell of every non-empty row of the first sheet; date cells come as "yyyy-MM-dd", and so do
// bare numbers in the range of day serials (a date column that lost its format).
bool xlsxFirstCells(const QString& path, QList<Line>& out, QString* error)
{
    cf::XlsxWorkbook wb;
    if (!cf::readXlsx(path, wb, error))
        return false;
    // No sheets is not a read error: the lines stay empty and the caller decides what that means.
    if (wb.sheets.isEmpty())
        return true;
    // Day zero of the serials. In the 1900 system 46391 is 2027-01-04; a 1904 workbook stores the
    // same day as 44929. The 1899-12-30 start makes up for the 1900-02-29 that spreadsheets count,
    // so it fits serials from March 1900 on.
    const QDate epoch = wb.date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    for (const cf::XlsxRow& row : wb.sheets.first().rows) {
        const cf::XlsxCell& c = row.cell(0);
        if (c.isBlank())
            continue;
        QString text = c.text.trimmed();
        // Date cells are rewritten whatever their display format. A number must be whole and below
        // 200000 to count as a serial, so 20270104 typed as a number keeps its cell text. The
        // range is tested before the cast to qint64, which would be undefined for a huge double.
        if (c.kind == cf::XlsxKind::Date && c.date.isValid())
            text = c.date.toString(Qt::ISODate);
        else if (c.kind == cf::XlsxKind::Number && c.number >= 1 && c.number < 200000 && c.number == qint64(c.number))
            text = epoch.addDays(qint64(c.number)).toString(Qt::ISODate);
        // Only a text cell can be a comment; a number or date whose text begins with "#" is kept.
        if (text.startsWith(QLatin1Char('#')) && c.kind == cf::XlsxKind::Text)
            continue;
        out.append({row.number, text});
    }
    return true;
}

// "2027-01-04", "2027/1/4", "2027.01.04" or "20270104".
QDate parseDay(const QString& text)
{
    // Anchored at both ends, so a date followed by a time is refused rather than cut short.
    static const QRegularExpression separated(QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    QRegularExpressionMatch m = separated.match(text);
    if (!m.hasMatch())
        m = compact.match(text);
    if (!m.hasMatch())
        return {};
    // The patterns check only the shape: 2027-02-30 matches but makes an invalid QDate. Callers
    // need just isValid() for both kinds of failure.
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

// For failures past the usage check; returns the exit code so that a caller can report and leave
// in one statement.
int fail(const QString& text)
{
    print(stderr, text + QLatin1Char('\n'));
    return 1;
}

int runCalendarImport(Options& o)
{
    QStringList& a = o.args;
    const QString type = takeOption(a, QStringLiteral("--type")).trimmed();
    const bool holidays = takeFlag(a, QStringLiteral("--holidays"));
    const QString yearsText = takeOption(a, QStringLiteral("--years"));
    // With the options taken out, exactly calendar, import and the path remain. The test for "--"
    // keeps a mistyped flag from being opened as a file.
    if (!o.hasCaller() || o.user.isEmpty() || type.isEmpty() || a.size() != 3 || a[2].startsWith(QLatin1String("--")))
        return usage();
    const QString path = a[2];
    QList<Line> lines;
    // The name alone picks the reader; a file with another ending is read as CSV.
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        QString error;
        if (!xlsxFirstCells(path, lines, &error))
            return fail(error + QStringLiteral("，未导入任何数据"));
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
        lines = csvFirstCells(file.readAll());
    }

    QSet<int> years;
    if (!yearsText.isEmpty()) {
        // "2027, 2028" works because each part is trimmed, and a repeated year collapses in the
        // set. A trailing comma leaves an empty part, which is refused.
        for (const QString& y : yearsText.split(QLatin1Char(','))) {
            bool ok = false;
            const int v = y.trimmed().toInt(&ok);
            if (!ok || v < 1900 || v > 2200)
                return fail(QStringLiteral("--years 的年份“%1”不正确").arg(y.trimmed()));
            years.insert(v);
        }
    }
    // Fixed before the loop, which adds to years itself. Testing years.isEmpty() inside it would
    // make the first date's year a limit on the dates after it.
    const bool yearsGiven = !years.isEmpty();
    QMap<QDate, int> seen; // day -> line
    for (int i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        // A first line without any digit is a line of column titles.
        static const QRegularExpression digit(QStringLiteral("\\d"));
        // i counts kept lines, so titles may follow blank or comment lines. A title holding a
        // digit, such as "Day1", is parsed as a date and stops the import.
        if (i == 0 && !l.text.contains(digit))
            continue;
        const QDate d = parseDay(l.text);
        if (!d.isValid())
            return fail(QStringLiteral("第%1行：“%2”不是日期（应为 YYYY-MM-DD），未导入任何数据")
                            .arg(l.number)
                            .arg(l.text.left(40)));
        if (seen.contains(d))
            return fail(QStringLiteral("第%1行：日期 %2 与第%3行重复，未导入任何数据")
                            .arg(l.number)
                            .arg(d.toString(Qt::ISODate))
                            .arg(seen.value(d)));
        if (yearsGiven && !years.contains(d.year()))
            return fail(QStringLiteral("第%1行：日期 %2 不在 --years 指定的年份内，未导入任何数据")
                            .arg(l.number)
                            .arg(d.toString(Qt::ISODate)));
        seen.insert(d, l.number);
        if (!yearsGiven)
            years.insert(d.year());
    }
    // Without --years the years come from the dates, so an empty set means that no date was found.
    if (years.isEmpty())
        return fail(QStringLiteral("文件 %1 中没有日期，未导入任何数据").arg(path));
    // A QSet has no fixed order, so the years are sorted for the document and the message. The
    // days need no sort, as QMap walks its keys in ascending order.
    QList<int> sortedYears(years.begin(), years.end());
    std::sort(sortedYears.begin(), sortedYears.end());
    QStringList yearTexts, days;
    for (int y : sortedYears)
        yearTexts << QString::number(y);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        days << it.key().toString(Qt::ISODate);

    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    // Values from the command line and the file name are escaped; the dates were parsed above.
    const QString doc =
        cf::FormatDocument(QStringLiteral("<Param Type=\"%s\" Kind=\"%s\" Years=\"%s\" Days=\"%s\" Source=\"%s\"/>"),
                           {type, holidays ? QStringLiteral("holidays") : QStringLiteral("trading"),
                            yearTexts.join(QLatin1Char(',')), days.join(QLatin1Char(',')), QFileInfo(path).fileName()});
    QString data, message;
    const int result = caller->call(QStringLiteral("QSKJZ_Calendar_Import"), doc, data, message);
    // Negative means refused or failed, with the reason in message; zero or more is printed below
    // as the number of trading days.
    if (result < 0)
        return fail(message);
    print(stdout, QStringLiteral("已导入交易日历[%1]：%2年，共%3个交易日\n")
                      .arg(type, yearTexts.join(QStringLiteral("、")))
                      .arg(result));
    return 0;
}

int runCalendarList(Options& o)
{
    QStringList& a = o.args;
    const QString type = takeOption(a, QStringLiteral("--type")).trimmed();
    if (!o.hasCaller() || o.user.isEmpty() || a.size() != 2)
        return usage();
    int exitCode = 0;
    const std::unique_ptr<Caller> caller = openCaller(o, &exitCode);
    if (!caller)
        return exitCode;
    QString data, message;
    // Without --type the document names no type at all, rather than an empty one.
    const QString doc = type.isEmpty() ? QStringLiteral("<Param/>")
                                       : cf::FormatDocument(QStringLiteral("<Param Type=\"%s\"/>"), {type});
    if (caller->call(QStringLiteral("QSKJZ_Calendar_List"), doc, data, message) < 0)
        return fail(message);
    TRecordsetPtr rs = RowsetXml::read(data);
    if (!rs)
        return fail(QStringLiteral("交易日历列表无法读取"));
    QJsonArray json;
    // Keeps the types in the order the rows bring them; the maps below would sort them by code.
    QStringList order;
    QMap<QString, QStringList> yearsOf;
    QMap<QString, QString> captionOf;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        const QString code = rs->value(QStringLiteral("VC_JYRLX")).toString();
        // The first row of a type registers it and sets its caption. This has to come before the
        // test for a missing year, or a type without years would vanish from the text list.
        if (!captionOf.contains(code)) {
            order << code;
            captionOf.insert(code, rs->value(QStringLiteral("VC_JYRLXMC")).toString());
            yearsOf[code];
        }
        // Such a type shows as 未维护 in the text form and has no row in the JSON.
        if (rs->value(QStringLiteral("L_YEAR")).isNull())
            continue;
        const bool demo = rs->value(QStringLiteral("L_DEMO")).toInt() != 0;
        const QString kind = rs->value(QStringLiteral("VC_KIND")).toString();
        QJsonObject row;
        row.insert(QStringLiteral("type"), code);
        row.insert(QStringLiteral("caption"), captionOf.value(code));
        row.insert(QStringLiteral("year"), rs->value(QStringLiteral("L_YEAR")).toInt());
        row.insert(QStringLiteral("days"), rs->value(QStringLiteral("L_DAYS")).toInt());
        row.insert(QStringLiteral("demo"), demo);
        row.insert(QStringLiteral("kind"), kind);
        row.insert(QStringLiteral("source"), rs->value(QStringLiteral("VC_SOURCE")).toString());
        row.insert(QStringLiteral("user"), rs->value(QStringLiteral("VC_LLR")).toString());
        json.append(row);
        // The demo mark wins over the kind, and a kind other than "holidays" reads as a list of
        // trading days. A trading list days.csv imported by admin gives "交易日清单 days.csv，admin".
        const QString from =
            demo ? QStringLiteral("演示数据")
                 : (kind == QLatin1String("holidays") ? QStringLiteral("休市日清单 ") : QStringLiteral("交易日清单 ")) +
                       row.value(QStringLiteral("source")).toString() + QStringLiteral("，") +
                       row.value(QStringLiteral("user")).toString();
        // from goes in last, so a percent sign in a file name is not taken for a marker.
        yearsOf[code] << QStringLiteral("%1年（%2个交易日，%3）")
                             .arg(row.value(QStringLiteral("year")).toInt())
                             .arg(row.value(QStringLiteral("days")).toInt())
                             .arg(from);
    }
    if (o.json) {
        print(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        return 0;
    }
    for (const QString& code : order) {
        // value() returns a copy, which the const reference keeps alive for this turn of the loop.
        const QStringList& ys = yearsOf.value(code);
        print(stdout, QStringLiteral("%1 %2：%3\n")
                          .arg(code, captionOf.value(code),
                               ys.isEmpty() ? QStringLiteral("未维护") : ys.join(QStringLiteral("；"))));
    }
    return 0;
}

} // namespace

int runCalendar(Options& o)
{
    // value(1) is empty when no subcommand was given, which falls through to the usage.
    const QString sub = o.args.value(1);
    if (sub == QLatin1String("import"))
        return runCalendarImport(o);
    if (sub == QLatin1String("list"))
        return runCalendarList(o);
    return usage();
}

} // namespace cfbiz
