/*
 * Serves the grid's cells to Qt's views without storing any cell values: it keeps just a row count
 * and asks the grid's column objects for text, alignment, check state and tooltip on demand. The
 * count changes through reset or append, which wrap the change in the notifications that attached
 * views rely on.
 */
#pragma once
// The grid's item model: rows of its data set, one column per grid column, read through the columns.
#include <cfdata/cfvariant.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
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

class TGridModel : public QAbstractTableModel {
public:
    explicit TGridModel(TDBGridEh* g) : QAbstractTableModel(g), m_grid(g) {}

    // A valid parent means a cell, and cells of a flat table have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_grid->m_columns.count();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        TColumnEh* c = m_grid->m_columns.at(index.column());
        if (!c)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            // Model rows start at 0 and the columns count from 1, so row 0 asks for record 1. A
            // checkbox column gives no text, leaving the check state to stand alone.
            return c->checkboxes() ? QVariant() : QVariant(c->displayText(index.row() + 1));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(c->alignment() | Qt::AlignVCenter);
        case Qt::CheckStateRole:
            if (c->checkboxes())
                return m_grid->columnCellParams(c, index.row() + 1).checkState;
            return {};
        case Qt::ToolTipRole:
            if (c->onToolTip) {
                const QString tip = c->onToolTip(index.row() + 1);
                if (!tip.isEmpty())
                    return tip;
            }
            return {};
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal)
            return {};
        TColumnEh* c = m_grid->m_columns.at(section);
        if (!c)
            return {};
        if (role == Qt::DisplayRole)
            return c->titleCaption();
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(c->titleAlignment() | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Neither editable nor user-checkable, so the standard delegate will not change a value by
        // itself.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    void reset(int rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    // Adds rows at the end and keeps the views' scroll position and selection, which a reset would
    // lose. Needs rows of at least 1: with 100 rows, append(50) announces 100 to 149.
    void append(int rows)
    {
        beginInsertRows({}, m_rows, m_rows + rows - 1);
        m_rows += rows;
        endInsertRows();
    }
    int rows() const { return m_rows; }

private:
    TDBGridEh* m_grid;
    int m_rows = 0;
};
