/*
 * Draws the frozen columns as a second table view laid inside the grid, with no focus, selection,
 * editing or scroll bars of its own. Mouse presses, double clicks and tooltip requests are mapped
 * from its viewport to grid coordinates and passed on to the grid, while keys and scroll requests
 * go there as they are. The grid is both its parent and the target of these calls, so it outlives
 * the view.
 */
#pragma once
// The frozen part: the left columns kept in place while the rest scroll.
#include <cfdata/cfvariant.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>

#include "GridModel_p.h"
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

class TGridFrozenView : public QTableView {
public:
    explicit TGridFrozenView(TDBGridEh* g) : QTableView(g), m_grid(g)
    {
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setShowGrid(false);
        setWordWrap(false);
        setHorizontalHeader(new TGridTitle(g, this));
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Hidden explicitly, so showing the grid does not show this child along with it.
        hide();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        QTableView::mousePressEvent(e);
        m_grid->setFocus(Qt::MouseFocusReason);
        // The grid expects its own coordinates: with the viewport at (20, 30) in the grid, a press
        // at (5, 10) becomes (25, 40).
        const QPoint gp = viewport()->mapTo(m_grid, e->position().toPoint());
        m_grid->onMouseDown(e->button(), e->modifiers(), gp, m_grid->cellAt(gp));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QTableView::mouseDoubleClickEvent(e);
        m_grid->handleDoubleClick(viewport()->mapTo(m_grid, e->position().toPoint()));
    }
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        if (auto* m = m_grid->popupMenu())
            m->popup(e->globalPos(), m_grid);
    }
    bool viewportEvent(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip) {
            auto* h = static_cast<QHelpEvent*>(e);
            m_grid->showCellToolTip(viewport()->mapTo(m_grid, h->pos()), h->globalPos(), viewport());
            // Ends the event here, so the base view does not also show the model's tooltip.
            return true;
        }
        return QTableView::viewportEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override { QCoreApplication::sendEvent(m_grid, e); }
    // Scrolling this view by itself would put its rows out of step with the grid's.
    void scrollTo(const QModelIndex& index, ScrollHint) override { m_grid->scrollTo(index); }

private:
    friend class TDBGridEh;
    TDBGridEh* m_grid;
};
