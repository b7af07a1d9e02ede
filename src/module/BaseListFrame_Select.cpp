/*
 * Compares a typed filter text with a value under a numbered operator, and runs the dialog in
 * which the user builds such conditions row by row. The dialog creates all its rows at once and
 * shows the first; the tool button reveals the next. The field chosen in a row decides its type,
 * and the type decides which operators are offered and which of three editors is visible. Field
 * types are looked up by the position of the field's entry, so FFieldTypes must be filled in the
 * same order as the field boxes.
 */
#include "BaseListFrame_Select.h"

#include "CurrencyEdit.h"
#include "Grid.h"
#include "vqComboBoxValue.h"
#include "vqDateTime.h"
#include "vqPubUtils.h"

#include "ui_BaseListFrame_Select.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

// ---------------------------------------------------------------- comparing

bool MatchCondition(QString A, QString B, const QString& op, bool isDate)
{
    // A is what the user typed and B the value tested, so the operators read from B's side: "B
    // begins with A", "B is greater than A".
    A = A.trimmed();
    B = B.trimmed();
    if (isDate) {
        // Without dashes a date is a plain number that sorts by time: 2024-03-05 becomes 20240305,
        // which the numeric branch finds greater than 20240301.
        A.remove(QLatin1Char('-'));
        B.remove(QLatin1Char('-'));
    }
    bool ok = false;
    int code = op.trimmed().toInt(&ok);
    // A failed toInt() gives 0, which is the code of "等于" in the tables below; -1 keeps an
    // unreadable operator from passing as that one.
    if (!ok)
        code = -1;
    switch (code) {
    case FilterOp::None:
        return true;
    case FilterOp::Equal:
        return B == A;
    case FilterOp::NotEqual:
        return B != A;
    case FilterOp::BeginsWith:
        // An empty text is found nowhere.
        return !A.isEmpty() && B.startsWith(A);
    case FilterOp::EndsWith:
        return B.endsWith(A);
    case FilterOp::Contains:
        return !A.isEmpty() && B.contains(A);
    case FilterOp::NotContains:
        return A.isEmpty() || !B.contains(A);
    case FilterOp::Greater:
    case FilterOp::Less: {
        bool okA = false, okB = false;
        const double a = A.toDouble(&okA);
        const double b = B.toDouble(&okB);
        // Greater and less compare numbers, not text; if either side is not a number, an empty one
        // included, the condition does not hold.
        if (!okA || !okB)
            return false;
        return code == FilterOp::Greater ? b > a : b < a;
    }
    default:
        return false;
    }
}

QString MatchPickListKeys(const QStringList& picks, const QStringList& keys, const QString& text, const QString& op)
{
    QString result;
    for (int i = 0; i < picks.size(); ++i) {
        // The user types against the captions, but the result holds the keys at the same
        // positions. Captions beyond the end of the key list are passed over.
        if (i < keys.size() && MatchCondition(text, picks[i], op, false))
            result += keys[i] + QLatin1Char(';');
    }
    return result;
}

QString MatchPickListKeys(TColumnEh* column, const QString& text, const QString& op)
{
    if (!column)
        return QString();
    return MatchPickListKeys(column->picks(), column->keys(), text, op);
}

QStringList PickListKeysOf(const QString& matched)
{
    // Splitting an empty text would give one empty key, which is not the same as no match at all.
    if (matched.isEmpty())
        return {};
    QString s = matched;
    if (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    return s.split(QLatin1Char(';'));
}

// ---------------------------------------------------------------- dialog

namespace {
struct TOpDef {
    int code;
    const char* caption;
};
// The codes travel as text through the operator box and come back as MatchCondition's op, so they
// must agree with FilterOp. Both tables need "等于" in second place, because fillOps selects index
// 1.
const TOpDef kStringOps[] = {{99, ""},      {0, "等于"}, {1, "不等于"}, {2, "开头是"},
                             {3, "结尾是"}, {4, "包含"}, {5, "不包含"}};
const TOpDef kNumberOps[] = {{99, ""}, {0, "等于"}, {1, "不等于"}, {6, "大于"}, {7, "小于"}};

template <size_t N> void fillOps(TvqComboBoxValue* box, const TOpDef (&ops)[N])
{
    box->Clear();
    for (const TOpDef& o : ops)
        box->AddItemValue(QString::fromUtf8(o.caption), QString::number(o.code));
    box->SetItemIndex(1); // "等于"
}
} // namespace

TSelectForm::TSelectForm(QWidget* parent) : TBaseDialogForm(parent), ui(new Ui::SelectForm)
{
    ui->setupUi(this);
    Panel1 = ui->Panel1;
    ToolButton1 = ui->ToolButton1;
    QFont dialogFont(QStringLiteral("MS Sans Serif"));
    dialogFont.setPixelSize(11);
    setFont(dialogFont);
    QFont boxFont(QStringLiteral("宋体"));
    boxFont.setPixelSize(12);
    // The widgets are found by name, zd1, tj1, Edit1 and so on, and used without a check: the form
    // design must hold a full set for each row up to MaxRows.
    for (int n = 1; n <= MaxRows; ++n) {
        const QString s = QString::number(n);
        FZd[n - 1] = findChild<TvqComboBoxValue*>(QStringLiteral("zd") + s);
        FTj[n - 1] = findChild<TvqComboBoxValue*>(QStringLiteral("tj") + s);
        FEdit[n - 1] = findChild<QLineEdit*>(QStringLiteral("Edit") + s);
        FCEdit[n - 1] = findChild<TCurrencyEdit*>(QStringLiteral("cEdit") + s);
        FDEdit[n - 1] = findChild<TvqfDateTimePicker*>(QStringLiteral("dEdit") + s);
        FZd[n - 1]->setFont(boxFont);
        FTj[n - 1]->setFont(boxFont);
        const bool first = n == 1;
        FZd[n - 1]->setVisible(first);
        FTj[n - 1]->setVisible(first);
        FEdit[n - 1]->setVisible(first);
        FCEdit[n - 1]->setVisible(false);
        FDEdit[n - 1]->setVisible(false);
        connect(FZd[n - 1], &TvqValueComboBase::Change, this, [this, n] { zdChange(n); });
    }
    connect(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
    connect(BBtnOK, &QPushButton::clicked, this, &QDialog::accept);

    setWindowTitle(QStringLiteral("筛选条件设置"));
    PanelHead->setVisible(false);
    resize(397, 150);
    FormCreate();
}

TSelectForm::~TSelectForm()
{
    delete ui;
}

void TSelectForm::resizeEvent(QResizeEvent* e)
{
    TBaseDialogForm::resizeEvent(e);
    if (!Panel1)
        return;
    // isVisibleTo() asks whether the head was hidden on purpose, so it also answers correctly
    // before the form itself is on screen. The constructor hides the head, which makes top 0.
    const int top = PanelHead && PanelHead->isVisibleTo(this) ? PanelHead->height() : 0;
    const int bottom = PanelFoot ? PanelFoot->height() : 0;
    Panel1->setGeometry(0, top, width(), std::max(0, height() - top - bottom));
}

void TSelectForm::showEvent(QShowEvent* e)
{
    // Centred on the first show alone; a form shown again stays where the user left it.
    if (!FCentred) {
        FCentred = true;
        if (QScreen* s = screen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }
    TBaseDialogForm::showEvent(e);
}

int TSelectForm::RowFieldIndex(int n) const
{
    TvqComboBoxValue* box = zd(n);
    int i = box->ItemIndex();
    // The index counts only while its entry still reads as the box does. That keeps the right
    // entry when two share a caption; otherwise the text is searched, and -1 means it names no
    // field.
    if (i >= 0 && box->itemText(i) == box->currentText())
        return i;
    return box->findText(box->currentText(), Qt::MatchExactly);
}

QString TSelectForm::RowType(int n) const
{
    const int i = RowFieldIndex(n);
    return i >= 0 && i < FFieldTypes.size() ? FFieldTypes[i] : QString();
}

void TSelectForm::SetupConditionRow(int n)
{
    if (n < 1 || n > MaxRows)
        return;
    // An unknown field has an empty type and ends in the last branch, as text. Refilling the
    // operators puts the row back to "等于", whatever was chosen before.
    const QString type = RowType(n);
    if (type == QLatin1String("number")) {
        fillOps(tj(n), kNumberOps);
        Edit(n)->setVisible(false);
        dEdit(n)->setVisible(false);
        cEdit(n)->setVisible(true);
    } else if (type == QLatin1String("date")) {
        fillOps(tj(n), kNumberOps);
        Edit(n)->setVisible(false);
        cEdit(n)->setVisible(false);
        dEdit(n)->setVisible(true);
        dEdit(n)->SetDate(GetAccountDate());
        dEdit(n)->SetShowCheckbox(true);
        dEdit(n)->SetChecked(true);
    } else {
        fillOps(tj(n), kStringOps);
        Edit(n)->setVisible(true);
        cEdit(n)->setVisible(false);
        dEdit(n)->setVisible(false);
    }
}

void TSelectForm::zdChange(int n)
{
    SetupConditionRow(n);
}

void TSelectForm::ToolButton1Click()
{
    // Up 15 and 30 taller moves both edges by 15: a form at y 300 and 150 high goes to y 285 and
    // 180, its bottom from 450 to 465.
    if (FRowCount >= MaxRows)
        return;
    const int n = ++FRowCount;
    zd(n)->setVisible(true);
    tj(n)->setVisible(true);
    Edit(n)->setVisible(true);
    if (zd(n)->ItemIndex() < 0 && zd(n)->count() > 0)
        zd(n)->SetItemIndex(0);
    SetupConditionRow(n);
    // Grows around its centre.
    move(x(), y() - 15);
    resize(width(), height() + 30);
    if (n >= MaxRows)
        ToolButton1->setEnabled(false);
}
