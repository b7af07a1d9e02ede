/*
 * Shows the records of a data set in a QTableView, with a second view laid over its left edge for
 * the frozen columns. Data set signals hooked up in bind() reset or extend the row model, and a
 * move of the current cell goes back to the data set as a record move. While m_syncing is set,
 * neither direction echoes the other; m_layingOut does the same for column widths. The column
 * objects hold the wanted widths and visibility, applyColumnLayout() copies them to both views,
 * and updateFrozen() then places the overlay. Hit testing and cell rectangles use grid coordinates
 * that count the title row and the indicator column as cells.
 */
#include <cfui/Grid.h>

#include <cfdata/cfvariant.h>
#include <cfui/Action.h>
#include <cfui/Menu.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "GridDelegate_p.h"
#include "GridFrozenView_p.h"
#include "GridModel_p.h"

// ---------------------------------------------------------------- colours

QColor colorFromTColor(quint32 c)
{
    // A top byte of 0x80 marks a palette entry picked by the low byte, and the two middle bytes
    // are ignored. 0x8000000D has low byte 13 and gives the Highlight colour; a low byte without a
    // case falls back to Window.
    if ((c & 0xFF000000u) == 0x80000000u) {
        const QPalette pal = QApplication::palette();
        switch (c & 0xFFu) {
        case 5:
            return pal.color(QPalette::Base);
        case 8:
            return pal.color(QPalette::Text);
        case 13:
            return pal.color(QPalette::Highlight);
        case 14:
            return pal.color(QPalette::HighlightedText);
        case 15:
            return pal.color(QPalette::Button);
        case 18:
            return pal.color(QPalette::ButtonText);
        case 16:
            return pal.color(QPalette::Dark);
        case 20:
            return pal.color(QPalette::Light);
        default:
            return pal.color(QPalette::Window);
        }
    }
    // Red sits in the lowest byte, the reverse of Qt's own order: 0x00FF8000 gives red 0, green
    // 0x80 and blue 0xFF.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

quint32 colorToTColor(const QColor& c)
{
    // Alpha is dropped and the top byte stays zero, so the result never reads back as a palette
    // entry. A colour that came from the palette is therefore frozen at its present value.
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

// ---------------------------------------------------------------- data source

TDataSet* TDataSource::dataSet() const
{
    return m_ds;
}

void TDataSource::setDataSet(TDataSet* ds)
{
    if (m_ds == ds)
        return;
    // Stored before the signal goes out, so a slot that asks dataSet() already gets the new one.
    m_ds = ds;
    emit dataSetChanged(ds);
}

// ---------------------------------------------------------------- cell params

QVariant TCellParams::fieldValue(const QString& fieldName) const
{
    TDataSet* ds = grid ? grid->dataSet() : nullptr;
    // Record numbers start at 1. A missing grid, a closed data set, a number out of range or an
    // unknown field name all give an invalid QVariant.
    if (!ds || !ds->isOpen() || recNo < 1 || recNo > ds->recordCount())
        return {};
    const TField f = ds->findField(fieldName);
    if (!f.isValid())
        return {};
    return ds->fieldValueAt(recNo, f.index());
}

// ---------------------------------------------------------------- grid

TDBGridEh::TDBGridEh(QWidget* parent) : QTableView(parent), m_columns(this)
{
    m_model = new TGridModel(this);
    m_delegate = new TGridDelegate(this);
    m_title = new TGridTitle(this, this);
    m_indicatorHeader = new TGridIndicator(this);
    setHorizontalHeader(m_title);
    setVerticalHeader(m_indicatorHeader);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // The grid's position is the current index alone; no selection is kept beside it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setFocusPolicy(Qt::StrongFocus);
    m_cellColor = palette().color(QPalette::Base);

    m_frozen = new TGridFrozenView(this);
    m_frozen->setModel(m_model);
    m_frozen->setItemDelegate(m_delegate);
    // setModel() above gave this view its selection model, so this must come after it. Sharing
    // that model gives both views one current cell.
    m_frozen->setSelectionModel(selectionModel());

    const int rh = fontMetrics().height() + 5;
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rh);
    verticalHeader()->setMinimumSectionSize(4);
    m_frozen->verticalHeader()->setMinimumSectionSize(4);
    m_frozen->verticalHeader()->setDefaultSectionSize(rh);

    // The two bars drive each other. The loop ends by itself because a scroll bar emits
    // valueChanged only when its value really changes.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(), &QScrollBar::setValue);
    connect(m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &TDBGridEh::snapHorizontal);
    // A press on a title must not move the current record (the view would select the column and
    // jump to its top row); title clicks still arrive as clicks.
    for (QTableView* view : {static_cast<QTableView*>(this), static_cast<QTableView*>(m_frozen)}) {
        QObject::disconnect(view->horizontalHeader(), &QHeaderView::sectionPressed, view, nullptr);
        QObject::disconnect(view->horizontalHeader(), &QHeaderView::sectionEntered, view, nullptr);
    }
    connect(m_title, &QHeaderView::sectionClicked, this, &TDBGridEh::handleTitleClick);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGridEh::handleTitleClick);
    auto resized = [this](int logical, int, int newSize) {
        if (m_layingOut)
            return;
        TColumnEh* c = m_columns.at(logical);
        if (!c)
            return;
        // A dragged width is held within the column's limits before it is stored; a limit of zero
        // or less means none. With a minimum of 40, a drag to 25 ends at 40. The maximum is
        // applied last, so it wins if the two contradict each other.
        int w = newSize;
        if (c->m_minWidth > 0)
            w = std::max(w, c->m_minWidth);
        if (c->m_maxWidth > 0)
            w = std::min(w, c->m_maxWidth);
        c->m_width = w;
        // setColumnWidth() emits sectionResized again, from either header. The flag makes those
        // nested calls return at once.
        m_layingOut = true;
        setColumnWidth(logical, w);
        m_frozen->setColumnWidth(logical, w);
        m_layingOut = false;
        updateFrozen();
    };
    connect(m_title, &QHeaderView::sectionResized, this, resized);
    connect(m_frozen->horizontalHeader(), &QHeaderView::sectionResized, this, resized);
    setColumnResize(true);
}

TDBGridEh::~TDBGridEh()
{
    unhookDataSet();
    if (m_source)
        QObject::disconnect(m_source.data(), nullptr, this, nullptr);
    // The list is copied and emptied before the columns lose their back-pointers, so a column
    // still alive after this has no grid to call back into.
    const auto cols = m_columns.m_cols;
    m_columns.m_cols.clear();
    for (auto* c : cols)
        c->m_grid = nullptr;
}

TDataSource* TDBGridEh::dataSource() const
{
    return m_source;
}

TDataSet* TDBGridEh::dataSet() const
{
    return m_ds;
}

TPopupMenu* TDBGridEh::popupMenu() const
{
    return m_popup;
}

QTableView* TDBGridEh::frozenView() const
{
    return m_frozen;
}

void TDBGridEh::setDataSource(TDataSource* s)
{
    if (m_source == s)
        return;
    if (m_source)
        QObject::disconnect(m_source.data(), nullptr, this, nullptr);
    m_source = s;
    if (s)
        connect(s, &TDataSource::dataSetChanged, this, [this](TDataSet* ds) { bind(ds); });
    // A null source binds a null data set, which empties the grid.
    bind(s ? s->dataSet() : nullptr);
}

void TDBGridEh::setDataSet(TDataSet* ds)
{
    // A data set given directly replaces the source. If the source stayed connected, its next
    // dataSetChanged would bind another data set over this one.
    if (m_source) {
        QObject::disconnect(m_source.data(), nullptr, this, nullptr);
        m_source = nullptr;
    }
    bind(ds);
}

void TDBGridEh::bind(TDataSet* ds)
{
    // Null is let through even when m_ds is already null, so the model is still reset to zero
    // rows.
    if (m_ds == ds && ds)
        return;
    unhookDataSet();
    m_ds = ds;
    if (ds) {
        connect(ds, &TDataSet::dataChanged, this, &TDBGridEh::onDataChanged);
        connect(ds, &TDataSet::currentChanged, this, &TDBGridEh::onCurrentRecordChanged);
        connect(ds, &TDataSet::rowsAppended, this, &TDBGridEh::onRowsAppended);
        // This signal comes from the QObject destructor, when the TDataSet part is already gone.
        // The pointer is cleared first so that onDataChanged() sees no data set instead of asking
        // a dead one for its record count.
        connect(ds, &QObject::destroyed, this, [this] {
            m_ds = nullptr;
            onDataChanged();
        });
    }
    onDataChanged();
}

void TDBGridEh::unhookDataSet()
{
    // By sender and receiver, not by connection handle: a data set may look at its own connections
    // when one goes, which a handle-based disconnect would not allow.
    if (m_ds)
        QObject::disconnect(m_ds.data(), nullptr, this, nullptr);
}

void TDBGridEh::onDataChanged()
{
    // The data set or its fields may differ now, so each stored field index goes back to -2,
    // outside the range of 0 and up that the cell parameter code accepts.
    for (auto* c : std::as_const(m_columns.m_cols))
        c->m_fieldIndex = -2;
    const int rows = (m_ds && m_ds->isOpen()) ? m_ds->recordCount() : 0;
    ++m_resets;
    // Resetting the model can move the current index, and without the flag currentChanged() would
    // pass that on as a record move. The flag is lowered before syncCurrentFromDataSet(), which
    // raises and lowers it itself.
    m_syncing = true;
    m_model->reset(rows);
    applyColumnLayout();
    m_syncing = false;
    syncCurrentFromDataSet();
    TActionList::requestUpdate();
}

void TDBGridEh::onRowsAppended(int previousCount, int recordCount)
{
    // Appending is right only if the model holds exactly the rows the data set had before. With
    // 100 rows in the model, a change from 100 to 150 appends 50, while a change from 120 to 150
    // means the two disagree and everything is rebuilt.
    if (m_model->rows() != previousCount || recordCount <= previousCount) {
        onDataChanged();
        return;
    }
    // Rows at the end only: the view keeps where it is scrolled to and its current row.
    m_syncing = true;
    m_model->append(recordCount - previousCount);
    m_syncing = false;
    TActionList::requestUpdate();
}

void TDBGridEh::syncCurrentFromDataSet()
{
    if (!m_ds || !m_ds->isOpen() || m_model->rows() == 0)
        return;
    const int row = m_ds->recNo() - 1;
    if (row < 0 || row >= m_model->rows())
        return;
    // The current column is kept while it is visible; otherwise the first visible column is taken,
    // and column 0 if all are hidden.
    int col = currentIndex().column();
    if (col < 0 || isColumnHidden(col)) {
        col = -1;
        for (int i = 0; i < m_columns.count(); ++i)
            if (!isColumnHidden(i)) {
                col = i;
                break;
            }
    }
    if (col < 0)
        col = 0;
    m_syncing = true;
    if (m_columns.count() > 0) {
        const QModelIndex idx = m_model->index(row, col);
        // NoUpdate moves the current index without selecting anything. currentChanged() still
        // runs, but m_syncing stops it before it would set the record again.
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        // Before the first showing the viewport has no size yet; showEvent brings the row into view.
        if (isVisible())
            scrollTo(idx);
    }
    m_syncing = false;
    viewport()->update();
    m_frozen->viewport()->update();
    verticalHeader()->viewport()->update();
}

void TDBGridEh::onCurrentRecordChanged(int)
{
    // The move came from the grid itself, through setRecNo() in currentChanged(), so the view
    // already stands on the row.
    if (m_syncing)
        return;
    syncCurrentFromDataSet();
    TActionList::requestUpdate();
}

void TDBGridEh::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (!m_frozen)
        return; // still being built
    // A new row needs full repaints, since the row highlight and the indicator both follow the
    // current record. Within the same row, repainting the old and the new cell is enough for the
    // main view.
    if (current.row() != previous.row()) {
        viewport()->update();
        m_frozen->viewport()->update();
        verticalHeader()->viewport()->update();
    } else {
        viewport()->update(visualRect(previous));
        viewport()->update(visualRect(current));
        m_frozen->viewport()->update();
    }
    if (m_syncing || !current.isValid() || !m_ds || !m_ds->isOpen())
        return;
    // Rows count from 0 and records from 1, so row 4 is record 5. The flag around setRecNo() keeps
    // the data set's currentChanged signal from coming back in through onCurrentRecordChanged().
    if (current.row() + 1 != m_ds->recNo()) {
        m_syncing = true;
        m_ds->setRecNo(current.row() + 1);
        m_syncing = false;
        // The data set may refuse or clamp: follow where it stands.
        if (m_ds->recNo() != current.row() + 1)
            syncCurrentFromDataSet();
    }
    TActionList::requestUpdate();
}

int TDBGridEh::currentRecNo() const
{
    return (m_ds && m_ds->isOpen()) ? m_ds->recNo() : 0;
}

void TDBGridEh::columnsChanged()
{
    // Read before the reset, which may drop the current index. If there was no current row, none
    // is set afterwards.
    const int row = currentIndex().row();
    m_syncing = true;
    m_model->reset(m_model->rows());
    applyColumnLayout();
    m_syncing = false;
    if (row >= 0)
        syncCurrentFromDataSet();
}

void TDBGridEh::columnChanged(TColumnEh* c, bool layout)
{
    const int i = m_columns.indexOf(c);
    if (i < 0)
        return;
    // A layout change sends widths and visibility to both views again; any other change only needs
    // the titles and cells repainted.
    if (layout) {
        applyColumnLayout();
    } else {
        m_title->viewport()->update();
        m_frozen->horizontalHeader()->viewport()->update();
        viewport()->update();
        m_frozen->viewport()->update();
    }
}

void TDBGridEh::applyColumnLayout()
{
    m_layingOut = true;
    int frozenLeft = m_frozenCols;
    for (int i = 0; i < m_columns.count(); ++i) {
        TColumnEh* c = m_columns.at(i);
        // Frozen columns stay in this view too, underneath the overlay. Only columns that are not
        // visible are hidden here, so section positions and the scroll range still count the
        // frozen ones.
        setColumnHidden(i, !c->m_visible);
        setColumnWidth(i, c->m_width);
        m_frozen->setColumnWidth(i, c->m_width);
        // Only visible columns use up the frozen count. With two frozen columns and the order A,
        // hidden B, C, D, the overlay shows A and C.
        const bool inFrozen = c->m_visible && frozenLeft > 0;
        if (inFrozen)
            --frozenLeft;
        m_frozen->setColumnHidden(i, !inFrozen);
    }
    m_layingOut = false;
    // Fitting comes after the loop because it overwrites the stored widths just applied, and
    // before updateFrozen(), which needs the final widths.
    if (m_autoFit)
        fitColumns();
    updateFrozen();
}

void TDBGridEh::fitColumns()
{
    const int avail = viewport()->width();
    int fixed = 0, flexible = 0;
    for (auto* c : m_columns.visibleColumns()) {
        if (c->m_autoFit)
            flexible += c->m_width;
        else
            fixed += c->m_width;
    }
    // With no flexible column, or no room left beside the fixed ones, the widths stay as
    // applyColumnLayout() set them.
    if (flexible <= 0 || avail <= fixed)
        return;
    // The room left by the fixed columns is shared in proportion to the stored widths. With 500
    // available, 100 fixed and flexible columns of 150 and 50, the factor is 400 / 200 = 2 and
    // they become 300 and 100.
    const double k = double(avail - fixed) / flexible;
    m_layingOut = true;
    for (int i = 0; i < m_columns.count(); ++i) {
        TColumnEh* c = m_columns.at(i);
        if (!c->m_visible || !c->m_autoFit)
            continue;
        // The fitted width goes to the views but not into m_width, so each fit starts from the
        // stored widths and rounding does not build up. A minimum width can push the total past
        // the viewport.
        const int w = std::max(c->m_minWidth, int(c->m_width * k));
        setColumnWidth(i, w);
        m_frozen->setColumnWidth(i, w);
    }
    m_layingOut = false;
}

int TDBGridEh::frozenWidth() const
{
    int w = 0;
    int left = m_frozenCols;
    for (int i = 0; i < m_columns.count() && left > 0; ++i) {
        if (isColumnHidden(i))
            continue;
        // Takes the width shown now, not m_width, so that fitted columns are measured as they
        // appear.
        w += columnWidth(i);
        --left;
    }
    return w;
}

void TDBGridEh::updateFrozen()
{
    if (!m_frozen)
        return;
    const int fw = m_frozenCols > 0 ? frozenWidth() : 0;
    if (fw <= 0) {
        m_frozen->hide();
        return;
    }
    m_frozen->horizontalHeader()->setVisible(m_titles);
    const int hh = m_titles ? horizontalHeader()->height() : 0;
    m_frozen->horizontalHeader()->setFixedHeight(std::max(hh, 0));
    const int x = frameWidth() + (verticalHeader()->isVisible() ? verticalHeader()->width() : 0);
    const int y = frameWidth();
    // The overlay covers the title strip as well as the rows: a viewport 300 high under titles of
    // 24 gives 324. Its width is capped at the viewport so that it does not run over the vertical
    // scroll bar.
    m_frozen->setGeometry(x, y, std::min(fw, viewport()->width()), viewport()->height() + hh);
    // Setting it walks every row's section, even when it is the same: only when it changed.
    if (m_frozen->verticalHeader()->defaultSectionSize() != verticalHeader()->defaultSectionSize())
        m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    // The range goes first, because setValue() clamps to the range in force.
    m_frozen->verticalScrollBar()->setRange(verticalScrollBar()->minimum(), verticalScrollBar()->maximum());
    m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
    m_frozen->show();
    m_frozen->raise();
}

QList<int> TDBGridEh::columnStops() const
{
    QList<int> stops;
    const int fw = m_frozenCols > 0 ? frozenWidth() : 0;
    if (fw <= 0)
        return stops;
    const QHeaderView* h = horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (isColumnHidden(logical) || !m_frozen->isColumnHidden(logical))
            continue;
        // A stop is the scroll offset at which an unfrozen column starts exactly at the edge of
        // the frozen ones. With 100 frozen and columns starting at 100, 180 and 300, the stops are
        // 0, 80 and 200.
        const int at = h->sectionPosition(logical) - fw;
        // Keeps the list strictly ascending, which the binary searches in snapHorizontal() and
        // updateGeometries() rely on.
        if (at >= 0 && (stops.isEmpty() || at > stops.last()))
            stops.append(at);
    }
    return stops;
}

// With frozen columns the grid scrolls by whole columns, as the users' grids do: a column never
// hides half under the frozen ones. Scrolling on snaps to the next column start, back to the previous.
void TDBGridEh::snapHorizontal(int value)
{
    const QList<int> stops = columnStops();
    if (stops.isEmpty()) {
        m_lastH = value;
        return;
    }
    int snapped = value;
    // Past the last stop (a last column wider than the view) the offset stays free.
    if (value < stops.last() && !stops.contains(value)) {
        // The direction comes from the last settled offset. With stops 0, 80 and 200 and the view
        // at 80, a move to 90 goes on to 200 and a move to 70 goes back to 0.
        if (value > m_lastH) {
            auto it = std::lower_bound(stops.begin(), stops.end(), value);
            snapped = it == stops.end() ? stops.last() : *it;
        } else {
            auto it = std::upper_bound(stops.begin(), stops.end(), value);
            snapped = it == stops.begin() ? stops.first() : *(it - 1);
        }
    }
    m_lastH = snapped;
    // This enters the slot again, now with a value that is a stop, so the nested call leaves it
    // alone and the recursion ends.
    if (snapped != value)
        horizontalScrollBar()->setValue(snapped);
}

void TDBGridEh::updateGeometries()
{
    QTableView::updateGeometries();
    // Room to bring the last column's start to the frozen edge, so the far end is a column stop too.
    QScrollBar* h = horizontalScrollBar();
    // The base class has just set the range, and it is only ever widened here, up to the next
    // stop. With stops 0, 80 and 200, a maximum of 150 becomes 200. A maximum of 0 means there is
    // nothing to scroll and stays as it is.
    const QList<int> stops = columnStops();
    if (!stops.isEmpty() && h->maximum() > 0) {
        auto it = std::lower_bound(stops.begin(), stops.end(), h->maximum());
        if (it != stops.end() && *it != h->maximum())
            h->setMaximum(*it);
    }
    updateFrozen();
}

void TDBGridEh::resizeEvent(QResizeEvent* e)
{
    QTableView::resizeEvent(e);
    if (m_autoFit)
        fitColumns();
    updateFrozen();
}

void TDBGridEh::showEvent(QShowEvent* e)
{
    QTableView::showEvent(e);
    updateFrozen();
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

void TDBGridEh::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const bool frozenCol = m_frozenCols > 0 && !m_frozen->isColumnHidden(index.column());
    QScrollBar* h = horizontalScrollBar();
    const int before = h->value();
    QTableView::scrollTo(index, hint);
    // A frozen column is in sight at any offset, but the base class does not know of the overlay
    // and may have scrolled sideways to reach the copy beneath it. The old offset is put back, and
    // only the vertical move remains.
    if (frozenCol) {
        h->setValue(before);
        return;
    }
    const int fw = m_frozenCols > 0 ? frozenWidth() : 0;
    if (fw > 0) {
        // The base class counts a cell as visible even when the overlay covers it. With 100 frozen
        // and the cell's left edge at 60, the view scrolls back by 40; snapHorizontal() may then
        // carry it on to a column start.
        const QRect r = visualRect(index);
        if (r.left() < fw)
            h->setValue(h->value() - (fw - r.left()));
    }
}

QModelIndex TDBGridEh::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    return QTableView::moveCursor(action, modifiers);
}

bool TDBGridEh::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        // Cell lookups take positions relative to the whole grid, so the viewport position is
        // mapped first.
        showCellToolTip(viewport()->mapTo(this, h->pos()), h->globalPos(), viewport());
        return true;
    }
    return QTableView::viewportEvent(e);
}

QString TDBGridEh::cellToolTip(const QPoint& pos) const
{
    const TGridCoord cell = cellAt(pos);
    // Titles get no tool tip, and neither does a point outside the cells.
    if (cell.row < firstDataRow())
        return {};
    TColumnEh* c = columnAtCell(cell.col);
    if (!c || c->checkboxes() || c->wordWrap())
        return {};
    const TCellParams params = cellParams(c, recNoOfRow(cell.row - firstDataRow()));
    if (params.text.isEmpty())
        return {};
    // The same inner rectangle the cell's text is drawn into (lines and margins off).
    const QRect r = cellRect(cell);
    const int m = m_data3D ? 1 : 2;
    // A cell 100 wide with column lines and without the 3D look leaves 100 - 1 - 4 = 95 for the
    // text. This has to match the margins used in drawing, or tips would show for text that fits
    // and be missing for text that is cut.
    const int room = r.width() - (m_colLines ? 1 : 0) - 2 * m;
    if (QFontMetrics(params.font).horizontalAdvance(params.text) <= room)
        return {};
    return params.text;
}

void TDBGridEh::showCellToolTip(const QPoint& pos, const QPoint& globalPos, QWidget* over)
{
    const QString text = cellToolTip(pos);
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    const QRect cell = cellRect(cellAt(pos));
    // The rectangle is given in the coordinates of the widget under the mouse; Qt hides the tip
    // once the mouse leaves it.
    QToolTip::showText(globalPos, text, over, QRect(over->mapFrom(this, cell.topLeft()), cell.size()));
}

// ---- options

void TDBGridEh::setShowTitles(bool on)
{
    m_titles = on;
    horizontalHeader()->setVisible(on);
    updateFrozen();
}

void TDBGridEh::setShowIndicator(bool on)
{
    m_indicator = on;
    verticalHeader()->setVisible(on);
    updateGeometries();
}

void TDBGridEh::setColLines(bool on)
{
    m_colLines = on;
    invalidate();
}

void TDBGridEh::setRowLines(bool on)
{
    m_rowLines = on;
    invalidate();
}

void TDBGridEh::setRowHighlight(bool on)
{
    m_rowHighlight = on;
    invalidate();
}

void TDBGridEh::setHighlightFocus(bool on)
{
    m_highlightFocus = on;
    invalidate();
}

void TDBGridEh::setFlat(bool on)
{
    m_flat = on;
    invalidate();
}

void TDBGridEh::setData3D(bool on)
{
    m_data3D = on;
    invalidate();
}

void TDBGridEh::setFixed3D(bool on)
{
    m_fixed3D = on;
    invalidate();
}

void TDBGridEh::setTitleButtons(bool on)
{
    m_titleButtons = on;
    invalidate();
}

void TDBGridEh::setColumnResize(bool on)
{
    m_colResize = on;
    const auto mode = on ? QHeaderView::Interactive : QHeaderView::Fixed;
    horizontalHeader()->setSectionResizeMode(mode);
    m_frozen->horizontalHeader()->setSectionResizeMode(mode);
}

void TDBGridEh::setAutoFitColWidths(bool on)
{
    m_autoFit = on;
    applyColumnLayout();
}

void TDBGridEh::setFrozenCols(int n)
{
    n = std::max(0, n);
    if (n == m_frozenCols)
        return;
    m_frozenCols = n;
    applyColumnLayout();
}

int TDBGridEh::rowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void TDBGridEh::setRowHeight(int h)
{
    verticalHeader()->setDefaultSectionSize(h);
    m_frozen->verticalHeader()->setDefaultSectionSize(h);
    updateFrozen();
}

void TDBGridEh::setCellColor(const QColor& c)
{
    m_cellColor = c;
    invalidate();
}

void TDBGridEh::setPopupMenu(TPopupMenu* m)
{
    if (m_popup == m)
        return;
    if (m_popup)
        m_popup->detach(this);
    m_popup = m;
    if (m)
        m->attach(this, false);
}

void TDBGridEh::invalidate()
{
    viewport()->update();
    m_frozen->viewport()->update();
    horizontalHeader()->viewport()->update();
    m_frozen->horizontalHeader()->viewport()->update();
    verticalHeader()->viewport()->update();
}

// ---- columns and geometry

TColumnEh* TDBGridEh::selectedColumn() const
{
    const int c = currentIndex().column();
    if (c >= 0)
        return m_columns.at(c);
    for (auto* col : m_columns.m_cols)
        if (col->m_visible)
            return col;
    return nullptr;
}

void TDBGridEh::setSelectedColumn(TColumnEh* c)
{
    const int i = m_columns.indexOf(c);
    if (i < 0 || !c->m_visible)
        return;
    // Without a current row, the data set's record decides, or the first row if there is no record
    // either. An empty model has no row to go to, and the call does nothing.
    int row = currentIndex().row();
    if (row < 0)
        row = std::max(0, currentRecNo() - 1);
    if (row >= m_model->rows())
        return;
    setCurrentIndex(m_model->index(row, i));
}

TColumnEh* TDBGridEh::columnAtCell(int cellCol) const
{
    // Grid columns count visible columns only, after the indicator. With an offset of 1 and the
    // order A, hidden B, C, cell column 2 is C. The indicator's own column gives null.
    const int v = cellCol - indicatorOffset();
    if (v < 0)
        return nullptr;
    int k = 0;
    for (auto* c : m_columns.m_cols)
        if (c->m_visible) {
            if (k == v)
                return c;
            ++k;
        }
    return nullptr;
}

int TDBGridEh::cellColOf(const TColumnEh* c) const
{
    int k = 0;
    for (auto* col : m_columns.m_cols) {
        if (!col->m_visible)
            continue;
        if (col == c)
            return k + indicatorOffset();
        ++k;
    }
    // A hidden column, or one that is not in this grid, has no cell column.
    return -1;
}

TGridCoord TDBGridEh::cellAt(const QPoint& pos) const
{
    TGridCoord r;
    // Positions are relative to the whole grid, so whatever lies above the viewport is the title
    // row and whatever lies left of it is the indicator. A point on neither, or past the last row
    // or column, gives an empty coordinate.
    const QRect vp = viewport()->geometry();
    // Row.
    if (pos.y() < vp.top()) {
        if (m_titles && pos.y() >= frameWidth())
            r.row = 0;
        else
            return {};
    } else {
        const int row = rowAt(pos.y() - vp.top());
        if (row < 0)
            return {};
        r.row = row + firstDataRow();
    }
    // Column.
    if (pos.x() < vp.left()) {
        if (m_indicator && pos.x() >= frameWidth())
            r.col = 0;
        else
            return {};
        return r;
    }
    int logical = -1;
    // The overlay is asked first, because the main view has other columns scrolled beneath it at
    // the same x. Using the overlay's own top as y makes the test depend on x alone.
    if (m_frozen->isVisible() && m_frozen->geometry().contains(QPoint(pos.x(), m_frozen->geometry().top()))) {
        logical = m_frozen->columnAt(pos.x() - m_frozen->x());
    } else {
        logical = columnAt(pos.x() - vp.left());
    }
    if (logical < 0)
        return {};
    r.col = cellColOf(m_columns.at(logical));
    if (r.col < 0)
        return {};
    return r;
}

QRect TDBGridEh::cellRect(TGridCoord cell) const
{
    if (cell.col < 0 || cell.row < 0)
        return {};
    const QRect vp = viewport()->geometry();
    int top, height;
    if (m_titles && cell.row == 0) {
        top = horizontalHeader()->geometry().top();
        height = horizontalHeader()->height();
    } else {
        const int row = cell.row - firstDataRow();
        if (row < 0 || row >= m_model->rows())
            return {};
        // The rectangle is not clipped: a row scrolled out of sight gives one outside the
        // viewport.
        top = vp.top() + rowViewportPosition(row);
        height = rowHeight();
    }
    if (m_indicator && cell.col == 0)
        return QRect(verticalHeader()->geometry().left(), top, verticalHeader()->width(), height);
    TColumnEh* c = columnAtCell(cell.col);
    if (!c)
        return {};
    const int logical = m_columns.indexOf(c);
    // A frozen column's place must come from the overlay, since the copy in the main view moves
    // with horizontal scrolling.
    if (m_frozen->isVisible() && !m_frozen->isColumnHidden(logical))
        return QRect(m_frozen->x() + m_frozen->columnViewportPosition(logical), top, columnWidth(logical), height);
    return QRect(vp.left() + columnViewportPosition(logical), top, columnWidth(logical), height);
}

int TDBGridEh::topRow() const
{
    return rowAt(0);
}

int TDBGridEh::visibleRowCount() const
{
    const int h = rowHeight();
    // Counts whole rows only: a viewport of 300 with rows of 21 gives 14, and the cut-off
    // fifteenth is left out.
    return h > 0 ? viewport()->height() / h : 0;
}

// ---- cell parameters

TCellParams TDBGridEh::columnCellParams(TColumnEh* c, int recNo) const
{
    // Unlike cellParams(), this knows no draw state and does not run the grid's own
    // onGetCellParams, only the column's. The colours are therefore those of an unselected cell
    // unless that handler changes them.
    TCellParams p;
    p.grid = const_cast<TDBGridEh*>(this);
    p.column = c;
    p.recNo = recNo;
    p.row = recNo - 1;
    p.font = font();
    p.fontColor = palette().color(QPalette::Text);
    p.background = m_cellColor;
    p.readOnly = m_readOnly;
    if (!c)
        return p;
    p.alignment = c->alignment();
    if (m_ds && m_ds->isOpen() && recNo >= 1 && recNo <= m_ds->recordCount()) {
        const int fi = c->fieldIndex();
        if (fi >= 0)
            p.value = m_ds->fieldValueAt(recNo, fi);
    }
    if (c->checkboxes())
        p.checkState = c->checkStateOf(p.value);
    else
        p.text = c->captionOf(p.value);
    if (c->onGetCellParams)
        c->onGetCellParams(c, p);
    return p;
}

TCellParams TDBGridEh::cellParams(TColumnEh* c, int recNo, TGridDrawState state) const
{
    TCellParams p;
    p.grid = const_cast<TDBGridEh*>(this);
    p.column = c;
    p.recNo = recNo;
    p.row = recNo - 1;
    p.state = state;
    p.font = font();
    p.readOnly = m_readOnly;
    const QPalette pal = palette();
    p.fontColor = pal.color(QPalette::Text);
    p.background = m_cellColor;
    if (state & TGridDrawStateFlag::Selected) {
        // With row highlighting on, the full highlight goes only to a focused cell or one in the
        // current column; the rest of the row gets the pale blend. With it off, every selected
        // cell is painted in full.
        const bool full = !m_rowHighlight || (state & TGridDrawStateFlag::Focused) ||
                          (currentIndex().column() == m_columns.indexOf(c));
        if (full) {
            p.background = pal.color(QPalette::Highlight);
            p.fontColor = pal.color(QPalette::HighlightedText);
        } else {
            const QColor h = pal.color(QPalette::Highlight);
            const QColor b = m_cellColor;
            // One part highlight to three parts cell colour: a highlight channel of 0 over a cell
            // channel of 255 gives 765 / 4 = 191.
            p.background =
                QColor((h.red() + 3 * b.red()) / 4, (h.green() + 3 * b.green()) / 4, (h.blue() + 3 * b.blue()) / 4);
        }
    }
    if (c) {
        p.alignment = c->alignment();
        if (m_ds && m_ds->isOpen() && recNo >= 1 && recNo <= m_ds->recordCount()) {
            const int fi = c->fieldIndex();
            if (fi >= 0)
                p.value = m_ds->fieldValueAt(recNo, fi);
        }
        if (c->checkboxes())
            p.checkState = c->checkStateOf(p.value);
        else
            p.text = c->captionOf(p.value);
    }
    // The handlers run once all defaults are filled in, the grid's first and the column's second,
    // so the column has the last word. The grid's handler is also called when there is no column,
    // with a null pointer.
    if (onGetCellParams)
        onGetCellParams(c, p);
    if (c && c->onGetCellParams)
        c->onGetCellParams(c, p);
    return p;
}

void TDBGridEh::paintCheckBox(QPainter* p, const QRect& box, bool checked, bool enabled, bool flat)
{
    if (box.isEmpty())
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    const QColor face = enabled ? QColor(Qt::white) : QColor(0xE0, 0xE0, 0xE0);
    p->fillRect(box, face);
    if (flat) {
        p->setPen(enabled ? QColor(0x40, 0x40, 0x40) : QColor(0xA0, 0xA0, 0xA0));
        // drawRect() with a one-pixel pen reaches one pixel past the rectangle on the right and
        // bottom, so it is shrunk to stay inside the box.
        p->drawRect(box.adjusted(0, 0, -1, -1));
    } else {
        // Sunken look: dark outer top/left, light outer bottom/right, then an inner dark line.
        p->setPen(QColor(0x80, 0x80, 0x80));
        p->drawLine(box.topLeft(), box.topRight());
        p->drawLine(box.topLeft(), box.bottomLeft());
        p->setPen(QColor(0xF0, 0xF0, 0xF0));
        p->drawLine(box.bottomLeft(), box.bottomRight());
        p->drawLine(box.topRight(), box.bottomRight());
        p->setPen(QColor(0x40, 0x40, 0x40));
        p->drawLine(box.topLeft() + QPoint(1, 1), box.topRight() + QPoint(-1, 1));
        p->drawLine(box.topLeft() + QPoint(1, 1), box.bottomLeft() + QPoint(1, -1));
    }
    if (checked) {
        p->setRenderHint(QPainter::Antialiasing, true);
        // The stroke grows with the box but is never thinner than 1.5: a box 14 wide gives 2, and
        // one 7 wide is held at 1.5.
        QPen pen(enabled ? QColor(Qt::black) : QColor(0x90, 0x90, 0x90), std::max(1.5, box.width() / 7.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p->setPen(pen);
        const QRectF r =
            QRectF(box).adjusted(box.width() * 0.22, box.height() * 0.22, -box.width() * 0.22, -box.height() * 0.22);
        // The tick runs from the middle of the left side down to the bottom at 38 percent of the
        // width, then up to the top right corner.
        p->drawPolyline(QPolygonF{QPointF(r.left(), r.center().y()), QPointF(r.left() + r.width() * 0.38, r.bottom()),
                                  QPointF(r.right(), r.top())});
    }
    p->restore();
}

// ---- events

void TDBGridEh::handleTitleClick(int logical)
{
    TColumnEh* c = m_columns.at(logical);
    if (!c)
        return;
    if (m_titleButtons && onTitleBtnClick)
        onTitleBtnClick(c);
    if (onTitleClick)
        onTitleClick(c);
}

void TDBGridEh::mousePressEvent(QMouseEvent* e)
{
    // The base class goes first and moves the current cell, so onMouseDown() already finds the
    // grid on the pressed record.
    QTableView::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    const QPoint gp = viewport()->mapTo(this, e->position().toPoint());
    onMouseDown(e->button(), e->modifiers(), gp, cellAt(gp));
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent* e)
{
    QTableView::mouseDoubleClickEvent(e);
    handleDoubleClick(viewport()->mapTo(this, e->position().toPoint()));
}

void TDBGridEh::handleDoubleClick(const QPoint& gridPos)
{
    onDblClick(gridPos);
}

void TDBGridEh::handleMousePress(QMouseEvent* e, const QPoint& gridPos, bool)
{
    onMouseDown(e->button(), e->modifiers(), gridPos, cellAt(gridPos));
}

void TDBGridEh::keyPressEvent(QKeyEvent* e)
{
    // The popup menu from the keyboard: the Menu key and Shift+F10, as on every desktop.
    const bool menuKey = e->key() == Qt::Key_Menu && !(e->modifiers() & ~Qt::KeypadModifier);
    if (m_popup && (menuKey || (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier))) {
        // Some window systems follow the Menu key with a keyboard context-menu request of their own.
        if (menuKey)
            m_menuKeyTimer.start();
        e->accept();
        popupAtCurrentCell();
        return;
    }
    // Tab moves between cells; Ctrl+Tab and Ctrl+Shift+Tab leave the grid, as in other widgets that keep Tab.
    if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && (e->modifiers() & Qt::ControlModifier)) {
        e->accept();
        // The view's own override moves between cells: the widget's leaves the grid.
        QWidget::focusNextPrevChild( // NOLINT(bugprone-parent-virtual-call)
            e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
        return;
    }
    const int vk = cfkeys::fromQtKey(e->key());
    // The handler sees the key before the view does and can consume it by setting it to 0. Keys
    // that fromQtKey() maps to 0 skip the handler and go straight to the view.
    if (vk && onKeyDown) {
        int key = vk;
        onKeyDown(key, e->modifiers());
        if (key == 0) {
            e->accept();
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

void TDBGridEh::popupAtCurrentCell()
{
    if (!m_popup)
        return;
    const int rec = currentRecNo();
    QRect r;
    if (rec > 0) {
        const int col = selectedColumn() ? cellColOf(selectedColumn()) : indicatorOffset();
        r = cellRect(TGridCoord{col < 0 ? indicatorOffset() : col, firstDataRow() + rowOfRecNo(rec)});
    }
    // The menu opens under the current cell. Without a record, or when the cell has no rectangle,
    // it opens at the top left of the viewport.
    const QPoint at = r.isEmpty() ? viewport()->geometry().topLeft() : r.bottomLeft();
    m_popup->popup(mapToGlobal(at), this);
}

void TDBGridEh::contextMenuEvent(QContextMenuEvent* e)
{
    if (m_popup && e->reason() == QContextMenuEvent::Keyboard) {
        e->accept();
        // Only the first keyboard request within 500 ms of the Menu key is swallowed; clearing the
        // timer lets the next one open the menu. Shift+F10 does not start the timer.
        if (m_menuKeyTimer.isValid() && m_menuKeyTimer.elapsed() < 500) {
            m_menuKeyTimer.invalidate();
            return; // the Menu key opened it already
        }
        popupAtCurrentCell();
        return;
    }
    if (m_popup) {
        m_popup->popup(e->globalPos(), this);
        e->accept();
        return;
    }
    QTableView::contextMenuEvent(e);
}
