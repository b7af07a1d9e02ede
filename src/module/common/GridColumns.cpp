/*
 * Builds grid columns from a table of UTF-8 literals and widens a caption column until its longest
 * text fits.
 */
#include "common/GridColumns.h"

#include <cfrules/RuleCodes.h>
#include <cfui/Grid.h>

#include <QFontMetrics>
#include <algorithm>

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

void FitConditionCaptions(TDBGridEh* grid, TColumnEh* col)
{
    const QFontMetrics fm(grid->font());
    // Starting from the present width means the column can only grow; each caption is measured
    // with 12.5 as its sample ratio, plus 12 pixels.
    int widest = col->width();
    for (const QString& code : cfrules::conditionCodes())
        widest = std::max(widest, fm.horizontalAdvance(cfrules::conditionCaption(code, QStringLiteral("12.5"))) + 12);
    col->setWidth(widest);
}
