#pragma once
// Report actions: export the rows of a grid to an Excel workbook, and print them (preview, printer
// or PDF). Both are actions with caption, hint and image that toolbars and menus attach to.
#include <cfui/Action.h>
#include <tuvolib/tuvolib_export.h>

#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>

class TDBGridEh;
class QPrinter;
class QPagedPaintDevice;

// Base of the report actions: a source (a grid, or a widget holding one: the first grid found
// among its children is used) and a title. Its execute handler is set (the action's own work).
class TUVOLIB_EXPORT TRepExportAction : public TAction {
    Q_OBJECT
public:
    explicit TRepExportAction(QObject* owner = nullptr);
    ~TRepExportAction() override;

    QObject* source() const { return m_source; }
    void setSource(QObject* source);
    TDBGridEh* sourceGrid() const; // null when the source holds no grid
    QString title() const { return m_title; }
    void setTitle(const QString& t) { m_title = t; }

    // The last error of a run (empty after success or a cancelled dialog).
    QString lastError() const { return m_error; }
    // What the last run did, in the user's words ("已导出到 …"); empty when it failed.
    QString lastOutcome() const { return m_outcome; }

    // Called with the rows written so far a few times a second while the rows are written (the caller
    // repaints, takes its cancel); false stops the run: the export writes no file and leaves an existing
    // one, the print stops after the page it is on (see TRepPrintAction).
    void setOnProgress(std::function<bool(int rowsWritten)> f) { m_onProgress = std::move(f); }
    // Least time between two calls (ms); 0 calls it as often as the action looks (tests).
    void setProgressInterval(int ms) { m_progressMs = ms; }
    // The last run was stopped by the progress callback.
    bool wasCancelled() const { return m_cancelled; }

signals:
    // After every run, also a cancelled or failed one.
    void finished();

protected:
    // The action's work, run by execute(); overridden by the concrete actions.
    virtual void run();
    QString m_error;
    QString m_outcome;
    std::function<bool(int)> m_onProgress;
    int m_progressMs = 100;
    bool m_cancelled = false;

private:
    QPointer<QObject> m_source;
    QString m_title;
};

// Exports the grid to an .xlsx file: an optional title row, then the visible columns in display
// order with their titles, then the rows in the data set's current order and filter, each cell as
// the grid shows it (pick-list captions); numbers stay numbers; column widths follow the grid.
// The file: a save dialog with the export name as default file name, or, when the environment
// variable CF_EXPORT_DIR names a directory, <dir>/<export name>.xlsx without asking.
// A sheet of plain texts written after the grid's: a bold title row, then the rows.
struct TExportSheet {
    QString name;
    QStringList titles;
    QList<QStringList> rows;
};

class TUVOLIB_EXPORT TRepExportExcel : public TRepExportAction {
    Q_OBJECT
public:
    explicit TRepExportExcel(QObject* owner = nullptr);

    QString exportName() const { return m_exportName; }
    void setExportName(const QString& n) { m_exportName = n; }
    // Option 1: write the title (merged over the columns) above the column titles. Default on.
    bool exportTitle() const { return m_exportTitle; }
    void setExportTitle(bool on) { m_exportTitle = on; }
    // Option 2: open the written file with the desktop's program afterwards. Default off; never
    // done when CF_EXPORT_DIR is set or there is no real display (offscreen, minimal).
    bool openAfterExport() const { return m_openAfter; }
    void setOpenAfterExport(bool on) { m_openAfter = on; }
    // Sheets written after the grid's, in order.
    void setExtraSheets(QList<TExportSheet> sheets) { m_extraSheets = std::move(sheets); }

    // Writes the workbook to fileName without asking; false with lastError() on failure. The progress
    // (setOnProgress) is looked at every 1024 rows.
    bool exportToFile(const QString& fileName);
    // The file chosen by the last run (empty when cancelled).
    QString lastFile() const { return m_lastFile; }
    // The default file name for the export name: characters that cannot be in a file name become "_".
    QString defaultFileName() const;

    // Sheet name used (the title, else the export name, cut to the 31 characters a sheet allows).
    QString sheetName() const;

protected:
    void run() override;

private:
    QString m_exportName;
    QString m_lastFile;
    bool m_exportTitle = true;
    bool m_openAfter = false;
    QList<TExportSheet> m_extraSheets;
};

// Prints the grid: a header line and the title on every page, the visible columns (scaled to the page
// width when too wide, the text never below 8 points) and rows, long texts wrapped in their cells,
// page numbers "第 n 页 / 共 m 页" at the foot, the rows paged across pages.
// Execute: with the option preview on, a print preview (from which the user prints to a printer or
// a PDF file); off, the system print dialog. The environment variable CF_PRINT_PDF naming a file
// prints to that PDF file without any window.
// The progress (setOnProgress) is looked at after every page, and while the rows are measured (0 rows
// written). Stopped, a PDF file is not written (an existing one stays), a printer's job is aborted where
// its engine allows, a preview closes; the outcome reads "已取消打印".
class TUVOLIB_EXPORT TRepPrintAction : public TRepExportAction {
    Q_OBJECT
public:
    explicit TRepPrintAction(QObject* owner = nullptr);

    // Its option: show the print preview first. Default off.
    bool preview() const { return m_preview; }
    void setPreview(bool on) { m_preview = on; }

    // Each page starts with a header line: the provider's text (the account set, say), then the print
    // date and the signed-in user.
    void setPageHeaderProvider(std::function<QString()> provider) { m_headerFunc = std::move(provider); }
    QString pageHeaderText() const;

    // Paints every page on device; returns the page count (0 when the source has no grid).
    int render(QPagedPaintDevice* device);
    // Prints to a PDF file; false with lastError() on failure. pages receives the page count.
    bool printToPdf(const QString& fileName, int* pages = nullptr);
    // Pages the grid would take on the printer's current page layout.
    int pageCount(QPrinter* printer);

protected:
    void run() override;

private:
    bool m_preview = false;
    bool m_previewing = false; // the preview dialog is open
    std::function<QString()> m_headerFunc;
};

// The 导出 action of a window over its grid: the title written above the rows and the file opened afterwards.
TUVOLIB_EXPORT TRepExportExcel* CreateExportAction(QObject* owner, QObject* source, const QString& name,
                                                   const QString& title);

// Runs the Excel export action over a grid (or a widget holding one) under the name and title, the
// title written above the rows and the file opened afterwards; the file written, empty when none.
// outcome: what a status line says of the run (what was written, or why it failed), else empty.
// progress: see TRepExportExcel::setOnProgress.
TUVOLIB_EXPORT QString ExportToExcel(QObject* owner, QObject* source, const QString& name, const QString& title,
                                     QString* outcome = nullptr, std::function<bool(int)> progress = {},
                                     QList<TExportSheet> extraSheets = {});
