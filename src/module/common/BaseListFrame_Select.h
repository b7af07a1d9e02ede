#pragma once
// The list's filter dialog: up to ten condition rows, each a field, an operator and a value.
#include "common/Base_DlgForm.h"

#include <QStringList>

class QFrame;
class QLineEdit;
class QToolButton;
class TColumnEh;
class TCurrencyEdit;
class TvqComboBoxValue;
class TvqfDateTimePicker;
namespace Ui {
class SelectForm;
}

// Operator codes of the operator boxes.
namespace FilterOp {
constexpr int None = 99, Equal = 0, NotEqual = 1, BeginsWith = 2, EndsWith = 3, Contains = 4, NotContains = 5,
              Greater = 6, Less = 7;
}

// Compares the record's text B with the entered value A under an operator code (text); with
// isDate both lose their "-". Texts compare exactly; 6 and 7 compare as numbers.
bool MatchCondition(QString A, QString B, const QString& op, bool isDate);
// Keys (each followed by ";") of the pick-list captions that satisfy the condition.
QString MatchPickListKeys(TColumnEh* column, const QString& text, const QString& op);
QString MatchPickListKeys(const QStringList& picks, const QStringList& keys, const QString& text, const QString& op);
// The keys of a MatchPickListKeys result.
QStringList PickListKeysOf(const QString& matched);

class TSelectForm : public TBaseDialogForm {
    Q_OBJECT
public:
    static constexpr int MaxRows = 10;

    explicit TSelectForm(QWidget* parent = nullptr);
    ~TSelectForm() override;

    // Row n (1..10): field box, operator box and the three value editors.
    TvqComboBoxValue* zd(int n) const { return FZd[n - 1]; }
    TvqComboBoxValue* tj(int n) const { return FTj[n - 1]; }
    QLineEdit* Edit(int n) const { return FEdit[n - 1]; }
    TCurrencyEdit* cEdit(int n) const { return FCEdit[n - 1]; }
    TvqfDateTimePicker* dEdit(int n) const { return FDEdit[n - 1]; }
    QFrame* Panel1 = nullptr; // the middle panel holding the rows
    QToolButton* ToolButton1 = nullptr;

    // Fills the operator box of row n for the type of the selected field and shows its editor.
    void SetupConditionRow(int n);
    void ToolButton1Click();
    // Type word ("string", "number", "date") of the field selected in row n; "" for none.
    QString RowType(int n) const;
    // Entry of row n's field box that its text stands for; -1 when the text matches none.
    int RowFieldIndex(int n) const;

    int FRowCount = 1;
    QStringList FFieldTypes;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override; // centred on the screen at the first showing

private:
    void zdChange(int n);
    Ui::SelectForm* ui;
    bool FCentred = false;
    TvqComboBoxValue* FZd[MaxRows] = {};
    TvqComboBoxValue* FTj[MaxRows] = {};
    QLineEdit* FEdit[MaxRows] = {};
    TCurrencyEdit* FCEdit[MaxRows] = {};
    TvqfDateTimePicker* FDEdit[MaxRows] = {};
};
