// The print of a grid's rows: preview, printer or PDF.
#include "RepCommon.h"
#include <tuvolib/RepActions.h>

#include <cfdata/cfvariant.h>
#include <cfui/CellTexts.h>
#include <cfui/Grid.h>
#include <cfui/Images.h>
#include <tuvolib/BusinessService.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>

using namespace cfrep;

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
    bool stopped = false; // by the progress while the rows were measured
    QFont font, titleFont, headFont, pageHeadFont;
    // Each distinct text laid out once for the device: rows repeat their captions, pages their titles.
    std::unique_ptr<TCellTexts> texts, headTexts, titleTexts, pageHeadTexts;
};

QString printCellText(const PrintLayout& L, int i, TDataSet* ds, int rec)
{
    TColumnEh* c = L.cols[i];
    const QVariant v = ds->fieldValueAt(rec, c->fieldIndex());
    if (c->checkboxes())
        return c->checkStateOf(v) == Qt::Checked ? QStringLiteral("√") : QString();
    return L.readers[i].caption(v);
}

// going: asked every 1024 rows measured whether to go on.
PrintLayout layoutFor(TDBGridEh* g, QPaintDevice* dev, const QSizeF& pageSize, const QString& title, bool pageHeader,
                      const std::function<bool()>& going = {})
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
    L.texts = std::make_unique<TCellTexts>(L.font, dev);
    L.headTexts = std::make_unique<TCellTexts>(L.headFont, dev, 256);
    L.titleTexts = std::make_unique<TCellTexts>(L.titleFont, dev, 16);
    L.pageHeadTexts = std::make_unique<TCellTexts>(L.pageHeadFont, dev, 16);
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
        if (going && (rec & 1023) == 0 && !going()) {
            L.stopped = true;
            return L;
        }
        double h = oneLine;
        for (int i = 0; i < L.cols.size(); ++i) {
            if (L.cols[i]->checkboxes())
                continue;
            const QString t = printCellText(L, i, ds, rec);
            const double w = std::max(1.0, L.widths[i] - 2 * L.pad);
            if (t.isEmpty() || (L.texts->advance(t) <= w && !t.contains(QLatin1Char('\n'))))
                continue;
            h = std::max(h, L.texts->wrappedHeight(t, w) + rowPad);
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

QString cancelledOutcome()
{
    return QStringLiteral("已取消打印");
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
    m_cancelled = false;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    // Whether to go on: the progress is told the rows written when it is due.
    auto going = [this, &sinceProgress](int rows) {
        if (!m_onProgress || sinceProgress.elapsed() < m_progressMs)
            return true;
        m_cancelled = !m_onProgress(rows);
        sinceProgress.restart();
        return !m_cancelled;
    };
    const QString pageHead = pageHeaderText();
    const PrintLayout L = layoutFor(g, dev, paintRectOf(dev).size(), title(), true, [&going] { return going(0); });
    if (L.stopped)
        return 0;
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
    double tableW = 0;
    for (double w : L.widths)
        tableW += w;
    const QColor headFill(0xE8, 0xE8, 0xE8);
    const QString lastEllipsis = QStringLiteral("…");
    p.setFont(L.font); // the page number's; the cell texts bring their own
    for (int page = 0; page < L.pages; ++page) {
        if (page > 0)
            dev->newPage();
        const auto [first, last] = L.pageRows[page];
        const double headTop = L.pageHeadH + L.titleH;
        const double bodyTop = headTop + L.headH;
        // The column titles' ground, then the texts in one pen, then the lines in the other.
        if (tableW > 0)
            p.fillRect(QRectF(0, headTop, tableW, L.headH), headFill);
        p.setPen(Qt::black);
        // Page header: what was printed for whom and when, above the rule.
        L.pageHeadTexts->draw(&p, QRectF(0, 0, L.page.width(), L.pageHeadH), int(Qt::AlignLeft | Qt::AlignVCenter),
                              pageHead);
        if (L.titleH > 0)
            L.titleTexts->draw(&p, QRectF(0, L.pageHeadH, L.page.width(), L.titleH), Qt::AlignCenter, title());
        // Column titles, wrapped within their cells.
        double x = 0;
        for (int i = 0; i < L.cols.size(); ++i) {
            const QRectF cell(x, headTop, L.widths[i], L.headH);
            L.headTexts->draw(&p, cell.adjusted(pad, 0, -pad, 0),
                              int(alignOf(L.cols[i]->titleAlignment()) | Qt::AlignVCenter | Qt::TextWordWrap),
                              L.cols[i]->titleCaption());
            x += L.widths[i];
        }
        // Rows of this page; a long text wraps in its cell.
        double y = bodyTop;
        for (int rec = first; rec <= last; ++rec) {
            const double h = L.rowH[rec - 1];
            x = 0;
            for (int i = 0; i < L.cols.size(); ++i) {
                TColumnEh* c = L.cols[i];
                const QRectF tr(x + pad, y, L.widths[i] - 2 * pad, h);
                x += L.widths[i];
                const QString t = printCellText(L, i, ds, rec);
                if (t.isEmpty())
                    continue;
                if (L.texts->advance(t) <= tr.width() && !t.contains(QLatin1Char('\n'))) {
                    L.texts->draw(&p, tr, int(alignOf(c->alignment()) | Qt::AlignVCenter | Qt::TextSingleLine), t);
                    continue;
                }
                // Wrapped; what exceeds the tallest cell ends in an ellipsis on its last line.
                const double room = h - L.rowPad;
                QString shown = t;
                if (L.texts->wrappedHeight(t, tr.width()) > room + 0.5) {
                    while (shown.size() > 1 && L.texts->wrappedHeight(shown + lastEllipsis, tr.width()) > room + 0.5)
                        shown.chop(std::max<qsizetype>(1, shown.size() / 16));
                    shown += lastEllipsis;
                }
                L.texts->draw(&p, tr, int(alignOf(c->alignment()) | Qt::AlignVCenter | Qt::TextWordWrap), shown);
            }
            y += h;
        }
        const double bottom = y;
        // Page number at the foot.
        p.drawText(QRectF(0, L.page.height() - L.footH, L.page.width(), L.footH), Qt::AlignCenter,
                   QStringLiteral("第 %1 页 / 共 %2 页").arg(page + 1).arg(L.pages));
        // The header's rule and every line of the table once (cells side by side share theirs), the outline
        // as one rectangle; over the texts, so that a text cut at its cell never hides a line.
        p.setPen(gridPen);
        p.drawLine(QPointF(0, L.pageHeadH - 1), QPointF(L.page.width(), L.pageHeadH - 1));
        if (!L.cols.isEmpty()) {
            p.drawRect(QRectF(0, headTop, tableW, bottom - headTop));
            x = 0;
            for (int i = 0; i + 1 < L.cols.size(); ++i) {
                x += L.widths[i];
                p.drawLine(QPointF(x, headTop), QPointF(x, bottom));
            }
            y = bodyTop;
            for (int rec = first; rec <= last; ++rec) {
                p.drawLine(QPointF(0, y), QPointF(tableW, y));
                y += L.rowH[rec - 1];
            }
        }
        if (!going(std::max(last, 0)))
            break;
    }
    // A printer drops the pages drawn so far where its engine can; a preview keeps its own.
    if (m_cancelled && !m_previewing)
        if (auto* printer = dynamic_cast<QPrinter*>(dev))
            printer->abort();
    p.end();
    return m_cancelled ? 0 : L.pages;
}

bool TRepPrintAction::printToPdf(const QString& fileName, int* pages)
{
    m_error.clear();
    m_cancelled = false;
    TDBGridEh* g = sourceGrid();
    if (!g || !g->dataSet() || !g->dataSet()->isOpen()) {
        m_error = QStringLiteral("没有可打印的数据");
        return false;
    }
    const QString part = partFileOf(fileName);
    int n = 0;
    {
        QPdfWriter writer(part);
        writer.setResolution(300);
        writer.setTitle(title());
        writer.setCreator(QCoreApplication::applicationName());
        // Wide lists go landscape.
        double total = 0;
        for (auto* c : exportColumns(g))
            total += c->width();
        QPageLayout pl(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                       QPageLayout::Millimeter);
        if (total / 96.0 * 25.4 > pl.paintRect(QPageLayout::Millimeter).width())
            pl.setOrientation(QPageLayout::Landscape);
        writer.setPageLayout(pl);
        n = render(&writer);
    }
    if (pages)
        *pages = n;
    if (n <= 0) {
        QFile::remove(part);
        if (m_error.isEmpty() && !m_cancelled)
            m_error = QStringLiteral("无法写入文件：") + fileName;
        return false;
    }
    return replaceByPart(part, fileName, m_error);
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
        if (printToPdf(pdf, &pages))
            m_outcome = QStringLiteral("已打印到 %1，共 %2 页").arg(QDir::toNativeSeparators(pdf)).arg(pages);
        else if (m_cancelled)
            m_outcome = cancelledOutcome();
        else
            reportError(m_error, text());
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
        bool stopped = false;
        connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this, &pages, &stopped, &dlg](QPrinter* pr) {
            pages = render(pr);
            // Stopped while it drew: the preview goes without showing what it has.
            if (m_cancelled && !stopped) {
                stopped = true;
                QTimer::singleShot(0, &dlg, &QDialog::reject);
            }
        });
        // The preview's own size is too small to read a wide list: take most of the screen.
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect avail = screen->availableGeometry();
            QRect r(QPoint(0, 0), avail.size() * 0.85);
            r.moveCenter(avail.center());
            dlg.setGeometry(r);
        }
        // The preview accepts when the user printed from it.
        m_previewing = true;
        const bool printed = dlg.exec() == QDialog::Accepted;
        m_previewing = false;
        if (stopped)
            m_outcome = cancelledOutcome();
        else if (printed && pages > 0)
            m_outcome = printedOutcome(printer, pages);
    } else {
        QPrintDialog dlg(&printer, parent);
        if (dlg.exec() == QDialog::Accepted) {
            const int pages = render(&printer);
            if (pages > 0)
                m_outcome = printedOutcome(printer, pages);
            else if (m_cancelled)
                m_outcome = cancelledOutcome();
        }
    }
}
