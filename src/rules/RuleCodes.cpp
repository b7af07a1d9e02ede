#include <cfrules/RuleCodes.h>

#include <QHash>

namespace cfrules {

std::optional<QStringList> offeredConditions(const QString& yetj)
{
    static const QHash<QString, QStringList> sets = {
        {QStringLiteral("1"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("7"), QStringLiteral("8")}},
        {QStringLiteral("2"), {QStringLiteral("3")}},
        {QStringLiteral("3"), {QStringLiteral("0"), QStringLiteral("4")}},
        {QStringLiteral("4"), {QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("6")}},
        {QStringLiteral("5"), {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}},
        {QStringLiteral("6"), {QStringLiteral("0"), QStringLiteral("9"), QStringLiteral("10")}},
        {QStringLiteral("0"), {QStringLiteral("0")}},
        {QStringLiteral("99"), {QStringLiteral("0")}},
    };
    const auto it = sets.constFind(yetj);
    if (it == sets.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace cfrules
