#pragma once
// The data grid: a QTableView over a TDataSet with its own column collection (field name, title,
// widths, alignment, word wrap, check boxes, key and pick lists, sort marker), frozen columns,
// an indicator column, title buttons and assignable events for cell parameters and drawing.
// Rows are read with TDataSet::fieldValueAt; nothing is kept per cell and only visible rows are drawn.
#include <cfdata/dataset.h>
#include <cfui/Handler.h>
#include <cfui/cfui_export.h>

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTableView>

class TDBGridEh;
class TColumnEh;
class TPopupMenu;
class QPainter;

// A data source: what a grid shows. Rebinding it rebinds every grid on it.
class CFUI_EXPORT TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr) : QObject(owner) {}
    TDataSet* dataSet() const;
    void setDataSet(TDataSet* ds);
signals:
    void dataSetChanged(TDataSet* ds);

private:
    QPointer<TDataSet> m_ds;
};

// Platform colour value (0x00BBGGRR; values with the top bit set name system colours) to QColor.
CFUI_EXPORT QColor colorFromTColor(quint32 c);
CFUI_EXPORT quint32 colorToTColor(const QColor& c);

// Grid coordinates of a cell: col counts the indicator column (0 when shown), row the title row
// (0 when titles are shown). -1 outside any cell.
struct TGridCoord {
    int col = -1;
    int row = -1;
    bool operator==(const TGridCoord&) const = default;
};

enum class TGridDrawStateFlag {
    Selected = 1, // the current cell (focused or highlight-focus on), or any cell of the current row with row highlight
    Focused = 2,  // the grid has the focus and this is the current cell
    Fixed = 4,    // title or indicator
    CurrentRow = 8, // the row of the data set's current record
};
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

enum class TSortMarker { None, Up, Down };

// Everything the grid decides about one cell before drawing it; the events may change it.
struct CFUI_EXPORT TCellParams {
    TDBGridEh* grid = nullptr;
    TColumnEh* column = nullptr;
    int recNo = 0; // record number of the row drawn (1-based), 0 when none
    int row = -1;  // view row (0-based)
    TGridDrawState state;
    QFont font;
    QColor fontColor;
    QColor background;
    QString text;                              // display text (the pick-list caption for key lists)
    QVariant value;                            // the field's value (Null without a field)
    Qt::CheckState checkState = Qt::Unchecked; // check-box columns
    Qt::Alignment alignment = Qt::AlignLeft;
    bool readOnly = true;
    // Value of any field of the row drawn (view value, BCD rounded); Null when absent.
    QVariant fieldValue(const QString& fieldName) const;
};

class CFUI_EXPORT TColumnEh : public QObject {
    Q_OBJECT
public:
    using CellParamsHandler = THandler<void(TColumnEh*, TCellParams&)>;

    TDBGridEh* grid() const { return m_grid; }

    // Identity of the column; the data set may lack the field.
    QString fieldName() const { return m_fieldName; }
    void setFieldName(const QString& n);
    // The bound field (invalid handle when the data set lacks it or none is bound).
    TField field() const;
    int fieldIndex() const; // -1 when unbound

    // Position in the collection (display order). setIndex moves the column (others shift).
    int index() const;
    void setIndex(int i);

    int width() const { return m_width; }
    void setWidth(int w); // kept within min/max width when these are set
    int minWidth() const { return m_minWidth; }
    void setMinWidth(int w);
    int maxWidth() const { return m_maxWidth; } // 0 = none
    void setMaxWidth(int w);

    QString titleCaption() const { return m_title; }
    void setTitleCaption(const QString& t);
    Qt::Alignment titleAlignment() const { return m_titleAlign; }
    void setTitleAlignment(Qt::Alignment a);
    Qt::Alignment alignment() const { return m_align; } // Qt::AlignLeft / AlignRight / AlignHCenter
    void setAlignment(Qt::Alignment a);
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    bool checkboxes() const { return m_checkboxes; }
    void setCheckboxes(bool on);
    bool autoFitColWidth() const { return m_autoFit; }
    void setAutoFitColWidth(bool on);
    bool visible() const { return m_visible; }
    void setVisible(bool v);
    TSortMarker sortMarker() const { return m_sortMarker; }
    void setSortMarker(TSortMarker m);

    // Parallel lists: stored values and their captions. Fill them through the pointers
    // (e.g. with a dictionary filler), then call listsChanged() — or use the setters.
    QStringList* keyList() { return &m_keyList; }
    QStringList* pickList() { return &m_pickList; }
    const QStringList& keys() const { return m_keyList; }
    const QStringList& picks() const { return m_pickList; }
    void setKeyList(const QStringList& l);
    void setPickList(const QStringList& l);
    void addKeyPick(const QString& key, const QString& caption);
    void clearKeyPick();
    void listsChanged(); // repaints
    // Caption of a stored value: the pick-list entry at the key's position (keys compared as text,
    // ignoring case); empty when the key list is not empty and lacks it; the value's text without lists.
    QString captionOf(const QVariant& value) const;

    // Text as the grid shows it for a record (1-based), or for the current record.
    QString displayText(int recNo) const;
    QString displayText() const;
    // Check state for check-box columns: a Boolean field, a non-zero number, "True"/"1", or
    // (with a key list) equality with the first key.
    Qt::CheckState checkStateOf(const QVariant& value) const;

    // The column's own cell parameters (text, check state), run for every cell of this column.
    CellParamsHandler onGetCellParams;
    // The tooltip of a record's cell (1-based); none when unset or empty.
    std::function<QString(int recNo)> onToolTip;

private:
    friend class TDBGridEh;
    friend class TDBGridColumnsEh;
    explicit TColumnEh(TDBGridEh* grid);
    void changed(bool layout);
    TDBGridEh* m_grid;
    QString m_fieldName;
    mutable int m_fieldIndex = -2; // -2 = not resolved yet
    int m_width = 64;
    int m_minWidth = 0;
    int m_maxWidth = 0;
    QString m_title;
    Qt::Alignment m_titleAlign = Qt::AlignLeft;
    Qt::Alignment m_align = Qt::AlignLeft;
    bool m_wordWrap = false;
    bool m_checkboxes = false;
    bool m_autoFit = true;
    bool m_visible = true;
    TSortMarker m_sortMarker = TSortMarker::None;
    QStringList m_keyList;
    QStringList m_pickList;
};

// The column collection of a grid.
class CFUI_EXPORT TDBGridColumnsEh {
public:
    int count() const { return int(m_cols.size()); }
    TColumnEh* at(int i) const { return m_cols.value(i); }
    TColumnEh* operator[](int i) const { return at(i); }
    TColumnEh* add();                         // appends
    TColumnEh* add(const QString& fieldName); // appends with a field name
    void remove(TColumnEh* c);                // deletes it
    void removeAt(int i);
    void clear();
    void move(int from, int to);
    int indexOf(const TColumnEh* c) const { return int(m_cols.indexOf(const_cast<TColumnEh*>(c))); }
    // First column whose field name equals name ignoring case; null when none.
    TColumnEh* findByFieldName(const QString& name) const;
    QList<TColumnEh*> visibleColumns() const;
    QList<TColumnEh*> toList() const { return m_cols; }

private:
    friend class TDBGridEh;
    explicit TDBGridColumnsEh(TDBGridEh* g) : m_grid(g) {}
    TDBGridEh* m_grid;
    QList<TColumnEh*> m_cols;
};

class TGridModel;
class TGridFrozenView;
class TGridTitle;
class TGridIndicator;
class TGridDelegate;

class CFUI_EXPORT TDBGridEh : public QTableView {
    Q_OBJECT
public:
    explicit TDBGridEh(QWidget* parent = nullptr);
    ~TDBGridEh() override;

    // --- binding
    TDataSource* dataSource() const;
    void setDataSource(TDataSource* s);
    TDataSet* dataSet() const;
    void setDataSet(TDataSet* ds); // binds directly (drops a data source)

    // --- columns
    TDBGridColumnsEh& columns() { return m_columns; }
    const TDBGridColumnsEh& columns() const { return m_columns; }
    TColumnEh* findColumn(const QString& fieldName) const { return m_columns.findByFieldName(fieldName); }
    // Column of the current cell (the "selected" column), null without columns.
    TColumnEh* selectedColumn() const;
    void setSelectedColumn(TColumnEh* c);
    // Visible column shown at a grid column (counting the indicator), null for none / the indicator.
    TColumnEh* columnAtCell(int cellCol) const;
    int cellColOf(const TColumnEh* c) const; // -1 when hidden

    // --- options
    bool isReadOnly() const { return m_readOnly; } // editing in the grid is not offered either way
    void setReadOnly(bool r) { m_readOnly = r; }
    bool showTitles() const { return m_titles; }
    void setShowTitles(bool on);
    bool showIndicator() const { return m_indicator; }
    void setShowIndicator(bool on);
    bool colLines() const { return m_colLines; }
    void setColLines(bool on);
    bool rowLines() const { return m_rowLines; }
    void setRowLines(bool on);
    bool rowHighlight() const { return m_rowHighlight; }
    void setRowHighlight(bool on);
    bool highlightFocus() const { return m_highlightFocus; }
    void setHighlightFocus(bool on);
    bool flat() const { return m_flat; }
    void setFlat(bool on);
    bool data3D() const { return m_data3D; } // data cells drawn raised
    void setData3D(bool on);
    bool fixed3D() const { return m_fixed3D; } // titles and indicator drawn raised
    void setFixed3D(bool on);
    bool titleButtons() const { return m_titleButtons; } // titles act as buttons
    void setTitleButtons(bool on);
    bool columnResize() const { return m_colResize; }
    void setColumnResize(bool on);
    bool autoFitColWidths() const { return m_autoFit; } // auto-width columns share the spare width
    void setAutoFitColWidths(bool on);
    // The first n visible columns stay in place while the rest scrolls horizontally.
    int frozenCols() const { return m_frozenCols; }
    void setFrozenCols(int n);
    int rowHeight() const;
    void setRowHeight(int h);
    // Images for the indicator and check boxes are drawn; the grid's own colours:
    QColor cellColor() const { return m_cellColor; }
    void setCellColor(const QColor& c);

    // --- popup menu (opened on a right click over the cells, and by the Menu key and Shift+F10)
    TPopupMenu* popupMenu() const;
    void setPopupMenu(TPopupMenu* m);
    // Opens the popup menu below the current cell (the keyboard's way).
    void popupAtCurrentCell();

    // The full text of the data cell at a grid point when the cell cuts it; empty when it fits.
    QString cellToolTip(const QPoint& pos) const;
    void showCellToolTip(const QPoint& pos, const QPoint& globalPos, QWidget* over);

    // --- geometry
    // Grid cell under a point given in the grid's coordinates (see TGridCoord).
    TGridCoord cellAt(const QPoint& pos) const;
    // Rectangle of a grid cell in the grid's coordinates (empty when not on screen).
    QRect cellRect(TGridCoord cell) const;
    int firstDataRow() const { return m_titles ? 1 : 0; }
    int indicatorOffset() const { return m_indicator ? 1 : 0; }
    // View row of a record and back (0-based row, 1-based record number).
    int rowOfRecNo(int recNo) const { return recNo - 1; }
    int recNoOfRow(int row) const { return row + 1; }
    int topRow() const; // first visible row
    int visibleRowCount() const;

    // --- cell parameters
    // Parameters of a cell as the grid would draw it: defaults, then onGetCellParams, then the column's handler.
    TCellParams cellParams(TColumnEh* c, int recNo, TGridDrawState state = {}) const;
    // Only the column's own part (text, value, check state, alignment), running its handler.
    TCellParams columnCellParams(TColumnEh* c, int recNo) const;

    // Draws a check box into box (13 x 13 is usual).
    static void paintCheckBox(QPainter* p, const QRect& box, bool checked, bool enabled, bool flat);

    void invalidate(); // repaint cells and titles

    // --- events (assign with .set(fn, owner); unhook your own with .clearIfOwner(owner))
    THandler<void(TColumnEh*)> onTitleBtnClick; // title click while title buttons are on
    THandler<void(TColumnEh*)> onTitleClick;    // every click on a column title
    // After the grid moved to the clicked cell. pos in grid coordinates.
    THandler<void(Qt::MouseButton, Qt::KeyboardModifiers, const QPoint& pos, TGridCoord cell)> onMouseDown;
    THandler<void(const QPoint& pos)> onDblClick;
    // key: platform key code (see cfkeys); set it to 0 to stop the grid's own handling.
    THandler<void(int& key, Qt::KeyboardModifiers)> onKeyDown;
    // Font, colours and state of a cell, before drawing.
    THandler<void(TColumnEh*, TCellParams&)> onGetCellParams;
    // After the grid drew a data cell its own way; the painter carries the cell's brush, pen and font.
    THandler<void(const QRect& rect, TColumnEh*, QPainter* canvas, const TCellParams& params)> onDrawColumnCell;

    // Current row <-> current record: the view follows the data set's cursor and moves it.
    int currentRecNo() const;

    // Counters for tests and benchmarks: model resets so far.
    quint64 resetCount() const { return m_resets; }

    // Internals shared with the views.
    TGridModel* gridModel() const { return m_model; }
    QTableView* frozenView() const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* e) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    friend class TColumnEh;
    friend class TDBGridColumnsEh;
    friend class TGridModel;
    friend class TGridFrozenView;
    friend class TGridTitle;
    friend class TGridDelegate;
    friend class TGridIndicator;
    void bind(TDataSet* ds);
    void unhookDataSet();
    void onDataChanged();
    void onCurrentRecordChanged(int recNo);
    void onRowsAppended(int previousCount, int recordCount);
    void columnsChanged(); // structure (add, remove, move, visibility)
    void columnChanged(TColumnEh* c, bool layout);
    void applyColumnLayout();
    void updateFrozen();
    void syncCurrentFromDataSet();
    void handleTitleClick(int logical);
    void handleMousePress(QMouseEvent* e, const QPoint& gridPos, bool fromFrozen);
    void handleDoubleClick(const QPoint& gridPos);
    void fitColumns();
    int frozenWidth() const;
    // Horizontal offsets at which a scrolled column starts right at the frozen columns' edge.
    QList<int> columnStops() const;
    void snapHorizontal(int value);

    TDBGridColumnsEh m_columns;
    TGridModel* m_model = nullptr;
    TGridDelegate* m_delegate = nullptr;
    TGridTitle* m_title = nullptr;
    TGridIndicator* m_indicatorHeader = nullptr;
    TGridFrozenView* m_frozen = nullptr;
    QPointer<TDataSource> m_source;
    QPointer<TDataSet> m_ds;
    QPointer<TPopupMenu> m_popup;
    QElapsedTimer m_menuKeyTimer;
    QColor m_cellColor;
    bool m_readOnly = true;
    bool m_titles = true;
    bool m_indicator = true;
    bool m_colLines = true;
    bool m_rowLines = true;
    bool m_rowHighlight = false;
    bool m_highlightFocus = true;
    bool m_flat = false;
    bool m_data3D = false;
    bool m_fixed3D = true;
    bool m_titleButtons = false;
    bool m_colResize = true;
    bool m_autoFit = false;
    int m_frozenCols = 0;
    int m_lastH = 0;
    bool m_syncing = false;
    bool m_layingOut = false;
    quint64 m_resets = 0;
};
