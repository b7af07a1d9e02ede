#pragma once
// Codes of a rule that the editor and the server both read: the balance-handling conditions a
// corresponding subject offers, by its condition set.
#include <cfrules/cfrules_export.h>

#include <QString>
#include <QStringList>
#include <optional>

namespace cfrules {

// Conditions offered for a condition set (a subject's yetj) in order; nullopt for an unknown set.
// "0" and "99" offer "全部" (code "0") only.
CFRULES_EXPORT std::optional<QStringList> offeredConditions(const QString& yetj);

// Caption of a balance-handling condition ("1" → "借方"); ratio (the account set's risk-reserve
// ratio) goes into "5" and "6", which without one read without the number. An unknown code reads as itself.
CFRULES_EXPORT QString conditionCaption(const QString& code, const QString& ratio = QString());
// Every balance-handling condition code, in order ("0" to "10").
CFRULES_EXPORT QStringList conditionCodes();

} // namespace cfrules
