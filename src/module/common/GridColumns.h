#pragma once
// A window's grid columns from a table of field, title, width and alignment.
#include <QList>
#include <Qt>
#include <initializer_list>

class TColumnEh;
class TDBGridEh;

struct TColumnSpec {
    const char* field;
    const char* title;
    int width;
    Qt::Alignment align;
};

// Adds the columns in the order given, each titled, sized and aligned; returns them in that order.
QList<TColumnEh*> AddGridColumns(TDBGridEh* grid, std::initializer_list<TColumnSpec> specs);

// Widens a column of balance-condition captions to the longest of them (a ratio in it) in the grid's font.
void FitConditionCaptions(TDBGridEh* grid, TColumnEh* col);
