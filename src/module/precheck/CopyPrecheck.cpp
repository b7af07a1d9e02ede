// The rule list's copy pre-check: the action, the call and the window that shows its outcome.
#include "precheck/CopyPrecheck.h"
#include "common/vqPubUtils.h"
#include "list/vqCarryForward_List.h"
#include "precheck/CopyPrecheckForm.h"
#include <tuvolib/BusinessService.h>

namespace {

// The untyped context must be the list itself, since the cast back is unchecked. A null target
// pointer becomes an empty array, so DoPrecheckFunds needs no null test of its own.
int PrecheckFundsThunk(void* context, const QByteArray* targets)
{
    return static_cast<TFrameCF_List*>(context)->DoPrecheckFunds(targets ? *targets : QByteArray());
}

} // namespace

void TFrameCF_List::actPrecheckExecute(QObject* /*Sender*/)
{
    SelectTargetsForTicked(QStringLiteral("清算款结转复制预检"), &PrecheckFundsThunk);
}

int TFrameCF_List::DoPrecheckFunds(const QByteArray& targetBytes)
{
    if (!MultiSelectAction())
        return -1;
    QVariant answer;
    MultiSelectAction()(this, answer, QStringLiteral("Copy"));
    const QVariantList nodes = cflist::SelectedNodes(answer);
    const QStringList targets = cflist::TargetList(GbkToUnicode(targetBytes));
    if (nodes.isEmpty() || targets.isEmpty())
        return -1;
    // Parallel lists: position i in both names one ticked rule, so they must grow together and
    // keep duplicates. Nodes (101, 7) and (101, 9) give FundID "101,101" and ItemID "7,9". The
    // targets are not paired by position with them.
    QStringList funds, items;
    for (const QVariant& node : nodes) {
        funds << cf::toText(node.toList().value(0));
        items << cf::toText(node.toList().value(1));
    }
    QVariant data;
    QString message;
    const QString doc =
        FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\" ToFundID=\"%s\"/>"),
                       {funds.join(QLatin1Char(',')), items.join(QLatin1Char(',')), targets.join(QLatin1Char(','))});
    if (CallBusinessWide(QStringLiteral("QSKJZ_Copy_Precheck"), doc, data, message) < 0) {
        ShowCallFailure(message, kPrecheckTitle, 16);
        return -1;
    }
    const TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs)
        return -1;
    // The ready pairs go through the copy's own method, one call per pair as the copy makes them.
    TCopyPrecheckForm form(
        PrecheckPairs(*rs),
        [](const TPrecheckPair& p) {
            QVariant d;
            QString m;
            if (CallBusinessGbk(QStringLiteral("QSKJZ_Item_Copy"), cflist::CheckDocument(p.fund, p.item, p.target), d,
                                m) >= 0)
                return QString();
            // The window reads an empty text as success, so a failure that brings no message needs
            // a text of its own here.
            return m.isEmpty() ? QStringLiteral("复制失败") : m;
        },
        this);
    form.exec();
    // The dialog's own result is ignored: 0 means at least one pair was copied, even if others
    // failed, and -1 covers closing the window without a copy.
    return form.copied() ? 0 : -1;
}
