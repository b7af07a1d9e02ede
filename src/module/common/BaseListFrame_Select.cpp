/*
 * Filters the list frame's loaded records by conditions the user builds in a dialog. acFindExecute
 * creates the dialog, FillFindForm offers it the filterable columns, and ApplyFindConditions turns
 * the filled rows into conditions and deletes each record that fails one of them. The column map
 * returned by FillFindForm, the form's FFieldTypes and the entries of the field boxes share one
 * order, and the position in it is the link between a chosen entry and its grid column.
 * MatchCondition is the comparison for plain values as well as for pick-list captions.
 */
#include "common/BaseListFrame_Select.h"

#include "common/Base_ListFrame.h"
#include <cfdata/dataset.h>
#include <tuvolib/WaitForm.h>

#include "common/vqPubUtils.h"
#include <cfui/Grid.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqDateTime.h>

#include "ui_BaseListFrame_Select.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

// ---------------------------------------------------------------- comparing

bool MatchCondition(QString A, QString B, const QString& op, bool isDate)
{
    // A is the typed text and B the record's value or a pick-list caption; the operators are read
    // as "B does this to A", so swapping the arguments changes the result.
    A = A.trimmed();
    B = B.trimmed();
    if (isDate) {
        // Dates turn into numbers such as 20240305, so the numeric comparison below orders them by
        // time.
        A.remove(QLatin1Char('-'));
        B.remove(QLatin1Char('-'));
    }
    bool ok = false;
    int code = op.trimmed().toInt(&ok);
    // toInt() answers 0 on failure, and 0 is the code the tables give to "等于"; -1 keeps a missing
    // or broken operator apart from it.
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
        // An empty or non-numeric side makes both comparisons false, so a record without a value
        // passes neither "大于" nor "小于".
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
    // Captions "启用" and "停用" with keys "1" and "0", searched for "启" with "开头是", give "1;". The
    // operator works on captions, while records are later compared by key.
    for (int i = 0; i < picks.size(); ++i) {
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
    // An empty text means that no caption matched. Splitting it would yield one empty key, and
    // records with an empty field would then pass the filter.
    if (matched.isEmpty())
        return {};
    QString s = matched;
    // Each key is followed by a separator, so "1;2;" must lose the last one to give two keys and
    // not three. A lone ";" stays one empty key, which is a real match.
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
// These codes are what MatchCondition receives as op and must agree with FilterOp. "等于" has to
// remain second in both tables, since fillOps preselects index 1.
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
    for (int n = 1; n <= MaxRows; ++n) {
        const QString s = QString::number(n);
        // Each lookup result is used at once without a check, so the form design must contain zd,
        // tj, Edit, cEdit and dEdit for each number up to MaxRows.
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
        // n is captured by value, so each box keeps reporting its own row after the loop has moved
        // on.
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
    // The head takes part only if it has not been hidden, and the constructor hides it, so the
    // panel starts at 0 and fills the height above the foot.
    const int top = PanelHead && PanelHead->isVisibleTo(this) ? PanelHead->height() : 0;
    const int bottom = PanelFoot ? PanelFoot->height() : 0;
    Panel1->setGeometry(0, top, width(), std::max(0, height() - top - bottom));
}

void TSelectForm::showEvent(QShowEvent* e)
{
    // The flag limits the centring to the first show; afterwards the position belongs to the user.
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
    // The current index is preferred because captions can repeat and a search would return the
    // first of them. If the text no longer matches that entry it is looked up, and -1 is returned
    // for a text that names no column.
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
    // Exactly one of the three editors is left visible. ApplyFindConditions reads the editor by
    // the same type, so a new type needs a branch in both places. The operator list is rebuilt and
    // returns to "等于".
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
        // The tick makes the date count; once the user clears it, the condition's value is an
        // empty text.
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
    // The new row starts with a field chosen, so its type is known when SetupConditionRow picks
    // the editor. That call must come after Edit is shown, because it hides Edit again for numbers
    // and dates.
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

// ---------------------------------------------------------------- the list frame's filter application
// The list frame's filter action, its dialog's filling and its conditions run over the loaded data.

namespace {

// True only for an open dataset with at least one record; a null pointer counts as no rows.
bool hasRows(TDataSet* ds)
{
    return ds && ds->isOpen() && !ds->isEmpty();
}

// The field's text as the filter compares it; dates in the short date format, a time only when set.
QString fieldText(TDataSet* ds, int idx, bool isDateField)
{
    // The day format must equal the one ApplyFindConditions uses for the picker, or equal dates
    // would not match. 2024-03-05 at midnight gives "2024-03-05", at half past two in the
    // afternoon "2024-03-05 14:30:00", and a null gives an empty text.
    const TField f = ds->field(idx);
    if (!isDateField)
        return f.asString();
    const QVariant v = f.value();
    if (cf::isNull(v))
        return QString();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    if (v.typeId() == QMetaType::QTime)
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    return f.asString();
}

// One condition, worked out before the walk so that the form and the grid are not consulted again
// for each record. isDate follows the type shown in the form and steers the comparison; dateField
// follows the dataset's field and steers how its text is made.
struct TCondRow {
    bool always = false; // a field box whose text matches none of its entries
    int field = -1;
    bool dateField = false;
    QString value;
    QString op;
    bool isDate = false;
    bool usePick = false;
    QSet<QString> keys;
};

} // namespace

void TBaseListFrame::acFindExecute(TAction*)
{
    TDataSet* ds = DataSet();
    if (!hasRows(ds) || DBGridEh1->columns().count() == 0)
        return;
    // The form lives until this method returns, since the conditions are read from its widgets
    // after exec() has closed it.
    auto form = std::make_unique<TSelectForm>(this);
    const QList<int> columnMap = FillFindForm(*form);
    // Without a column to filter on there is nothing to ask.
    if (columnMap.isEmpty())
        return;
    // The first row needs this explicit call once the field types are filled in; further rows are
    // set up when the user adds them.
    form->SetupConditionRow(1);
    if (form->exec() != QDialog::Accepted)
        return;
    ApplyFindConditions(*form, columnMap);
}

QList<int> TBaseListFrame::FillFindForm(TSelectForm& form)
{
    QList<int> columnMap;
    TDataSet* ds = DataSet();
    if (!ds || !ds->isOpen())
        return columnMap;
    const QList<TColumnEh*> cols = DBGridEh1->columns().toList();
    for (int j = 0; j < cols.size(); ++j) {
        TColumnEh* c = cols[j];
        // Hidden columns, checkbox columns and columns without a dataset field are not offered.
        // With column 1 of three hidden, the map is 0, 2, and entry 1 of a field box leads to grid
        // column 2.
        if (!c->visible() || c->checkboxes())
            continue;
        const TField f = ds->findField(c->fieldName());
        if (!f.isValid())
            continue;
        columnMap << j;
        QString type = QStringLiteral("string");
        switch (f.dataType()) {
        case TFieldType::SmallInt:
        case TFieldType::Integer:
        case TFieldType::Float:
        case TFieldType::LargeInt:
        case TFieldType::BCD:
        case TFieldType::FMTBcd:
            // A numeric field with a pick list stays text: the user sees and types its captions,
            // not the numbers stored behind them.
            if (c->picks().isEmpty())
                type = QStringLiteral("number");
            break;
        case TFieldType::Date:
        case TFieldType::Time:
        case TFieldType::DateTime:
            type = QStringLiteral("date");
            break;
        default:
            break;
        }
        // The type, the map and the boxes must grow together, one entry for each accepted column.
        // Nothing is cleared first, so the form has to be a fresh one.
        form.FFieldTypes << type;
        for (int n = 1; n <= TSelectForm::MaxRows; ++n)
            form.zd(n)->AddItemValue(c->titleCaption(), c->fieldName());
    }
    for (int n = 1; n <= TSelectForm::MaxRows && !columnMap.isEmpty(); ++n)
        form.zd(n)->SetItemIndex(0);
    return columnMap;
}

void TBaseListFrame::ApplyFindConditions(TSelectForm& form, const QList<int>& columnMap)
{
    TDataSet* ds = DataSet();
    if (!hasRows(ds))
        return;
    QList<TCondRow> rows;
    for (int n = 1; n <= form.FRowCount; ++n) {
        TCondRow row;
        const int entry = form.RowFieldIndex(n);
        // A text that names no column yields a row that restricts nothing, instead of one that
        // removes every record.
        if (entry < 0 || entry >= columnMap.size()) {
            row.always = true;
            rows << row;
            continue;
        }
        TColumnEh* col = DBGridEh1->columns().at(columnMap[entry]);
        const QString type = form.RowType(n);
        if (type == QLatin1String("number")) {
            row.value = form.cEdit(n)->Text();
        } else if (type == QLatin1String("date")) {
            TvqfDateTimePicker* p = form.dEdit(n);
            // A cleared tick gives an empty value. With "等于" this finds the records without a
            // date, because fieldText returns an empty text for null.
            row.value = p->Checked() ? p->Date().toString(QStringLiteral("yyyy-MM-dd")) : QString();
            row.isDate = true;
        } else {
            row.value = form.Edit(n)->text();
        }
        row.op = form.tj(n)->Value();
        const TField f = ds->findField(col->fieldName());
        row.field = f.isValid() ? f.index() : -1;
        row.dateField = f.isValid() && (f.dataType() == TFieldType::Date || f.dataType() == TFieldType::Time ||
                                        f.dataType() == TFieldType::DateTime);
        if (!col->picks().isEmpty()) {
            row.usePick = true;
            // The captions are matched once here; during the walk a record needs just a set lookup
            // of its stored key. If no caption matches, the set is empty and no record passes this
            // row.
            const QStringList keys = PickListKeysOf(MatchPickListKeys(col, form.Edit(n)->text(), row.op));
            row.keys = QSet<QString>(keys.begin(), keys.end());
        }
        rows << row;
    }

    TWaitFormGuard wait;
    TDisabledControls controls(ds);
    // The walk runs from the last record to the first, and prior() at the first one ends it
    // through bof(). isEmpty() is tested as well, for the case that every record has been deleted.
    ds->last();
    ShowWaitForm(QStringLiteral("正在努力为您筛选数据，请稍候..."));
    while (!ds->bof() && !ds->isEmpty()) {
        bool holds = true;
        for (const TCondRow& row : std::as_const(rows)) {
            if (row.always)
                continue;
            const QString b = row.field >= 0 ? fieldText(ds, row.field, row.dateField) : QString();
            // The rows are joined by "and", so the first one that fails settles the record.
            holds = row.usePick ? row.keys.contains(b) : MatchCondition(row.value, b, row.op, row.isDate);
            if (!holds)
                break;
        }
        // The cursor is stepped only past a record that stays; after a deletion the loop tests
        // whichever record is current. Failing records leave the dataset, so filtering again
        // without reloading narrows the previous result.
        if (holds)
            ds->prior();
        else
            ds->deleteRecord();
    }
    ds->first();
    ShowWaitForm(QStringLiteral("筛选数据成功"));
}
