/*
 * Turns the pre-check answer into a list of pairs, shows them in a table and runs the copy for
 * those marked ready. The status text of each pair drives everything: its caption and colour in
 * the table, the counts in the summary, and whether the copy handler is called for it. The form
 * works on a copy of the model's pairs and puts the whole list back after the run, then refreshes
 * the summary. The copy can run once per window, because a finished run disables its button.
 */
#include "precheck/CopyPrecheckForm.h"
#include "common/vqPubUtils.h"

#include <cfdata/cfvariant.h>

#include "ui_CopyPrecheckForm.h"

#include <QBrush>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <cfui/SearchKeys.h>

namespace {
// The number of titles is also the model's column count, and their order must match the cases in
// data(). A title added here without a case there gives a blank column.
const char* const kTitles[] = {"账套", "结转设置", "目标账套", "状态", "科目", "说明"};
QString field(TRecordset& rs, const char* name)
{
    return cf::toText(rs.value(QLatin1String(name)));
}
} // namespace

QList<TPrecheckPair> PrecheckPairs(TRecordset& answer)
{
    QList<TPrecheckPair> out;
    // The values are given in the order of the fields of TPrecheckPair, not by name. All nine are
    // text, so swapping two of them would still compile and show up only as wrong cells.
    for (answer.moveFirst(); !answer.eof(); answer.moveNext())
        out.append({field(answer, "l_ztbh"), field(answer, "l_bh"), field(answer, "l_toztbh"), field(answer, "vc_from"),
                    field(answer, "vc_to"), field(answer, "vc_zy"), field(answer, "vc_status"),
                    field(answer, "vc_kmdm"), field(answer, "vc_reason")});
    return out;
}

QString PrecheckStatusCaption(const QString& status)
{
    static const QHash<QString, QString> captions = {
        {QStringLiteral("ready"), QStringLiteral("可复制")},
        {QStringLiteral("missing"), QStringLiteral("缺少科目")},
        {QStringLiteral("leaf"), QStringLiteral("底级科目不一致")},
        {QStringLiteral("duplicate"), QStringLiteral("已有相同设置")},
        {QStringLiteral("noright"), QStringLiteral("无权限")},
        {QStringLiteral("refused"), QStringLiteral("不能复制")},
        {QStringLiteral("copied"), QStringLiteral("已复制")},
        {QStringLiteral("copyfailed"), QStringLiteral("复制失败")},
    };
    // A status without a caption is shown as its raw code rather than as an empty cell.
    return captions.value(status, status);
}

void TCopyPrecheckModel::setPairs(const QList<TPrecheckPair>& pairs)
{
    beginResetModel();
    m_pairs = pairs;
    endResetModel();
}

int TCopyPrecheckModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_pairs.size());
}

int TCopyPrecheckModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(std::size(kTitles));
}

QVariant TCopyPrecheckModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_pairs.size() || index.column() >= columnCount())
        return {};
    const TPrecheckPair& p = m_pairs.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0:
            return p.fundCaption.isEmpty() ? p.fund : p.fundCaption;
        case 1:
            // Both texts go into a single arg() call, so a summary that itself contains something
            // like "%1" is not substituted again.
            return p.summary.isEmpty() ? p.item : QStringLiteral("%1 %2").arg(p.item, p.summary);
        case 2:
            return p.targetCaption.isEmpty() ? p.target : p.targetCaption;
        case 3:
            return PrecheckStatusCaption(p.status);
        case 4:
            return p.subjects;
        case 5:
            return p.reason;
        }
    }
    // Only the status column is coloured. Any status but ready and copied falls through to red, an
    // unknown one included.
    if (role == Qt::ForegroundRole && index.column() == 3) {
        if (p.status == QLatin1String("ready") || p.status == QLatin1String("copied"))
            return QBrush(ForBase(QColor(0x1E, 0x7B, 0x34)));
        return QBrush(ForBase(QColor(0xB0, 0x20, 0x20)));
    }
    return {};
}

QVariant TCopyPrecheckModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return QString::fromUtf8(kTitles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

TCopyPrecheckForm::TCopyPrecheckForm(const QList<TPrecheckPair>& pairs, CopyHandler handler, QWidget* parent)
    : QDialog(parent), m_model(new TCopyPrecheckModel(this)), m_handler(std::move(handler))
{
    // This object only builds the widgets. They belong to the dialog, so the pointers taken from
    // it stay good after it goes out of scope.
    Ui::CopyPrecheckForm form;
    form.setupUi(this);
    tvPairs = form.tvPairs;
    lblSummary = form.lblSummary;
    btnCopyReady = form.btnCopyReady;
    btnClose = form.btnClose;
    m_model->setPairs(pairs);
    tvPairs->setModel(m_model);
    tvPairs->verticalHeader()->hide();
    tvPairs->horizontalHeader()->setStretchLastSection(true);
    tvPairs->setColumnWidth(0, 130);
    tvPairs->setColumnWidth(1, 220);
    tvPairs->setColumnWidth(2, 130);
    tvPairs->setColumnWidth(3, 100);
    tvPairs->setColumnWidth(4, 120);
    connect(btnCopyReady, &QPushButton::clicked, this, [this] { btnCopyReadyClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { m_copied > 0 ? accept() : reject(); });
    // Enter in the report closes it; copying wants its button pressed.
    UseDialogKeys(this, btnClose);
    showSummary();
}

TCopyPrecheckForm::~TCopyPrecheckForm() = default;

void TCopyPrecheckForm::showSummary()
{
    QHash<QString, int> n;
    for (const TPrecheckPair& p : m_model->pairs())
        ++n[p.status];
    const int total = int(m_model->pairs().size());
    // With 5 pairs, 3 of them ready, the text before the run counts 5, 3 and 2. If one of those
    // copies then fails, it counts 5 in all, 2 copied and 1 failed, and the 2 never tried fall
    // under the rest.
    if (m_ran) {
        lblSummary->setText(QStringLiteral("共%1项：已复制%2项，复制失败%3项，其余未复制。")
                                .arg(total)
                                .arg(n.value(QStringLiteral("copied")))
                                .arg(n.value(QStringLiteral("copyfailed"))));
    } else {
        lblSummary->setText(QStringLiteral("共%1项：可复制%2项，不能复制%3项。尚未复制任何规则。")
                                .arg(total)
                                .arg(n.value(QStringLiteral("ready")))
                                .arg(total - n.value(QStringLiteral("ready"))));
    }
    btnCopyReady->setEnabled(!m_ran && n.value(QStringLiteral("ready")) > 0);
}

void TCopyPrecheckForm::btnCopyReadyClick()
{
    if (!m_handler)
        return;
    // A copy, so the table keeps its old lines while the handler works and changes in one reset at
    // the end.
    QList<TPrecheckPair> pairs = m_model->pairs();
    for (TPrecheckPair& p : pairs) {
        if (p.status != QLatin1String("ready"))
            continue;
        const QString why = m_handler(p);
        p.status = why.isEmpty() ? QStringLiteral("copied") : QStringLiteral("copyfailed");
        // Replaces the pre-check's reason: empty after a success, the failure's message otherwise.
        // Pairs that were skipped keep theirs.
        p.reason = why;
        m_copied += why.isEmpty() ? 1 : 0;
    }
    // Must be set before showSummary(), which picks its wording and the state of the button by it.
    m_ran = true;
    m_model->setPairs(pairs);
    showSummary();
}
