#pragma once
// How the grid paints: the title and indicator headers and the cell delegate.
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

namespace gridpaint {

inline void drawBevel(QPainter* p, const QRect& r, const QPalette& pal, bool raised)
{
    const QColor tl = raised ? pal.color(QPalette::Light) : pal.color(QPalette::Mid);
    const QColor br = raised ? pal.color(QPalette::Mid) : pal.color(QPalette::Light);
    p->setPen(tl);
    p->drawLine(r.topLeft(), r.topRight());
    p->drawLine(r.topLeft(), r.bottomLeft());
    p->setPen(br);
    p->drawLine(r.bottomLeft(), r.bottomRight());
    p->drawLine(r.topRight(), r.bottomRight());
}

inline QColor lineColor(const QPalette& pal)
{
    return pal.color(QPalette::Mid).lighter(125);
}

} // namespace gridpaint

class TGridTitle : public QHeaderView {
public:
    TGridTitle(TDBGridEh* g, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_grid(g)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setMinimumSectionSize(4);
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override
    {
        TColumnEh* c = m_grid->m_columns.at(logical);
        const QPalette pal = palette();
        p->save();
        p->fillRect(rect, pal.color(QPalette::Button));
        if (m_grid->fixed3D() && !m_grid->flat()) {
            gridpaint::drawBevel(p, rect.adjusted(0, 0, -1, -1), pal, true);
        } else {
            p->setPen(gridpaint::lineColor(pal));
            p->drawLine(rect.bottomLeft(), rect.bottomRight());
            p->drawLine(rect.topRight(), rect.bottomRight());
        }
        if (c) {
            QRect tr = rect.adjusted(2, 1, -2, -1);
            const TSortMarker m = c->sortMarker();
            if (m != TSortMarker::None)
                tr.adjust(0, 0, -12, 0);
            p->setPen(pal.color(QPalette::ButtonText));
            p->setFont(font());
            Qt::Alignment a = c->titleAlignment() & Qt::AlignHorizontal_Mask;
            // Narrow titles are clipped rather than reduced to a lone ellipsis.
            QString text = fontMetrics().elidedText(c->titleCaption(), Qt::ElideRight, tr.width());
            if (text == QStringLiteral("…") || text.isEmpty())
                text = c->titleCaption();
            p->setClipRect(rect.adjusted(1, 0, -1, 0));
            p->drawText(tr, int(a | Qt::AlignVCenter | Qt::TextSingleLine), text);
            if (m != TSortMarker::None) {
                const int cx = rect.right() - 9;
                const int cy = rect.center().y();
                QPolygon tri;
                if (m == TSortMarker::Up)
                    tri << QPoint(cx - 4, cy + 2) << QPoint(cx + 4, cy + 2) << QPoint(cx, cy - 3);
                else
                    tri << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
                p->setRenderHint(QPainter::Antialiasing);
                p->setPen(Qt::NoPen);
                p->setBrush(pal.color(QPalette::ButtonText));
                p->drawPolygon(tri);
            }
        }
        p->restore();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        QHeaderView::mousePressEvent(e);
        m_grid->onMouseDown(e->button(), e->modifiers(), viewport()->mapTo(m_grid, e->position().toPoint()),
                            m_grid->cellAt(viewport()->mapTo(m_grid, e->position().toPoint())));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QHeaderView::mouseDoubleClickEvent(e);
        m_grid->handleDoubleClick(viewport()->mapTo(m_grid, e->position().toPoint()));
    }

private:
    TDBGridEh* m_grid;
};

class TGridIndicator : public QHeaderView {
public:
    explicit TGridIndicator(TDBGridEh* g) : QHeaderView(Qt::Vertical, g), m_grid(g)
    {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
        setFixedWidth(12);
    }
    QSize sizeHint() const override { return {12, QHeaderView::sizeHint().height()}; }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override
    {
        const QPalette pal = palette();
        p->save();
        p->fillRect(rect, pal.color(QPalette::Button));
        if (m_grid->fixed3D() && !m_grid->flat()) {
            gridpaint::drawBevel(p, rect.adjusted(0, 0, -1, -1), pal, true);
        } else {
            p->setPen(gridpaint::lineColor(pal));
            p->drawLine(rect.bottomLeft(), rect.bottomRight());
            p->drawLine(rect.topRight(), rect.bottomRight());
        }
        if (logical == m_grid->currentIndex().row()) {
            const int cx = rect.center().x();
            const int cy = rect.center().y();
            QPolygon tri;
            tri << QPoint(cx - 2, cy - 4) << QPoint(cx + 2, cy) << QPoint(cx - 2, cy + 4);
            p->setPen(Qt::NoPen);
            p->setBrush(pal.color(QPalette::ButtonText));
            p->drawPolygon(tri);
        }
        p->restore();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        const QPoint gp = viewport()->mapTo(m_grid, e->position().toPoint());
        const int row = logicalIndexAt(e->position().toPoint());
        if (row >= 0) {
            int col = m_grid->currentIndex().column();
            if (col < 0)
                col = 0;
            m_grid->setCurrentIndex(m_grid->model()->index(row, col));
            m_grid->setFocus(Qt::MouseFocusReason);
        }
        m_grid->onMouseDown(e->button(), e->modifiers(), gp, m_grid->cellAt(gp));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        m_grid->handleDoubleClick(viewport()->mapTo(m_grid, e->position().toPoint()));
    }

private:
    TDBGridEh* m_grid;
};

class TGridDelegate : public QStyledItemDelegate {
public:
    explicit TGridDelegate(TDBGridEh* g) : QStyledItemDelegate(g), m_grid(g) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TDBGridEh* g = m_grid;
        TColumnEh* c = g->m_columns.at(index.column());
        if (!c)
            return;
        const QModelIndex cur = g->currentIndex();
        const int row = index.row();
        TGridDrawState st;
        const bool currentRow = cur.isValid() && cur.row() == row;
        const bool currentCell = currentRow && cur.column() == index.column();
        const bool focused = g->hasFocus();
        if (currentRow)
            st |= TGridDrawStateFlag::CurrentRow;
        if (currentCell && focused)
            st |= TGridDrawStateFlag::Focused;
        if ((currentCell && (focused || g->highlightFocus())) || (currentRow && g->rowHighlight()))
            st |= TGridDrawStateFlag::Selected;

        const TCellParams params = g->cellParams(c, row + 1, st);
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, params.background);
        QRect inner = r;
        if (g->colLines())
            inner.adjust(0, 0, -1, 0);
        if (g->rowLines())
            inner.adjust(0, 0, 0, -1);
        if (g->data3D() && !g->flat())
            gridpaint::drawBevel(p, inner, option.palette, true);

        if (c->checkboxes()) {
            const int w = inner.width();
            const int h = inner.height();
            QRect box;
            box.setLeft(inner.left() + (w < 13 ? 0 : w / 2 - 6));
            box.setRight(w < 13 ? inner.right() : box.left() + 12);
            box.setTop(inner.top() + (h < 13 ? 0 : h / 2 - 6));
            box.setBottom(h < 13 ? inner.bottom() : box.top() + 12);
            TDBGridEh::paintCheckBox(p, box, params.checkState == Qt::Checked, true, g->flat());
        } else {
            const int m = g->data3D() ? 1 : 2;
            const QRect tr = inner.adjusted(m, g->flat() ? m - 1 : m, -m, -(g->flat() ? m - 1 : m));
            p->setFont(params.font);
            p->setPen(params.fontColor);
            int flags = int(params.alignment & Qt::AlignHorizontal_Mask);
            if (c->wordWrap())
                flags |= Qt::AlignTop | Qt::TextWordWrap;
            else
                flags |= Qt::AlignVCenter | Qt::TextSingleLine;
            p->drawText(tr, flags, params.text);
        }
        if (g->colLines() || g->rowLines()) {
            p->setPen(gridpaint::lineColor(option.palette));
            if (g->colLines())
                p->drawLine(r.topRight(), r.bottomRight());
            if (g->rowLines())
                p->drawLine(r.bottomLeft(), r.bottomRight());
        }
        p->restore();

        if (g->onDrawColumnCell) {
            p->save();
            p->setClipRect(r);
            p->setBrush(params.background);
            p->setPen(params.fontColor);
            p->setFont(params.font);
            g->onDrawColumnCell(r, c, p, params);
            p->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        TColumnEh* c = m_grid->m_columns.at(index.column());
        return {c ? c->width() : 64, m_grid->rowHeight()};
    }

private:
    TDBGridEh* m_grid;
};
