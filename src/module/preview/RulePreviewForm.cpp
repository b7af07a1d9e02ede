/*
 * Asks the server what carry-forward rules would post, and shows the lines in a read-only grid
 * with a totals row and an export to Excel. Load() sends the request, walks the answer once to
 * group consecutive rows by rule, and derives three flags per row plus the counts and the total.
 * The grid's cell callbacks, set up once in the constructor, read those flags by record number, so
 * the flags and the rows must always be replaced together. Reload() repeats the last request with
 * the date in the box. The ShowRulePreview functions turn the list's selection into such a request
 * and run the window modally.
 */
#include "preview/RulePreviewForm.h"

#include "common/GridColumns.h"
#include "common/vqPubUtils.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/RepActions.h>

#include "ui_RulePreviewForm.h"

#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <cmath>

namespace {

const QString kTitle = QStringLiteral("结转预览");
const QColor kGrey(0x8a, 0x8a, 0x8a);
const QColor kOtherRule(0xf3, 0xf6, 0xfa);

QString NodeText(const QVariant& node, int i)
{
    return cf::toText(node.toList().value(i));
}

// An amount of the answer in cents: the server writes two decimals, so a double within 15 digits is
// exact to the cent, and longer amounts come as their decimal text.
qint64 CentsOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed();
        const bool negative = t.startsWith(QLatin1Char('-'));
        const QString digits = negative ? t.mid(1) : t;
        const QString whole = digits.section(QLatin1Char('.'), 0, 0);
        // Padding and then cutting gives exactly two digits: "-12.5" has the fraction "5", padded
        // to "500" and cut to "50", so the result is -1250. "3" has no fraction and gives 300.
        // Digits past the second are dropped, not rounded.
        const QString frac = (digits.section(QLatin1Char('.'), 1, 1) + QStringLiteral("00")).left(2);
        const qint64 c = whole.toLongLong() * 100 + frac.toLongLong();
        return negative ? -c : c;
    }
    // Rounding is needed because the product can fall just short: 0.29 * 100 is 28.999999999999996
    // as a double, which truncation would turn into 28.
    return qint64(std::llround(v.toDouble() * 100));
}

QString AmountText(qint64 cents)
{
    // Negated as unsigned, since the smallest qint64 has no positive counterpart. The sign is
    // written separately, because -5 cents has a whole part of 0 and must still read "-0.05".
    const quint64 m = cents < 0 ? quint64(0) - quint64(cents) : quint64(cents);
    return QStringLiteral("%1%2.%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(m / 100)
        .arg(int(m % 100), 2, 10, QLatin1Char('0'));
}

bool IsRuleColumn(const QString& field)
{
    // The columns whose value is the same for a whole rule. CreateColumns() blanks them on the
    // rule's further rows.
    static const QStringList fields = {QStringLiteral("L_ZTBH"), QStringLiteral("L_BH"), QStringLiteral("VC_ZY"),
                                       QStringLiteral("VC_YEZFBZMC"), QStringLiteral("D_YERQ")};
    return fields.contains(field, Qt::CaseInsensitive);
}

} // namespace

TRulePreviewForm::TRulePreviewForm(QWidget* parent) : QDialog(parent)
{
    Ui::RulePreviewForm ui;
    ui.setupUi(this);
    lblDate = ui.lblDate;
    edtDate = ui.edtDate;
    btnPreview = ui.btnPreview;
    lblTotals = ui.lblTotals;
    DBGridEh1 = ui.DBGridEh1;
    btnExcel = ui.btnExcel;
    btnClose = ui.btnClose;

    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    DBGridEh1->setDataSet(ADODataSet1);
    DBGridEh1->setReadOnly(true);
    DBGridEh1->setRowHighlight(true);
    // Rules told apart by their background, rules that post nothing in grey.
    DBGridEh1->onGetCellParams.set(
        [this](TColumnEh*, TCellParams& p) {
            // Record numbers start at 1 and the flags at 0. A record number of 0 wraps to a huge
            // index, which does no harm because the next test returns before the index is used.
            const size_t i = size_t(p.recNo - 1);
            if (p.recNo < 1 || i >= m_grey.size())
                return;
            if (m_grey[i])
                p.fontColor = kGrey;
            if (m_band[i])
                p.background = kOtherRule;
        },
        this);
    CreateColumns();

    actExcel = CreateExportAction(this, DBGridEh1, QStringLiteral("清算款结转预览"), kTitle);
    connect(btnExcel, &QPushButton::clicked, this, [this] { actExcel->execute(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnPreview, &QPushButton::clicked, this, [this] { Reload(); });
    btnExcel->setToolTip(QStringLiteral("导出到Excel文件 (Ctrl+E)"));
    btnPreview->setToolTip(QStringLiteral("按所填结转日重新预览 (F5)"));
    auto* exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(exportKey, &QShortcut::activated, this, [this] { actExcel->execute(); });
    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(reloadKey, &QShortcut::activated, this, [this] { Reload(); });
}

TRulePreviewForm::~TRulePreviewForm() = default;

void TRulePreviewForm::CreateColumns()
{
    const QList<TColumnEh*> cols = AddGridColumns(DBGridEh1, {
                                                                 {"L_ZTBH", "账套", 140, Qt::AlignLeft},
                                                                 {"L_BH", "规则", 50, Qt::AlignRight},
                                                                 {"VC_ZY", "摘要", 170, Qt::AlignLeft},
                                                                 {"VC_YEZFBZMC", "余额处理条件", 130, Qt::AlignLeft},
                                                                 {"D_YERQ", "余额日期", 86, Qt::AlignHCenter},
                                                                 {"L_XH", "序号", 40, Qt::AlignRight},
                                                                 {"VC_JFKMMC", "借方科目", 170, Qt::AlignLeft},
                                                                 {"VC_DFKMMC", "贷方科目", 170, Qt::AlignLeft},
                                                                 {"N_JE", "金额", 110, Qt::AlignRight},
                                                                 {"N_YE", "结转前余额", 110, Qt::AlignRight},
                                                                 {"VC_SM", "不结转的原因", 320, Qt::AlignLeft},
                                                             });
    for (TColumnEh* col : cols) {
        const QString field = col->fieldName();
        if (field == QLatin1String("L_ZTBH")) {
            FillDictionary(QStringLiteral("用户账套"), col->keyList(), col->pickList(), true);
            col->listsChanged();
        }
        // Not an else branch: this column is also a rule column and gets the blanking below as
        // well.
        if (field == QLatin1String("VC_YEZFBZMC"))
            FitConditionCaptions(DBGridEh1, col);
        if (IsRuleColumn(field)) {
            // A rule's columns on its first row only.
            col->onGetCellParams.set(
                [this](TColumnEh*, TCellParams& p) {
                    const size_t i = size_t(p.recNo - 1);
                    // Clears only the text to show; the record keeps its value.
                    if (p.recNo >= 1 && i < m_firstOfRule.size() && !m_firstOfRule[i])
                        p.text.clear();
                },
                this);
        } else if (field.startsWith(QLatin1String("N_"))) {
            col->onGetCellParams.set(
                [](TColumnEh*, TCellParams& p) {
                    // Null amounts, as on rows that only carry a reason, keep the text they have
                    // instead of turning into "0.00".
                    if (!cf::isNull(p.value))
                        p.text = AmountText(CentsOf(p.value));
                },
                this);
        }
    }
}

// The element is left open until the end so that the date can be added to either form. Nodes (101,
// 7) and (101, 9) with 5 March 2024 give FundID "101,101", ItemID "7,9" and RunDate "2024-03-05".
// The fund counts only when there are no nodes, and an invalid date leaves RunDate out.
QString TRulePreviewForm::PreviewDocument(const QVariantList& nodes, const QDate& date, const QString& fund)
{
    QString doc;
    if (nodes.isEmpty()) {
        doc = FormatDocument(QStringLiteral("<Param FundID=\"%s\""), {fund});
    } else {
        QStringList funds, items;
        for (const QVariant& node : nodes) {
            funds << NodeText(node, 0);
            items << NodeText(node, 1);
        }
        doc = FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\""),
                             {funds.join(QLatin1Char(',')), items.join(QLatin1Char(','))});
    }
    if (date.isValid())
        doc += FormatDocument(QStringLiteral(" RunDate=\"%s\""), {date.toString(Qt::ISODate)});
    return doc + QStringLiteral("/>");
}

QString TRulePreviewForm::TotalsText() const
{
    // Reads the counters as they stand, so Load() may call it only once they are complete.
    return QStringLiteral("%1条规则中%2条结转，共%3条分录，金额合计 %4")
        .arg(m_rules)
        .arg(m_posting)
        .arg(m_lines)
        .arg(AmountText(m_total));
}

bool TRulePreviewForm::Reload()
{
    return Load(m_nodes, edtDate->date(), m_fund);
}

bool TRulePreviewForm::Load(const QVariantList& nodes, const QDate& date, const QString& fund)
{
    // Reload() passes these very members by reference, so this can be a self-assignment, which
    // Qt's containers allow. Both are kept before the call, so a request that fails can be
    // repeated, while the rows, flags and totals of the last good answer stay until a new one has
    // come.
    m_nodes = nodes;
    m_fund = fund;
    QVariant data;
    QString message;
    if (CallBusinessWide(QStringLiteral("QSKJZ_Preview"), PreviewDocument(nodes, date, fund), data, message) < 0) {
        ShowCallFailure(message, kTitle, 16);
        return false;
    }
    TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs)
        return false;

    // The rules in the server's order, each with its lines, notes and reason rows.
    m_rules = m_posting = m_lines = 0;
    m_total = 0;
    m_firstOfRule.clear();
    m_grey.clear();
    m_band.clear();
    m_date = date;
    struct Group {
        int first = 0, count = 0;
        bool posts = false;
    };
    QList<Group> groups;
    QString key;
    int row = 0;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext(), ++row) {
        // The separator keeps keys apart that would otherwise run together: set 1 with rule 12 and
        // set 11 with rule 2 would both read "112".
        const QString k = rs->value(QStringLiteral("L_ZTBH")).toString() + QLatin1Char('_') +
                          rs->value(QStringLiteral("L_BH")).toString();
        // Only neighbouring rows are compared, so a rule whose rows were not adjacent would count
        // as several groups.
        if (row == 0 || k != key) {
            groups.append({row, 0, false});
            key = k;
        }
        ++groups.last().count;
        const QVariant amount = rs->value(QStringLiteral("N_JE"));
        // An amount marks a voucher line, and one such line makes the whole rule a posting one.
        // Rows without an amount count towards the group's size only.
        if (!cf::isNull(amount)) {
            groups.last().posts = true;
            ++m_lines;
            // Summed as whole cents, so no rounding error builds up over many lines.
            m_total += CentsOf(amount);
        }
        // Without a requested date, the first row with a readable date decides.
        if (!m_date.isValid())
            m_date = QDate::fromString(rs->value(QStringLiteral("D_JZRQ")).toString(), Qt::ISODate);
    }
    m_rules = int(groups.size());
    // Every row gets one entry in each flag list. Rule A with two lines and rule B with one reason
    // row give first 1,0,1, grey 0,0,1 and band 0,0,1, with 2 rules, 1 posting and 2 lines.
    for (int g = 0; g < groups.size(); ++g) {
        m_posting += groups[g].posts ? 1 : 0;
        for (int i = 0; i < groups[g].count; ++i) {
            m_firstOfRule.push_back(i == 0);
            m_grey.push_back(!groups[g].posts);
            m_band.push_back(g % 2 == 1);
        }
    }
    // The totals as the last row, so that the workbook carries them too.
    QList<QVariant> totals(rs->fieldCount());
    totals[rs->fieldIndex(QStringLiteral("VC_ZY"))] = QStringLiteral("合计");
    totals[rs->fieldIndex(QStringLiteral("N_JE"))] = double(m_total) / 100;
    totals[rs->fieldIndex(QStringLiteral("VC_SM"))] = TotalsText();
    rs->appendRow(totals);
    // The totals row needs its own flags to keep the lists in step with the records. It must count
    // as a first row, or its caption would be blanked, as VC_ZY is a rule column.
    m_firstOfRule.push_back(true);
    m_grey.push_back(false);
    m_band.push_back(false);

    ADODataSet1->setRecordset(rs);
    if (!m_date.isValid())
        m_date = GetServerDate().date(); // no rule: nothing told the date
    {
        // The box is set to the date just shown, so its change signals are held back.
        const QSignalBlocker block(edtDate);
        edtDate->setDate(m_date);
    }
    lblTotals->setText(TotalsText());
    actExcel->setTitle(QStringLiteral("%1 %2").arg(kTitle, m_date.toString(Qt::ISODate)));
    return true;
}

void ShowRulePreview(QWidget* parent, const QVariantList& nodes, const QDate& date, const QString& fund)
{
    auto* form = new TRulePreviewForm(parent);
    // Loaded before it is shown, so a failed request opens no window. exec() returns only after
    // closing, so the form can be deleted either way.
    if (form->Load(nodes, date, fund))
        form->exec();
    delete form;
}

void ShowRulePreview(TFrameCF_List* list)
{
    if (!list)
        return;
    QVariantList nodes;
    for (int i = 0; i < list->SelectedCount(); ++i)
        nodes << list->SelectedKey(i);
    QString fund;
    // Nothing ticked: the current node supplies only its account set, and the empty node list then
    // asks for all of that set's rules.
    if (nodes.isEmpty()) {
        const QVariant current = list->GetCurrentNodeID();
        if (current.isNull())
            return;
        fund = NodeText(current, 0);
    }
    // The invalid date leaves the choice of the run date to the server.
    ShowRulePreview(list->window(), nodes, QDate(), fund);
}
