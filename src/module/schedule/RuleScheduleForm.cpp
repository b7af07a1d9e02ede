/*
 * Builds the dialog that lists the coming runs of carry-forward rules and fills it from the
 * server's answer. ShowRuleSchedule gathers the rule nodes from the list, Load asks the server for
 * their runs and puts the recordset into ADODataSet1, and the grid, the preview button and the
 * export work from that dataset. One document builder serves both the schedule call and the
 * calendar warnings, so both concern the same rules and start date. Load must succeed before the
 * dialog is run, because the constructor leaves the dataset without rows.
 */
#include "schedule/RuleScheduleForm.h"

#include "common/GridColumns.h"
#include "common/vqPubUtils.h"
#include "list/vqCarryForward_List.h"
#include "preview/RulePreviewForm.h"
#include "schedule/CalendarWarningBar.h"
#include <cfdata/dataset.h>
#include <cfui/Grid.h>
#include <tuvolib/RepActions.h>

#include "ui_RuleScheduleForm.h"

#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("结转日程");

// A node is a list of [account set, rule]. value(i) gives an invalid QVariant, not an assertion,
// when the node is no list or is too short.
QString NodeText(const QVariant& node, int i)
{
    return cf::toText(node.toList().value(i));
}

} // namespace

TRuleScheduleForm::TRuleScheduleForm(QWidget* parent) : QDialog(parent)
{
    // The Ui struct may be local: setupUi makes the widgets children of the dialog, which outlive
    // it, and the members keep the pointers still needed.
    Ui::RuleScheduleForm ui;
    ui.setupUi(this);
    lblWarnings = ui.lblWarnings;
    lblFrom = ui.lblFrom;
    DBGridEh1 = ui.DBGridEh1;
    btnPreviewDay = ui.btnPreviewDay;
    btnExcel = ui.btnExcel;
    btnClose = ui.btnClose;
    lblWarnings->hide();

    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    DBGridEh1->setDataSet(ADODataSet1);
    DBGridEh1->setReadOnly(true);
    DBGridEh1->setRowHighlight(true);
    // Runs the calendar cannot reach stand out from the dates.
    DBGridEh1->onGetCellParams.set(
        [](TColumnEh*, TCellParams& p) {
            if (p.recNo > 0 && p.fieldValue(QStringLiteral("D_JZRQ")).isNull())
                p.fontColor = ForBase(QColor(0xb0, 0x20, 0x20));
        },
        this);
    CreateColumns();

    actExcel = CreateExportAction(this, DBGridEh1, QStringLiteral("清算款结转日程"), kTitle);
    connect(btnExcel, &QPushButton::clicked, this, [this] { actExcel->execute(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // What the run's rule would post on its date.
    btnPreviewDay->setToolTip(QStringLiteral("预览所选结转日将生成的凭证分录"));
    // Stays off until followRow finds a row with a valid date, so an empty grid offers no preview.
    btnPreviewDay->setEnabled(false);
    connect(btnPreviewDay, &QPushButton::clicked, this, [this] {
        QDate date;
        const QVariant rule = CurrentRule(date);
        if (date.isValid())
            ShowRulePreview(this, {rule}, date);
    });
    // Only the date decides here; the rule CurrentRule returns is dropped, since a row without a
    // run date still names its rule.
    const auto followRow = [this] {
        QDate date;
        CurrentRule(date);
        btnPreviewDay->setEnabled(date.isValid());
    };
    connect(ADODataSet1, &TDataSet::currentChanged, this, followRow);
    // The current row can get new contents without the cursor moving, so the button follows both
    // signals.
    connect(ADODataSet1, &TDataSet::dataChanged, this, followRow);
    btnExcel->setToolTip(QStringLiteral("导出到Excel文件 (Ctrl+E)"));
    auto* exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(exportKey, &QShortcut::activated, this, [this] { actExcel->execute(); });
}

TRuleScheduleForm::~TRuleScheduleForm() = default;

// The date is cleared first, so a closed or empty dataset leaves it invalid and returns a null
// QVariant. On a row whose D_JZRQ holds no ISO date the rule still comes back, but with an invalid
// date; callers therefore test the date, not the returned value.
QVariant TRuleScheduleForm::CurrentRule(QDate& date) const
{
    date = QDate();
    if (!ADODataSet1->isOpen() || ADODataSet1->isEmpty())
        return {};
    date = QDate::fromString(ADODataSet1->fieldByName(QStringLiteral("D_JZRQ")).asString(), Qt::ISODate);
    return QVariantList{ADODataSet1->fieldByName(QStringLiteral("L_ZTBH")).asInteger(),
                        ADODataSet1->fieldByName(QStringLiteral("L_BH")).asInteger()};
}

void TRuleScheduleForm::CreateColumns()
{
    const QList<TColumnEh*> cols = AddGridColumns(DBGridEh1, {
                                                                 {"L_ZTBH", "账套", 160, Qt::AlignLeft},
                                                                 {"VC_ZY", "摘要", 150, Qt::AlignLeft},
                                                                 {"VC_JZZQ", "结转频度", 70, Qt::AlignHCenter},
                                                                 {"L_RQLX", "日期类型", 64, Qt::AlignHCenter},
                                                                 {"VC_JYRLX", "交易日类型", 90, Qt::AlignLeft},
                                                                 {"L_TS", "天数(T+n)", 64, Qt::AlignRight},
                                                                 {"L_XH", "次序", 40, Qt::AlignRight},
                                                                 {"D_QSRQ", "期间起", 86, Qt::AlignHCenter},
                                                                 {"D_JSRQ", "期间止", 86, Qt::AlignHCenter},
                                                                 {"D_JZRQ", "结转日", 86, Qt::AlignHCenter},
                                                                 {"VC_SM", "说明", 250, Qt::AlignLeft},
                                                                 {"VC_YEZFBZMC", "余额处理条件", 130, Qt::AlignLeft},
                                                             });
    for (TColumnEh* col : cols) {
        const QString field = col->fieldName();
        if (field == QLatin1String("L_ZTBH")) {
            FillDictionary(QStringLiteral("用户账套"), col->keyList(), col->pickList(), true);
        } else if (field == QLatin1String("VC_JZZQ")) {
            FillDictionary(QStringLiteral("10210"), col->keyList(), col->pickList());
        } else if (field == QLatin1String("VC_JYRLX")) {
            FillDictionary(QStringLiteral("10101"), col->keyList(), col->pickList());
        } else if (field == QLatin1String("L_RQLX")) {
            // The two lists are parallel: key 0 shows as 交易日 and key 1 as 自然日.
            col->setKeyList({QStringLiteral("0"), QStringLiteral("1")});
            col->setPickList({QStringLiteral("交易日"), QStringLiteral("自然日")});
        } else if (field == QLatin1String("VC_YEZFBZMC")) {
            FitConditionCaptions(DBGridEh1, col);
        }
        // The dictionaries are written straight through the list pointers, behind the column's
        // back, so it has to be told once they are filled.
        col->listsChanged();
    }
}

// FundID and ItemID are parallel lists, so an account set is repeated for each of its rules: nodes
// [7, 3] and [7, 5] give FundID="7,7" ItemID="3,5". Removing duplicates from either list would
// break the pairing. An invalid date or a count of 0 leaves its attribute out.
QString TRuleScheduleForm::ScheduleDocument(const QVariantList& nodes, const QDate& from, int count)
{
    QStringList funds, items;
    for (const QVariant& node : nodes) {
        funds << NodeText(node, 0);
        items << NodeText(node, 1);
    }
    QString doc = FormatDocument(QStringLiteral("<Param FundID=\"%s\" ItemID=\"%s\""),
                                 {funds.join(QLatin1Char(',')), items.join(QLatin1Char(','))});
    if (from.isValid())
        doc += FormatDocument(QStringLiteral(" FromDate=\"%s\""), {from.toString(Qt::ISODate)});
    if (count > 0)
        doc += QStringLiteral(" Count=\"%1\"").arg(count);
    return doc + QStringLiteral("/>");
}

// Both early returns come before the dataset and labels are touched; only m_warnings has been
// cleared by then.
bool TRuleScheduleForm::Load(const QVariantList& nodes, const QDate& from)
{
    m_warnings.clear();
    QVariant data;
    QString message;
    const QString doc = ScheduleDocument(nodes, from, RunsPerRule);
    if (CallBusinessWide(QStringLiteral("QSKJZ_Schedule"), doc, data, message) < 0) {
        ShowCallFailure(message, QStringLiteral("获取结转日程"), 16);
        return false;
    }
    TRecordsetPtr rs = AnswerRecordset(data);
    if (!rs)
        return false;

    // The calendars that end within 30 days of a next run, then every other reason a run is not known.
    m_warnings = CalendarWarnings(ScheduleDocument(nodes, from, 0));
    // A set, because a rule may have several rows with the same reason and must count once. The
    // underscore keeps set 1, rule 12 ("1_12") apart from set 11, rule 2 ("11_2").
    QMap<QString, QSet<QString>> rulesOf; // reason -> rules
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        const QString why = rs->value(QStringLiteral("VC_SM")).toString();
        if (!why.isEmpty())
            rulesOf[why].insert(rs->value(QStringLiteral("L_ZTBH")).toString() + QLatin1Char('_') +
                                rs->value(QStringLiteral("L_BH")).toString());
    }
    // A reason that already begins one of the warnings is skipped, so the same trouble is not
    // reported twice. The others follow in the map's key order, each with its number of distinct
    // rules.
    for (auto it = rulesOf.cbegin(); it != rulesOf.cend(); ++it) {
        if (std::none_of(m_warnings.cbegin(), m_warnings.cend(),
                         [&](const QString& w) { return w.startsWith(it.key()); }))
            m_warnings << QStringLiteral("%1：%2条规则其后的结转日无法计算").arg(it.key()).arg(it.value().size());
    }
    ADODataSet1->setRecordset(rs);
    lblWarnings->setText(m_warnings.join(QLatin1Char('\n')));
    lblWarnings->setVisible(!m_warnings.isEmpty());
    // Must follow setRecordset, as the row count is read from the dataset. It is the actual number
    // of rows, not rules times RunsPerRule.
    lblFrom->setText(QStringLiteral("自 %1 起，%2条规则各自的后%3次结转（共%4行）")
                         .arg(from.isValid() ? from.toString(Qt::ISODate) : QStringLiteral("今日"))
                         .arg(nodes.size())
                         .arg(RunsPerRule)
                         .arg(ADODataSet1->recordCount()));
    return true;
}

// Ticked rules take precedence; the current node is used only when none is ticked, and without
// either nothing opens.
void ShowRuleSchedule(TFrameCF_List* list)
{
    if (!list)
        return;
    QVariantList nodes;
    for (int i = 0; i < list->SelectedCount(); ++i)
        nodes << list->SelectedKey(i);
    if (nodes.isEmpty()) {
        const QVariant current = list->GetCurrentNodeID();
        if (current.isNull())
            return;
        nodes << current;
    }
    // The list's window is the parent, so without the delete below each closed schedule would stay
    // in memory until that window goes. exec blocks until the dialog closes, so the delete comes
    // after its last use.
    auto* form = new TRuleScheduleForm(list->window());
    if (form->Load(nodes, GetServerDate().date()))
        form->exec();
    delete form;
}
