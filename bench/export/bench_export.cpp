// The Excel export of 100k (and 1M) rules through the export action, beside a plain loop of
// libxlsxwriter writing the same cells (same strings, numbers, formats, widths and sheet setup)
// from texts made beforehand; the print of 10k rules to PDF through the print action, beside a plain
// QPdfWriter drawing the same cells, lines, titles and page headers and feet from texts and a page plan
// made beforehand. The ratios of medians are printed at the end.
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/RepActions.h>

#include "BenchRatios.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextLayout>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Times the Excel export and the PDF print of a filled grid against hand-written loops that put
// out the same cells. Sheets, cell texts, page plans and text layouts are built on first use and
// kept, so the timed loops hold little but writing and drawing. The baselines take captions,
// alignments and print widths from the same grid that the actions are given, so a change to the
// grid's set-up reaches both sides. The exports use sheets of 100,000 and 1,000,000 rows and the
// prints one of 10,000. main sets up Qt before any of this and turns a missed target into a
// failing exit status.
constexpr int kBooks = 2000; // account sets in the pick list of the first column

// One order for everything: the record's fields, the grid's columns, the values in makeRows and
// the column index c in plainCells.
const char* const kFields[] = {"L_ZTBH",    "VC_ZY",  "L_KMMS",   "VC_DYKMMC", "VC_JFKMMC", "VC_DFKMMC",
                               "VC_YEZFBZ", "L_RQLX", "VC_JYRLX", "L_TS",      "VC_JZZQ",   "VC_LLR"};

TRecordsetPtr makeRows(int n)
{
    QList<TFieldDef> defs;
    for (const char* f : kFields) {
        const QString name = QString::fromLatin1(f);
        // The name's prefix decides the type, so a new field starting with L_ has to be given an
        // integer in the row below, and any other field a text.
        const bool integer = name.startsWith(QLatin1String("L_"));
        defs.append(TFieldDef{name, integer ? TFieldType::Integer : TFieldType::WideString, integer ? 0 : 60});
    }
    TRecordsetPtr rs = TRecordset::create(defs);
    rs->reserve(n);
    const QString zy[] = {QStringLiteral("日终清算款结转"), QStringLiteral("月末结转"), QStringLiteral("T+1 交收")};
    QStringList subjects;
    // Ninety-seven different subjects, numbered twice: i = 5 gives 102105 in front, padded to two
    // digits, and a plain 5 at the end.
    for (int i = 0; i < 97; ++i)
        subjects << QStringLiteral("1021%1 结算备付金-上海%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
    // The values stay within the pick lists that Sheet sets up: 1 to 2,000 for L_ZTBH, 1 to 3 for
    // L_KMMS, 0 or 1 for L_RQLX. The three subject columns use offsets 0, 5 and 11, so a row never
    // shows the same subject twice.
    for (int i = 0; i < n; ++i)
        rs->appendRow({i % kBooks + 1, zy[i % 3], i % 3 + 1, subjects[i % 97], subjects[(i + 5) % 97],
                       subjects[(i + 11) % 97], QStringLiteral("1"), i % 2, QStringLiteral("1"), i % 10,
                       QStringLiteral("D"), QStringLiteral("admin")});
    return rs;
}

struct Sheet {
    QWidget host;
    // Owned by host, its Qt parent, so it is not deleted by hand.
    TDBGridEh* grid;
    TADODataSet ds;
    explicit Sheet(int rows)
    {
        grid = new TDBGridEh(&host);
        // Columns are added in the order of kFields; plainCells relies on column c showing
        // kFields[c]. The field names serve as titles, and plainLoop writes those same names as
        // its heading row.
        for (const char* f : kFields)
            grid->columns().add(QString::fromLatin1(f))->setTitleCaption(QString::fromLatin1(f));
        // Keys and captions are paired by position: a cell holding 2 in L_KMMS shows the second
        // caption. Both lists of a column therefore need the same length and order.
        auto pick = [this](const char* field, const QStringList& keys, const QStringList& picks) {
            TColumnEh* c = grid->findColumn(QString::fromLatin1(field));
            c->setKeyList(keys);
            c->setPickList(picks);
        };
        QStringList books, names;
        // arg() replaces both %1 markers at once, so the caption of account set 7 begins and ends
        // with 7. The 2,000 entries make turning a value into its caption a real part of the
        // export's work.
        for (int i = 1; i <= kBooks; ++i) {
            books << QString::number(i);
            names << QStringLiteral("%1 华夏成长证券投资基金%1").arg(i);
        }
        pick("L_ZTBH", books, names);
        pick("L_KMMS", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
             {QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"),
              QStringLiteral("非底级科目模式-按券商科目对应自动结转")});
        pick("L_RQLX", {QStringLiteral("0"), QStringLiteral("1")},
             {QStringLiteral("交易日"), QStringLiteral("自然日")});
        pick("VC_JYRLX", {QStringLiteral("1"), QStringLiteral("2")},
             {QStringLiteral("上交所"), QStringLiteral("深交所")});
        pick("VC_JZZQ", {QStringLiteral("D"), QStringLiteral("M")}, {QStringLiteral("每日"), QStringLiteral("每月")});
        pick("VC_LLR", {QStringLiteral("admin")}, {QStringLiteral("系统管理员")});
        // Columns not named here or in the next statement keep the grid's default alignment.
        for (const char* f : {"L_KMMS", "VC_YEZFBZ", "L_RQLX", "VC_JZZQ"})
            grid->findColumn(QString::fromLatin1(f))->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        grid->findColumn(QStringLiteral("L_TS"))->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ds.setRecordset(makeRows(rows));
        grid->setDataSet(&ds);
    }
};

Sheet& sheet(int rows)
{
    static std::map<int, Sheet*> sheets;
    // One sheet per row count, made on first request. The sheets are never deleted, so no widget
    // is destroyed after the QApplication in main has gone.
    Sheet*& s = sheets[rows];
    if (!s)
        s = new Sheet(rows);
    return *s;
}

QTemporaryDir& outDir()
{
    // Made on first use and removed with its contents when the program ends normally, so the
    // written workbooks and PDFs do not pile up.
    static QTemporaryDir d;
    return d;
}

// Scenario: the export action over the grid, file name to closed workbook.
void exportAction(benchmark::State& st, int rows)
{
    // The sheet is fetched before the loop; the first call for a row count generates its rows, and
    // that must not be timed.
    Sheet& s = sheet(rows);
    TRepExportExcel ex;
    ex.setSource(s.grid);
    ex.setTitle(QStringLiteral("清算款结转"));
    ex.setExportTitle(true);
    const QString file = outDir().filePath(QStringLiteral("action.xlsx"));
    for (auto _ : st)
        if (!ex.exportToFile(file))
            st.SkipWithError(qUtf8Printable(ex.lastError()));
    // Read after the loop, so it is the size of the file the last pass wrote; each pass writes to
    // the same name.
    st.counters["bytes"] = double(QFileInfo(file).size());
}

// Baseline: the same cells from texts made beforehand (the captions each cell shows, as UTF-8).
struct Plain {
    std::vector<std::vector<std::string>> texts; // per column, per row; empty for the number column
    // Filled for L_TS alone; for the other columns the inner vector stays empty, the reverse of
    // texts.
    std::vector<std::vector<double>> numbers;
    // In characters, the unit worksheet_set_column takes, not pixels.
    std::vector<int> widths;
    // LXW_ALIGN_ values, which plainLoop also uses as indexes into its table of formats.
    std::vector<uint8_t> aligns;
};

const Plain& plainCells(int rows)
{
    static Plain* small = nullptr;
    static Plain* large = nullptr;
    // There are two slots, one for up to 100,000 rows and one for more. The first call fills a
    // slot and later calls get that content whatever their row count, so use one size per slot.
    Plain*& p = rows > 100000 ? large : small;
    if (p)
        return *p;
    p = new Plain;
    Sheet& s = sheet(rows);
    const int cols = int(std::size(kFields));
    p->texts.resize(cols);
    p->numbers.resize(cols);
    for (int c = 0; c < cols; ++c) {
        TColumnEh* col = s.grid->columns().at(c);
        // The other integer columns have pick lists and show captions, so they are written as
        // text; L_TS has none and stays a number in the workbook.
        const bool number = QLatin1String(kFields[c]) == QLatin1String("L_TS");
        // Rows of the data set count from 1, while the vectors filled here count from 0.
        for (int r = 1; r <= rows; ++r) {
            const QVariant v = s.ds.fieldValueAt(r, col->fieldIndex());
            if (number)
                p->numbers[c].push_back(v.toDouble());
            else
                p->texts[c].push_back(col->captionOf(v).toStdString());
        }
        p->widths.push_back(30);
        const Qt::Alignment a = col->alignment();
        // Right is tested first, then centre; whatever remains counts as left.
        p->aligns.push_back(a & Qt::AlignRight     ? LXW_ALIGN_RIGHT
                            : a & Qt::AlignHCenter ? LXW_ALIGN_CENTER
                                                   : LXW_ALIGN_LEFT);
    }
    return *p;
}

void plainLoop(benchmark::State& st, int rows)
{
    const Plain& p = plainCells(rows);
    const QByteArray file = QFile::encodeName(outDir().filePath(QStringLiteral("plain.xlsx")));
    const int cols = int(p.texts.size());
    for (auto _ : st) {
        lxw_workbook_options opt{};
        // In this mode libxlsxwriter writes a row out once a later one is begun and keeps only the
        // current row in memory. Cells must therefore come row by row from the top, which is why
        // the loop over rows encloses the loop over columns.
        opt.constant_memory = LXW_TRUE;
        lxw_workbook* wb = workbook_new_opt(file.constData(), &opt);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "清算款结转");
        lxw_format* title = workbook_add_format(wb);
        format_set_bold(title);
        format_set_font_size(title, 14);
        format_set_align(title, LXW_ALIGN_CENTER);
        // One format per look, as a careful writer makes them.
        lxw_format* byAlign[LXW_ALIGN_VERTICAL_CENTER] = {};
        std::vector<lxw_format*> fmt;
        for (int c = 0; c < cols; ++c) {
            // Columns of equal alignment share one format, made when the first of them is met. The
            // formats belong to the workbook and are freed by workbook_close.
            lxw_format*& f = byAlign[p.aligns[c]];
            if (!f) {
                f = workbook_add_format(wb);
                format_set_border(f, LXW_BORDER_THIN);
                format_set_align(f, p.aligns[c]);
            }
            fmt.push_back(f);
        }
        lxw_format* head = workbook_add_format(wb);
        format_set_bold(head);
        format_set_border(head, LXW_BORDER_THIN);
        format_set_bg_color(head, 0xE8E8E8);
        worksheet_merge_range(ws, 0, 0, 0, lxw_col_t(cols - 1), "清算款结转", title);
        // The height has to be set while row 0 is still the current row, before the headings start
        // row 1.
        worksheet_set_row(ws, 0, 24, nullptr);
        for (int c = 0; c < cols; ++c)
            worksheet_write_string(ws, 1, lxw_col_t(c), kFields[c], head);
        worksheet_freeze_panes(ws, 2, 0);
        // Row 0 holds the title and row 1 the headings, so record r goes to row r + 2. With
        // 1,000,000 records the last is row 1,000,001, within Excel's 1,048,576 rows.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Asks whether the whole column has no texts, not whether this cell is blank: an
                // empty caption is still written as a string.
                if (p.texts[c].empty())
                    worksheet_write_number(ws, lxw_row_t(r + 2), lxw_col_t(c), p.numbers[c][r], fmt[c]);
                else
                    worksheet_write_string(ws, lxw_row_t(r + 2), lxw_col_t(c), p.texts[c][r].c_str(), fmt[c]);
            }
        for (int c = 0; c < cols; ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), p.widths[c], nullptr);
        // From the heading row to the last record: rows + 1 is the zero-based row of record rows -
        // 1.
        worksheet_autofilter(ws, 1, 0, lxw_row_t(rows + 1), lxw_col_t(cols - 1));
        worksheet_set_landscape(ws);
        worksheet_set_paper(ws, 9);
        worksheet_fit_to_pages(ws, 1, 0);
        worksheet_repeat_rows(ws, 0, 1);
        // Closing assembles and writes the file and frees the workbook, so it belongs inside the
        // timed loop; the action's time also runs to a finished file.
        if (workbook_close(wb) != LXW_NO_ERROR)
            st.SkipWithError("workbook_close");
    }
}

// ---------------------------------------------------------------- print

constexpr int kPrintRows = 10000;
const QString kPrintTitle = QStringLiteral("清算款结转");

// The rule list's widths and titles (screen pixels): wider than a landscape page, so the print scales it
// down to 8 points and wraps the longer captions over two lines, as it does the list's.
Sheet& printSheet()
{
    // Changes the cached 10,000-row sheet in place, once. The exports use sheets of other sizes
    // and keep their field names as titles; if kPrintRows became 100,000, the export's headings
    // would no longer match those plainLoop writes.
    static bool done = false;
    Sheet& s = sheet(kPrintRows);
    if (!done) {
        struct Col {
            const char* field;
            const char* title;
            int width;
        } const cols[] = {
            {"L_ZTBH", "账套", 200},           {"VC_ZY", "摘要", 120},         {"L_KMMS", "科目模式", 260},
            {"VC_DYKMMC", "对应科目", 200},    {"VC_JFKMMC", "借方科目", 200}, {"VC_DFKMMC", "贷方科目", 200},
            {"VC_YEZFBZ", "余额处理条件", 80}, {"L_RQLX", "日期类型", 80},     {"VC_JYRLX", "交易日类型", 80},
            {"L_TS", "天数(T+n)", 80},         {"VC_JZZQ", "结转频度", 80},    {"VC_LLR", "修改人", 80}};
        for (const Col& c : cols) {
            TColumnEh* col = s.grid->findColumn(QString::fromLatin1(c.field));
            col->setTitleCaption(QString::fromUtf8(c.title));
            col->setWidth(c.width);
        }
        done = true;
    }
    return s;
}

QString printHeader()
{
    // The same text reaches both sides: BM_Print10k passes this function to its action, and
    // printPlan asks an action for the header it makes from it.
    return QStringLiteral("账套：<全部>");
}

// Scenario: the print action over the grid, file name to closed PDF.
void BM_Print10k(benchmark::State& st)
{
    Sheet& s = printSheet();
    TRepPrintAction pr;
    pr.setSource(s.grid);
    pr.setTitle(kPrintTitle);
    pr.setPageHeaderProvider(printHeader);
    const QString file = outDir().filePath(QStringLiteral("action.pdf"));
    int pages = 0;
    // The page count comes back through the pointer and is reported next to that of
    // BM_PrintFloor10k, where a difference would show that the two printouts are not alike.
    for (auto _ : st)
        if (!pr.printToPdf(file, &pages))
            st.SkipWithError(qUtf8Printable(pr.lastError()));
    st.counters["pages"] = pages;
    st.counters["bytes"] = double(QFileInfo(file).size());
}

// Baseline: what the printout holds, made beforehand: the page set-up, fonts, column widths and titles,
// every cell's text as the grid shows it, which cells wrap, each row's height and the rows of each page.
struct PrintPlan {
    // The layout is shared by measuring and drawing. The lengths below are in device pixels at 300
    // dpi, so whoever draws from the plan has to set that resolution on its writer as well.
    QPageLayout layout;
    QFont font, headFont, titleFont, pageHeadFont;
    QPen gridPen;
    QString header;
    // pageW and pageH cover the area inside the margins. pad is the gap kept free at the left and
    // right of a cell's text.
    double pageW = 0, pageH = 0, pageHeadH = 0, titleH = 0, headH = 0, footH = 0, pad = 0;
    std::vector<double> widths;
    std::vector<int> aligns;
    std::vector<QString> titles;
    std::vector<int> titleAligns;
    std::vector<std::vector<QString>> texts; // per row, per column
    // True where the text is wider than its cell less the padding, so that drawing need not
    // measure it again.
    std::vector<std::vector<bool>> wraps;
    std::vector<double> rowH;
    std::vector<std::pair<int, int>> pages; // first and last row (0-based) of each page
};

// Drops the vertical part of an alignment and leaves one horizontal flag, right before centre
// before left; the drawing code adds its own vertical centring.
int horizontal(Qt::Alignment a)
{
    return a & Qt::AlignRight ? Qt::AlignRight : a & Qt::AlignHCenter ? Qt::AlignHCenter : Qt::AlignLeft;
}

const PrintPlan& printPlan()
{
    static PrintPlan* plan = nullptr;
    if (plan)
        return *plan;
    plan = new PrintPlan;
    PrintPlan& P = *plan;
    Sheet& s = printSheet();
    QList<TColumnEh*> cols;
    // Hidden columns and columns without a field are left out, so the plan's column index may
    // differ from the grid's.
    for (TColumnEh* c : s.grid->columns().visibleColumns())
        if (c->fieldIndex() >= 0)
            cols.append(c);
    double total = 0;
    for (TColumnEh* c : cols)
        total += c->width();
    P.layout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                           QPageLayout::Millimeter);
    // Screen pixels are taken as 96 to the inch. The widths from printSheet add up to 1,660, which
    // is about 439 mm against the 186 mm that A4 portrait leaves between its margins, so the page
    // is turned.
    if (total / 96.0 * 25.4 > P.layout.paintRect(QPageLayout::Millimeter).width())
        P.layout.setOrientation(QPageLayout::Landscape);
    // Nothing is drawn on this writer. It is there so that texts are measured at the resolution of
    // the printout and not at the screen's.
    QPdfWriter dev(outDir().filePath(QStringLiteral("measure.pdf")));
    dev.setResolution(300);
    dev.setPageLayout(P.layout);
    const QSizeF page = P.layout.paintRectPixels(dev.logicalDpiX()).size();
    P.pageW = page.width();
    P.pageH = page.height();
    // Device pixels per screen pixel: 300 / 96 = 3.125.
    const double px = dev.logicalDpiX() / 96.0;
    // Shrinks a table that is too wide and never stretches a narrow one. Here 1,660 * 3.125 =
    // 5,187.5 pixels have to fit into about 3,224, so k is about 0.62.
    const double k = total * px > P.pageW ? P.pageW / (total * px) : 1.0;
    P.font = s.grid->font();
    // The font shrinks with the table but stops at 8 points: 10 * 0.62 would be 6.2. From there on
    // the columns get narrower while the text does not, which is what makes captions wrap.
    P.font.setPointSizeF(std::max(8.0, 10.0 * std::min(1.0, k)));
    P.headFont = P.font;
    P.headFont.setBold(true);
    P.titleFont = P.font;
    P.titleFont.setPointSizeF(16);
    P.titleFont.setBold(true);
    P.pageHeadFont = P.font;
    P.pageHeadFont.setPointSizeF(9);
    // Two device pixels at 300 dpi, and at least one on a coarser device.
    P.gridPen = QPen(QColor(0x80, 0x80, 0x80), std::max(1.0, dev.logicalDpiX() / 150.0));
    const QFontMetricsF fm(P.font, &dev), hfm(P.headFont, &dev);
    const double rowPad = fm.height() * 0.6;
    P.pad = fm.height() * 0.25;
    double headText = fm.height();
    for (TColumnEh* c : cols) {
        P.widths.push_back(c->width() * px * k);
        P.aligns.push_back(horizontal(c->alignment()));
        P.titles.push_back(c->titleCaption());
        P.titleAligns.push_back(horizontal(c->titleAlignment()));
        // The height of 1e6 stands for no limit, so the result is the height the title takes when
        // wrapped to its column.
        const QRectF need =
            hfm.boundingRect(QRectF(0, 0, P.widths.back() - 2 * P.pad, 1e6), int(Qt::TextWordWrap), c->titleCaption());
        // The tallest title sets the height for the whole heading row, capped at three lines so
        // that one long title cannot eat up the page.
        headText = std::max(headText, std::min(need.height(), hfm.lineSpacing() * 3));
    }
    P.headH = headText + rowPad;
    P.titleH = QFontMetricsF(P.titleFont, &dev).height() * 2.0;
    P.pageHeadH = QFontMetricsF(P.pageHeadFont, &dev).height() * 1.6;
    P.footH = fm.height() * 2.0;
    // What is left for rows on a page. Title and headings are taken off on every page, since they
    // are drawn again on each.
    const double body = P.pageH - P.pageHeadH - P.titleH - P.headH - P.footH;
    for (int r = 1; r <= s.ds.recordCount(); ++r) {
        std::vector<QString> row;
        std::vector<bool> wrap;
        double h = fm.height() + rowPad;
        for (int i = 0; i < cols.size(); ++i) {
            row.push_back(cols[i]->captionOf(s.ds.fieldValueAt(r, cols[i]->fieldIndex())));
            const double w = P.widths[size_t(i)] - 2 * P.pad;
            // A plain width test comes first, so the slower wrapped measurement below is made just
            // for texts that need it. The tallest cell then sets the row's height.
            wrap.push_back(fm.horizontalAdvance(row.back()) > w);
            if (wrap.back())
                h = std::max(h, fm.boundingRect(QRectF(0, 0, w, 1e6), int(Qt::TextWordWrap), row.back()).height() +
                                    rowPad);
        }
        P.texts.push_back(std::move(row));
        P.wraps.push_back(std::move(wrap));
        P.rowH.push_back(h);
    }
    for (int first = 0; first < int(P.rowH.size());) {
        double used = 0;
        int last = first;
        // Takes rows while they fit: with a body of 100 and rows of 40, 40 and 30, the third would
        // make 110, so the page holds rows 0 and 1. The test last == first lets a row taller than
        // the body have a page to itself; without it the outer loop would never move on.
        while (last < int(P.rowH.size()) && (last == first || used + P.rowH[size_t(last)] <= body))
            used += P.rowH[size_t(last++)];
        // last has already moved past the page's final row, hence the - 1: the pairs are inclusive
        // at both ends.
        P.pages.emplace_back(first, last - 1);
        first = last;
    }
    TRepPrintAction pr;
    pr.setPageHeaderProvider(printHeader);
    P.header = pr.pageHeaderText();
    return P;
}

// The plain way: per page the header line and its rule, the title, the column titles, every row's
// cell rectangles and then their texts, the page number; a font and a pen set once for what they draw.
void BM_PrintFloor10k(benchmark::State& st)
{
    // The first call builds the plan, with its measuring and wrapping, so it has to stay ahead of
    // the timed loop.
    const PrintPlan& P = printPlan();
    const QString file = outDir().filePath(QStringLiteral("plain.pdf"));
    const int cols = int(P.widths.size());
    const int pages = int(P.pages.size());
    for (auto _ : st) {
        QPdfWriter dev(file);
        dev.setResolution(300);
        dev.setTitle(kPrintTitle);
        dev.setCreator(QCoreApplication::applicationName());
        dev.setPageLayout(P.layout);
        QPainter p(&dev);
        for (int page = 0; page < pages; ++page) {
            // The painter starts on a first page already, so a new one is asked for from the
            // second on.
            if (page > 0)
                dev.newPage();
            p.setFont(P.pageHeadFont);
            p.setPen(Qt::black);
            p.drawText(QRectF(0, 0, P.pageW, P.pageHeadH), int(Qt::AlignLeft | Qt::AlignVCenter), P.header);
            p.setPen(P.gridPen);
            p.drawLine(QPointF(0, P.pageHeadH - 1), QPointF(P.pageW, P.pageHeadH - 1));
            p.setFont(P.titleFont);
            p.setPen(Qt::black);
            p.drawText(QRectF(0, P.pageHeadH, P.pageW, P.titleH), Qt::AlignCenter, kPrintTitle);
            double y = P.pageHeadH + P.titleH;
            double x = 0;
            // All heading boxes come before the heading texts, and below all row boxes before the
            // cell texts. Pen and font are then switched once per group instead of once per cell.
            p.setPen(P.gridPen);
            for (int i = 0; i < cols; ++i) {
                const QRectF cell(x, y, P.widths[size_t(i)], P.headH);
                // The fill goes under the border; the other way round it would cover the inner
                // half of the lines.
                p.fillRect(cell, QColor(0xE8, 0xE8, 0xE8));
                p.drawRect(cell);
                x += P.widths[size_t(i)];
            }
            p.setFont(P.headFont);
            p.setPen(Qt::black);
            x = 0;
            for (int i = 0; i < cols; ++i) {
                const QRectF cell(x, y, P.widths[size_t(i)], P.headH);
                p.drawText(cell.adjusted(P.pad, 0, -P.pad, 0),
                           P.titleAligns[size_t(i)] | Qt::AlignVCenter | Qt::TextWordWrap, P.titles[size_t(i)]);
                x += P.widths[size_t(i)];
            }
            y += P.headH;
            const auto [first, last] = P.pages[size_t(page)];
            p.setPen(P.gridPen);
            double ry = y;
            for (int r = first; r <= last; ++r) {
                x = 0;
                for (int i = 0; i < cols; ++i) {
                    p.drawRect(QRectF(x, ry, P.widths[size_t(i)], P.rowH[size_t(r)]));
                    x += P.widths[size_t(i)];
                }
                ry += P.rowH[size_t(r)];
            }
            p.setFont(P.font);
            p.setPen(Qt::black);
            // Back to the top of the rows for the second pass. Both passes add up the same rowH
            // and widths, which keeps the texts inside their boxes.
            ry = y;
            for (int r = first; r <= last; ++r) {
                x = 0;
                for (int i = 0; i < cols; ++i) {
                    const QRectF text(x + P.pad, ry, P.widths[size_t(i)] - 2 * P.pad, P.rowH[size_t(r)]);
                    // The plan has already settled which cells wrap, so a text that fits is drawn
                    // as a single line without looking for breaks.
                    const int flags = P.wraps[size_t(r)][size_t(i)] ? Qt::TextWordWrap : Qt::TextSingleLine;
                    p.drawText(text, P.aligns[size_t(i)] | Qt::AlignVCenter | flags, P.texts[size_t(r)][size_t(i)]);
                    x += P.widths[size_t(i)];
                }
                ry += P.rowH[size_t(r)];
            }
            // Drawn with the font and black pen left over from the cell texts; a change of either
            // before this point changes the page number too.
            p.drawText(QRectF(0, P.pageH - P.footH, P.pageW, P.footH), Qt::AlignCenter,
                       QStringLiteral("第 %1 页 / 共 %2 页").arg(page + 1).arg(pages));
        }
        // end() finishes the PDF, so it is timed, and a false result marks the run as failed.
        if (!p.end())
            st.SkipWithError("QPainter::end");
    }
    st.counters["pages"] = pages;
    st.counters["bytes"] = double(QFileInfo(file).size());
}

// For information: the least drawing the same page takes with QPdfWriter: each distinct text laid out once
// beforehand and every cell's layout picked beforehand, each line of the table drawn once. No plain writer
// would be made this way; it shows what is left of the print's time that is its own.
struct LeanPlan {
    std::map<std::pair<int, QString>, std::unique_ptr<QTextLayout>> layouts; // by column (-1: titles) and text
    // Borrowed pointers: the layouts are owned by the map above. Being held through unique_ptr,
    // they keep their address while the map grows.
    std::vector<std::vector<const QTextLayout*>> cells;                      // per row, per column
    std::vector<const QTextLayout*> heads;
    std::unique_ptr<QTextLayout> header, title;
};

const QTextLayout* leanLayout(LeanPlan& L, int col, const QString& text, const QFont& font, QPaintDevice* dev,
                              double width, int align, bool wrap)
{
    // A new key yields an empty pointer, which the next block fills. Width, alignment and wrapping
    // are not part of the key because they follow from column and text; the first caller's values
    // hold for later ones.
    std::unique_ptr<QTextLayout>& l = L.layouts[{col, text}];
    if (!l) {
        l = std::make_unique<QTextLayout>(text, font, dev);
        QTextOption o{Qt::Alignment(align)};
        o.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
        l->setTextOption(o);
        // Keeps the shaped glyphs after endLayout, so that drawing the same layout for thousands
        // of cells does not shape the text again.
        l->setCacheEnabled(true);
        l->beginLayout();
        double y = 0;
        // Lines are stacked by hand: each is given the cell's width and placed below the one
        // before, until createLine finds no more text.
        for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        l->endLayout();
    }
    return l.get();
}

const LeanPlan& leanPlan(QPaintDevice* dev)
{
    // Built once, with the device of the first call; a later call's dev is ignored. That device
    // must have the printout's resolution, or the layouts would not fit the planned cells.
    static LeanPlan* lean = nullptr;
    if (lean)
        return *lean;
    lean = new LeanPlan;
    const PrintPlan& P = printPlan();
    const int cols = int(P.widths.size());
    for (size_t r = 0; r < P.texts.size(); ++r) {
        std::vector<const QTextLayout*> row;
        row.reserve(size_t(cols));
        for (int i = 0; i < cols; ++i)
            row.push_back(leanLayout(*lean, i, P.texts[r][size_t(i)], P.font, dev, P.widths[size_t(i)] - 2 * P.pad,
                                     P.aligns[size_t(i)], P.wraps[r][size_t(i)]));
        lean->cells.push_back(std::move(row));
    }
    // Titles use keys -1, -2 and so on, one per column: they cannot meet the cell keys, which
    // start at 0, and equal titles in columns of different widths stay apart.
    for (int i = 0; i < cols; ++i)
        lean->heads.push_back(leanLayout(*lean, -1 - i, P.titles[size_t(i)], P.headFont, dev,
                                         P.widths[size_t(i)] - 2 * P.pad, P.titleAligns[size_t(i)], true));
    // For texts of one line: createLine is called once, so anything beyond the given width would
    // not be shown.
    auto one = [dev](const QString& text, const QFont& font, double width, int align) {
        auto l = std::make_unique<QTextLayout>(text, font, dev);
        l->setTextOption(QTextOption(Qt::Alignment(align)));
        l->setCacheEnabled(true);
        l->beginLayout();
        l->createLine().setLineWidth(width);
        l->endLayout();
        return l;
    };
    lean->header = one(P.header, P.pageHeadFont, P.pageW, Qt::AlignLeft);
    lean->title = one(kPrintTitle, P.titleFont, P.pageW, Qt::AlignHCenter);
    return *lean;
}

// Centres the text block vertically: a block of 40 in a cell of 60 starts 10 below y. Horizontal
// alignment is already in the layout, so x is simply the left edge of the text area.
void drawCentred(QPainter& p, const QTextLayout* l, double x, double y, double h)
{
    const double block = l->boundingRect().height();
    l->draw(&p, QPointF(x, y + (h - block) / 2));
}

void BM_PrintLean10k(benchmark::State& st)
{
    const PrintPlan& P = printPlan();
    const QString file = outDir().filePath(QStringLiteral("lean.pdf"));
    const int cols = int(P.widths.size());
    const int pages = int(P.pages.size());
    double tableW = 0;
    for (double w : P.widths)
        tableW += w;
    // A separate writer for making the layouts, so that they are ready before the loop opens the
    // real file. Resolution and page layout are those of the writer in the loop.
    QPdfWriter measure(outDir().filePath(QStringLiteral("measure.pdf")));
    measure.setResolution(300);
    measure.setPageLayout(P.layout);
    const LeanPlan& L = leanPlan(&measure);
    for (auto _ : st) {
        QPdfWriter dev(file);
        dev.setResolution(300);
        dev.setTitle(kPrintTitle);
        dev.setCreator(QCoreApplication::applicationName());
        dev.setPageLayout(P.layout);
        QPainter p(&dev);
        // Needed just for the page number, since the layouts carry their own fonts. It is set once
        // because nothing else in the loop changes it.
        p.setFont(P.font);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                dev.newPage();
            const double headTop = P.pageHeadH + P.titleH;
            // One fill for the whole heading row, drawn first so that titles and lines end up on
            // top of it.
            p.fillRect(QRectF(0, headTop, tableW, P.headH), QColor(0xE8, 0xE8, 0xE8));
            // Set again on each page, as the previous page ended with the grid pen.
            p.setPen(Qt::black);
            drawCentred(p, L.header.get(), 0, 0, P.pageHeadH);
            drawCentred(p, L.title.get(), 0, P.pageHeadH, P.titleH);
            double x = 0;
            for (int i = 0; i < cols; ++i) {
                drawCentred(p, L.heads[size_t(i)], x + P.pad, headTop, P.headH);
                x += P.widths[size_t(i)];
            }
            const auto [first, last] = P.pages[size_t(page)];
            double y = headTop + P.headH;
            for (int r = first; r <= last; ++r) {
                x = 0;
                for (int i = 0; i < cols; ++i) {
                    drawCentred(p, L.cells[size_t(r)][size_t(i)], x + P.pad, y, P.rowH[size_t(r)]);
                    x += P.widths[size_t(i)];
                }
                y += P.rowH[size_t(r)];
            }
            p.drawText(QRectF(0, P.pageH - P.footH, P.pageW, P.footH), Qt::AlignCenter,
                       QStringLiteral("第 %1 页 / 共 %2 页").arg(page + 1).arg(pages));
            p.setPen(P.gridPen);
            p.drawLine(QPointF(0, P.pageHeadH - 1), QPointF(P.pageW, P.pageHeadH - 1));
            // After the row loop y is the bottom of the table, so this one frame gives its outer
            // edges. The verticals must follow before y is reset below.
            p.drawRect(QRectF(0, headTop, tableW, y - headTop));
            x = 0;
            // Stops one column early, because the frame already has the right edge: twelve columns
            // need eleven inner lines.
            for (int i = 0; i + 1 < cols; ++i) {
                x += P.widths[size_t(i)];
                p.drawLine(QPointF(x, headTop), QPointF(x, y));
            }
            y = headTop + P.headH;
            // One line at the top of each row. The first also closes the heading row, and the
            // frame has drawn the bottom of the last.
            for (int r = first; r <= last; ++r) {
                p.drawLine(QPointF(0, y), QPointF(tableW, y));
                y += P.rowH[size_t(r)];
            }
        }
        if (!p.end())
            st.SkipWithError("QPainter::end");
    }
    st.counters["pages"] = pages;
    st.counters["bytes"] = double(QFileInfo(file).size());
}

void BM_Export100k(benchmark::State& st)
{
    exportAction(st, 100000);
}
void BM_Plain100k(benchmark::State& st)
{
    plainLoop(st, 100000);
}
void BM_Export1M(benchmark::State& st)
{
    exportAction(st, 1000000);
}
void BM_Plain1M(benchmark::State& st)
{
    plainLoop(st, 1000000);
}
// The iteration counts are fixed because single passes are long. Three passes and one can still be
// compared, as the reporter works with the time per iteration.
BENCHMARK(BM_Plain100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Plain1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Export1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintFloor10k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Print10k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintLean10k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Lets the program run without a display, while a platform chosen in the environment is
    // respected. It must come before the QApplication, which loads the platform plugin as it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A ratio of up to 1.5 counts as ok. The last pair has target 0, so it is printed as info and
    // cannot add to the count.
    const int over = cfbench::runAndReport({
        {"export 100k rules / libxlsxwriter writing the same cells", "BM_Export100k", "BM_Plain100k", 1.5},
        {"export 1M rules / libxlsxwriter writing the same cells", "BM_Export1M", "BM_Plain1M", 1.5},
        {"print 10k rules / QPdfWriter drawing the same cells", "BM_Print10k", "BM_PrintFloor10k", 1.5},
        {"print 10k rules / the same page drawn from layouts made beforehand", "BM_Print10k", "BM_PrintLean10k", 0},
    });
    // A script can thus tell from the status that a target was missed. Pairs that did not run, for
    // instance because of a benchmark filter, are not counted.
    return over > 0 ? 1 : 0;
}
