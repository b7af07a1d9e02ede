#include <tuvolib/RepActions.h>
#include <tuvolib/FileFolders.h>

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
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>

namespace {

QWidget* parentWindowOf(QObject* o)
{
    for (; o; o = o->parent())
        if (o->isWidgetType())
            return static_cast<QWidget*>(o)->window();
    return QApplication::activeWindow();
}

// Columns that carry data: visible, in display order, bound to a field of the data set
// (selection and row-number columns have none).
QList<TColumnEh*> exportColumns(TDBGridEh* g)
{
    QList<TColumnEh*> r;
    for (auto* c : g->columns().visibleColumns())
        if (c->fieldIndex() >= 0)
            r.append(c);
    return r;
}

bool scripted()
{
    return !qEnvironmentVariableIsEmpty("CF_EXPORT_DIR") || !qEnvironmentVariableIsEmpty("CF_PRINT_PDF");
}

bool hasRealDisplay()
{
    const QString p = QGuiApplication::platformName();
    return !(p == QLatin1String("offscreen") || p == QLatin1String("minimal") || p.isEmpty());
}

void reportError(const QString& error, const QString& title)
{
    if (error.isEmpty())
        return;
    if (scripted() || !hasRealDisplay())
        qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(error));
    else
        vqMsgBox(error, title, vqmb::IconExclamation);
}

// Cell text as the grid shows it, with a per-column index of the key list (built once per run).
struct CellReader {
    TColumnEh* col;
    QHash<QString, int> keys;
    explicit CellReader(TColumnEh* c) : col(c)
    {
        const auto& k = c->keys();
        for (int i = k.size() - 1; i >= 0; --i)
            keys.insert(k[i].toLower(), i);
    }
    QString caption(const QVariant& v) const
    {
        if (col->keys().isEmpty())
            return col->captionOf(v);
        const int i = keys.value(cf::toText(v).toLower(), -1);
        return i < 0 ? QString() : col->picks().value(i);
    }
};

// Text as UTF-8 into a buffer kept between cells, and its width in Excel's character units: wide
// (CJK, full-width) characters count two, the longest line counts.
int toUtf8Units(const QString& text, std::string& out)
{
    out.clear();
    int units = 0;
    int line = 0;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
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
        if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            u = QChar::surrogateToUcs4(char16_t(u), *p++);
            line += 2;
        } else {
            line += QChar::isHighSurrogate(u) ? 2 : QChar::isLowSurrogate(u) ? 0 : wide ? 2 : 1;
            if (QChar::isSurrogate(u))
                u = 0xFFFD; // a lone half, as QString::toUtf8 writes it
        }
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
        int digits = x < 0 ? 2 : 1;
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
    lxw_format* fmt = nullptr;
    lxw_format* dateFmt = nullptr;
    lxw_format* headFmt = nullptr;
    QList<Pick> picks;
    QHash<QString, int> byText;  // lower-case key → pick
    QHash<qint64, int> byNumber; // keys that are whole numbers in their plain form
    explicit ColOut(TColumnEh* c) : col(c), lookup(!c->keys().isEmpty())
    {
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
            if (ok && QString::number(x) == k[i])
                byNumber.insert(x, i);
        }
    }
    const Pick* pick(const QVariant& v) const
    {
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

// ---------------------------------------------------------------- TRepExportAction

TRepExportAction::TRepExportAction(QObject* owner) : TAction(owner)
{
    setOnExecute([this](TAction*) {
        m_error.clear();
        m_outcome.clear();
        run();
        emit finished();
    });
}

TRepExportAction::~TRepExportAction() = default;

void TRepExportAction::setSource(QObject* source)
{
    m_source = source;
}

TDBGridEh* TRepExportAction::sourceGrid() const
{
    if (!m_source)
        return nullptr;
    if (auto* g = qobject_cast<TDBGridEh*>(m_source.data()))
        return g;
    return m_source->findChild<TDBGridEh*>();
}

void TRepExportAction::run() {}

// ---------------------------------------------------------------- TRepExportExcel

TRepExportExcel::TRepExportExcel(QObject* owner) : TRepExportAction(owner)
{
    setCaption(QStringLiteral("导出"));
    setHint(QStringLiteral("导出|导出到Excel文件"));
    setImageIndex(ToolImage::Export);
}

QString TRepExportExcel::defaultFileName() const
{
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
    QString r;
    for (const QChar ch : n)
        r += QStringLiteral("[]:*?/\\").contains(ch) ? QLatin1Char('_') : ch;
    if (r.startsWith(QLatin1Char('\'')))
        r[0] = QLatin1Char('_');
    if (r.isEmpty())
        r = QStringLiteral("Sheet1");
    return r.left(31);
}

void TRepExportExcel::run()
{
    m_lastFile.clear();
    TDBGridEh* g = sourceGrid();
    if (!g || !g->dataSet() || !g->dataSet()->isOpen()) {
        m_error = QStringLiteral("没有可导出的数据");
        reportError(m_error, text());
        return;
    }
    QString file;
    const QString dir = qEnvironmentVariable("CF_EXPORT_DIR");
    if (!dir.isEmpty()) {
        file = QDir(dir).filePath(defaultFileName());
    } else {
        file = QFileDialog::getSaveFileName(parentWindowOf(this), QStringLiteral("导出到Excel文件"),
                                            DialogStartPath(QStringLiteral("export"), defaultFileName()),
                                            QStringLiteral("Excel 文件 (*.xlsx)"));
        if (file.isEmpty())
            return;
        if (!file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
            file += QStringLiteral(".xlsx");
        RememberFile(QStringLiteral("export"), file);
    }
    if (!exportToFile(file)) {
        if (m_cancelled)
            m_outcome = QStringLiteral("已取消导出，没有导出任何记录");
        else
            reportError(m_error, text());
        return;
    }
    m_lastFile = file;
    m_outcome = QStringLiteral("已导出到 ") + QDir::toNativeSeparators(file);
    if (m_openAfter && dir.isEmpty() && hasRealDisplay())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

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
    // Written beside the target first, so a failed export leaves an existing file as it was.
    const QFileInfo target(fileName);
    const QString tmp = target.absolutePath() + QStringLiteral("/.~") + target.fileName() + QStringLiteral(".part");
    QFile::remove(tmp);
    const QByteArray tmpPath = QFile::encodeName(tmp);
    // Rows go out in order, so each is written as it is made instead of being held to the end.
    lxw_workbook_options options{};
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
        const QByteArray key = QByteArray::number(align) + (wrap ? "w" : "-") + (head ? "h" : "-") + numFormat;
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
        const bool numeric = isNumericField(f) && c->keys().isEmpty() && !c->checkboxes();
        QByteArray pattern;
        if (numeric) {
            const auto t = f.dataType();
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
    const lxw_col_t lastCol = lxw_col_t(outs.size() - 1);
    if (m_exportTitle) {
        const QString t = title().isEmpty() ? m_exportName : title();
        const QByteArray tu = t.toUtf8();
        worksheet_set_row(ws, 0, 24, nullptr);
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
    worksheet_freeze_panes(ws, row + 1, 0);
    ++row;

    std::string text; // one buffer for every cell's UTF-8
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const int n = ds->recordCount();
    for (int rec = 1; rec <= n; ++rec, ++row) {
        if (m_onProgress && ((rec - 1) & 1023) == 0 && rec > 1 && sinceProgress.elapsed() >= m_progressMs) {
            if (!m_onProgress(rec - 1)) {
                m_cancelled = true;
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
            if (o.col->checkboxes()) {
                worksheet_write_boolean(ws, row, c, o.col->checkStateOf(v) == Qt::Checked, o.fmt);
                continue;
            }
            if (o.lookup) {
                const ColOut::Pick* p = o.pick(v);
                if (!p) {
                    worksheet_write_string(ws, row, c, "", o.fmt);
                    continue;
                }
                widthUnits[i] = std::max(widthUnits[i], p->units);
                worksheet_write_string(ws, row, c, p->utf8.constData(), o.fmt);
                continue;
            }
            if (cf::isNull(v)) {
                worksheet_write_blank(ws, row, c, o.fmt);
                continue;
            }
            if (o.numeric && cf::isNumeric(v)) {
                widthUnits[i] = std::max(widthUnits[i], numberUnits(v));
                worksheet_write_number(ws, row, c, v.toDouble(), o.fmt);
                continue;
            }
            const int type = v.typeId();
            if (type == QMetaType::QDate || type == QMetaType::QDateTime) {
                const QDateTime dt = type == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime();
                if (dt.isValid()) {
                    lxw_datetime x{dt.date().year(),   dt.date().month(),
                                   dt.date().day(),    dt.time().hour(),
                                   dt.time().minute(), dt.time().second() + dt.time().msec() / 1000.0};
                    worksheet_write_datetime(ws, row, c, &x, o.dateFmt);
                    continue;
                }
            }
            widthUnits[i] = std::max(widthUnits[i], toUtf8Units(o.col->captionOf(v), text));
            worksheet_write_string(ws, row, c, text.c_str(), o.fmt);
        }
    }
    for (int i = 0; i < outs.size(); ++i) {
        // A date takes its format's width; very long texts stop at a readable width (they wrap when printed).
        const TField f = outs[i].col->field();
        int units = widthUnits[i];
        if (f.isValid() && (f.dataType() == TFieldType::DateTime || f.dataType() == TFieldType::Date))
            units = std::max(units, f.dataType() == TFieldType::DateTime ? 19 : 10);
        worksheet_set_column(ws, lxw_col_t(i), lxw_col_t(i), std::clamp(units + 1, 4, 60), nullptr);
    }
    // A filter on the column titles; printed landscape, one page wide, the titles on every page.
    const lxw_row_t lastRow = row > headRow + 1 ? row - 1 : headRow;
    worksheet_autofilter(ws, headRow, 0, lastRow, lastCol);
    worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9); // A4
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_repeat_rows(ws, 0, headRow);
    // Packing the sheet into the file takes as long as writing its rows: with a progress callback it runs
    // on a thread of its own (it touches nothing but the workbook) while the caller keeps repainting.
    lxw_error err = LXW_NO_ERROR;
    if (m_onProgress) {
        std::future<lxw_error> closing = std::async(std::launch::async, [wb] { return workbook_close(wb); });
        bool stop = false;
        while (closing.wait_for(std::chrono::milliseconds(std::max(m_progressMs, 1) / 2 + 1)) !=
               std::future_status::ready)
            stop = !m_onProgress(n) || stop;
        err = closing.get();
        if (stop) {
            m_cancelled = true;
            QFile::remove(tmp);
            return false;
        }
    } else {
        err = workbook_close(wb);
    }
    if (err != LXW_NO_ERROR) {
        QFile::remove(tmp);
        m_error = QStringLiteral("写入文件失败：") + fileName + QStringLiteral("（") +
                  QString::fromUtf8(lxw_strerror(err)) + QStringLiteral("）");
        return false;
    }
    if (QFile::exists(fileName) && !QFile::remove(fileName)) {
        QFile::remove(tmp);
        m_error = QStringLiteral("文件正在使用，无法覆盖：") + fileName;
        return false;
    }
    if (!QFile::rename(tmp, fileName)) {
        QFile::remove(tmp);
        m_error = QStringLiteral("无法写入文件：") + fileName;
        return false;
    }
    m_lastFile = fileName;
    return true;
}

// ---------------------------------------------------------------- TRepPrintAction

namespace {

struct PrintLayout {
    QList<TColumnEh*> cols;
    QList<CellReader> readers;
    QList<double> widths; // device pixels
    QRectF page;          // paint area
    double lineH = 0, rowPad = 0, headH = 0, titleH = 0, pageHeadH = 0, footH = 0, pad = 0;
    QList<double> rowH;              // per record, from its tallest cell
    QList<QPair<int, int>> pageRows; // first and last record of each page (first > last: none)
    int rows = 0;
    int pages = 1;
    QFont font, titleFont, headFont, pageHeadFont;
};

QString printCellText(const PrintLayout& L, int i, TDataSet* ds, int rec)
{
    TColumnEh* c = L.cols[i];
    const QVariant v = ds->fieldValueAt(rec, c->fieldIndex());
    if (c->checkboxes())
        return c->checkStateOf(v) == Qt::Checked ? QStringLiteral("√") : QString();
    return L.readers[i].caption(v);
}

PrintLayout layoutFor(TDBGridEh* g, QPaintDevice* dev, const QSizeF& pageSize, const QString& title, bool pageHeader)
{
    PrintLayout L;
    L.cols = exportColumns(g);
    for (auto* c : L.cols)
        L.readers.append(CellReader(c));
    TDataSet* ds = g->dataSet();
    L.rows = ds && ds->isOpen() ? ds->recordCount() : 0;
    L.page = QRectF(QPointF(0, 0), pageSize);
    const double dpi = dev->logicalDpiX();
    const double px = dpi / 96.0; // screen pixels to device pixels
    double total = 0;
    for (auto* c : L.cols)
        total += c->width() * px;
    const double k = total > L.page.width() && total > 0 ? L.page.width() / total : 1.0;
    for (auto* c : L.cols)
        L.widths.append(c->width() * px * k);
    // Never below 8 points: a narrow column wraps its text instead of shrinking it.
    L.font = g->font();
    L.font.setPointSizeF(std::max(8.0, 10.0 * std::min(1.0, k)));
    L.headFont = L.font;
    L.headFont.setBold(true);
    L.titleFont = L.font;
    L.titleFont.setPointSizeF(16);
    L.titleFont.setBold(true);
    L.pageHeadFont = L.font;
    L.pageHeadFont.setPointSizeF(9);
    const QFontMetricsF fm(L.font, dev);
    const QFontMetricsF tfm(L.titleFont, dev);
    L.lineH = fm.lineSpacing();
    L.rowPad = fm.height() * 0.6;
    const double rowPad = L.rowPad;
    L.pad = fm.height() * 0.25;
    // A title wider than its column wraps (up to three lines) instead of running into its neighbours.
    const QFontMetricsF hfm(L.headFont, dev);
    double headText = fm.height();
    for (int i = 0; i < L.cols.size(); ++i) {
        const double w = std::max(1.0, L.widths[i] - 2 * L.pad);
        const QRectF need = hfm.boundingRect(QRectF(0, 0, w, 1e6), int(Qt::TextWordWrap), L.cols[i]->titleCaption());
        headText = std::max(headText, std::min(need.height(), hfm.lineSpacing() * 3));
    }
    L.headH = std::max(fm.height() + rowPad, headText + rowPad);
    L.titleH = title.isEmpty() ? 0 : tfm.height() * 2.0;
    L.pageHeadH = pageHeader ? QFontMetricsF(L.pageHeadFont, dev).height() * 1.6 : 0;
    L.footH = fm.height() * 2.0;
    // Each record as tall as its tallest cell, the long texts wrapped inside their columns.
    const double oneLine = fm.height() + rowPad;
    const double body = std::max(oneLine, L.page.height() - L.pageHeadH - L.titleH - L.headH - L.footH);
    L.rowH.reserve(L.rows);
    for (int rec = 1; rec <= L.rows; ++rec) {
        double h = oneLine;
        for (int i = 0; i < L.cols.size(); ++i) {
            if (L.cols[i]->checkboxes())
                continue;
            const QString t = printCellText(L, i, ds, rec);
            const double w = std::max(1.0, L.widths[i] - 2 * L.pad);
            if (t.isEmpty() || (fm.horizontalAdvance(t) <= w && !t.contains(QLatin1Char('\n'))))
                continue;
            const QRectF need = fm.boundingRect(QRectF(0, 0, w, 1e6), int(Qt::TextWordWrap), t);
            h = std::max(h, need.height() + rowPad);
        }
        // Only a record taller than a whole page is cut (with an ellipsis).
        L.rowH.append(std::min(h, body));
    }
    // Pages: as many whole records as fit below the titles.
    int first = 1;
    while (first <= L.rows) {
        double used = 0;
        int last = first - 1;
        while (last < L.rows && (last < first || used + L.rowH[last] <= body)) {
            used += L.rowH[last];
            ++last;
        }
        L.pageRows.append({first, last});
        first = last + 1;
    }
    if (L.pageRows.isEmpty())
        L.pageRows.append({1, 0});
    L.pages = int(L.pageRows.size());
    return L;
}

QString printedOutcome(const QPrinter& printer, int pages)
{
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return QStringLiteral("已打印到 %1，共 %2 页")
            .arg(QDir::toNativeSeparators(printer.outputFileName()))
            .arg(pages);
    const QString name = printer.printerName();
    return name.isEmpty() ? QStringLiteral("已打印，共 %1 页").arg(pages)
                          : QStringLiteral("已发送到打印机 %1，共 %2 页").arg(name).arg(pages);
}

QRectF paintRectOf(QPagedPaintDevice* dev)
{
    const QPageLayout pl = dev->pageLayout();
    return QRectF(QPointF(0, 0), QSizeF(pl.paintRectPixels(dev->logicalDpiX()).size()));
}

} // namespace

TRepPrintAction::TRepPrintAction(QObject* owner) : TRepExportAction(owner)
{
    setCaption(QStringLiteral("打印"));
    setHint(QStringLiteral("打印|打印预览"));
    setImageIndex(ToolImage::Print);
}

int TRepPrintAction::pageCount(QPrinter* printer)
{
    TDBGridEh* g = sourceGrid();
    if (!g || !printer)
        return 0;
    return layoutFor(g, printer, paintRectOf(printer).size(), title(), true).pages;
}

QString TRepPrintAction::pageHeaderText() const
{
    QStringList parts;
    if (m_headerFunc) {
        const QString own = m_headerFunc();
        if (!own.isEmpty())
            parts << own;
    }
    parts << QStringLiteral("打印日期：") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString user = CurrentBusinessUser();
    if (!user.isEmpty())
        parts << QStringLiteral("打印人：") + user;
    return parts.join(QStringLiteral("　　"));
}

int TRepPrintAction::render(QPagedPaintDevice* dev)
{
    TDBGridEh* g = sourceGrid();
    if (!g || !dev)
        return 0;
    const QString pageHead = pageHeaderText();
    const PrintLayout L = layoutFor(g, dev, paintRectOf(dev).size(), title(), true);
    TDataSet* ds = g->dataSet();
    QPainter p;
    if (!p.begin(dev)) {
        m_error = QStringLiteral("无法开始打印");
        return 0;
    }
    const QPen gridPen(QColor(0x80, 0x80, 0x80), std::max(1.0, dev->logicalDpiX() / 150.0));
    auto alignOf = [](Qt::Alignment a) {
        if (a & Qt::AlignRight)
            return Qt::AlignRight;
        if (a & Qt::AlignHCenter)
            return Qt::AlignHCenter;
        return Qt::AlignLeft;
    };
    const double pad = L.pad;
    const QFontMetricsF fm(L.font, dev);
    for (int page = 0; page < L.pages; ++page) {
        if (page > 0)
            dev->newPage();
        double y = 0;
        // Page header: what was printed for whom and when, above a thin rule.
        p.setFont(L.pageHeadFont);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 0, L.page.width(), L.pageHeadH), int(Qt::AlignLeft | Qt::AlignVCenter), pageHead);
        p.setPen(gridPen);
        p.drawLine(QPointF(0, L.pageHeadH - 1), QPointF(L.page.width(), L.pageHeadH - 1));
        y = L.pageHeadH;
        if (L.titleH > 0) {
            p.setFont(L.titleFont);
            p.setPen(Qt::black);
            p.drawText(QRectF(0, y, L.page.width(), L.titleH), Qt::AlignCenter, title());
            y += L.titleH;
        }
        // Column titles.
        double x = 0;
        p.setFont(L.headFont);
        for (int i = 0; i < L.cols.size(); ++i) {
            const QRectF cell(x, y, L.widths[i], L.headH);
            p.fillRect(cell, QColor(0xE8, 0xE8, 0xE8));
            p.setPen(gridPen);
            p.drawRect(cell);
            p.setPen(Qt::black);
            p.save();
            p.setClipRect(cell);
            p.drawText(cell.adjusted(pad, 0, -pad, 0),
                       int(alignOf(L.cols[i]->titleAlignment()) | Qt::AlignVCenter | Qt::TextWordWrap),
                       L.cols[i]->titleCaption());
            p.restore();
            x += L.widths[i];
        }
        y += L.headH;
        // Rows of this page; a long text wraps in its cell.
        p.setFont(L.font);
        const auto [first, last] = L.pageRows[page];
        for (int rec = first; rec <= last; ++rec) {
            const double h = L.rowH[rec - 1];
            x = 0;
            for (int i = 0; i < L.cols.size(); ++i) {
                TColumnEh* c = L.cols[i];
                const QRectF cell(x, y, L.widths[i], h);
                p.setPen(gridPen);
                p.drawRect(cell);
                const QString t = printCellText(L, i, ds, rec);
                p.setPen(Qt::black);
                const QRectF tr = cell.adjusted(pad, 0, -pad, 0);
                if (fm.horizontalAdvance(t) <= tr.width() && !t.contains(QLatin1Char('\n'))) {
                    p.drawText(tr, int(alignOf(c->alignment()) | Qt::AlignVCenter | Qt::TextSingleLine), t);
                } else {
                    // Wrapped; what exceeds the tallest cell ends in an ellipsis on its last line.
                    const double room = h - L.rowPad;
                    const QRectF need = fm.boundingRect(QRectF(0, 0, tr.width(), 1e6), int(Qt::TextWordWrap), t);
                    QString shown = t;
                    if (need.height() > room + 0.5) {
                        while (shown.size() > 1 && fm.boundingRect(QRectF(0, 0, tr.width(), 1e6), int(Qt::TextWordWrap),
                                                                   shown + QStringLiteral("…"))
                                                           .height() > room + 0.5)
                            shown.chop(std::max<qsizetype>(1, shown.size() / 16));
                        shown += QStringLiteral("…");
                    }
                    p.save();
                    p.setClipRect(cell);
                    p.drawText(tr, int(alignOf(c->alignment()) | Qt::AlignVCenter | Qt::TextWordWrap), shown);
                    p.restore();
                }
                x += L.widths[i];
            }
            y += h;
        }
        // Page number at the foot.
        p.setPen(Qt::black);
        p.drawText(QRectF(0, L.page.height() - L.footH, L.page.width(), L.footH), Qt::AlignCenter,
                   QStringLiteral("第 %1 页 / 共 %2 页").arg(page + 1).arg(L.pages));
    }
    p.end();
    return L.pages;
}

bool TRepPrintAction::printToPdf(const QString& fileName, int* pages)
{
    m_error.clear();
    TDBGridEh* g = sourceGrid();
    if (!g || !g->dataSet() || !g->dataSet()->isOpen()) {
        m_error = QStringLiteral("没有可打印的数据");
        return false;
    }
    QPdfWriter writer(fileName);
    writer.setResolution(300);
    writer.setTitle(title());
    writer.setCreator(QCoreApplication::applicationName());
    // Wide lists go landscape.
    double total = 0;
    for (auto* c : exportColumns(g))
        total += c->width();
    QPageLayout pl(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    if (total / 96.0 * 25.4 > pl.paintRect(QPageLayout::Millimeter).width())
        pl.setOrientation(QPageLayout::Landscape);
    writer.setPageLayout(pl);
    const int n = render(&writer);
    if (pages)
        *pages = n;
    if (n <= 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("无法写入文件：") + fileName;
        return false;
    }
    return true;
}

void TRepPrintAction::run()
{
    TDBGridEh* g = sourceGrid();
    if (!g || !g->dataSet() || !g->dataSet()->isOpen()) {
        m_error = QStringLiteral("没有可打印的数据");
        reportError(m_error, text());
        return;
    }
    const QString pdf = qEnvironmentVariable("CF_PRINT_PDF");
    if (!pdf.isEmpty()) {
        int pages = 0;
        if (!printToPdf(pdf, &pages))
            reportError(m_error, text());
        else
            m_outcome = QStringLiteral("已打印到 %1，共 %2 页").arg(QDir::toNativeSeparators(pdf)).arg(pages);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title());
    printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    double total = 0;
    for (auto* c : exportColumns(g))
        total += c->width();
    if (total / 96.0 * 25.4 > printer.pageLayout().paintRect(QPageLayout::Millimeter).width())
        printer.setPageOrientation(QPageLayout::Landscape);
    QWidget* parent = parentWindowOf(this);
    if (m_preview) {
        QPrintPreviewDialog dlg(&printer, parent);
        dlg.setWindowTitle(title().isEmpty() ? QStringLiteral("打印预览") : title() + QStringLiteral(" - 打印预览"));
        int pages = 0;
        connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this, &pages](QPrinter* pr) { pages = render(pr); });
        // The preview's own size is too small to read a wide list: take most of the screen.
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect avail = screen->availableGeometry();
            QRect r(QPoint(0, 0), avail.size() * 0.85);
            r.moveCenter(avail.center());
            dlg.setGeometry(r);
        }
        // The preview accepts when the user printed from it.
        if (dlg.exec() == QDialog::Accepted && pages > 0)
            m_outcome = printedOutcome(printer, pages);
    } else {
        QPrintDialog dlg(&printer, parent);
        if (dlg.exec() == QDialog::Accepted) {
            const int pages = render(&printer);
            if (pages > 0)
                m_outcome = printedOutcome(printer, pages);
        }
    }
}

QString ExportToExcel(QObject* owner, QObject* source, const QString& name, const QString& title, QString* outcome,
                      std::function<bool(int)> progress)
{
    // Created for one run and freed after it, with both of the export's options on.
    auto* exporter = new TRepExportExcel(owner);
    exporter->setSource(source);
    exporter->setExportName(name);
    exporter->setTitle(title);
    exporter->setExportTitle(true);
    exporter->setOpenAfterExport(true);
    exporter->setOnProgress(std::move(progress));
    exporter->execute();
    const QString file = exporter->lastFile();
    if (outcome)
        *outcome = !exporter->lastOutcome().isEmpty() ? exporter->lastOutcome()
                   : exporter->lastError().isEmpty()  ? QString()
                                                      : QStringLiteral("导出失败：") + exporter->lastError();
    delete exporter;
    return file;
}
