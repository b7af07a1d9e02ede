#pragma once
// The module's small services that reach into the host: the business calls and their
// documents, dictionaries, server and accounting dates, account-set parameters, the
// account-set selection window, the dialog skin, and the shared settings block the host publishes.
#include <cfdata/recordset.h>
#include <cfdata/xmltext.h>

#include <QColor>
#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QWidget;

// A colour chosen for a light background, as it reads on the given one: on a dark background a light
// colour (a row tint) turns dark and a dark one (status text) turns light, keeping its hue.
QColor ForBackground(const QColor& forLight, const QColor& background);
// The same on the application palette's base colour, for models that draw in any view.
QColor ForBase(const QColor& forLight);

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

// ---- Business calls: the one set the list, the editor and the utilities use.

// Apostrophes stay literal in the values (the deletion's pair list quotes its entries with them).
using cf::FormatDocument;
// 8-bit form: name and document go in the host's code page. A document without a GBK form is not
// sent: the result is -1 with a message saying so. data and message are cleared first.
int CallBusinessGbk(const QString& method, const QString& document, QVariant& data, QString& message);
// UTF-16 form.
int CallBusinessWide(const QString& method, const QString& document, QVariant& data, QString& message);
// The answer of a call as a recordset; null when it does not convert.
TRecordsetPtr AnswerRecordset(const QVariant& data);
// The answer positioned on its first row; null when it has no row.
TRecordsetPtr AnswerFirstRow(const QVariant& data);
// The failure box of a call: the message under the operation's title; nothing when the server sent none.
// A call never answered (a cancelled sign-in) says so under "重新登录" instead.
void ShowCallFailure(const QString& message, const QString& title, int flags);

// The signed-in user's settings of one window or list, in the host's settings (its organisation and
// program name, else the module's own file): the group "<section>/<user>/<name>", the login
// percent-encoded so that no name reaches another group.
std::unique_ptr<QSettings> UserSettings(const QString& section, const QString& name);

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
// True when the host published the block: one this module had to create holds no colours.
bool SharedSettingsFromHost();
// A 32-bit value of the block; 0 when the block is not open.
quint32 SharedSettingsValue(int offset);

void SkinDialog(QWidget* form, int x);
