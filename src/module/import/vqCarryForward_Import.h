#pragma once
// The import of rules from a workbook (.xlsx, .xls) into the rule list: the rows are checked by a dry run,
// shown in the import window, and sent from there. The list's own part is TFrameCF_List::ImportFromFile.
#include <cfrules/RuleSheet.h>

#include <QList>
#include <QString>
#include <QVariant>

class QWidget;

// Sends the rows in documents below the size limit and lays each report onto them; false after a
// refused call (its message shown).
bool RunImportCalls(QList<cfrules::ImportRow>& rows, bool allOrNothing, bool dryRun);

// Reads the workbook at path with the list's columns, checks its rows for fundId (the selected set, the
// target of rows that name none) and opens the import window over parent. True when rules were added,
// firstAdded then the first one's key [fund, id].
bool ImportRules(QWidget* parent, const QString& path, const QString& fundId, const QString& fundCaption,
                 const QList<cfrules::RuleColumn>& columns, QVariant* firstAdded);
