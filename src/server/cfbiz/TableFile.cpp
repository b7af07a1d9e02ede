/*
 * Reads a CSV text or the first sheet of a workbook into numbered rows of cells. readTableFile
 * chooses by extension: .xlsx goes through cf::readXlsx, and other files are read whole, decoded
 * as UTF-8 and passed to parseCsv. Both ways clear rows first and leave out rows whose cells are
 * empty. findColumn then looks up a column by title in one of the resulting rows.
 */
#include "TableFile.h"
#include <cfdata/XlsxReader.h>

#include <QFile>

namespace cfbiz {

namespace {

// The separator of the first line that has one: comma, else semicolon, else tab.
QChar separatorOf(const QString& text)
{
    // A text without a line end counts as one line. The order of candidates decides when several
    // occur: "a;b,c" is split at the comma.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString first = text.left(end < 0 ? text.size() : end);
    for (const QChar c : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')}) {
        if (first.contains(c))
            return c;
    }
    return QLatin1Char(',');
}

bool blank(const QStringList& cells)
{
    for (const QString& c : cells) {
        if (!c.isEmpty())
            return false;
    }
    return true;
}

} // namespace

bool parseCsv(const QString& input, QList<TableRow>& rows, QString* error)
{
    rows.clear();
    QString text = input;
    // A byte order mark would stick to the first cell, whose title would then not match in
    // findColumn.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QChar sep = separatorOf(text);
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        TableRow row;
        row.line = line;
        QString cell;
        bool quoted = false, wasQuoted = false;
        int quoteLine = line;
        for (; i < n; ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    // A doubled quote inside quotes stands for one quote: "a""b" in the file gives
                    // a"b.
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        cell += c;
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (c == QLatin1Char('\n'))
                        ++line;
                    cell += c;
                }
                continue;
            }
            // A quote opens a quoted cell only when nothing but blanks precede it, so the one in
            // 5" stays text.
            if (c == QLatin1Char('"') && cell.trimmed().isEmpty() && !wasQuoted) {
                quoted = wasQuoted = true;
                quoteLine = line;
                cell.clear();
            } else if (c == sep) {
                row.cells << (wasQuoted ? cell : cell.trimmed());
                cell.clear();
                wasQuoted = false;
            } else if (c == QLatin1Char('\n')) {
                break;
            } else if (c != QLatin1Char('\r') || wasQuoted) {
                // Dropping carriage returns outside quotes makes CRLF files read like LF ones.
                if (c != QLatin1Char('\r'))
                    cell += c;
            }
        }
        if (quoted) {
            if (error)
                *error = QStringLiteral("第%1行：引号没有结束").arg(quoteLine);
            rows.clear();
            return false;
        }
        // The last cell has no separator after it, so it is added here; "a," gives two cells. The
        // list is thus not empty when first() is called below.
        row.cells << (wasQuoted ? cell : cell.trimmed());
        ++i; // the line end
        ++line;
        if (blank(row.cells) || row.cells.first().startsWith(QLatin1Char('#')))
            continue;
        rows.append(row);
    }
    return true;
}

bool readTableFile(const QString& path, QList<TableRow>& rows, QString* error)
{
    rows.clear();
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        cf::XlsxWorkbook wb;
        if (!cf::readXlsx(path, wb, error))
            return false;
        if (wb.sheets.isEmpty())
            return true;
        for (const cf::XlsxRow& r : wb.sheets.first().rows) {
            TableRow row;
            row.line = r.number;
            for (const cf::XlsxCell& c : r.cells)
                row.cells << c.text.trimmed();
            if (!blank(row.cells))
                rows.append(row);
        }
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    QString why;
    // The parser reports into why, so that the path can be put before its message.
    if (!parseCsv(QString::fromUtf8(file.readAll()), rows, &why)) {
        if (error)
            *error = QStringLiteral("文件 %1 %2").arg(path, why);
        return false;
    }
    return true;
}

qsizetype findColumn(const TableRow& titles, const QStringList& names)
{
    // Blanks are removed from the title but not from names, so names must be given without them.
    // The leftmost matching column wins, whatever the order of names.
    for (qsizetype i = 0; i < titles.cells.size(); ++i) {
        QString t = titles.cells[i];
        t.remove(QLatin1Char(' '));
        for (const QString& name : names) {
            if (t.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    return -1;
}

} // namespace cfbiz
