// Entries of the host's common run-time library.
#include "SelectFundForm.h"
#include <cfdata/cfvariant.h>
#include <cfdata/xmltext.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/HostLibApi.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QDateTime>

#define VQ_HOST_EXPORT __attribute__((visibility("default")))

// Returns the number of entries read; 0 also stands for a null or undecodable name, a failed call
// or an unreadable answer. The lists are cleared only after the answer has been read, so those
// failures leave them as they were. Either list may be null; with both given, values[i] and
// items[i] come from the same record.
extern "C" VQ_HOST_EXPORT int FillDictionaryToItems(const char* name, QStringList* values, QStringList* items)
{
    if (!name)
        return 0;
    bool ok = true;
    const QString dictName = GbkToUnicode(QByteArray(name), &ok);
    if (!ok)
        return 0;
    const QString doc = cf::FormatDocument(QStringLiteral("<param Name=\"%s\"/>"), {dictName});
    QVariant data;
    QString message;
    if (BussinessMethod(QStringLiteral("SYS_Dictionary"), doc, data, message) < 0)
        return 0;
    TRecordsetPtr rs;
    if (!XmlToRecordSet(data.toString(), rs) || !rs)
        return 0;
    const int fCode = rs->fieldIndex(QStringLiteral("code"));
    const int fCaption = rs->fieldIndex(QStringLiteral("caption"));
    if (values)
        values->clear();
    if (items)
        items->clear();
    int n = 0;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        if (values)
            values->append(cf::toText(rs->value(fCode)));
        if (items)
            items->append(cf::toText(rs->value(fCaption)));
        ++n;
    }
    return n;
}

extern "C" VQ_HOST_EXPORT void GetDatabaseDate(QDateTime* result)
{
    if (!result)
        return;
    QVariant data;
    QString message;
    if (BussinessMethod(QStringLiteral("SYS_ServerDate"), QStringLiteral("<param/>"), data, message) >= 0) {
        TRecordsetPtr rs;
        if (XmlToRecordSet(data.toString(), rs) && rs && rs->recordCount() > 0) {
            rs->moveFirst();
            const QVariant v = rs->value(QStringLiteral("dt"));
            // The value may come as a date or as text: the variant's own conversion goes first,
            // and reading the text as ISO, such as 2024-03-05T10:00:00, is the second try.
            QDateTime dt = v.toDateTime();
            if (!dt.isValid())
                dt = QDateTime::fromString(cf::toText(v), Qt::ISODate);
            if (dt.isValid()) {
                *result = dt;
                return;
            }
        }
    }
    *result = QDateTime::currentDateTime(); // the local clock when the server gives no date
}

// flag: true offers only the account sets on which the user has the change right.
extern "C" VQ_HOST_EXPORT bool SelectFundForm(QString* selection, const QString* title, int mode,
                                              const QString* bookType, TSelectFundsCallback callback, void* context,
                                              bool flag)
{
    TSelectFundDialog dlg(title ? *title : QString(), mode, QApplication::activeWindow());
    QString error;
    // A refusal without a message ends quietly; with or without one, *selection keeps the caller's
    // value.
    if (!dlg.Load(bookType ? *bookType : QString(), flag, &error)) {
        if (!error.isEmpty())
            vqMsgBox(error, QStringLiteral("获取账套列表"), 16);
        return false;
    }
    if (selection)
        dlg.SetSelection(*selection);
    // Both must be set before exec(), which does not return until the dialog is closed.
    dlg.Callback = callback;
    dlg.Context = context;
    const bool accepted = dlg.exec() == QDialog::Accepted;
    if (accepted && selection)
        *selection = dlg.Chosen;
    // With a callback the result tells whether the callback ran, not whether the dialog was
    // accepted; *selection follows acceptance alone.
    return callback ? dlg.CallbackRan : accepted;
}

// C linkage leaves the parameter types out of the exported names, so a signature that drifts from
// the contract is caught here, at compile time, and not at a call.
static_assert(std::is_same_v<decltype(&FillDictionaryToItems), TFillDictionaryToItems>);
static_assert(std::is_same_v<decltype(&GetDatabaseDate), TGetDatabaseDate>);
static_assert(std::is_same_v<decltype(&SelectFundForm), TSelectFundForm>);
