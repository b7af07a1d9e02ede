#pragma once
// Rules out of a workbook laid out like the rule list's export: the list's column titles in any
// order on a title row, captions or codes in the cells, other columns ignored. The rows become
// documents of the import method "QSKJZ_Item_Import", and its report is laid back onto the rows.
// Used by the module's import and by cfbiz.
#include <cfdata/XlsxReader.h>
#include <cfdata/recordset.h>
#include <cfrules/Limits.h>
#include <cfrules/cfrules_export.h>

#include <QList>
#include <QString>
#include <QStringList>

namespace cfrules {

// One column of the rule list as an import reads it.
struct CFRULES_EXPORT RuleColumn {
    QString field;        // the list's field: L_ZTBH, VC_ZY, ...
    QString title;        // the column's title
    QString dictionary;   // the host dictionary of its pick list; empty for a fixed list or none
    QStringList keys;     // the pick list: codes ...
    QStringList captions; // ... and what the list shows for them (empty lists: the cell's text is the code)
};

// The list's columns in the list's order, fixed pick lists filled; dictionaries left to the caller.
CFRULES_EXPORT QList<RuleColumn> ruleListColumns();

struct CFRULES_EXPORT ImportRow {
    int row = 0;                                   // the sheet's row number
    QList<std::pair<QString, QString>> attributes; // the add's attributes
    QString fund, summary, subjects;               // for showing the row
    QString fundCaption;                           // the account set as its column shows it
    QString status;                                // ready, added, failed, duplicate, noright; empty before a check
    QString reason;                                // why it failed
    qint64 id = 0;                                 // the added rule
    QString attribute(const QString& name) const;
};

// What defaultFund of readRuleSheet means.
enum class SheetFund {
    Fixed,    // the target of every row: the sheet's account-set column is ignored
    Fallback, // the target of rows that name none (a blank cell, or no account-set column at all)
};

// Reads the first sheet with a title row. defaultFund, when one account-set code, is the target as
// `how` says; otherwise each row names its own. Rows whose cells cannot be mapped get status "failed"
// and their reason. False with *error when no sheet has the titles the rules need.
CFRULES_EXPORT bool readRuleSheet(const cf::XlsxWorkbook& workbook, const QList<RuleColumn>& columns,
                                  const QString& defaultFund, QList<ImportRow>& rows, QString* error,
                                  SheetFund how = SheetFund::Fixed);

// Bytes of one import document, below the server's limit on a document. All or nothing holds within
// one document only (one call, one transaction): about 3,500 rows.
inline constexpr qsizetype kImportDocumentBytes = kMaxDocumentBytes - 64 * 1024;
// Documents for the rows not yet failed, each at most maxBytes of UTF-8 (at least one row each).
CFRULES_EXPORT QStringList importDocuments(const QList<ImportRow>& rows, bool allOrNothing, bool dryRun,
                                           qsizetype maxBytes = kImportDocumentBytes);
// Lays the report of one call (l_row, vc_status, vc_reason, l_bh) onto the rows.
CFRULES_EXPORT void applyImportReport(QList<ImportRow>& rows, TRecordset& report);
// The status as the user reads it: "可导入", "已导入", "未通过", "重复", "无权限".
CFRULES_EXPORT QString importStatusCaption(const QString& status);

} // namespace cfrules
