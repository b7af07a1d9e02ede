/*
 * Runs the dialog that creates, copies, edits or shows one carry-forward rule. An entry operation
 * calls RunEditor, which lets PrepareCFDetail set the mode and load the data before the dialog is
 * executed. Changes in the boxes go to RefreshDependents, which reloads subjects and conditions
 * and sets what is read-only; FLoading silences these handlers while a record is filled in. OK
 * passes through CheckInput, the test for negative days and ConfirmIfDuplicate before SaveItem,
 * and the dialog closes only after a successful save. XML building and matching of typed text sit
 * in cfeditor and need no widgets.
 */
#include "editor/AutoCarryForwardCfgSet.h"

#include <cfrules/RuleCodes.h>
#include <cfrules/RuleSheet.h>

#include "common/vqPubUtils.h"
#include "ui_AutoCarryForwardCfgSet.h"
#include <cfdata/cfvariant.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/HostLibApi.h>
#include <tuvolib/XMLOperator.h>
#include <tuvolib/vqComboBook.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqMsgBox.h>
#include <vqlib/vqUtils.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <pugixml.hpp>

namespace {

// Sent with the subject list request and handed to the pickers. BuildSaveXml writes the same
// number as a literal of its own, so the two have to change together.
const QString kCategory = QStringLiteral("3101");
// Account parameter that supplies the ratio for the condition captions. It is read with "10" as
// default, and only when condition 5 is on offer.
const QString kRatioParam = QStringLiteral("FYJS_GLRFXZBJBL");

// Looked up again for each picker call, not remembered. SelectSubject tests the result for null.
void* DefaultPickerLookup()
{
    return GetLibProcAddress(QStringLiteral("CustForm.dll"), QStringLiteral("CustEntryFunc"));
}

// Hands out a reference to the one stored lookup, which is how SetPickerLookup replaces it.
cfeditor::TPickerLookup& PickerLookup()
{
    static cfeditor::TPickerLookup lookup = DefaultPickerLookup;
    return lookup;
}

// In modes 2 and 3 one of the debit and credit boxes follows the corresponding subject and is
// locked; in mode 1 both are chosen freely.
bool IsBoundMode(const QString& mode)
{
    return mode == QLatin1String("2") || mode == QLatin1String("3");
}

// The loaded row's "d_modified" to the millisecond, as the server compares it; empty when absent.
QString ModifiedStamp(TRecordset& rs)
{
    const int field = rs.fieldIndex(QStringLiteral("d_modified"));
    if (field < 0)
        return {};
    const QVariant v = rs.value(field);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // A value that is not a date-time is passed on as its own text, without reformatting.
    return cf::toText(v);
}

} // namespace

// ---------------------------------------------------------------- pieces without widgets

namespace cfeditor {

QString ConditionCaption(const QString& code, const QString& ratio)
{
    return cfrules::conditionCaption(code, ratio);
}

// A result without a value differs from an empty list: LoadBalanceConditions keeps the present
// entries for the first and clears the box for the second.
std::optional<QStringList> ConditionSet(const QString& yetj)
{
    return cfrules::offeredConditions(yetj);
}

// Conditions 5 and 6 are offered together, and only when the rule already uses one of them: "6"
// gives eleven entries, "3" gives nine. Leaving them out also spares SeedListsFromItem the request
// for the ratio.
QStringList SeedConditions(const QString& ruleCondition)
{
    QStringList out = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                       QStringLiteral("4")};
    if (ruleCondition == QLatin1String("5") || ruleCondition == QLatin1String("6"))
        out << QStringLiteral("5") << QStringLiteral("6");
    out << QStringLiteral("7") << QStringLiteral("8") << QStringLiteral("9") << QStringLiteral("10");
    return out;
}

QString FormatDays(double days)
{
    if (days == 0)
        days = 0; // no "-0"
    // The shortest text that reads back as the same number: 3.0 becomes "3" and 1.5 stays "1.5".
    return QString::number(days, 'g', QLocale::FloatingPointShortest);
}

// km is the code the picker starts from, or the text the user typed when ResolveTypedSubject found
// several matches.
QString SelectKmDocument(const QString& km, const QString& fundId, const QString& leafOnly, const QString& ywlb,
                         const QString& jdfx)
{
    return FormatDocument(QStringLiteral("<Params KM=\"%s\" FundID=\"%s\" LeafOnly=\"%s\" Ywlb=\"%s\" Jdfx=\"%s\"/>"),
                          {km, fundId, leafOnly, ywlb, jdfx});
}

// Writes the rule as attributes of the root element. ConfirmIfDuplicate compares two of these
// texts for equality and also reads the attributes back by name, so the order and form of the
// fields must not vary between calls for the same rule.
QString BuildSaveXml(const TSaveRecord& r)
{
    TXMLOperator xml(QStringLiteral("<param/>"));
    xml.SetElement(
        QString(),
        {QStringLiteral("ItemID"), QStringLiteral("FundID"), QStringLiteral("l_ywlb"), QStringLiteral("vc_jzlx")},
        {r.ItemID, r.FundID, 3101, QStringLiteral("01")}, QString(), 0);
    xml.SetElement(
        QString(),
        {QStringLiteral("vc_jzzq"), QStringLiteral("l_ts"), QStringLiteral("vc_JYRLX"), QStringLiteral("l_rqlx")},
        {r.vc_jzzq, FormatDays(r.l_ts), r.vc_JYRLX, r.l_rqlx}, QString(), 0);
    xml.SetElement(QString(),
                   {QStringLiteral("l_kmms"), QStringLiteral("vc_dykm"), QStringLiteral("vc_jfkm"),
                    QStringLiteral("vc_dfkm"), QStringLiteral("vc_zy")},
                   {r.l_kmms, r.vc_dykm, r.vc_jfkm, r.vc_dfkm, r.vc_zy}, QString(), 0);
    xml.SetElement(QString(), {QStringLiteral("l_yezfbz")}, {r.l_yezfbz}, QString(), 0);
    // Left out when empty, so a new or copied rule carries no stamp.
    if (!r.d_modified.isEmpty())
        xml.SetElement(QString(), {QStringLiteral("d_modified")}, {r.d_modified}, QString(), 0);
    return xml.xml();
}

// Returns positions in the lists. An exact code or caption wins alone: "1002" yields one match
// although "100201" begins with it too. Otherwise the codes that start with the text and the names
// that contain it are collected, ignoring case.
QList<int> TypedSubjectMatches(const QStringList& captions, const QStringList& codes, const QString& typed)
{
    const QString t = typed.trimmed();
    if (t.isEmpty())
        return {};
    // The shorter list sets the limit, so lists of unequal length cannot be overrun.
    const qsizetype n = qMin(captions.size(), codes.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (codes.at(i) == t || captions.at(i) == t)
            return {int(i)};
    }
    QList<int> out;
    for (qsizetype i = 0; i < n; ++i) {
        const QString& code = codes.at(i);
        const QString& caption = captions.at(i);
        // The code is cut off the caption before the name is searched. For code "1002" with
        // caption "1002 Cash", typing "02" therefore finds nothing, while "cash" does.
        const QString name = caption.startsWith(code) ? caption.mid(code.size()).trimmed() : caption;
        if ((!code.isEmpty() && code.startsWith(t, Qt::CaseInsensitive)) || name.contains(t, Qt::CaseInsensitive))
            out << int(i);
    }
    return out;
}

QString BuildLoadXml(const QString& fundId, int itemId)
{
    TXMLOperator xml(QStringLiteral("<Params/>"));
    xml.SetElement(QString(), {QStringLiteral("FundID")}, {fundId}, QString(), 0);
    xml.SetElement(QString(), {QStringLiteral("ItemID")}, {itemId}, QString(), 0);
    return xml.xml();
}

// "20" passes and "21" does not. Text that is no whole number, such as "1.5", also counts as too
// large, and blank text passes. "-1" passes as well and is refused later by BtnOkClick with its
// own message.
bool DaysTextTooLarge(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const qlonglong days = t.toLongLong(&ok);
    return !ok || days > 20;
}

// Returns the former lookup so that the caller can put it back; an empty one restores the default.
TPickerLookup SetPickerLookup(TPickerLookup lookup)
{
    TPickerLookup previous = PickerLookup();
    PickerLookup() = lookup ? std::move(lookup) : TPickerLookup(DefaultPickerLookup);
    return previous;
}

} // namespace cfeditor

// ---------------------------------------------------------------- the dialog

TCFDetailFrm::TCFDetailFrm(QWidget* AOwner) : TBaseDialogForm(AOwner), ui(new Ui::CFDetailFrm)
{
    ui->setupUi(this);
    // These members are second names for widgets that belong to the dialog; nothing is deleted
    // through them.
    lblZT = ui->lblZT;
    cbZT = ui->cbZT;
    lblYWLB = ui->lblYWLB;
    cb_ywlb = ui->cb_ywlb;
    lblJZPD = ui->lblJZPD;
    cbJZPD = ui->cbJZPD;
    lblJZTS = ui->lblJZTS;
    edtJZTS = ui->edtJZTS;
    lblRQLX = ui->lblRQLX;
    cbRQLX = ui->cbRQLX;
    lblJYRLX = ui->lblJYRLX;
    cbJYRLX = ui->cbJYRLX;
    lblKMMS = ui->lblKMMS;
    cbbKMMS = ui->cbbKMMS;
    lblYECLTJ = ui->lblYECLTJ;
    cbYECLTJ = ui->cbYECLTJ;
    lblDYKM = ui->lblDYKM;
    cbbAccCode = ui->cbbAccCode;
    btnSearchDYKM = ui->btnSearchDYKM;
    lblJFKM = ui->lblJFKM;
    cbbJFKM = ui->cbbJFKM;
    btnSearchJFKM = ui->btnSearchJFKM;
    lblDFKM = ui->lblDFKM;
    cbbDFKM = ui->cbbDFKM;
    btnSearchDFKM = ui->btnSearchDFKM;
    lblZY = ui->lblZY;
    edtZY = ui->edtZY;

    // A caption needs a small gap to the box on its left; where the font (per desktop and scale) leaves
    // none, the labels of that column widen rightwards and their boxes give up that width, so the
    // column keeps one left edge.
    constexpr int kGap = 4;
    const std::pair<QLabel*, QWidget*> captions[] = {{lblZT, cbZT},      {lblYWLB, cb_ywlb},    {lblJZPD, cbJZPD},
                                                     {lblJZTS, edtJZTS}, {lblRQLX, cbRQLX},     {lblJYRLX, cbJYRLX},
                                                     {lblKMMS, cbbKMMS}, {lblYECLTJ, cbYECLTJ}, {lblDYKM, cbbAccCode},
                                                     {lblJFKM, cbbJFKM}, {lblDFKM, cbbDFKM},    {lblZY, edtZY}};
    // One pixel of difference still counts as the same column.
    auto sameColumn = [](const QWidget* a, const QWidget* b) { return std::abs(a->x() - b->x()) <= 1; };
    int shortBy[std::size(captions)] = {};
    // Every row takes the largest shortage found in its column. A label 60 wide that needs 70 is
    // short by 70 + 4 - 60 = 14, so the whole column shifts by 14. The shortages are all computed
    // before anything moves, because moving a box changes the x position the columns are
    // recognised by.
    for (std::size_t i = 0; i < std::size(captions); ++i)
        for (const auto& [label, box] : captions)
            if (sameColumn(box, captions[i].second))
                shortBy[i] = std::max(shortBy[i], label->sizeHint().width() + kGap - label->width());
    for (std::size_t i = 0; i < std::size(captions); ++i) {
        if (shortBy[i] <= 0)
            continue;
        const auto& [label, box] = captions[i];
        label->resize(label->width() + shortBy[i], label->height());
        // Only the left edge moves; the right edges stay in line.
        box->setGeometry(box->geometry().adjusted(shortBy[i], 0, 0, 0));
    }

    // Let the base panels follow this client size now, then put the footer buttons in their places.
    QResizeEvent resized(size(), QSize());
    // sendEvent delivers at once, so resizeEvent has run before the buttons are moved below.
    QCoreApplication::sendEvent(this, &resized);
    BBtnOK->move(337, BBtnOK->y());
    BBtnCancel->move(441, BBtnCancel->y());
    LabelDesc->setText(QStringLiteral("维护自动结转的科目对应关系"));

    // The connections are made before FormCreate because InitLists relies on the change of cbRQLX
    // to lock the trading-day type. They are kept in a list for the destructor.
    FConnections << connect(cbZT, &TvqValueComboBase::Change, this, &TCFDetailFrm::cbZTChange);
    FConnections << connect(cbRQLX, &TvqValueComboBase::Change, this, &TCFDetailFrm::cbRQLXChange);
    FConnections << connect(cbbKMMS, &TvqValueComboBase::Change, this, &TCFDetailFrm::cbbKMMSChange);
    FConnections << connect(cbbKMMS, &TvqValueComboBase::DropDown, this, &TCFDetailFrm::cbbKMMSDropDown);
    FConnections << connect(cbbAccCode, &TvqValueComboBase::Change, this, &TCFDetailFrm::cbbAccCodeChange);
    for (QToolButton* b : {btnSearchDYKM, btnSearchJFKM, btnSearchDFKM})
        b->setToolTip(QStringLiteral("选择科目 (F3 或 Ctrl+Enter)"));
    FConnections << connect(btnSearchDYKM, &QToolButton::clicked, this, &TCFDetailFrm::btnSearchDYKMClick);
    FConnections << connect(btnSearchJFKM, &QToolButton::clicked, this, &TCFDetailFrm::btnSearchJFKMClick);
    FConnections << connect(btnSearchDFKM, &QToolButton::clicked, this, &TCFDetailFrm::btnSearchDFKMClick);
    FConnections << connect(BBtnOK, &QPushButton::clicked, this, &TCFDetailFrm::BtnOkClick);

    FormCreate();
    SetKeyPreview(true);
}

TCFDetailFrm::~TCFDetailFrm()
{
    // The child widgets are destroyed in the base class, after this part of the object has ended.
    // A signal sent then must not reach a handler of this class.
    for (const QMetaObject::Connection& c : std::as_const(FConnections))
        disconnect(c);
    SetKeyPreview(false);
    // Frees only the structure holding the pointers; the widgets go with the dialog.
    delete ui;
}

void TCFDetailFrm::FormCreate()
{
    TBaseDialogForm::FormCreate();
    InitLists();
}

void TCFDetailFrm::InitLists()
{
    SetControlReadOnly(cb_ywlb, true);

    QStringList codes, captions;
    FillDictionary(QStringLiteral("10101"), &codes, &captions);
    cbJYRLX->SetItems(captions);
    cbJYRLX->SetValues(codes);

    // Captions and codes belong together by position: the first caption is stored as "04" and the
    // last as "01". A change to one list needs the same change in the other.
    cbJZPD->SetItems(StrToArray(QStringLiteral("按日结转,按月结转,按季结转,按年结转"), QStringLiteral(",")));
    cbJZPD->SetValues(StrToArray(QStringLiteral("04,03,02,01"), QStringLiteral(",")));
    cbbKMMS->SetItems(StrToArray(QStringLiteral("底级科目模式,非底级科目模式,非底级科目模式-按券商科目对应自动结转"),
                                 QStringLiteral(",")));
    cbbKMMS->SetValues(StrToArray(QStringLiteral("1,2,3"), QStringLiteral(",")));
    cbbKMMS->SetItemIndex(0);
    cbRQLX->SetItems(StrToArray(QStringLiteral("交易日,自然日"), QStringLiteral(",")));
    cbRQLX->SetValues(StrToArray(QStringLiteral("0,1"), QStringLiteral(",")));

    cbJZPD->SetItemIndex(0);
    cbRQLX->SetValue(QStringLiteral("1")); // its change makes the trading-day type read-only and empty

    edtJZTS->SetValue(0);
    // The field accepts far more than the rule allows; the limit of 20 days is enforced by
    // CheckInput when OK is pressed.
    edtJZTS->SetMaxValue(999999999999.99);
    // A negative lower bound keeps "-1" typable, so that OK can refuse it with its own message.
    edtJZTS->SetMinValue(-999999999999.99);
}

void TCFDetailFrm::FormShow()
{
    TBaseDialogForm::FormShow();
    PlaceLowerLine();
    Bevel2->show();
    // Start on the first control of the tab order that takes input (the account set, or in edit
    // mode the frequency), never on a footer button: one Enter there would try to save.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        // Skipped are controls outside this dialog, hidden or disabled ones, those Tab does not
        // reach, those that pass their focus to another widget, and buttons.
        if (!isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            w->focusProxy() || qobject_cast<QAbstractButton*>(w))
            continue;
        // The property is spelled in two ways, "readOnly" being Qt's own for line edits. A control
        // with neither gives an invalid value, which reads as false and so counts as open to
        // input.
        const QVariant ro = w->property("ReadOnly").isValid() ? w->property("ReadOnly") : w->property("readOnly");
        if (ro.toBool())
            continue;
        w->setFocus(Qt::TabFocusReason);
        break;
    }
}

void TCFDetailFrm::resizeEvent(QResizeEvent* e)
{
    TBaseDialogForm::resizeEvent(e);
    PlaceLowerLine();
}

void TCFDetailFrm::PlaceLowerLine()
{
    // A two-pixel line directly above the footer panel. It depends on the panel's position and the
    // width, so it is set again at each resize.
    Bevel2->setGeometry(0, PanelFoot->y() - 2, width(), 2);
}

// Tells the Enter walk in FormKeyPress whether to step past the focused control.
bool TCFDetailFrm::ActiveControlReadOnly() const
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return false;
    // The edit field of a combo box stands for the box.
    if (qobject_cast<QLineEdit*>(w) && w->parentWidget() && qobject_cast<QComboBox*>(w->parentWidget()))
        w = w->parentWidget();
    // Tested ahead of the general value box, so a TvqComboBook is reported as open to input
    // without asking for its state.
    if (qobject_cast<TvqComboBook*>(w))
        return false;
    if (auto* cb = qobject_cast<TvqValueComboBase*>(w))
        return cb->ReadOnly();
    if (auto* le = qobject_cast<QLineEdit*>(w))
        return le->isReadOnly();
    return false;
}

// True means the key was dealt with here. The order of the tests matters: typed subjects are
// resolved before the Enter walk moves the focus away, and Ctrl+Enter is taken as the picker key
// before the walk is considered.
bool TCFDetailFrm::FormKeyPress(QKeyEvent* e)
{
    // Ctrl+Y may arrive as control character 25, Y being the 25th letter, or as the key with its
    // modifier; both close the dialog.
    const bool ctrlY =
        e->text() == QString(QChar(25)) || (e->key() == Qt::Key_Y && (e->modifiers() & Qt::ControlModifier));
    if (ctrlY) {
        reject();
        return true;
    }
    // Ctrl+S saves as 确定 does (Ctrl+Enter is the subject boxes' picker key).
    if (e->key() == Qt::Key_S && (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        // click() takes the same way as the mouse, with all checks. When OK is hidden, as in view
        // mode, the key is still consumed and nothing happens.
        if (BBtnOK->isVisible() && BBtnOK->isEnabled())
            BBtnOK->click();
        return true;
    }
    // Enter or Tab after a typed code, code prefix or name part resolves it.
    const bool plainKey = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier));
    if (plainKey && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Tab)) {
        QWidget* focused = QApplication::focusWidget();
        // ResolveTypedSubject returns true only when it opened a picker, and the focus then stays.
        // After a single match it returns false, and the same key goes on to move to the next
        // control.
        for (TvqComboBoxValue* box : {cbbAccCode, cbbJFKM, cbbDFKM}) {
            if (focused && (focused == box || box->isAncestorOf(focused)) && ResolveTypedSubject(box))
                return true;
        }
    }
    // F3 or Ctrl+Enter in a subject box opens its picker, as its "..." button does.
    const bool pickKey = (e->key() == Qt::Key_F3 && !(e->modifiers() & ~Qt::KeypadModifier)) ||
                         ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
                          (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier);
    if (pickKey) {
        QWidget* focused = QApplication::focusWidget();
        const std::pair<QWidget*, QToolButton*> pickers[] = {
            {cbbAccCode, btnSearchDYKM}, {cbbJFKM, btnSearchJFKM}, {cbbDFKM, btnSearchDFKM}};
        for (const auto& [box, button] : pickers)
            if (focused && (focused == box || box->isAncestorOf(focused))) {
                // The key is consumed even when the button is disabled, so Ctrl+Enter in a locked
                // box does nothing.
                if (button->isVisible() && button->isEnabled())
                    button->click();
                return true;
            }
    }
    // Shift is not excluded here, so Shift+Enter also moves forward, though it does not resolve
    // typed text above.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // On a focused button Enter presses it, as the walk below ends at the footer buttons.
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
            button->click();
            return true;
        }
        // One step is always taken; further steps follow while the control reached is read-only.
        focusNextChild();
        // Bounded: the footer buttons stop the walk, but a dialog without one must not hang.
        for (int guard = 0; guard < 64 && ActiveControlReadOnly(); ++guard)
            focusNextChild();
        return true;
    }
    return false; // no character filter in this dialog
}

void TCFDetailFrm::SetDetailMode(TCFDetailMode mode)
{
    // LoadItem, SaveItem and several handlers read FMode, so the mode has to be set before
    // anything is loaded.
    FMode = mode;
    switch (mode) {
    case cdmView:
        setWindowTitle(QStringLiteral("清算款结转设置_查看"));
        BBtnOK->hide();
        BBtnCancel->setText(QStringLiteral("关闭"));
        SetDialogReadOnly();
        btnSearchDYKM->hide();
        btnSearchJFKM->hide();
        btnSearchDFKM->hide();
        cbZT->SetEntryID(0);
        break;
    case cdmNew:
        setWindowTitle(QStringLiteral("清算款结转设置_新建"));
        break;
    case cdmEdit:
        setWindowTitle(QStringLiteral("清算款结转设置_编辑"));
        // An existing rule stays with its account set, which also keeps its node id valid after
        // the save.
        SetControlReadOnly(cbZT, true);
        break;
    case cdmCopy:
        setWindowTitle(QStringLiteral("清算款结转设置_复制"));
        break;
    }
}

// ---------------------------------------------------------------- load and save

QList<QWidget*> TCFDetailFrm::FillTargets() const
{
    // Matched by position with FillFields, eleven entries in each. A control added here needs its
    // field at the same place there.
    return {cbZT, cbJZPD, edtJZTS, cbRQLX, cbJYRLX, cbbKMMS, cbbAccCode, cbYECLTJ, cbbJFKM, cbbDFKM, edtZY};
}

QVariantList TCFDetailFrm::FillFields()
{
    return {QStringLiteral("l_ztbh"),  QStringLiteral("vc_jzzq"),  QStringLiteral("l_ts"),
            QStringLiteral("l_rqlx"),  QStringLiteral("vc_JYRLX"), QStringLiteral("l_kmms"),
            QStringLiteral("vc_dykm"), QStringLiteral("l_yezfbz"), QStringLiteral("vc_jfkm"),
            QStringLiteral("vc_dfkm"), QStringLiteral("vc_zy")};
}

// Fills the controls twice when the rule can be edited. The first fill sets the account set and
// codes the look-ups need; those look-ups replace lists and reset choices, and the second fill
// puts the stored values back.
void TCFDetailFrm::LoadItem()
{
    QVariant data;
    QString message;
    if (CallBusinessWide(QStringLiteral("QSKJZ_Item"), cfeditor::BuildLoadXml(FFundID, FItemID), data, message) < 0) {
        ShowCallFailure(message, QStringLiteral("获取清算款结转记录"), 48);
        return;
    }
    TRecordsetPtr rs = AnswerFirstRow(data);
    if (!rs)
        return;
    FModified = ModifiedStamp(*rs);
    // The stored subjects and conditions have to be in the lists before the first fill, or the
    // boxes would have no entry to select.
    SeedListsFromItem(rs.get());
    // While this guard lives the change handlers return at once, so filling one box does not start
    // server calls of its own.
    TFlagGuard loading(FLoading);
    FillControls(rs, FillTargets(), FillFields());
    if (FMode != cdmView) {
        // View mode skips this: the entries seeded from the record are enough to show it.
        RefreshDependents(TCFRefreshParts(rpSubjectLists) | rpTradingDayType | rpSubjectDependents);
        rs->moveFirst();
        FillControls(rs, FillTargets(), FillFields());
    }
    // Taken after the last fill, so that a later difference comes from the user.
    // ConfirmIfDuplicate compares against it.
    if (FMode == cdmEdit)
        FLoadedSave = BuildSaveXml();
}

void TCFDetailFrm::ApplySources(TvqComboBoxValue* box)
{
    // The box keeps its shown subject when the new list still offers it; an old account set's subject goes.
    box->SetItems(box->SourceItems());
    box->SetValues(box->SourceValues());
    box->ApplySourceLists(true);
}

// Gives each subject box just the record's own code and caption, which lets the rule be shown
// before, or without, the full lists of the account set.
void TCFDetailFrm::SeedListsFromItem(TRecordset* rs)
{
    cbYECLTJ->Clear();
    const struct {
        TvqComboBoxValue* box;
        const char* code;
        const char* caption;
    } subjects[] = {
        {cbbAccCode, "vc_dykm", "vc_dykmmc"},
        {cbbJFKM, "vc_JFkm", "vc_JFkmmc"},
        {cbbDFKM, "vc_DFkm", "vc_DFkmmc"},
    };
    for (const auto& s : subjects) {
        s.box->SourceItems().clear();
        s.box->SourceValues().clear();
        const QString code = cf::toText(rs->value(QLatin1String(s.code)));
        if (!code.isEmpty()) {
            s.box->SourceItems() << cf::toText(rs->value(QLatin1String(s.caption)));
            s.box->SourceValues() << code;
        }
    }
    const QStringList conditions = cfeditor::SeedConditions(cf::toText(rs->value(QStringLiteral("l_yezfbz"))));
    QString ratio;
    // The ratio costs a business call and is needed only when condition 5 is listed.
    if (conditions.contains(QStringLiteral("5")))
        ratio =
            GetAccountParam(cf::toText(rs->value(QStringLiteral("l_ztbh"))).toInt(), kRatioParam, QStringLiteral("10"));
    for (const QString& c : conditions)
        cbYECLTJ->AddItemValue(cfeditor::ConditionCaption(c, ratio), c);
    for (const auto& s : subjects)
        ApplySources(s.box);
}

QString TCFDetailFrm::BuildSaveXml() const
{
    return cfeditor::BuildSaveXml(SaveRecord());
}

cfeditor::TSaveRecord TCFDetailFrm::SaveRecord() const
{
    cfeditor::TSaveRecord r;
    r.ItemID = FItemID;
    r.FundID = cbZT->Value();
    r.vc_jzzq = cbJZPD->Value();
    r.l_ts = edtJZTS->Value();
    r.vc_JYRLX = cbJYRLX->Value();
    r.l_rqlx = cbRQLX->Value();
    r.l_kmms = cbbKMMS->Value();
    r.vc_dykm = cbbAccCode->Value();
    r.vc_jfkm = cbbJFKM->Value();
    r.vc_dfkm = cbbDFKM->Value();
    r.vc_zy = edtZY->text();
    r.l_yezfbz = cbYECLTJ->Value();
    // A copy has loaded the stamp of its source as well, but the stamp belongs to an update of
    // that record only.
    if (FMode == cdmEdit)
        r.d_modified = FModified;
    return r;
}

// Returns true when the save may go on: the rule is unchanged, no duplicate was reported, or the
// user agreed.
bool TCFDetailFrm::ConfirmIfDuplicate()
{
    if (FMode == cdmEdit && BuildSaveXml() == FLoadedSave)
        return true; // the rule itself, unchanged
    // The import's dry run compares the rule as the save would send it with the stored rules; it adds nothing.
    cfrules::ImportRow row;
    row.row = 1;
    const QByteArray save = BuildSaveXml().toUtf8();
    pugi::xml_document doc;
    // The save text is parsed again, so the comparison works on exactly the attributes the save
    // would send.
    doc.load_buffer(save.constData(), size_t(save.size()), pugi::parse_default, pugi::encoding_utf8);
    for (const pugi::xml_attribute& a : doc.document_element().attributes()) {
        const QString name = QString::fromUtf8(a.name());
        // The stamp is left out and ItemID becomes 0, so the comparison does not depend on which
        // record is being edited.
        if (name == QLatin1String("d_modified"))
            continue;
        row.attributes.append(
            {name, name == QLatin1String("ItemID") ? QStringLiteral("0") : QString::fromUtf8(a.value())});
    }
    const QStringList docs = cfrules::importDocuments({row}, false, true);
    QVariant data;
    QString message;
    if (docs.size() != 1 || CallBusinessWide(QStringLiteral("QSKJZ_Item_Import"), docs.first(), data, message) < 0) {
        // An answered refusal lets the save go on; a call without an answer stops it and keeps the
        // dialog open.
        if (!LastCallNotAnswered())
            return true; // the save's own checks decide
        ShowCallFailure(message, windowTitle(), 48);
        return false;
    }
    const TRecordsetPtr rs = AnswerFirstRow(data);
    if (!rs || cf::toText(rs->value(QStringLiteral("vc_status"))) != QLatin1String("duplicate"))
        return true;
    // No is the default button, so a hasty Enter returns to the dialog without saving.
    return vqMsgBox(QStringLiteral("已有相同的结转设置，仍要保存吗？"), windowTitle(),
                    vqmb::YesNo | vqmb::IconQuestion | vqmb::DefButton2) == vqmb::IdYes;
}

// For a new or copied rule the non-negative result is the new ItemID, which RunEditor passes on in
// the node id. On failure FItemID keeps its value and the user can try again. View mode saves
// nothing and returns -1.
int TCFDetailFrm::SaveItem()
{
    QVariant data;
    QString message;
    if (FMode == cdmNew || FMode == cdmCopy) {
        const int result = CallBusinessWide(QStringLiteral("QSKJZ_Item_Add"), BuildSaveXml(), data, message);
        if (result >= 0)
            FItemID = result;
        else
            ShowCallFailure(message, QStringLiteral("新建清算款结转记录"), 48);
        return result;
    }
    if (FMode == cdmEdit) {
        const int result = CallBusinessWide(QStringLiteral("QSKJZ_Item_Update"), BuildSaveXml(), data, message);
        if (result < 0)
            ShowCallFailure(message, QStringLiteral("修改清算款结转记录"), 48);
        return result;
    }
    return -1;
}

// The local and server checks come first, the duplicate question after them, so the user is asked
// only about a rule that could be saved. A failed save leaves the dialog open with its input.
void TCFDetailFrm::BtnOkClick()
{
    if (!CheckInput())
        return;
    if (edtJZTS->Value() < 0) {
        vqMsgBox(QStringLiteral("结转天数不可为负数!!!"), QStringLiteral("错误提示"), 48);
        return;
    }
    if (!ConfirmIfDuplicate())
        return;
    if (SaveItem() >= 0)
        accept();
}

// ---------------------------------------------------------------- dependents

void TCFDetailFrm::RefreshDependents(TCFRefreshParts parts)
{
    // The parts run in this order whatever the flags: the subject lists come first because the
    // later parts read the code chosen from them.
    if (parts.testFlag(rpSubjectLists)) {
        LoadSubjectLists();
        // Applying the new lists may have dropped the subject; conditions are requested only if
        // one is left.
        if (!cbbAccCode->Value().trimmed().isEmpty())
            LoadBalanceConditions(cbZT->Value(), cbbAccCode->Value());
    }
    if (parts.testFlag(rpTradingDayType)) {
        // "1" is the natural-day entry. It locks and empties the trading-day type; with "0" the
        // box opens, and its first entry is taken if none is chosen.
        const bool readOnly = cbRQLX->Value() == QLatin1String("1");
        SetControlReadOnly(cbJYRLX, readOnly);
        cbJYRLX->SetReadOnly(readOnly);
        if (readOnly)
            cbJYRLX->SetItemIndex(-1);
        else if (cbJYRLX->ItemIndex() < 0 && cbJYRLX->count() > 0)
            cbJYRLX->SetItemIndex(0);
    }
    if (parts.testFlag(rpSubjectDependents)) {
        const QString code = cbbAccCode->Value();
        if (!code.trimmed().isEmpty())
            LoadBalanceConditions(cbZT->Value(), code);
        ApplySubjectDirection();
    }
    if (parts.testFlag(rpSubjectMode)) {
        // A change of mode binds the credit box straight away, without asking for the subject's
        // direction. ApplySubjectDirection settles the side when the subject changes next.
        const bool readOnly = IsBoundMode(cbbKMMS->Value());
        SetControlReadOnly(cbbDFKM, readOnly);
        if (readOnly)
            cbbDFKM->SetValue(cbbAccCode->Value());
        btnSearchDFKM->setEnabled(!cbbDFKM->ReadOnly());
    }
}

void TCFDetailFrm::LoadSubjectLists()
{
    // Stored before the call and even when it fails. PrepareCFDetail compares it with the box to
    // see whether loading was already attempted.
    FFundID = cbZT->Value();
    if (FFundID.trimmed().isEmpty())
        return;
    QVariant data;
    QString message;
    // After a failure the method leaves the boxes as they were; the source lists are emptied only
    // once an answer is there.
    if (CallBusinessGbk("Account_KMList_Order",
                        FormatDocument(QStringLiteral("<param FundID=\"%s\" YWLB = \"%s\"/>"), {FFundID, kCategory}),
                        data, message) < 0) {
        ShowCallFailure(message, QStringLiteral("获取会计科目信息"), 48);
        return;
    }
    TvqComboBoxValue* const boxes[3] = {cbbAccCode, cbbJFKM, cbbDFKM};
    for (TvqComboBoxValue* box : boxes) {
        box->SourceItems().clear();
        box->SourceValues().clear();
    }
    TRecordsetPtr rs = AnswerFirstRow(data);
    if (!rs) {
        // No subject here: empty the boxes rather than keep offering another account set's subjects.
        for (TvqComboBoxValue* box : boxes) {
            box->SetItems({});
            box->SetValues({});
            box->SetText(QString());
            box->ApplySourceLists(true);
        }
        return;
    }
    for (; !rs->eof(); rs->moveNext()) {
        const QString jdfx = cf::toText(rs->value(QStringLiteral("l_jdfx")));
        // One answer serves all three boxes: "0" goes to the corresponding subject, "1" to debit,
        // "2" to credit. Rows with another value are skipped.
        TvqComboBoxValue* box = jdfx == QLatin1String("0")   ? cbbAccCode
                                : jdfx == QLatin1String("1") ? cbbJFKM
                                : jdfx == QLatin1String("2") ? cbbDFKM
                                                             : nullptr;
        if (!box)
            continue;
        box->SourceItems() << cf::toText(rs->value(QStringLiteral("vc_name")));
        box->SourceValues() << cf::toText(rs->value(QStringLiteral("vc_code")));
    }
    for (TvqComboBoxValue* box : boxes)
        ApplySources(box);
}

// Ends with the first condition selected, or none when the box is empty, whatever was chosen
// before. Callers that want to keep the old choice restore it themselves, as cbZTChange,
// TakeBareCode and the second fill in LoadItem do.
void TCFDetailFrm::LoadBalanceConditions(const QString& fundId, const QString& code)
{
    // Without an account set the look-up cannot succeed; asking would only show the server's refusal.
    if (code.trimmed().isEmpty() || fundId.trimmed().isEmpty())
        return;
    // Stands as the set code when the answer has no row.
    QString set = QStringLiteral("99");
    QVariant data;
    QString message;
    if (CallBusinessGbk("Get_yecltj",
                        FormatDocument(QStringLiteral("<param FundID=\"%s\" kmdm=\"%s\"/>"), {fundId, code}), data,
                        message) < 0) {
        ShowCallFailure(message, QStringLiteral("获取余额处理条件"), 16);
        return;
    }
    if (TRecordsetPtr rs = AnswerFirstRow(data))
        set = cf::toText(rs->value(QStringLiteral("yetj")));
    if (const std::optional<QStringList> offered = cfeditor::ConditionSet(set)) {
        QString ratio;
        if (offered->contains(QStringLiteral("5")))
            ratio = GetAccountParam(cbZT->Value().toInt(), kRatioParam, QStringLiteral("10"));
        cbYECLTJ->Clear();
        for (const QString& c : *offered)
            cbYECLTJ->AddItemValue(cfeditor::ConditionCaption(c, ratio), c);
    }
    cbYECLTJ->SetItemIndex(cbYECLTJ->count() > 0 ? 0 : -1);
}

// Returns false only after a message was shown. A failure without a message and an answer without
// a row both give true with an empty direction, so callers must expect that.
bool TCFDetailFrm::LookUpDirection(const QString& code, int flags, QString& direction)
{
    direction.clear();
    QVariant data;
    QString message;
    if (CallBusinessGbk("Account_KM_Item",
                        FormatDocument(QStringLiteral("<Param FundID=\"%s\" VC_Code=\"%s\" />"), {cbZT->Value(), code}),
                        data, message) < 0) {
        if (!message.isEmpty()) {
            ShowCallFailure(message, QStringLiteral("获取对应科目方向"), flags);
            return false;
        }
        return true; // silent failure: no direction
    }
    if (TRecordsetPtr rs = AnswerFirstRow(data))
        direction = cf::toText(rs->value(QStringLiteral("l_kind")));
    return true;
}

// In the bound modes one box copies the corresponding subject and is locked, and the other is left
// for the user. The direction comes from the server, so a change of subject can swap the two
// roles.
void TCFDetailFrm::ApplySubjectDirection()
{
    if (FMode == cdmView)
        return;
    const QString code = cbbAccCode->Value();
    const bool bound = IsBoundMode(cbbKMMS->Value());
    // In a bound mode without a subject neither side is known yet, so both boxes stay locked until
    // one is chosen.
    SetControlsReadOnly({cbbJFKM, cbbDFKM}, code.isEmpty() && bound);
    btnSearchJFKM->setEnabled(!cbbJFKM->ReadOnly());
    btnSearchDFKM->setEnabled(!cbbDFKM->ReadOnly());
    // Remembered for CheckInput, which looks up the direction of this code again in mode 2.
    FDYKMCode = code;
    if (!bound) {
        SetControlsReadOnly({cbbJFKM, cbbDFKM}, false);
        btnSearchJFKM->setEnabled(true);
        btnSearchDFKM->setEnabled(true);
        return;
    }
    // No account set chosen yet (a copy whose source the user may not change): nothing to ask.
    if (cbZT->Value().trimmed().isEmpty())
        return;
    QString direction;
    if (!LookUpDirection(FDYKMCode, 16, direction))
        return;
    // The caption is copied: the bound box selects its own item of that caption, if it has one.
    const bool creditSide = direction == QLatin1String("-1");
    // "-1" locks the debit box and frees the credit box. Any other answer, an empty one included,
    // does the reverse.
    TvqComboBoxValue* bind = creditSide ? cbbJFKM : cbbDFKM;
    TvqComboBoxValue* free = creditSide ? cbbDFKM : cbbJFKM;
    QToolButton* bindButton = creditSide ? btnSearchJFKM : btnSearchDFKM;
    QToolButton* freeButton = creditSide ? btnSearchDFKM : btnSearchJFKM;
    SetControlReadOnly(bind, true);
    bind->SetText(cbbAccCode->Text());
    bindButton->setEnabled(false);
    SetControlReadOnly(free, false);
    freeButton->setEnabled(true);
    // A caption copied while the user was still typing is no choice of the user's: OK would refuse it.
    if (free == FCopiedInto && free->Text() == FCopiedCaption)
        free->SetText(QString());
    // Kept for the next run. If the direction then turns from "1" to "-1", the credit box that
    // held the copy becomes the free one, and its caption is cleared as long as it is still the
    // copied one.
    FCopiedInto = bind;
    FCopiedCaption = bind->Text();
}

// code goes in as the starting point and comes back as the choice. Both code and caption are
// written only on success, so after a false return they are unchanged.
bool TCFDetailFrm::SelectSubject(QString& code, QString& caption, const QString& leafOnly, const QString& ywlb,
                                 const QString& jdfx)
{
    auto entry = reinterpret_cast<TCustEntryFunc>(PickerLookup()());
    if (!entry)
        return false;
    const QString function = QStringLiteral("Select_KM");
    const QString params = cfeditor::SelectKmDocument(code, cbZT->Value(), leafOnly, ywlb, jdfx);
    QVariant data;
    QString message;
    // Zero and negative results both mean that nothing was chosen. ShowCallFailure stays silent if
    // no message came with them.
    if (entry(&function, &params, &data, &message) <= 0) {
        ShowCallFailure(message, QStringLiteral("调用dll"), 16);
        return false;
    }
    const QByteArray utf8 = data.toString().toUtf8();
    pugi::xml_document doc;
    if (!doc.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8))
        return false;
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_attribute value = root.attribute("Value");
    // pugixml gives an empty attribute for an empty node, so reading it before this test does no
    // harm. An absent ValueText merely leaves the caption empty.
    if (!root || !value)
        return false;
    code = QString::fromUtf8(value.value());
    caption = QString::fromUtf8(root.attribute("ValueText").value());
    return true;
}

// ---------------------------------------------------------------- handlers

void TCFDetailFrm::cbZTChange()
{
    if (FLoading)
        return;
    // The refresh selects the first condition of the new account set. In a copy the condition
    // taken from the source is put back afterwards, provided the new list still offers it.
    if (FMode == cdmCopy)
        FKeptYECLTJ = cbYECLTJ->Value();
    RefreshDependents(rpSubjectLists);
    if (FMode == cdmCopy && !FKeptYECLTJ.isEmpty() && cbYECLTJ->Values().contains(FKeptYECLTJ))
        cbYECLTJ->SetValue(FKeptYECLTJ);
}

void TCFDetailFrm::cbRQLXChange()
{
    if (FLoading)
        return;
    RefreshDependents(rpTradingDayType);
}

void TCFDetailFrm::cbbAccCodeChange()
{
    if (FLoading)
        return;
    RefreshDependents(rpSubjectDependents);
}

void TCFDetailFrm::cbbKMMSChange()
{
    if (FLoading)
        return;
    if (FMode != cdmView)
        RefreshDependents(rpSubjectMode);
}

void TCFDetailFrm::cbbKMMSDropDown()
{
    // The list is at least as wide as the box, and as wide as its longest caption plus 20 pixels:
    // a 150 pixel box with a 230 pixel caption opens 250 wide.
    int width = cbbKMMS->width();
    const QFontMetrics fm(cbbKMMS->font());
    for (int i = 0; i < cbbKMMS->count(); ++i)
        width = qMax(width, fm.horizontalAdvance(cbbKMMS->itemText(i)) + 20);
    cbbKMMS->view()->setMinimumWidth(width);
}

void TCFDetailFrm::btnSearchDYKMClick()
{
    PickCorresponding(cbbAccCode->Value());
}

// Called with the present code by the button and with typed text by ResolveTypedSubject. Outside
// the bound modes the picker is told to offer leaf subjects only.
void TCFDetailFrm::PickCorresponding(const QString& start)
{
    FDYKMCode = start;
    QString caption;
    const bool bound = IsBoundMode(cbbKMMS->Value());
    // A cancelled picker changes nothing: the conditions are not offered afresh either.
    if (!SelectSubject(FDYKMCode, caption, bound ? QStringLiteral("False") : QStringLiteral("True"), kCategory,
                       QStringLiteral("0")))
        return;
    cbbAccCode->SetValue(FDYKMCode);
    if (bound)
        ApplySubjectDirection();
    // Asks with the value the box now holds, not with the picked code, so the conditions fit the
    // subject on display.
    LoadBalanceConditions(cbZT->Value(), cbbAccCode->Value());
}

void TCFDetailFrm::btnSearchJFKMClick()
{
    PickDebit(cbbJFKM->Value());
}

// The "1" here and the "2" in PickCredit are the side numbers LoadSubjectLists uses to sort
// subjects into boxes. After a cancelled pick the box is left as it was.
void TCFDetailFrm::PickDebit(const QString& start)
{
    FJFKMCode = start;
    QString caption;
    if (SelectSubject(FJFKMCode, caption, QStringLiteral("True"), kCategory, QStringLiteral("1")))
        cbbJFKM->SetValue(FJFKMCode);
}

void TCFDetailFrm::btnSearchDFKMClick()
{
    PickCredit(cbbDFKM->Value());
}

void TCFDetailFrm::PickCredit(const QString& start)
{
    FDFKMCode = start;
    QString caption;
    if (SelectSubject(FDFKMCode, caption, QStringLiteral("True"), kCategory, QStringLiteral("2")))
        cbbDFKM->SetValue(FDFKMCode);
}

// True tells FormKeyPress to swallow the key, which happens once a picker was opened, whether or
// not something was picked. A box that already has a value, is locked or cannot be typed into is
// left alone.
bool TCFDetailFrm::ResolveTypedSubject(TvqComboBoxValue* box)
{
    if (!box || box->ReadOnly() || !box->isEditable() || !box->Value().isEmpty())
        return false;
    const QString typed = box->Text().trimmed();
    const QList<int> matches = cfeditor::TypedSubjectMatches(box->Items(), box->Values(), typed);
    if (matches.size() == 1) {
        box->SetValue(box->ItemValue(matches.first()));
        return false; // the key goes on: Tab and Enter move to the next input
    }
    if (matches.isEmpty())
        return false; // OK names it as not there
    // Several: the picker, opened on the typed text, narrows them down.
    if (box == cbbAccCode && btnSearchDYKM->isEnabled())
        PickCorresponding(typed);
    else if (box == cbbJFKM && btnSearchJFKM->isEnabled())
        PickDebit(typed);
    else if (box == cbbDFKM && btnSearchDFKM->isEnabled())
        PickCredit(typed);
    else
        return false;
    return true;
}

// Covers a code that was typed and followed by a mouse click on OK, where no Enter or Tab resolved
// it. Only a complete code is taken; prefixes and names are not.
void TCFDetailFrm::TakeBareCode(TvqComboBoxValue* box)
{
    if (box->ReadOnly() || !box->Value().isEmpty())
        return;
    const qsizetype at = box->Values().indexOf(box->Text().trimmed());
    if (at < 0 || box->Text().trimmed().isEmpty())
        return;
    // The corresponding subject's change offers its conditions afresh; the one chosen stays when offered.
    const QString condition = cbYECLTJ->Value();
    box->SetValue(box->Values().at(at));
    if (!condition.isEmpty() && cbYECLTJ->Value() != condition && cbYECLTJ->Values().contains(condition))
        cbYECLTJ->SetValue(condition);
}

// ---------------------------------------------------------------- checks

bool TCFDetailFrm::IsLeafSubject(const QString& fundId, const QString& code)
{
    // False has several causes: a blank argument, a failed call, an answer without a row, or a
    // subject that is not a leaf. CheckInput therefore asks LastCallNotAnswered before it blames
    // the subject.
    if (fundId.trimmed().isEmpty() || code.trimmed().isEmpty())
        return false;
    QVariant data;
    QString message;
    // Zero counts as failure for this method.
    if (CallBusinessGbk("JZKM_Djkm",
                        FormatDocument(QStringLiteral("<Param FundID=\"%s\" Code=\"%s\"/>"), {fundId, code}), data,
                        message) <= 0) {
        ShowCallFailure(message, QStringLiteral("判断科目是否为底级科目"), 16);
        return false;
    }
    TRecordsetPtr rs = AnswerFirstRow(data);
    return rs && cf::toText(rs->value(QStringLiteral("l_leaf"))) == QLatin1String("1");
}

// Stops at the first problem, so the user sees one message at a time. Checks that need no server
// come first; the leaf look-ups run only when every field is filled.
bool TCFDetailFrm::CheckInput()
{
    const QString subjectTitle = QStringLiteral("判断科目是否有效");
    const QString leafTitle = QStringLiteral("判断科目是否为底级科目");
    const QString dyLeaf = QStringLiteral("[对应科目]为非底级科目，请选择底级科目！");
    const QString jfLeaf = QStringLiteral("[借方科目]为非底级科目，请选择底级科目！");
    const QString dfLeaf = QStringLiteral("[贷方科目]为非底级科目，请选择底级科目！");
    // Shows the message and moves the focus; "if enabled" boxes only when enabled.
    auto fail = [](const QString& message, const QString& title, QWidget* focus, bool ifEnabled) {
        vqMsgBox(message, title, 48);
        if (focus && (!ifEnabled || focus->isEnabled()))
            focus->setFocus(Qt::OtherFocusReason);
        return false;
    };
    auto blank = [](const QString& s) { return s.trimmed().isEmpty(); };

    if (cbZT->Value().isEmpty())
        return fail(QStringLiteral("请选择[账套]！"), QStringLiteral("判断账套是否有效"), cbZT, false);
    // Has to precede the tests below, which would report a correctly typed code without a value as
    // not existing.
    for (TvqComboBoxValue* box : {cbbAccCode, cbbJFKM, cbbDFKM})
        TakeBareCode(box);
    if (cfeditor::DaysTextTooLarge(edtJZTS->text()))
        return fail(QStringLiteral("[结转天数]不能大于 20天，请重新录入！"), subjectTitle, edtJZTS, false);
    if (blank(cbbAccCode->Text()))
        return fail(QStringLiteral("请选择[对应科目]！"), subjectTitle, cbbAccCode, false);
    // Text without a value means that something was typed that matches no entry, hence a message
    // different from that for an empty box.
    if (blank(cbbAccCode->Value()))
        return fail(QStringLiteral("[对应科目]不存在，请重新录入！"), subjectTitle, cbbAccCode, false);
    if (blank(cbbJFKM->Text()))
        return fail(QStringLiteral("请选择[借方科目]！"), subjectTitle, cbbJFKM, true);
    if (blank(cbbJFKM->Value()))
        return fail(QStringLiteral("[借方科目]不存在，请重新录入！"), subjectTitle, cbbJFKM, true);
    if (blank(cbbDFKM->Text()))
        return fail(QStringLiteral("请选择[贷方科目]！"), subjectTitle, cbbDFKM, true);
    if (blank(cbbDFKM->Value()))
        return fail(QStringLiteral("[贷方科目]不存在，请重新录入！"), subjectTitle, cbbDFKM, true);
    if (blank(edtZY->text()))
        return fail(QStringLiteral("请输入[摘要]！"), QStringLiteral("判断摘要是否有效"), edtZY, false);

    const QString dy = cbbAccCode->Value(), jf = cbbJFKM->Value(), df = cbbDFKM->Value();
    // A code of one character is refused as no leaf in every mode, without asking the server.
    if (dy.size() == 1)
        return fail(dyLeaf, leafTitle, cbbAccCode, false);
    if (jf.size() == 1)
        return fail(jfLeaf, leafTitle, cbbJFKM, true);
    if (df.size() == 1)
        return fail(dfLeaf, leafTitle, cbbDFKM, true);

    // A leaf look-up the server never answered proves nothing about the subject: its own message
    // stands alone and no further check runs.
    auto leafFails = [&](const QString& code, const QString& message, QWidget* focus, bool ifEnabled) {
        // The result is turned round: true means the check failed and CheckInput has to stop.
        if (IsLeafSubject(FFundID, code))
            return false;
        if (!LastCallNotAnswered())
            fail(message, leafTitle, focus, ifEnabled);
        return true;
    };
    const QString mode = cbbKMMS->Value();
    if (mode == QLatin1String("1")) {
        // The || stops at the first failure, so at most one subject is reported and the remaining
        // look-ups are spared.
        if (leafFails(dy, dyLeaf, cbbAccCode, false) || leafFails(jf, jfLeaf, cbbJFKM, true) ||
            leafFails(df, dfLeaf, cbbDFKM, true))
            return false;
    } else if (mode == QLatin1String("2")) {
        QString direction;
        if (!LookUpDirection(FDYKMCode, 48, direction))
            return false;
        // Only the side the user chose is tested: debit for "1", credit for "-1". The other box
        // holds the copied subject, which need not be a leaf in this mode. An empty direction
        // tests neither, and mode 3 has no leaf look-up at all.
        if (direction == QLatin1String("1") && leafFails(jf, jfLeaf, cbbJFKM, true))
            return false;
        if (direction == QLatin1String("-1") && leafFails(df, dfLeaf, cbbDFKM, true))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- entry operations

bool PrepareCFDetail(TCFDetailFrm& dlg, TCFDetailMode mode, const QString& fundId, const QVariant& nodeId)
{
    // Comes first because the messages below use the window title it sets, and loading depends on
    // the mode.
    dlg.SetDetailMode(mode);
    if (mode == cdmNew) {
        dlg.cbZT->SetEntryID(1);
        dlg.cbZT->SetValue(fundId); // its change loads the subject lists
        // Still empty after the selection: there is no account set to work with, and the dialog is
        // not opened.
        if (dlg.cbZT->Value().isEmpty()) {
            vqMsgBox(QStringLiteral("该用户没有可操作的账套权限，请联系管理员"), dlg.windowTitle(), 48);
            return false;
        }
        // Only when the change asked for no lists: a failure already shown is not shown again.
        if (dlg.FFundID != dlg.cbZT->Value())
            dlg.LoadSubjectLists();
        return true;
    }
    if (mode == cdmView)
        dlg.cbZT->SetEntryID(0);
    // A copy is saved into an account set the user may change: with none at all there is nothing to offer.
    if (mode == cdmCopy && dlg.cbZT->Books().isEmpty()) {
        vqMsgBox(QStringLiteral("该用户没有可操作的账套权限，请联系管理员"), dlg.windowTitle(), 48);
        return false;
    }
    // The node id is a list of account set and ItemID, the same form RunEditor returns. value()
    // gives an empty entry when the list is too short, so ItemID becomes 0 instead of reading past
    // the end.
    const QVariantList key = nodeId.toList();
    dlg.FItemID = key.value(1).toInt();
    dlg.FFundID = cf::toText(key.value(0));
    dlg.LoadItem();
    // The second fill in LoadItem put the source's stored subjects back after the binding, so a
    // copy is bound once more.
    if (mode == cdmCopy)
        dlg.ApplySubjectDirection();
    return true;
}

namespace {

// The editor of one entry operation: created for one use, freed before the operation returns.
bool RunEditor(TCFDetailMode mode, const QString& fundId, const QVariant& nodeId, QVariant* outNodeId)
{
    // Over the window that opened it, as the host's dialogs open.
    TCFDetailFrm dlg(QApplication::activeWindow());
    if (!PrepareCFDetail(dlg, mode, fundId, nodeId))
        return false;
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // Written only after a successful save; by then SaveItem has put the number of a new rule into
    // FItemID. After a cancel the caller's id is untouched.
    if (outNodeId)
        *outNodeId = QVariantList{dlg.cbZT->Value(), dlg.FItemID};
    return true;
}

} // namespace

bool AddCFDetail(const QString& fundId, QVariant& nodeId)
{
    return RunEditor(cdmNew, fundId, QVariant(), &nodeId);
}

bool CopyCFDetail(const QVariant& nodeId, QVariant& newNodeId)
{
    return RunEditor(cdmCopy, QString(), nodeId, &newNodeId);
}

bool EditCFDetail(const QVariant& nodeId)
{
    // No id is returned: the account set is locked in this mode and an update does not replace
    // ItemID, so the caller's node id still fits.
    return RunEditor(cdmEdit, QString(), nodeId, nullptr);
}

bool ViewCFDetail(const QVariant& nodeId)
{
    // No OK button: the dialog can only be closed, which never counts as a save.
    return RunEditor(cdmView, QString(), nodeId, nullptr);
}
