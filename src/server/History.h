#pragma once
// The append-only change history of the rules: one row per changed rule, written in the call's
// transaction, with the whole rule before and after as compact JSON.
#include "CallContext.h"

namespace cfserver {

// Operations as the history names them.
namespace historyop {
inline const QString kAdd = QStringLiteral("新增");
inline const QString kUpdate = QStringLiteral("修改");
inline const QString kDelete = QStringLiteral("删除");
inline const QString kCopy = QStringLiteral("复制");
inline const QString kRestore = QStringLiteral("恢复");
inline const QString kPrune = QStringLiteral("清理");
inline const QString kBookAdd = QStringLiteral("账套新增");
inline const QString kBookChange = QStringLiteral("账套修改");
inline const QString kBookRemove = QStringLiteral("账套删除");
inline const QString kBookParam = QStringLiteral("账套参数");
inline const QString kChartImport = QStringLiteral("科目导入");
inline const QString kChartCopy = QStringLiteral("科目复制");
inline const QString kDictionary = QStringLiteral("字典修改");
} // namespace historyop

// The rule's fields and its subjects' names at this moment, as compact JSON.
QString ruleSnapshot(CallContext& c, const Rule& r);
// A JSON string (quoted) as Qt's compact writer gives it, appended as UTF-8.
CFSERVER_EXPORT void appendJsonString(QByteArray& out, QStringView text);
// The same appended as UTF-8.
void appendRuleSnapshot(QByteArray& out, CallContext& c, const Rule& r);
// The rule a snapshot holds; false when the text is no snapshot.
bool ruleFromSnapshot(const QString& json, Rule& r);

// One history row: before is null for a new rule, afterId 0 for a deleted one (the rule as it is
// stored now is the after). source names the rule copied from or restored.
void recordHistory(CallContext& c, const QString& op, const Rule* before, qint64 afterId, qint64 sourceId = 0,
                   int sourceZtbh = 0);
// The same with the rule as it was just written (no need to read it back); after null for a deleted one.
void recordHistoryOf(CallContext& c, const QString& op, const Rule* before, const Rule* after, qint64 sourceId = 0,
                     int sourceZtbh = 0);

// The same for rules just added together (an import), in one go.
void recordHistoryOfAdded(CallContext& c, const QString& op, const QList<Rule>& added);

// A change that is no rule's (account sets, charts, dictionaries): op, the account set (0 for none) and what was
// before and after as compact JSON, in the caller's transaction.
void recordChange(Database& db, const QString& login, const QString& op, int ztbh, const QString& before,
                  const QString& after);

// Removes the history before the date (yyyy-MM-dd) for a super user, recording the removal itself,
// in one transaction. The count removed, or -1 with *error.
int pruneHistoryIn(Database& db, const QString& user, const QString& beforeDate, QString* error);

} // namespace cfserver
