// Stand-in for the host's common library: fixed dictionaries, a fixed date, a selection window
// that picks "3,5" and runs the callback.
#include <tuvolib/HostLibApi.h>

#include <QByteArray>
#include <cstring>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT int FillDictionaryToItems(const char* name, QStringList* values, QStringList* items)
{
    const QString n = QString::fromUtf8(QByteArray(name)); // the tests use names that are ASCII or passed as GBK
    QStringList v, i;
    if (n == QLatin1String("one")) {
        v = {"7"};
        i = {QStringLiteral("单项")};
    } else if (n == QLatin1String("empty")) {
    } else {
        // Any other name, including GBK bytes of Chinese names: two account sets.
        v = {"1", "2"};
        i = {QStringLiteral("远航成长"), QStringLiteral("稳盈债券")};
    }
    if (values)
        *values = v;
    if (items)
        *items = i;
    return int(v.size());
}

STUB_EXPORT void GetDatabaseDate(QDateTime* result)
{
    *result = QDateTime(QDate(2026, 3, 15), QTime(14, 30, 5));
}

STUB_EXPORT bool SelectFundForm(QString* selection, const QString* title, int mode, const QString* bookType,
                                TSelectFundsCallback callback, void* context, bool flag)
{
    *selection = QStringLiteral("%1|%2|%3|%4|%5").arg(*selection, *title).arg(mode).arg(*bookType).arg(flag);
    const QByteArray targets("3,5");
    return callback && callback(context, &targets) == 0;
}
