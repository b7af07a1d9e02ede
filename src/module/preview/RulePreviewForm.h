#pragma once
// What rules would post on a run date, as the server previews them from the subject balances: the
// voucher lines grouped by rule, the reason beside each rule that posts nothing (shown in grey), the
// totals; exportable to Excel like the list.
#include <QDate>
#include <QDialog>
#include <QSet>
#include <QVariantList>
#include <vector>

class QDateEdit;
class QLabel;
class QPushButton;
class TADODataSet;
class TDBGridEh;
class TFrameCF_List;
class TRepExportExcel;

class TRulePreviewForm : public QDialog {
    Q_OBJECT
public:
    explicit TRulePreviewForm(QWidget* parent = nullptr);
    ~TRulePreviewForm() override;

    // --- components (children of the form)
    QLabel* lblDate = nullptr;
    QDateEdit* edtDate = nullptr;
    QPushButton* btnPreview = nullptr;
    QLabel* lblTotals = nullptr;
    TDBGridEh* DBGridEh1 = nullptr;
    QPushButton* btnExcel = nullptr;
    QPushButton* btnClose = nullptr;
    TADODataSet* ADODataSet1 = nullptr;
    TRepExportExcel* actExcel = nullptr;

    // Previews the rules: NodeIDs [account set, rule], or with fund set and no nodes every rule of
    // that account set. An invalid date asks for the next run of the first rule. False when the
    // server refused, after showing its message.
    bool Load(const QVariantList& nodes, const QDate& date, const QString& fund = {});
    // Again for the date in the date box.
    bool Reload();

    QDate RunDate() const { return m_date; }
    int RuleCount() const { return m_rules; }
    int PostingRules() const { return m_posting; }
    int LineCount() const { return m_lines; }
    qint64 TotalCents() const { return m_total; }
    QString TotalsText() const;

    // <Param FundID=".." ItemID=".." RunDate=".."/>, or <Param FundID=".." RunDate=".."/> for a whole set.
    static QString PreviewDocument(const QVariantList& nodes, const QDate& date, const QString& fund);

private:
    void CreateColumns();
    QVariantList m_nodes;
    QString m_fund;
    QDate m_date;
    int m_rules = 0, m_posting = 0, m_lines = 0;
    qint64 m_total = 0;
    std::vector<char> m_firstOfRule, m_grey, m_band; // by record number - 1
};

// What the ticked rules of the list would post, or every rule of its account set when none is
// ticked; nothing without a rule.
void ShowRulePreview(TFrameCF_List* list);
// What the rules (or with fund and no nodes, that account set's rules) would post on the date; an
// invalid date is the next run of the first rule.
void ShowRulePreview(QWidget* parent, const QVariantList& nodes, const QDate& date, const QString& fund = {});
