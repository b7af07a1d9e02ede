// The host's custom-form entry: "Select_KM" opens the subject picker.
#include "SelectKMForm.h"
#include <cfdata/cfvariant.h>
#include <cfdata/xmltext.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/HostLibApi.h>

#include <QApplication>
#include <pugixml.hpp>

// Keeps the entry point visible to dynamic lookup even when the library is built with hidden
// symbols by default.
#define VQ_HOST_EXPORT __attribute__((visibility("default")))

namespace {

// A missing attribute, or a null node, reads as an empty string, so callers test only for
// emptiness.
QString attr(const pugi::xml_node& n, const char* name)
{
    return QString::fromUtf8(n.attribute(name).value());
}

// Accepts "true" in any case or exactly "1"; everything else, a missing attribute included, counts
// as false.
bool isTrue(const QString& s)
{
    return s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1");
}

// Returns 1 with *data filled when a subject is chosen, 0 when the user cancels, and -1 with
// *message set on failure. Both pointers must be non-null, which CustEntryFunc ensures.
int selectKM(const QString& params, QVariant* data, QString* message)
{
    pugi::xml_document in;
    const QByteArray utf8 = params.toUtf8();
    if (!in.load_buffer(utf8.constData(), size_t(utf8.size()))) {
        *message = QStringLiteral("科目选择的参数不是有效的XML");
        return -1;
    }
    const pugi::xml_node p = in.document_element();
    const QString km = attr(p, "KM").trimmed();
    const QString fundId = attr(p, "FundID").trimmed();
    const bool leafOnly = isTrue(attr(p, "LeafOnly"));
    const QString ywlb = attr(p, "Ywlb");
    const QString jdfx = attr(p, "Jdfx");
    if (fundId.isEmpty()) {
        *message = QStringLiteral("请先选择账套");
        return -1;
    }

    const QString doc =
        cf::FormatDocument(QStringLiteral("<param FundID=\"%s\" YWLB=\"%s\" Jdfx=\"%s\"/>"), {fundId, ywlb, jdfx});
    QVariant rows;
    QString msg;
    // A negative result is a failure; the service's own message takes precedence over the general
    // text.
    if (BussinessMethod(QStringLiteral("Account_KM_Tree"), doc, rows, msg) < 0) {
        *message = msg.isEmpty() ? QStringLiteral("获取科目失败") : msg;
        return -1;
    }
    QList<TSelectKMDialog::TSubject> subjects;
    TRecordsetPtr rs;
    if (XmlToRecordSet(rows.toString(), rs) && rs) {
        // Column positions are looked up once, before the loop. Parent, leaf and offered may be
        // absent: the subject then has no parent, is not a leaf and is offered.
        const int fCode = rs->fieldIndex(QStringLiteral("vc_code"));
        const int fName = rs->fieldIndex(QStringLiteral("vc_name"));
        const int fParent = rs->fieldIndex(QStringLiteral("vc_parent"));
        const int fLeaf = rs->fieldIndex(QStringLiteral("l_leaf"));
        const int fOffered = rs->fieldIndex(QStringLiteral("l_offered"));
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            TSelectKMDialog::TSubject s;
            s.code = cf::toText(rs->value(fCode)).trimmed();
            s.name = cf::toText(rs->value(fName));
            s.parent = fParent >= 0 ? cf::toText(rs->value(fParent)).trimmed() : QString();
            s.leaf = fLeaf >= 0 && rs->value(fLeaf).toInt() == 1;
            s.offered = fOffered < 0 || rs->value(fOffered).toInt() == 1;
            // Codes are trimmed first, so a row whose code is only blanks is dropped too.
            if (!s.code.isEmpty())
                subjects << s;
        }
    }

    TSelectKMDialog dlg(leafOnly, QApplication::activeWindow());
    // The subjects go in before the code is selected, since SetCurrentCode reports whether KM is
    // among them.
    dlg.SetSubjects(subjects);
    // KM that is no subject's code is text the user typed: the picker opens narrowed to it.
    if (!dlg.SetCurrentCode(km))
        dlg.SetSearchText(km);
    // Cancelling is not an error: the message is emptied and *data stays as the caller passed it.
    if (dlg.exec() != QDialog::Accepted) {
        message->clear();
        return 0;
    }
    *data =
        cf::FormatDocument(QStringLiteral("<KM Value=\"%s\" ValueText=\"%s\"/>"), {dlg.ChosenCode(), dlg.ChosenName()});
    return 1;
}

} // namespace

// Matches the name trimmed and without regard to case, so " select_km " also opens the picker. A
// null name is treated as empty and ends in the unsupported-function answer with -1.
extern "C" VQ_HOST_EXPORT int CustEntryFunc(const QString* funcName, const QString* params, QVariant* data,
                                            QString* message)
{
    QVariant localData;
    QString localMessage;
    // Callers may pass null for either output; the locals then take the writes, so selectKM needs
    // no null checks.
    QVariant* d = data ? data : &localData;
    QString* m = message ? message : &localMessage;
    const QString name = funcName ? funcName->trimmed() : QString();
    if (name.compare(QLatin1String("Select_KM"), Qt::CaseInsensitive) == 0)
        return selectKM(params ? *params : QString(), d, m);
    *m = QStringLiteral("不支持的功能：") + name;
    return -1;
}

// An extern "C" symbol carries no parameter types, so a signature differing from the one callers
// use would still link or load; this stops the build instead.
static_assert(std::is_same_v<decltype(&CustEntryFunc), TCustEntryFunc>);
