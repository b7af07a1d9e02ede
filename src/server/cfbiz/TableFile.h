#pragma once
// A table read from a file for the import commands: a CSV text (UTF-8, comma, semicolon or tab separated,
// double quotes as in spreadsheets) or the first sheet of an .xlsx workbook through the one workbook reader.
// Every row keeps the number it has in the file, for messages.
#include <QList>
#include <QString>
#include <QStringList>

namespace cfbiz {

struct TableRow {
    int line = 0;      // line of the CSV text, or row of the sheet, from 1
    QStringList cells; // trimmed
    QString cell(qsizetype column) const { return column >= 0 && column < cells.size() ? cells[column] : QString(); }
};

// Blank rows and CSV lines starting with "#" are left out. False with *error (naming the file) when it cannot be
// read or a quote is left open.
bool readTableFile(const QString& path, QList<TableRow>& rows, QString* error);
// The same for a CSV text.
bool parseCsv(const QString& text, QList<TableRow>& rows, QString* error);

// The column whose title (in row) is one of names, compared ignoring case and blanks; -1 when none is.
qsizetype findColumn(const TableRow& titles, const QStringList& names);

} // namespace cfbiz
