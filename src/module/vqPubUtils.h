#pragma once
// The module's small services that reach into the host: dictionaries, server and
// accounting dates, account-set parameters, the account-set selection window,
// the dialog skin, and the shared settings block the host publishes.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

struct TKeyValueNode {
    const char* code;
    const char* name;
};
extern const TKeyValueNode SecurityTypes[16];

// Byte offsets of the colours in the shared settings block (352 bytes).
struct TSharedSettingsBlock {
    static constexpr int Size = 352;
    static constexpr int RowColorOffset = 256;
    static constexpr int AltRowColorOffset = 260;
    static constexpr int SelRowColorOffset = 268;
    static constexpr int UnverifiedFontColorOffset = 308;
};

// prefix: Null (or not a Boolean) = decided by the dictionary name.
int FillDictionary(const QString& name, QStringList* values, QStringList* items, const QVariant& prefix, bool addAll);
int FillDictionary(const QString& name, QStringList* values, QStringList* items);
int FillDictionary(const QString& name, QStringList* values, QStringList* items, bool prefix);

QDateTime GetServerDate();
QDate GetAccountDate();

int ReadAccountParam(int fundId, const QString& name, const QString& defaultValue, QString& value);
QString GetAccountParam(int fundId, const QString& name, const QString& defaultValue);

// Callback of the selection window: context first, then the chosen codes (GBK, comma-separated).
using TSelectFundsEvent = int (*)(void* context, const QByteArray* targets);
bool SelectFunds(QString& selection, const QString& title, int mode, const QString& bookType,
                 TSelectFundsEvent callback, void* context, bool flag);

// Opens (or creates) "GlobalMemoryVariantOf<handle>"; throws std::runtime_error with the system's text.
void AttachSharedSettings(qint64 handle);
void ReleaseSharedSettings();
bool SharedSettingsAttached();
// A 32-bit value of the block; 0 when the block is not open.
quint32 SharedSettingsValue(int offset);

void SkinDialog(QWidget* form, int x);
