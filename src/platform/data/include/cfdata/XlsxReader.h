#pragma once
// Reading .xlsx workbooks, and old binary .xls ones (through FreeXL): every sheet's cells as values
// with their kind (text, number, boolean, date by the cell's number format, error). Damaged files,
// other formats and workbooks that would unpack beyond the limits are refused with a message; nothing
// is read past the limits. Which of the two a file is comes from its first bytes, not its name.
#include <cfdata/cfdata_export.h>

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

namespace cf {

enum class XlsxKind { Empty, Text, Number, Boolean, Date, Error };

struct XlsxCell {
    XlsxKind kind = XlsxKind::Empty;
    // Text, and for every other kind what the cell reads as text: numbers in their shortest form
    // ("12", "0.5"), booleans "TRUE"/"FALSE", dates "yyyy-MM-dd" (with " hh:mm:ss" when the time
    // is not midnight), errors their code ("#N/A").
    QString text;
    double number = 0; // Number, Date (the serial number), Boolean (0 or 1)
    QDate date;        // Date
    QTime time;        // Date

    bool isBlank() const { return kind == XlsxKind::Empty || (kind == XlsxKind::Text && text.trimmed().isEmpty()); }
};

struct CFDATA_EXPORT XlsxRow {
    int number = 0;                         // the sheet's row number, from 1
    QList<XlsxCell> cells;                  // column A first; empty cells in between are Empty
    const XlsxCell& cell(int column) const; // an Empty cell beyond the row's end
};

struct XlsxSheet {
    QString name;
    QList<XlsxRow> rows; // rows that hold at least one cell element, in sheet order
};

struct XlsxWorkbook {
    QList<XlsxSheet> sheets; // in the workbook's order
    bool date1904 = false;
};

// Bounds on what a workbook may make the reader unpack and keep.
struct XlsxLimits {
    qint64 maxFileBytes = 64ll << 20;   // the .xlsx file itself
    qint64 maxPartBytes = 96ll << 20;   // one unpacked part (a sheet, the shared strings)
    qint64 maxTotalBytes = 256ll << 20; // all unpacked parts together
    qint64 maxCells = 4'000'000;        // cells kept, counting the empty ones padded in
    int maxSheets = 256;
};

// False with *error (a sentence for the user naming the file) when the file cannot be read as a
// workbook; out is then empty.
CFDATA_EXPORT bool readXlsx(const QString& path, XlsxWorkbook& out, QString* error, const XlsxLimits& limits = {});
// The same for a workbook's bytes; name stands for the file in messages.
CFDATA_EXPORT bool readXlsxData(const QByteArray& bytes, XlsxWorkbook& out, QString* error, const QString& name = {},
                                const XlsxLimits& limits = {});

// "B7" for column 1 (from 0) of row 7.
CFDATA_EXPORT QString xlsxCellName(int row, int column);
// Whether a number format shows a date or time (built-in id, or the format's text).
CFDATA_EXPORT bool xlsxIsDateFormat(int numFmtId, const QString& formatCode);

} // namespace cf
