// The Excel export of a grid's rows (libxlsxwriter).
#include "RepCommon.h"
#include <tuvolib/FileFolders.h>
#include <tuvolib/RepActions.h>

#include <cfdata/cfvariant.h>
#include <cfui/Grid.h>
#include <cfui/Images.h>
#include <tuvolib/BusinessService.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>

using namespace cfrep;

namespace {

// Text as UTF-8 into a buffer kept between cells, and its width in Excel's character units: wide
// (CJK, full-width) characters count two, the longest line counts.
int toUtf8Units(const QString& text, std::string& out)
{
    out.clear();
    int units = 0;
    int line = 0;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
    // Goes through the UTF-16 units once, encoding and measuring together. "中a\nb" measures 3: the
    // first line is 2 + 1, the second 1, and the larger one counts.
    while (p < end) {
        char32_t u = *p++;
        if (u == u'\n') {
            units = std::max(units, line);
            line = 0;
            out += '\n';
            continue;
        }
        if (u < 0x80) {
            out += char(u);
            ++line;
            continue;
        }
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                          (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                          (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
        // A surrogate pair is two UTF-16 units but one character, so both are consumed here and it
        // counts as two units of width. The ranges above lie below 0x10000 and cannot match it.
        if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            u = QChar::surrogateToUcs4(char16_t(u), *p++);
            line += 2;
        } else {
            line += QChar::isHighSurrogate(u) ? 2 : QChar::isLowSurrogate(u) ? 0 : wide ? 2 : 1;
            if (QChar::isSurrogate(u))
                u = 0xFFFD; // a lone half, as QString::toUtf8 writes it
        }
        // The branches write the lead byte and the middle bytes, and the final continuation byte
        // follows after them. For 中 (U+4E2D) that is E4 B8 here, then AD.
        if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
        } else if (u < 0x10000) {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
        } else {
            out += char(0xF0 | (u >> 18));
            out += char(0x80 | ((u >> 12) & 0x3F));
            out += char(0x80 | ((u >> 6) & 0x3F));
        }
        if (u >= 0x80)
            out += char(0x80 | (u & 0x3F));
    }
    // The last line has no newline to close it, so it is compared here.
    return std::max(units, line);
}

// Width of a text in Excel's character units.
int displayUnits(const QString& text)
{
    std::string utf8;
    return toUtf8Units(text, utf8);
}

// Characters of a number as the grid writes it; whole numbers without making their text.
int numberUnits(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        qint64 x = v.toLongLong();
        // Starts with the first digit, plus the sign if negative, then adds one for each further
        // division by ten: -120 starts at 2, and 12 and 1 bring it to 4.
        int digits = x < 0 ? 2 : 1;
        // Dividing before negating keeps the lowest 64-bit value in range, since its plain
        // negation would overflow.
        for (x = x < 0 ? -(x / 10) : x / 10; x; x /= 10)
            ++digits;
        return digits;
    }
    default:
        return int(cf::toText(v).size());
    }
}

// A column as the export writes it: its formats, and for a pick list each caption made once
// (UTF-8 and width), found by key without building the key's text for whole-number keys.
struct ColOut {
    struct Pick {
        QByteArray utf8;
        int units = 0;
    };
    TColumnEh* col;
    bool numeric = false;
    bool lookup = false;
    // The formats belong to the workbook and go with it when it is closed or freed; these pointers
    // must not be used after that.
    lxw_format* fmt = nullptr;
    lxw_format* dateFmt = nullptr;
    lxw_format* headFmt = nullptr;
    QList<Pick> picks;
    QHash<QString, int> byText;  // lower-case key → pick
    QHash<qint64, int> byNumber; // keys that are whole numbers in their plain form
    explicit ColOut(TColumnEh* c) : col(c), lookup(!c->keys().isEmpty())
    {
        // There is one entry in picks for each key, with an empty caption where the column has
        // fewer picks than keys. That keeps every index stored in the two hashes valid for picks.
        const auto& k = c->keys();
        for (int i = 0; i < k.size(); ++i) {
            const QString caption = c->picks().value(i);
            picks.append({caption.toUtf8(), displayUnits(caption)});
        }
        // The first of equal keys wins, as in the grid.
        for (int i = k.size() - 1; i >= 0; --i) {
            byText.insert(k[i].toLower(), i);
            bool ok = false;
            const qint64 x = k[i].toLongLong(&ok);
            // A key such as "007" parses as 7 but does not print back the same, so it stays
            // reachable by text only. Otherwise the number 7 would find it here although its text
            // "7" does not match.
            if (ok && QString::number(x) == k[i])
                byNumber.insert(x, i);
        }
    }
    const Pick* pick(const QVariant& v) const
    {
        // Int and LongLong values try the number index first. Other types, and numbers not found
        // there, go through the lower-case text. An unknown key gives null, which the caller must
        // handle; the pointer otherwise points into picks and holds only while that list is
        // unchanged.
        int i = -1;
        const int t = v.typeId();
        if (t == QMetaType::Int || t == QMetaType::LongLong) {
            const auto it = byNumber.constFind(v.toLongLong());
            if (it != byNumber.constEnd())
                i = *it;
        }
        if (i < 0)
            i = byText.value(cf::toText(v).toLower(), -1);
        return i < 0 ? nullptr : &picks[i];
    }
};

bool isNumericField(const TField& f)
{
    return f.isValid() && f.def().isNumeric();
}

} // namespace

// ---------------------------------------------------------------- TRepExportExcel

TRepExportExcel::TRepExportExcel(QObject* owner) : TRepExportAction(owner)
{
    setCaption(QStringLiteral("导出"));
    setHint(QStringLiteral("导出|导出到Excel文件"));
    setImageIndex(ToolImage::Export);
}

QString TRepExportExcel::defaultFileName() const
{
    // The export name comes first and the title stands in for it, while sheetName() takes them the
    // other way round. "Sales 3/4" becomes "Sales 3_4.xlsx".
    QString n = m_exportName.trimmed();
    if (n.isEmpty())
        n = title().trimmed();
    QString r;
    for (const QChar ch : n) {
        if (ch.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(ch))
            r += QLatin1Char('_');
        else
            r += ch;
    }
    // A name made of dots would climb out of the folder.
    for (int i = 0; i < r.size() && r[i] == QLatin1Char('.'); ++i)
        r[i] = QLatin1Char('_');
    if (r.isEmpty())
        r = QStringLiteral("export");
    return r + QStringLiteral(".xlsx");
}

QString TRepExportExcel::sheetName() const
{
    QString n = title().trimmed();
    if (n.isEmpty())
        n = m_exportName.trimmed();
    // Excel refuses these characters in a sheet name, and also a leading apostrophe, hence the
    // check after the loop.
    QString r;
    for (const QChar ch : n)
        r += QStringLiteral("[]:*?/\\").contains(ch) ? QLatin1Char('_') : ch;
    if (r.startsWith(QLatin1Char('\'')))
        r[0] = QLatin1Char('_');
    if (r.isEmpty())
        r = QStringLiteral("Sheet1");
    // Excel allows at most 31 characters in a sheet name. The cut comes last, which is fine
    // because the replacements above do not change the length.
    return r.left(31);
}

void TRepExportExcel::run()
{
    // Cleared before any early return, so a failed, cancelled or dismissed run leaves no file name
    // for ExportToExcel to return.
    m_lastFile.clear();
    TDBGridEh* g = sourceGrid();
    // Checked before the dialog so that nobody is asked for a file name when there is nothing to
    // write. exportToFile() checks again because it does not depend on run() having been called.
    if (!g || !g->dataSet() || !g->dataSet()->isOpen()) {
        m_error = QStringLiteral("没有可导出的数据");
        reportError(m_error, text());
        return;
    }
    QString file;
    // With the folder given by the environment no dialog is opened, and the file gets the default
    // name inside it.
    const QString dir = qEnvironmentVariable("CF_EXPORT_DIR");
    if (!dir.isEmpty()) {
        file = QDir(dir).filePath(defaultFileName());
    } else {
        file = QFileDialog::getSaveFileName(parentWindowOf(this), QStringLiteral("导出到Excel文件"),
                                            DialogStartPath(QStringLiteral("export"), defaultFileName()),
                                            QStringLiteral("Excel 文件 (*.xlsx)"));
        // Closing the dialog is neither an error nor a cancelled export: error and outcome both
        // stay empty.
        if (file.isEmpty())
            return;
        if (!file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
            file += QStringLiteral(".xlsx");
        RememberFile(QStringLiteral("export"), file);
    }
    if (!exportToFile(file)) {
        // A stop by the progress callback leaves m_error empty and sets m_cancelled, so it becomes
        // an outcome text instead of an error message.
        if (m_cancelled)
            m_outcome = QStringLiteral("已取消导出，没有导出任何记录");
        else
            reportError(m_error, text());
        return;
    }
    m_lastFile = file;
    m_outcome = QStringLiteral("已导出到 ") + QDir::toNativeSeparators(file);
    // The file is opened only for a user at a screen, not when the folder came from the
    // environment.
    if (m_openAfter && dir.isEmpty() && hasRealDisplay())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

// Writes the grid's records to a part file and moves it to fileName once it is complete. The
// sequence matters: title, headings and records go out from top to bottom, widths follow once all
// cells are measured, and closing the workbook produces the file. False means either a failure,
// with m_error set, or a stop, with m_cancelled set.
bool TRepExportExcel::exportToFile(const QString& fileName)
{
    m_error.clear();
    m_cancelled = false;
    TDBGridEh* g = sourceGrid();
    TDataSet* ds = g ? g->dataSet() : nullptr;
    if (!ds || !ds->isOpen()) {
        m_error = QStringLiteral("没有可导出的数据");
        return false;
    }
    const QList<TColumnEh*> cols = exportColumns(g);
    if (cols.isEmpty()) {
        m_error = QStringLiteral("没有可导出的列");
        return false;
    }
    const QString tmp = partFileOf(fileName);
    const QByteArray tmpPath = QFile::encodeName(tmp);
    // Rows go out in order, so each is written as it is made instead of being held to the end.
    lxw_workbook_options options{};
    // In this mode a row is flushed when a later one is begun, so each sheet must be written
    // strictly downwards; a cell added to an earlier row would be lost.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(tmpPath.constData(), &options);
    if (!wb) {
        m_error = QStringLiteral("无法创建文件：") + fileName;
        return false;
    }
    const QByteArray sheet = sheetName().toUtf8();
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.constData());

    lxw_format* titleFmt = workbook_add_format(wb);
    format_set_bold(titleFmt);
    format_set_font_size(titleFmt, 14);
    format_set_align(titleFmt, LXW_ALIGN_CENTER);
    format_set_align(titleFmt, LXW_ALIGN_VERTICAL_CENTER);

    auto hAlign = [](Qt::Alignment a) -> uint8_t {
        if (a & Qt::AlignRight)
            return LXW_ALIGN_RIGHT;
        if (a & Qt::AlignHCenter)
            return LXW_ALIGN_CENTER;
        return LXW_ALIGN_LEFT;
    };
    // One format object per distinct look: the library re-hashes a format equal to an earlier one on
    // every cell that uses it.
    QHash<QByteArray, lxw_format*> formats;
    auto format = [&](uint8_t align, bool wrap, const QByteArray& numFormat, bool head) {
        // The key holds everything that sets the look apart: a right-aligned body cell with two
        // decimals is "3--0.00". A new attribute must go into the key too, or columns that differ
        // in it would share one format.
        const QByteArray key = QByteArray::number(align) + (wrap ? "w" : "-") + (head ? "h" : "-") + numFormat;
        // A new key starts out as a null pointer, and the reference stores the created format
        // straight into the hash.
        lxw_format*& f = formats[key];
        if (!f) {
            f = workbook_add_format(wb);
            format_set_border(f, LXW_BORDER_THIN);
            format_set_align(f, align);
            if (wrap)
                format_set_text_wrap(f);
            if (!numFormat.isEmpty())
                format_set_num_format(f, numFormat.constData());
            if (head) {
                format_set_bold(f);
                format_set_bg_color(f, 0xE8E8E8);
                format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            }
        }
        return f;
    };

    QList<ColOut> outs;
    for (auto* c : cols) {
        const TField f = c->field();
        // A pick list or checkbox column shows something other than its stored number, so it is
        // not treated as numeric even when its field is.
        const bool numeric = isNumericField(f) && c->keys().isEmpty() && !c->checkboxes();
        QByteArray pattern;
        if (numeric) {
            const auto t = f.dataType();
            // Decimal types show a fixed number of places: a BCD field with scale 3 gets "0.000",
            // one with scale 0 gets "0", and currency always gets two. Other numeric types keep
            // Excel's general format.
            if (t == TFieldType::BCD || t == TFieldType::FMTBcd || t == TFieldType::Currency) {
                const int scale = t == TFieldType::Currency ? 2 : std::clamp(f.def().scale, 0, 10);
                pattern = scale > 0 ? "0." + QByteArray(scale, '0') : QByteArray("0");
            }
        }
        const uint8_t align = hAlign(c->alignment());
        ColOut o(c);
        o.numeric = numeric;
        o.fmt = format(align, c->wordWrap(), pattern, false);
        o.dateFmt =
            format(align, false,
                   f.isValid() && f.dataType() == TFieldType::DateTime ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd", false);
        o.headFmt = format(hAlign(c->titleAlignment()), false, QByteArray(), true);
        outs.append(std::move(o));
    }

    lxw_row_t row = 0;
    // Cannot fall below zero, because an empty column list has already returned.
    const lxw_col_t lastCol = lxw_col_t(outs.size() - 1);
    if (m_exportTitle) {
        const QString t = title().isEmpty() ? m_exportName : title();
        const QByteArray tu = t.toUtf8();
        worksheet_set_row(ws, 0, 24, nullptr);
        // The library rejects a merge of a single cell, so with one column the title is written as
        // a plain cell.
        if (lastCol > 0)
            worksheet_merge_range(ws, 0, 0, 0, lastCol, tu.constData(), titleFmt);
        else
            worksheet_write_string(ws, 0, 0, tu.constData(), titleFmt);
        row = 1;
    }
    // Column widths from the content, in Excel's character units: a CJK character takes two.
    QList<int> widthUnits;
    for (int i = 0; i < outs.size(); ++i) {
        const auto& o = outs[i];
        const QByteArray h = o.col->titleCaption().toUtf8();
        worksheet_write_string(ws, row, lxw_col_t(i), h.constData(), o.headFmt);
        widthUnits.append(displayUnits(o.col->titleCaption()) + 2); // bold, and the filter's button
    }
    const lxw_row_t headRow = row;
    // Freezes everything down to the headings: with a title the headings are in row 1, so two rows
    // stay in view. No column is frozen.
    worksheet_freeze_panes(ws, row + 1, 0);
    ++row;

    std::string text; // one buffer for every cell's UTF-8
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const int n = ds->recordCount();
    // Records count from 1 and sheet rows from 0: with a title, record 1 lands in row 2.
    for (int rec = 1; rec <= n; ++rec, ++row) {
        // The clock is read only after every 1024 records (at record 1025, 2049 and so on), and
        // the callback runs only if m_progressMs has also passed. It receives the number of
        // records already written.
        if (m_onProgress && ((rec - 1) & 1023) == 0 && rec > 1 && sinceProgress.elapsed() >= m_progressMs) {
            if (!m_onProgress(rec - 1)) {
                m_cancelled = true;
                // Frees the workbook without packing it, whereas workbook_close would still write
                // the file. An existing target has not been touched at this point.
                lxw_workbook_free(wb);
                QFile::remove(tmp);
                return false;
            }
            sinceProgress.restart();
        }
        for (int i = 0; i < outs.size(); ++i) {
            auto& o = outs[i];
            const lxw_col_t c = lxw_col_t(i);
            const QVariant v = ds->fieldValueAt(rec, o.col->fieldIndex());
            // The order of these cases counts: checkbox and pick list columns come before the null
            // test, so a null there is also shown by the column's own rule. Any state other than
            // checked is written as FALSE.
            if (o.col->checkboxes()) {
                worksheet_write_boolean(ws, row, c, o.col->checkStateOf(v) == Qt::Checked, o.fmt);
                continue;
            }
            if (o.lookup) {
                const ColOut::Pick* p = o.pick(v);
                if (!p) {
                    // A value missing from the key list becomes an empty cell rather than its raw
                    // key, as CellReader::caption does.
                    worksheet_write_string(ws, row, c, "", o.fmt);
                    continue;
                }
                widthUnits[i] = std::max(widthUnits[i], p->units);
                worksheet_write_string(ws, row, c, p->utf8.constData(), o.fmt);
                continue;
            }
            if (cf::isNull(v)) {
                // A blank written with a format keeps its border, so the table has no gaps.
                worksheet_write_blank(ws, row, c, o.fmt);
                continue;
            }
            // Both the field and the value must be numeric; a value of another type in a numeric
            // column goes on to the cases below.
            if (o.numeric && cf::isNumeric(v)) {
                widthUnits[i] = std::max(widthUnits[i], numberUnits(v));
                worksheet_write_number(ws, row, c, v.toDouble(), o.fmt);
                continue;
            }
            const int type = v.typeId();
            if (type == QMetaType::QDate || type == QMetaType::QDateTime) {
                // A plain date becomes midnight of that day, so both types share one path. An
                // invalid date falls through and is written as text.
                const QDateTime dt = type == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
                if (dt.isValid()) {
                    // Milliseconds travel as a fraction of the seconds: 5 s and 250 ms become
                    // 5.25.
                    lxw_datetime x{dt.date().year(),   dt.date().month(),
                                   dt.date().day(),    dt.time().hour(),
                                   dt.time().minute(), dt.time().second() + dt.time().msec() / 1000.0};
                    worksheet_write_datetime(ws, row, c, &x, o.dateFmt);
                    continue;
                }
            }
            // Measuring also fills the shared buffer, so this has to run before the write below.
            widthUnits[i] = std::max(widthUnits[i], toUtf8Units(o.col->captionOf(v), text));
            worksheet_write_string(ws, row, c, text.c_str(), o.fmt);
        }
    }
    for (int i = 0; i < outs.size(); ++i) {
        // A date takes its format's width; very long texts stop at a readable width (they wrap when printed).
        const TField f = outs[i].col->field();
        // Date cells were not measured in the loop; 19 and 10 are the lengths of their two
        // formats.
        int units = widthUnits[i];
        if (f.isValid() && (f.dataType() == TFieldType::DateTime || f.dataType() == TFieldType::Date))
            units = std::max(units, f.dataType() == TFieldType::DateTime ? 19 : 10);
        // One unit of margin, then limits: a one-letter heading with short cells gives 1 + 2 + 1 =
        // 4, and a text of 120 units stops at 60.
        worksheet_set_column(ws, lxw_col_t(i), lxw_col_t(i), std::clamp(units + 1, 4, 60), nullptr);
    }
    // A filter on the column titles; printed landscape, one page wide, the titles on every page.
    const lxw_row_t lastRow = row > headRow + 1 ? row - 1 : headRow;
    // After the loop row is one past the last record. Without records it equals headRow + 1, and
    // the filter then covers the heading row alone.
    worksheet_autofilter(ws, headRow, 0, lastRow, lastCol);
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9); // A4
    // One page wide; the 0 leaves the number of pages in height open.
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_repeat_rows(ws, 0, headRow);
    for (const TExportSheet& extra : m_extraSheets) {
        const QByteArray name = extra.name.left(31).toUtf8();
        lxw_worksheet* xs = workbook_add_worksheet(wb, name.constData());
        // The library returns null for a name it rejects, such as a duplicate. That sheet is left
        // out and the export goes on.
        if (!xs)
            continue;
        lxw_format* headFmt = format(LXW_ALIGN_LEFT, false, QByteArray(), true);
        lxw_format* cellFmt = format(LXW_ALIGN_LEFT, false, QByteArray(), false);
        QList<int> units;
        auto writeRow = [&](lxw_row_t r, const QStringList& cells, lxw_format* f) {
            for (int i = 0; i < cells.size(); ++i) {
                // Rows may differ in length, so the width list grows with the longest one seen.
                if (units.size() <= i)
                    units.append(0);
                // Headings are recognised by their format pointer, which works because the head
                // flag in the key keeps the two formats distinct. They get 2 extra units, as in
                // the main sheet.
                units[i] = std::max(units[i], toUtf8Units(cells[i], text) + (f == headFmt ? 2 : 0));
                worksheet_write_string(xs, r, lxw_col_t(i), text.c_str(), f);
            }
        };
        writeRow(0, extra.titles, headFmt);
        for (int r = 0; r < extra.rows.size(); ++r)
            writeRow(lxw_row_t(r + 1), extra.rows[r], cellFmt);
        for (int i = 0; i < units.size(); ++i)
            worksheet_set_column(xs, lxw_col_t(i), lxw_col_t(i), std::clamp(units[i] + 1, 4, 60), nullptr);
    }
    // Packing the sheet into the file takes as long as writing its rows: with a progress callback it runs
    // on a thread of its own (it touches nothing but the workbook) while the caller keeps repainting.
    lxw_error err = LXW_NO_ERROR;
    if (m_onProgress) {
        // The async policy is required: a deferred task would never report ready, and the loop
        // below would not end. Nothing here may touch wb while the thread runs.
        std::future<lxw_error> closing = std::async(std::launch::async, [wb] { return workbook_close(wb); });
        bool stop = false;
        // Waits about half the progress interval each time: 100 ms gives 51, and 0 still gives 1,
        // so the loop never spins without waiting.
        while (closing.wait_for(std::chrono::milliseconds(std::max(m_progressMs, 1) / 2 + 1)) !=
               std::future_status::ready)
            stop = !m_onProgress(n) || stop;
        // Closing cannot be interrupted, so a stop requested meanwhile takes effect only here. The
        // callback is still called on each turn after such a request, because it stands before the
        // "|| stop".
        err = closing.get();
        if (stop) {
            m_cancelled = true;
            QFile::remove(tmp);
            return false;
        }
    } else {
        // workbook_close also frees wb, on failure too, so no path after it may free or use the
        // workbook.
        err = workbook_close(wb);
    }
    if (err != LXW_NO_ERROR) {
        QFile::remove(tmp);
        m_error = QStringLiteral("写入文件失败：") + fileName + QStringLiteral("（") +
                  QString::fromUtf8(lxw_strerror(err)) + QStringLiteral("）");
        return false;
    }
    // On failure replaceByPart has already removed the part file and put the reason into m_error.
    if (!replaceByPart(tmp, fileName, m_error))
        return false;
    m_lastFile = fileName;
    return true;
}

TRepExportExcel* CreateExportAction(QObject* owner, QObject* source, const QString& name, const QString& title)
{
    // The action is created under owner, and parentWindowOf(this) later climbs from it to find the
    // window for the dialog.
    auto* action = new TRepExportExcel(owner);
    action->setObjectName(QStringLiteral("actExportExcel"));
    action->setCaption(QStringLiteral("导出"));
    action->setHint(QStringLiteral("导出|导出到Excel文件"));
    action->setSource(source);
    action->setExportName(name);
    action->setTitle(title);
    action->setExportTitle(true);
    action->setOpenAfterExport(true);
    return action;
}

QString ExportToExcel(QObject* owner, QObject* source, const QString& name, const QString& title, QString* outcome,
                      std::function<bool(int)> progress, QList<TExportSheet> extraSheets)
{
    // Created for one run and freed after it, with both of the export's options on.
    TRepExportExcel* exporter = CreateExportAction(owner, source, name, title);
    exporter->setOnProgress(std::move(progress));
    exporter->setExtraSheets(std::move(extraSheets));
    exporter->execute();
    // Taken before the delete below; it is empty unless the export succeeded.
    QString file = exporter->lastFile();
    // The outcome covers success and cancelling; a failure gives the error with a prefix. If the
    // dialog was dismissed both are empty, and so is the text handed back.
    if (outcome)
        *outcome = !exporter->lastOutcome().isEmpty() ? exporter->lastOutcome()
                   : exporter->lastError().isEmpty()  ? QString()
                                                      : QStringLiteral("导出失败：") + exporter->lastError();
    delete exporter;
    return file;
}
