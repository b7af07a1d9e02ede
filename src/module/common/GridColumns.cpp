#include "common/GridColumns.h"

#include <cfui/Grid.h>

QList<TColumnEh*> AddGridColumns(TDBGridEh* grid, std::initializer_list<TColumnSpec> specs)
{
    QList<TColumnEh*> out;
    for (const TColumnSpec& s : specs) {
        TColumnEh* col = grid->columns().add(QString::fromUtf8(s.field));
        col->setTitleCaption(QString::fromUtf8(s.title));
        col->setWidth(s.width);
        col->setAlignment(s.align);
        out.append(col);
    }
    return out;
}
