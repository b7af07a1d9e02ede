#pragma once
// Entries of the host's run-time libraries, looked up by name with GetLibProcAddress.
// Both sides are built with the same Qt, so Qt types cross the boundary.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

extern "C" {
// "vqCommon.dll"
// Fills values with codes and items with captions of dictionary name (zero-terminated GBK); returns the count.
typedef int (*TFillDictionaryToItems)(const char* name, QStringList* values, QStringList* items);
// The server's date and time.
typedef void (*TGetDatabaseDate)(QDateTime* result);
// Called by the selection dialog with the chosen codes, comma-separated, as GBK text; 0 lets the dialog close.
typedef int (*TSelectFundsCallback)(void* context, const QByteArray* targets);
// Account-set selection dialog; true when the callback ran.
typedef bool (*TSelectFundForm)(QString* selection, const QString* title, int mode, const QString* bookType,
                                TSelectFundsCallback callback, void* context, bool flag);
// "vqSkin.dll": gives a dialog the host's look.
typedef void (*TSkinDialogForm)(QWidget* form, int x);
// "CustForm.dll": generic entry; "Select_KM" answers <... Value="code" ValueText="caption"/> in data.
typedef int (*TCustEntryFunc)(const QString* funcName, const QString* params, QVariant* data, QString* message);
}
