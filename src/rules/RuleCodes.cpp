/*
 * Looks up the condition codes offered for a given key and turns each code into the caption a user
 * reads. The tables are static and built on first use; unknown input is passed back or signalled,
 * not treated as an error.
 */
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
    // An unknown key yields nullopt, so callers can tell it from a key that has a list; "2", for
    // example, gives just "3".
    if (it == sets.constEnd())
        return std::nullopt;
    return *it;
}

QString conditionCaption(const QString& code, const QString& ratio)
{
    static const QHash<QString, QString> captions = {
        {QStringLiteral("0"), QStringLiteral("全部")},
        {QStringLiteral("1"), QStringLiteral("借方")},
        {QStringLiteral("2"), QStringLiteral("贷方")},
        {QStringLiteral("3"), QStringLiteral("银行间债券、回购清算金额")},
        {QStringLiteral("4"), QStringLiteral("全部(优先从DVP借方清算款扣款)")},
        {QStringLiteral("7"), QStringLiteral("正数(卖差)")},
        {QStringLiteral("8"), QStringLiteral("负数(买差)")},
        {QStringLiteral("9"), QStringLiteral("应收")},
        {QStringLiteral("10"), QStringLiteral("应付")},
    };
    // Only codes 5 and 6 show the ratio: code "5" with "10" reads 按管理人风险准备金比例(10%)结转, and an empty
    // ratio drops the brackets too.
    const QString ratioText = ratio.isEmpty() ? QString() : QStringLiteral("(") + ratio + QStringLiteral("%)");
    if (code == QLatin1String("5"))
        return QStringLiteral("按管理人风险准备金比例") + ratioText + QStringLiteral("结转");
    if (code == QLatin1String("6"))
        return QStringLiteral("按余额倒减管理人风险准备金") + ratioText + QStringLiteral("结转");
    // A code without a caption is shown as itself.
    return captions.value(code, code);
}

QStringList conditionCodes()
{
    QStringList codes;
    // 0 to 10 covers every code used in the sets above.
    for (int i = 0; i <= 10; ++i)
        codes.append(QString::number(i));
    return codes;
}

} // namespace cfrules
