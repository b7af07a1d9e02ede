#pragma once
// The carry-forward schedule of rules: for each rule the next run dates, each with the period it
// closes, as the server computes them from the trading calendars, with the calendar warnings on
// top; exportable to Excel like the list.
#include <QDate>
#include <QDialog>
#include <QStringList>
#include <QVariantList>

class QLabel;
class QPushButton;
class TADODataSet;
class TDBGridEh;
class TFrameCF_List;
class TRepExportExcel;

class TRuleScheduleForm : public QDialog {
    Q_OBJECT
public:
    explicit TRuleScheduleForm(QWidget* parent = nullptr);
    ~TRuleScheduleForm() override;

    // --- components (children of the form)
    QLabel* lblWarnings = nullptr;
    QLabel* lblFrom = nullptr;
    TDBGridEh* DBGridEh1 = nullptr;
    QPushButton* btnPreviewDay = nullptr;
    QPushButton* btnExcel = nullptr;
    QPushButton* btnClose = nullptr;
    TADODataSet* ADODataSet1 = nullptr;
    TRepExportExcel* actExcel = nullptr;

    static constexpr int RunsPerRule = 12;

    // Loads the runs of the rules (NodeIDs [account set, rule]) from the date on. False when the
    // server refused, after showing its message; the form then shows nothing.
    bool Load(const QVariantList& nodes, const QDate& from);
    QStringList Warnings() const { return m_warnings; }

    // <Param FundID=".." ItemID=".." FromDate=".." Count=".."/> for the rules.
    static QString ScheduleDocument(const QVariantList& nodes, const QDate& from, int count);

    // The current run as [account set, rule] and its date; an invalid date when the row is no run.
    QVariant CurrentRule(QDate& date) const;

private:
    void CreateColumns();
    QStringList m_warnings;
};

// The schedule of the ticked rules of the list, or of its current rule; nothing without a rule.
void ShowRuleSchedule(TFrameCF_List* list);
