#pragma once
// What the export and the print share: the window a message goes over, the columns written, how an error
// is reported, and cell text as the grid shows it.
#include <cfdata/cfvariant.h>
#include <cfui/Grid.h>

#include <QHash>
#include <QList>
#include <QString>

class QObject;
class QWidget;

namespace cfrep {

QWidget* parentWindowOf(QObject* o);
// Columns that carry data: visible, in display order, bound to a field of the data set
// (selection and row-number columns have none).
QList<TColumnEh*> exportColumns(TDBGridEh* g);
// Run by a script (CF_EXPORT_DIR, CF_PRINT_PDF): no dialogs.
bool scripted();
bool hasRealDisplay();
// A box on a real display, a warning line when scripted or offscreen.
void reportError(const QString& error, const QString& title);
// A file is written beside its target first (this name, none there yet), so that a failed or stopped run
// leaves an existing file as it was; replaceByPart then puts it in the target's place, or removes it and
// gives the reason.
QString partFileOf(const QString& fileName);
bool replaceByPart(const QString& part, const QString& fileName, QString& error);

// Cell text as the grid shows it, with a per-column index of the key list (built once per run).
struct CellReader {
    TColumnEh* col;
    QHash<QString, int> keys;
    explicit CellReader(TColumnEh* c) : col(c)
    {
        const auto& k = c->keys();
        for (int i = k.size() - 1; i >= 0; --i)
            keys.insert(k[i].toLower(), i);
    }
    QString caption(const QVariant& v) const
    {
        if (col->keys().isEmpty())
            return col->captionOf(v);
        const int i = keys.value(cf::toText(v).toLower(), -1);
        return i < 0 ? QString() : col->picks().value(i);
    }
};

} // namespace cfrep
