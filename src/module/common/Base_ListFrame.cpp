/*
 * Runs a list page: a grid over a data set with toolbar actions, a popup menu, row ticks, sorting
 * and column hiding. The host supplies the real work through handlers such as FOnRefresh and
 * FOnEditNode. An action picks a record key, calls its handler, and on success RefreshList reloads
 * the rows, restores the sort, drops ticks that no longer apply and goes to the key. Keys come
 * from ReadNodeID and serve the ticks, the drawing and the search alike, so they depend on
 * FLookField, which RefreshList sets to the first field when it is empty. FAnchorRow, a record
 * number, carries the start of a range from one click or key to the next.
 */
#include "common/Base_ListFrame.h"

#include "common/BaseListFrame_Select.h"
#include "common/vqPubUtils.h"
#include <cfui/Action.h>
#include <cfui/Images.h>
#include <cfui/Menu.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqDateTime.h>
#include <vqlib/vqMsgBox.h>
#include <vqlib/vqUtils.h>

#include "ui_Base_ListFrame.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <algorithm>
#include <utility>

namespace {

// These serve as field names of grid columns. "_Select" and "_SerialNO" are columns the frame adds
// and fills itself, while "state" is also looked up in the recordset to colour the rows.
const QString kSelect = QStringLiteral("_Select");
const QString kSerialNO = QStringLiteral("_SerialNO");
const QString kState = QStringLiteral("state");
const QString kModifier = QStringLiteral("VC_LLR");
const QString kReviewer = QStringLiteral("VC_FHR");
const QString kShowMenu = QStringLiteral("显示");

// One reader shared by all frames. The static inside the function is built at its first use, so no
// order of start-up between source files matters.
TBaseListFrame::TColorReader& colorReader()
{
    static TBaseListFrame::TColorReader reader;
    return reader;
}

bool haveColors()
{
    // A block the module created itself holds zeros, not colours: black rows behind black text.
    return colorReader() || SharedSettingsFromHost();
}

QColor settingsColor(int offset)
{
    // A reader that has been set wins over the shared settings block.
    const quint32 v = colorReader() ? colorReader()(offset) : SharedSettingsValue(offset);
    return colorFromTColor(v);
}

bool isBlankOrControl(QChar c)
{
    // Code 0 is no blank: SplitDelimitedText takes it for the end of the text and must not skip
    // it.
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// Upper-cases a to z only; every other character stays as it is.
QString upperAscii(const QString& s)
{
    QString r = s;
    for (QChar& c : r) {
        // Lower and upper case lie 32 apart in ASCII: 'a' is 97 and becomes 65, 'A'.
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return r;
}

// TRUE / FALSE or a number (0 false, anything else true).
bool parseBool(const QString& v, bool& out)
{
    // The result tells whether the text could be read, and out is untouched when it could not. "0"
    // gives false, "0.5" gives true, and "yes" is refused, which leaves the column as it was.
    if (v.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
        out = true;
        return true;
    }
    if (v.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
        out = false;
        return true;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        return false;
    out = d != 0;
    return true;
}

bool isAdo(TDataSet* ds)
{
    return qobject_cast<TADODataSet*>(ds) != nullptr;
}

bool hasRows(TDataSet* ds)
{
    return ds && ds->isOpen() && !ds->isEmpty();
}

using TControlsGuard = TDisabledControls;

} // namespace

struct TBaseListFrame::Impl {
    Ui::BaseListFrame ui;
    TPopupMenu::PopupHandler FSavedOnPopup;
    // A flag of its own, because the handler that was saved may itself be empty and must still be
    // put back.
    bool savedPopup = false;
    // Field positions of the key fields, resolved once per data set and recordset. Held by guarded
    // and weak pointers, not addresses: a new recordset at a freed one's address is another layout.
    QPointer<const TDataSet> keyDs;
    std::weak_ptr<const TRecordset> keyRs;
    QString keyLook;
    QList<int> keyIdx;
    // True until ReadNodeID has resolved the fields, and again when one of them is not in the
    // recordset.
    bool keyMissing = true;
    // The same kind of cache for the "state" field, kept by DBGridEh1GetCellParams so that the
    // name is not looked up for each cell; -1 means the recordset has no such field.
    std::weak_ptr<const TRecordset> stateRs;
    int stateIdx = -1;
};

// ---------------------------------------------------------------- selected keys

// ---------------------------------------------------------------- construction

TBaseListFrame::TBaseListFrame(QWidget* AOwner) : QFrame(AOwner), d(std::make_unique<Impl>())
{
    // A failing action of the module's windows (a bad sort text, a read-only recordset, the
    // database) is told in a box under the action's name; the host keeps running.
    TAction::setErrorReporter([](TAction* action, const QString& what) {
        // The reporter captures nothing of this frame, so it can still be called once the frame is
        // gone. The '&' only marks the access key and does not belong in a title.
        QString title = action->caption();
        title.remove(QLatin1Char('&'));
        vqMsgBox(QStringLiteral("操作未能完成：") + what, title.isEmpty() ? QStringLiteral("清算款结转") : title, 16);
    });
    d->ui.setupUi(this);
    DBGridEh1 = d->ui.DBGridEh1;
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    setFont(f);
    DBGridEh1->setFont(f);
    // Focus given to the frame lands in the grid; AfterBringToFront relies on this when it calls
    // setFocus() on the frame.
    setFocusProxy(DBGridEh1);

    dsData = new TDataSource(this);
    dsData->setObjectName(QStringLiteral("dsData"));
    DBGridEh1->setDataSource(dsData);

    ImageList = TImageList::createToolbarImages(this);
    ImageList->setObjectName(QStringLiteral("ImageList"));

    ActionList1 = new TActionList(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    struct Def {
        TAction** slot;
        const char* name;
        const char* caption;
        int shortcut;
        int image;
        bool enabled;
        bool visible;
        void (TBaseListFrame::*execute)(TAction*);
        void (TBaseListFrame::*update)(TAction*);
    };
    // One row for each action, in the order of creation. Rows with an update method get their
    // enabled state from it; the others keep the value given here. Undo, verify and un-verify
    // start hidden, and SetVerifyEnabled later changes their visibility, not their enabled state.
    const Def defs[] = {
        {&acAdd, "acAdd", "新建", cfkeys::Insert, ToolImage::New, true, true, &TBaseListFrame::acAddExecute, nullptr},
        {&acOpen, "acOpen", "查看", cfkeys::Enter, ToolImage::Find, true, false, &TBaseListFrame::acOpenExecute,
         &TBaseListFrame::acSelectUpdate},
        {&acEdit, "acEdit", "编辑", 0, ToolImage::Edit, true, true, &TBaseListFrame::acEditExecute,
         &TBaseListFrame::acSelectUpdate},
        {&acDel, "acDel", "删除", cfkeys::Delete, ToolImage::Delete, true, true, &TBaseListFrame::acDelExecute,
         &TBaseListFrame::acSelectUpdate},
        {&acUndo, "acUndo", "撤销", 0, ToolImage::Delete, false, false, &TBaseListFrame::acUndoExecute, nullptr},
        {&acVerify, "acVerify", "复核", 0, ToolImage::Verify, false, false, &TBaseListFrame::acVerifyExecute, nullptr},
        {&acUnVerify, "acUnVerify", "取消复核", 0, ToolImage::CancelVerify, false, false,
         &TBaseListFrame::acUnVerifyExecute, nullptr},
        {&acRefresh, "acRefresh", "刷新", cfkeys::F5, ToolImage::Refresh, true, true, &TBaseListFrame::acRefreshExecute,
         nullptr},
        {&acFind, "acFind", "查找", cfkeys::Ctrl + 'F', ToolImage::Find, true, true, &TBaseListFrame::acFindExecute,
         &TBaseListFrame::acFindUpdate},
        {&acClose, "acClose", "关闭", 0, ToolImage::Close, true, true, &TBaseListFrame::acCloseExecute, nullptr},
    };
    for (const Def& def : defs) {
        TAction* a = ActionList1->createAction(QString::fromLatin1(def.name), QString::fromUtf8(def.caption));
        a->setShortcutCode(def.shortcut);
        a->setImageIndex(def.image);
        a->setEnabled(def.enabled);
        a->setVisible(def.visible);
        // Copied out of the table, which ends with the constructor, so the stored handler holds
        // its own method pointer.
        auto exec = def.execute;
        a->setOnExecute([this, exec](TAction* s) { (this->*exec)(s); }, this);
        if (def.update) {
            auto upd = def.update;
            a->setOnUpdate([this, upd](TAction* s) { (this->*upd)(s); }, this);
        }
        *def.slot = a;
    }

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    NacOpen = PopupMenu1->addItem(QStringLiteral("NacOpen"), acOpen);
    NacVerify = PopupMenu1->addItem(QStringLiteral("NacVerify"), acVerify);
    Nac_Sep1 = PopupMenu1->addSeparator(QStringLiteral("Nac_Sep1"));
    // Hidden together with acOpen, until SetOnOpenNode shows both.
    Nac_Sep1->setVisible(false);
    NacAdd = PopupMenu1->addItem(QStringLiteral("NacAdd"), acAdd);
    NacEdit = PopupMenu1->addItem(QStringLiteral("NacEdit"), acEdit);
    NacEdit->setShortcutCode(cfkeys::F2);
    NacDel = PopupMenu1->addItem(QStringLiteral("NacDel"), acDel);
    NacUndo = PopupMenu1->addItem(QStringLiteral("NacUndo"), acUndo);
    NacUndo->setCaption(QStringLiteral("撤回"));
    Nac_SepCheck = PopupMenu1->addSeparator(QStringLiteral("Nac_SepCheck"));
    NacUnVerify = PopupMenu1->addItem(QStringLiteral("NacUnVerify"), acUnVerify);
    Nac_Sep2 = PopupMenu1->addSeparator(QStringLiteral("Nac_Sep2"));
    NacRefresh = PopupMenu1->addItem(QStringLiteral("NacRefresh"), acRefresh);
    NacFind = PopupMenu1->addItem(QStringLiteral("NacFind"), acFind);
    // The default item is what a double click on a row runs, see GridListDblClick.
    NacOpen->setDefault(true);
    DBGridEh1->setPopupMenu(PopupMenu1);
    DBGridEh1->onDblClick.set([this](const QPoint& p) { GridListDblClick(p); }, this);
    DBGridEh1->onGetCellParams.set([this](TColumnEh* c, TCellParams& p) { DBGridEh1GetCellParams(c, p); }, this);
    DBGridEh1->onDrawColumnCell.set([this](const QRect& r, TColumnEh* c, QPainter* canvas,
                                           const TCellParams& p) { DBGridEh1DrawColumnCell(r, c, canvas, p); },
                                    this);
    DBGridEh1->onKeyDown.set([this](int& key, Qt::KeyboardModifiers m) { DBGridEh1KeyDown(key, m); }, this);

    // Actions with a caption but no hint show the caption as hint.
    for (TAction* a : findChildren<TAction*>(Qt::FindDirectChildrenOnly)) {
        if (a->hint().isEmpty() && !a->caption().isEmpty())
            a->setHint(a->caption());
    }
}

TBaseListFrame::~TBaseListFrame()
{
    if (DBGridEh1) {
        DBGridEh1->onTitleBtnClick.clearIfOwner(this);
        DBGridEh1->onTitleClick.clearIfOwner(this);
        DBGridEh1->onMouseDown.clearIfOwner(this);
        // The grid's menu may belong to someone else and outlive the frame: give it its own popup
        // handler back and leave no column item calling into the frame.
        if (FColVisibility)
            SetColVisibility(false);
        if (TPopupMenu* menu = DBGridEh1->popupMenu()) {
            if (TMenuItem* show = menu->find(kShowMenu)) {
                for (TMenuItem* sub : show->items())
                    sub->onClick.clearIfOwner(this);
            }
        }
    }
}

TDataSet* TBaseListFrame::DataSet() const
{
    return dsData ? dsData->dataSet() : nullptr;
}

void TBaseListFrame::SetColorReader(TColorReader reader)
{
    // Applies to all frames at once. An empty reader gives the choice back to the shared settings.
    colorReader() = std::move(reader);
}

// ---------------------------------------------------------------- pure rules

QString TBaseListFrame::NormalizeLookField(const QString& text)
{
    // Brings the three accepted separators to one and drops a single separator at each end: "
    // ;A,B|C; " becomes "A;B;C".
    QString s = text.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char(';'));
    s.replace(QLatin1Char('|'), QLatin1Char(';'));
    if (s.startsWith(QLatin1Char(';')))
        s.remove(0, 1);
    if (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    return s;
}

QStringList TBaseListFrame::SplitDelimitedText(const QString& text, QChar delimiter)
{
    QStringList out;
    const qsizetype n = text.size();
    // Gives 0 past the end, so the look at the character after a closing quote needs no range
    // check of its own.
    auto at = [&](qsizetype i) { return i < n ? text.at(i) : QChar(0); };
    qsizetype p = 0;
    while (p < n && isBlankOrControl(at(p)))
        ++p;
    while (p < n && at(p) != QChar(0)) {
        QString item;
        if (at(p) == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                // Inside quotes a doubled quote stands for one quote and a single one ends the
                // item: "a""b";c gives a"b and then c. Blanks and delimiters between the quotes
                // belong to the item.
                if (at(p) == QLatin1Char('"')) {
                    ++p;
                    if (at(p) != QLatin1Char('"'))
                        break;
                }
                item += at(p);
                ++p;
            }
        } else {
            const qsizetype start = p;
            // Without quotes a blank ends the item just as the delimiter does, so "A B;C" gives A,
            // B and C.
            while (p < n && at(p).unicode() > 32 && at(p) != delimiter)
                ++p;
            item = text.mid(start, p - start);
        }
        out << item;
        while (p < n && isBlankOrControl(at(p)))
            ++p;
        if (p < n && at(p) == delimiter) {
            // A delimiter as the last character announces one more, empty item: "A;" gives "A" and
            // "". Two in a row leave an empty item between them, as in "A;;B".
            if (p + 1 >= n)
                out << QString();
            do {
                ++p;
            } while (p < n && isBlankOrControl(at(p)));
        }
    }
    return out;
}

TBaseListFrame::TMouseRule TBaseListFrame::MouseRule(bool onSelectColumn, Qt::MouseButton button,
                                                     Qt::KeyboardModifiers modifiers)
{
    // Other modifier bits, such as the keypad's, are cut off so that the comparison with Ctrl
    // alone works. The order of the tests decides: the select column comes before any button or
    // key, and Ctrl+Shift with the left button is a range, since it is not Ctrl alone. Alt with
    // the left button stays a plain click.
    const Qt::KeyboardModifiers m = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (onSelectColumn)
        return TMouseRule::Toggle;
    if (button == Qt::LeftButton && m == Qt::ControlModifier)
        return TMouseRule::ToggleSetAnchor;
    if (button == Qt::LeftButton && (m & Qt::ShiftModifier))
        return TMouseRule::Range;
    if (button != Qt::LeftButton)
        return TMouseRule::ClearAnchor;
    return TMouseRule::Plain;
}

QRect TBaseListFrame::CheckBoxRect(const QRect& cell)
{
    // Exclusive right and bottom, as the box is measured from the cell's edges.
    const int l0 = cell.x(), t0 = cell.y();
    const int r0 = cell.x() + cell.width(), b0 = cell.y() + cell.height();
    const int w = cell.width(), h = cell.height();
    // Centres a box of 13 pixels, or fills the side when the cell is smaller. A cell of 30 by 20
    // at (0, 0) gives left 15 - 6 = 9, right 22, top 10 - 6 = 4 and bottom 17; a height of 10
    // gives 0 to 10.
    const int left = l0 + (w < 13 ? 0 : w / 2 - 6);
    const int right = w < 13 ? r0 : left + 13;
    const int top = t0 + (h < 13 ? 0 : h / 2 - 6);
    const int bottom = h < 13 ? b0 : top + 13;
    return QRect(left, top, right - left, bottom - top);
}

// ---------------------------------------------------------------- columns

TColumnEh* TBaseListFrame::FindColumn(const QString& AFieldName, bool ACreate)
{
    // The column is searched first, so asking with ACreate for one that exists returns it with its
    // title alignment untouched.
    if (TColumnEh* c = DBGridEh1->columns().findByFieldName(AFieldName))
        return c;
    if (!ACreate)
        return nullptr;
    TColumnEh* c = DBGridEh1->columns().add(AFieldName);
    c->setTitleAlignment(Qt::AlignHCenter);
    return c;
}

void TBaseListFrame::ApplyColumnSpec(TColumnEh* AColumn, const QString& ASpec)
{
    if (!AColumn || ASpec.isEmpty())
        return;
    // One semicolon anywhere makes it the separator, and commas are then ordinary characters of a
    // value.
    const QChar sep = ASpec.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
    // The whole text is upper-cased, values included, so keys can be written in any case. Blanks
    // split items too: a title with a space needs quotes around the complete item, as in "Title=A
    // B", otherwise the B becomes an item without '=' and is passed over.
    const QStringList items = SplitDelimitedText(upperAscii(ASpec), sep);
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = item.left(eq);
        const QString value = item.mid(eq + 1).trimmed();
        if (value.isEmpty())
            continue;
        bool ok = false;
        bool b = false;
        if (key == QLatin1String("WIDTH")) {
            const int w = value.toInt(&ok);
            if (ok)
                AColumn->setWidth(w);
        } else if (key == QLatin1String("TITLE")) {
            AColumn->setTitleCaption(value);
        } else if (key == QLatin1String("ALIGNMENT") || key == QLatin1String("ALIGN")) {
            // Looks for the word inside the value, so longer spellings that contain it are
            // accepted. LEFT is tested before RIGHT and CENTER.
            if (value.contains(QLatin1String("LEFT")))
                AColumn->setAlignment(Qt::AlignLeft);
            else if (value.contains(QLatin1String("RIGHT")))
                AColumn->setAlignment(Qt::AlignRight);
            else if (value.contains(QLatin1String("CENTER")))
                AColumn->setAlignment(Qt::AlignHCenter);
        } else if (key == QLatin1String("WORDWRAP")) {
            if (parseBool(value, b))
                AColumn->setWordWrap(b);
        } else if (key == QLatin1String("CHECKBOX") || key == QLatin1String("CHECKBOXS")) {
            if (parseBool(value, b))
                AColumn->setCheckboxes(b);
        } else if (key == QLatin1String("AUTOWIDTH")) {
            if (parseBool(value, b))
                AColumn->setAutoFitColWidth(b);
        } else if (key == QLatin1String("INDEX")) {
            // Settings take effect in the order written, and the index counts among the columns
            // that exist now, this one included. An index outside them is ignored.
            const int n = value.toInt(&ok);
            if (ok && n >= 0 && n < DBGridEh1->columns().count())
                AColumn->setIndex(n);
        }
    }
}

// ---------------------------------------------------------------- properties

void TBaseListFrame::SetLookField(const QString& v)
{
    if (v == FLookField)
        return;
    FLookField = v.trimmed();
    if (FLookField.isEmpty())
        return;
    FLookField = NormalizeLookField(FLookField);
    FKeyFields = SplitDelimitedText(FLookField, QLatin1Char(';'));
    // Makes the next ReadNodeID look up the field positions again.
    d->keyDs = nullptr;
}

QString TBaseListFrame::LocateFields() const
{
    // Gives the field list in the form locate() is called with here, in the same order in which
    // ReadNodeID puts the values of a composite key: fields A and B give "A;B".
    return FKeyFields.size() > 1 ? FKeyFields.join(QLatin1Char(';')) : FLookField;
}

bool TBaseListFrame::FindEnabled() const
{
    // There is no separate flag: the presence of the execute handler is the state, and
    // acFindUpdate tests the same thing to enable the button.
    return acFind->hasExecuteHandler();
}

void TBaseListFrame::SetFindEnabled(bool v)
{
    if (v == FindEnabled())
        return;
    if (v)
        acFind->setOnExecute([this](TAction* s) { acFindExecute(s); }, this);
    else
        acFind->setOnExecute(nullptr);
}

void TBaseListFrame::SetSortEnabled(bool v)
{
    if (v == FSortEnabled)
        return;
    FSortEnabled = v;
    if (v) {
        // The click on a title button reaches GridTitleBtnClick, which sorts; both the buttons and
        // the handler are needed for it.
        DBGridEh1->setTitleButtons(true);
        DBGridEh1->onTitleBtnClick.set([this](TColumnEh* c) { GridTitleBtnClick(c); }, this);
    } else {
        DBGridEh1->setTitleButtons(false);
        DBGridEh1->onTitleBtnClick.clear();
    }
}

void TBaseListFrame::SetOnOpenNode(TEditNodeEvent h)
{
    FOnOpenNode = std::move(h);
    // An empty handler does not hide the item again; acOpenExecute then simply returns.
    if (FOnOpenNode) {
        acOpen->setVisible(true);
        Nac_Sep1->setVisible(true);
        NacOpen->setDefault(true);
    }
}

void TBaseListFrame::SetMultiSelect(bool v)
{
    if (v == MultiSelect())
        return;
    // A range start from the earlier mode would make the first Shift+click tick rows nobody chose.
    FAnchorRow = -1;
    if (v) {
        // The key list exists only while multi-select is on. Drawing, mouse and keyboard code test
        // this pointer before they touch ticks.
        FSelectedKeys = std::make_unique<cf::TKeyList>();
        TColumnEh* col = FindColumn(kSelect, true);
        TColumnEh* serial = FindColumn(kSerialNO, false);
        // The tick column goes right behind the serial number: with that at index 0 it gets index
        // 1, without it index 0.
        const int pos = serial && serial != col ? serial->index() + 1 : 0;
        ApplyColumnSpec(col, QStringLiteral("Width=30;Title=选择;Checkbox=true;Index=%1").arg(pos));
        col->onGetCellParams.set([this](TColumnEh* c, TCellParams& p) { SelectColumnGetCellParams(c, p); }, this);
        DBGridEh1->onTitleClick.set([this](TColumnEh* c) { GridTitleClick(c); }, this);
        DBGridEh1->onMouseDown.set([this](Qt::MouseButton b, Qt::KeyboardModifiers m, const QPoint& p,
                                          TGridCoord cell) { GridMouseDown(b, m, p, cell); },
                                   this);
        // Each built-in column switch adds one frozen column when it goes on and takes one off
        // when it goes off. An on without its off would leave the grid's frozen part too wide.
        DBGridEh1->setFrozenCols(DBGridEh1->frozenCols() + 1);
        // The current record starts out ticked, unless it has no key or the handler refuses it.
        const QVariant key = GetCurrentNodeID();
        if (!cf::isNull(key) && CanSelect(key))
            FSelectedKeys->add(key);
    } else {
        FSelectedKeys.reset();
        DBGridEh1->onTitleClick.clearIfOwner(this);
        DBGridEh1->onMouseDown.clearIfOwner(this);
        if (TColumnEh* col = FindColumn(kSelect, false))
            DBGridEh1->columns().remove(col);
        if (DBGridEh1->frozenCols() > 0)
            DBGridEh1->setFrozenCols(DBGridEh1->frozenCols() - 1);
    }
    DBGridEh1->invalidate();
}

void TBaseListFrame::SetbShowSerialNO(bool v)
{
    if (v == FShowSerialNO)
        return;
    FShowSerialNO = v;
    FAnchorRow = -1;
    if (v) {
        TColumnEh* col = FindColumn(kSerialNO, true);
        ApplyColumnSpec(col, QStringLiteral("Width=30;Title=序号;Index=0"));
        // Equal lower and upper limits fix the width, so the user cannot drag the column wider.
        col->setMinWidth(30);
        col->setMaxWidth(30);
        DBGridEh1->setFrozenCols(DBGridEh1->frozenCols() + 1);
        if (DBGridEh1->showIndicator())
            DBGridEh1->setShowIndicator(false);
        col->setAlignment(Qt::AlignHCenter);
        // Titles stop sorting; SortEnabled keeps its value.
        DBGridEh1->setTitleButtons(false);
        DBGridEh1->onTitleBtnClick.clear();
    } else {
        if (TColumnEh* col = FindColumn(kSerialNO, false))
            DBGridEh1->columns().remove(col);
        if (DBGridEh1->frozenCols() > 0)
            DBGridEh1->setFrozenCols(DBGridEh1->frozenCols() - 1);
    }
}

void TBaseListFrame::SetVerifyEnabled(bool v)
{
    if (v == FVerifyEnabled)
        return;
    // Without any mode there would be nothing to offer, so switching on is refused and the state
    // stays off.
    if (v && FVerifyModes.isEmpty())
        return;
    FVerifyEnabled = v;
    if (v) {
        // The state column follows the last built-in column on the left. With serial number and
        // ticks shown these have index 0 and 1, and the state gets 2.
        int pos = 0;
        if (MultiSelect()) {
            if (TColumnEh* c = FindColumn(kSelect, false))
                pos = c->index() + 1;
        } else if (FShowSerialNO) {
            if (TColumnEh* c = FindColumn(kSerialNO, false))
                pos = c->index() + 1;
        }
        TColumnEh* state = FindColumn(kState, true);
        ApplyColumnSpec(state, QStringLiteral("Width=30;Title=状态;align=center;Index=%1").arg(pos));
        // Keys and captions pair up by position: 0 shows 未复核, 1 shows 复核, 5 shows 作废. Both lists
        // must keep the same length and order, and DBGridEh1GetCellParams uses the same codes for
        // its font colour.
        state->setKeyList(QStringLiteral("0,1,2,3,4,5").split(QLatin1Char(',')));
        state->setPickList(QStringLiteral("未复核,复核,新增,修改,删除,作废").split(QLatin1Char(',')));

        TColumnEh* llr = FindColumn(kModifier, true);
        ApplyColumnSpec(llr, QStringLiteral("Width=60;Title=修改人"));
        // The dictionary is written straight into the column's own lists, so listsChanged() has to
        // tell the column afterwards.
        FillDictionary(QStringLiteral("用户列表"), llr->keyList(), llr->pickList());
        llr->listsChanged();

        TColumnEh* fhr = FindColumn(kReviewer, true);
        ApplyColumnSpec(fhr, QStringLiteral("Width=60;Title=复核人"));
        FillDictionary(QStringLiteral("用户列表"), fhr->keyList(), fhr->pickList());
        fhr->listsChanged();

        DBGridEh1->setFrozenCols(DBGridEh1->frozenCols() + 1);
    } else {
        for (const QString& name : {kState, kModifier, kReviewer}) {
            if (TColumnEh* c = FindColumn(name, false))
                DBGridEh1->columns().remove(c);
        }
        if (DBGridEh1->frozenCols() > 0)
            DBGridEh1->setFrozenCols(DBGridEh1->frozenCols() - 1);
    }
    acVerify->setVisible(FVerifyEnabled);
    acUndo->setVisible(FVerifyEnabled && FVerifyModes.contains(vmUndo));
    acUnVerify->setVisible(FVerifyEnabled && FVerifyModes.contains(vmUnVerify));
}

void TBaseListFrame::SetVerifyModes(TVerifyModes v)
{
    if (!FVerifyEnabled || v == FVerifyModes)
        return;
    FVerifyModes = v;
    if (v.isEmpty()) {
        // Taking away the last mode switches the whole feature off, which also removes the three
        // columns and hides the actions.
        SetVerifyEnabled(false);
        return;
    }
    acUndo->setVisible(v.contains(vmUndo));
    acUnVerify->setVisible(v.contains(vmUnVerify));
}

void TBaseListFrame::SetColVisibility(bool v)
{
    if (v == FColVisibility)
        return;
    FColVisibility = v;
    TPopupMenu* menu = DBGridEh1->popupMenu();
    if (v) {
        // Hooks in only once. If the frame's own handler were saved as the earlier one,
        // ColumnMenuPopup would call itself without end.
        if (menu && !menu->onPopup.isOwnedBy(this)) {
            d->FSavedOnPopup = menu->onPopup;
            d->savedPopup = true;
            menu->onPopup.set([this](TPopupMenu* m) { ColumnMenuPopup(m); }, this);
        }
    } else {
        if (menu && d->savedPopup) {
            menu->onPopup = d->FSavedOnPopup;
            d->FSavedOnPopup.clear();
            d->savedPopup = false;
        }
        // The submenu is hidden rather than deleted, together with a separator directly above it;
        // ColumnMenuPopup shows both again later. The null handler also clears any click handler
        // on the item.
        if (TMenuItem* item = FindMenuPath(menu, kShowMenu, false, nullptr)) {
            item->setVisible(false);
            TMenuItem* parent = item->parentItem();
            const int i = item->menuIndex();
            if (parent && i > 0 && parent->item(i - 1)->caption() == QLatin1String("-"))
                parent->item(i - 1)->setVisible(false);
        }
    }
}

// ---------------------------------------------------------------- keys

bool TBaseListFrame::CanSelect(const QVariant& NodeID)
{
    // A null key is refused before the handler is asked, so FOnCanSelect never has to deal with
    // one from here.
    if (cf::isNull(NodeID))
        return false;
    bool can = true;
    if (FOnCanSelect)
        FOnCanSelect(NodeID, can);
    return can;
}

QVariant TBaseListFrame::ReadNodeID(int recNo)
{
    TDataSet* ds = DataSet();
    if (!ds || FLookField.isEmpty())
        return {};
    const TRecordsetPtr rsPtr = ds->recordset();
    const TRecordset* rs = rsPtr.get();
    // expired() is tested as well as equality: once the cached recordset is freed, lock() gives
    // null, which would equal a data set without a recordset and keep the old positions alive.
    if (d->keyDs != ds || d->keyRs.expired() || d->keyRs.lock() != rsPtr || d->keyLook != FLookField) {
        d->keyDs = ds;
        d->keyRs = rsPtr;
        d->keyLook = FLookField;
        d->keyIdx.clear();
        d->keyMissing = false;
        const QStringList names = FKeyFields.size() > 1 ? FKeyFields : QStringList{FLookField};
        for (const QString& n : names) {
            const int i = rs ? rs->fieldIndex(n) : -1;
            d->keyIdx << i;
            // One missing field spoils the whole key. A partial key could match a wrong record, so
            // null is returned instead.
            if (i < 0)
                d->keyMissing = true;
        }
    }
    if (d->keyMissing)
        return {};
    // A positive number reads that record without moving the cursor, which is what drawing and
    // ranges need; otherwise the current record is read.
    const int r = recNo > 0 ? recNo : ds->recNo();
    if (r <= 0)
        return {};
    // Exact values are read only when NeedsRecordsetKeys asked for them at the last reload and the
    // data set is an ADO one.
    const bool exact = FKeysFromRecordset && isAdo(ds);
    auto value = [&](int idx) { return exact ? ds->exactValueAt(r, idx) : ds->fieldValueAt(r, idx); };
    // A single key field gives the bare value, several give a list in the order of the fields.
    // Code that compares keys has to expect both forms.
    if (d->keyIdx.size() == 1 && FKeyFields.size() <= 1)
        return value(d->keyIdx.first());
    QVariantList list;
    list.reserve(d->keyIdx.size());
    for (int idx : std::as_const(d->keyIdx))
        list << value(idx);
    return list;
}

QVariant TBaseListFrame::GetCurrentNodeID()
{
    TDataSet* ds = DataSet();
    if (!hasRows(ds) || FLookField.isEmpty())
        return {};
    return ReadNodeID();
}

bool TBaseListFrame::NeedsRecordsetKeys()
{
    auto* ads = qobject_cast<TADODataSet*>(DataSet());
    if (!ads || !ads->recordset())
        return false;
    const TRecordsetPtr rs = ads->recordset();
    // Decimals with more than four places after the point make ReadNodeID take the exact recordset
    // value in place of the field value; a hidden key field does the same in the loop below.
    auto wide = [](const TFieldDef& f) {
        return (f.type == TFieldType::BCD || f.type == TFieldType::FMTBcd) && f.scale > 4;
    };
    if (!FLookField.isEmpty()) {
        for (const QString& name : std::as_const(FKeyFields)) {
            const int i = rs->fieldIndex(name);
            if (i < 0)
                continue;
            const TFieldDef& f = rs->fields().at(i);
            if (wide(f) || f.hidden)
                return true;
        }
        return false;
    }
    // With no key field named yet, the first field is judged, since RefreshList is about to make
    // it the key.
    return rs->fieldCount() > 0 && wide(rs->fields().first());
}

// ---------------------------------------------------------------- reload

void TBaseListFrame::RefreshList(const QVariant& NodeID)
{
    if (!FOnRefresh)
        return;
    if (FRefreshing) {
        // A load waits in an event loop, which still delivers posted events (an account-set message,
        // a reload asked for by another window): remember the request, the running reload runs the
        // latest once its load has ended, and nothing reads the rows that arrived so far meanwhile.
        FRefreshQueued = true;
        if (!cf::isNull(NodeID))
            FQueuedNodeID = NodeID;
        emit refreshQueued();
        return;
    }
    // Marks the reload as running and takes the mark back on any way out, an exception from the
    // handler included. The guarded pointer keeps it from writing into a frame that was deleted
    // meanwhile.
    struct TRunning {
        QPointer<TBaseListFrame> f;
        explicit TRunning(TBaseListFrame* frame) : f(frame) { f->FRefreshing = true; }
        ~TRunning()
        {
            if (!f)
                return;
            f->FRefreshing = false;
            f->DropQueuedRefresh();
        }
    };
    QPointer<TBaseListFrame> alive(this);
    {
        // The inner block ends the cursor, the control guard and the running mark, in that order,
        // before refreshEnded is emitted.
        TRunning running(this);
        TDataSet* D = DataSet();
        TControlsGuard controls(D);
        TWaitCursor cursor;

        QVariant key = NodeID;
        // The old row number is remembered only when the caller named a key. It is the place to go
        // if that key is no longer found, as after a deletion.
        int R = -1;
        if (cf::isNull(key))
            key = GetCurrentNodeID();
        else
            R = D && D->isOpen() ? D->recNo() : -1;

        const bool keepSort = FSortEnabled && isAdo(D);
        // Read before the load, because the handler may replace the rows along with their sort.
        const QString S = keepSort ? D->sort() : QString();
        // Runs the handler again as long as a request came in during the load. Ten requests during
        // one load cause one more load, not ten.
        for (;;) {
            FOnRefresh(D);
            if (!FRefreshQueued)
                break;
            // The latest request: a key it names is where the list goes, else the one asked for first.
            FRefreshQueued = false;
            if (!cf::isNull(FQueuedNodeID))
                key = std::exchange(FQueuedNodeID, QVariant());
        }
        // A handler that sorted the new rows already (before showing them) left nothing to do.
        if (keepSort && !S.isEmpty() && D && D->sort() != S)
            D->setSort(S);
        if (dsData->dataSet() != D)
            dsData->setDataSet(D);
        // Has to follow the load, which may bring other field types, and come before
        // PruneSelection and the drawing read any key.
        if (D && D->isOpen())
            FKeysFromRecordset = NeedsRecordsetKeys();
        PruneSelection();
        if (D && D->isOpen()) {
            if (FLookField.isEmpty()) {
                if (D->fieldCount() > 0)
                    SetLookField(D->field(0).fieldName());
            } else if (!cf::isNull(key) && !D->isEmpty()) {
                if (!D->locate(LocateFields(), key, TLocateOption::CaseInsensitive) && R > 0) {
                    // Keeps the row inside the new list: deleting record 7 of 7 leaves 6, so
                    // min(7, 6) goes to record 6. With an empty list nothing is positioned.
                    R = std::min(R, D->recordCount());
                    if (D->isOpen() && R > 0)
                        D->setRecNo(R);
                }
            }
        }
    }
    // FRefreshing is off by now, so a receiver of the signal may start a new reload and it will
    // not be queued.
    if (alive)
        emit refreshEnded();
}

void TBaseListFrame::DropQueuedRefresh()
{
    // Called when a reload ends for whatever reason, so a request left over from a failed load
    // does not cause an extra run in the next one.
    FRefreshQueued = false;
    FQueuedNodeID.clear();
}

void TBaseListFrame::PruneSelection()
{
    if (!FSelectedKeys)
        return;
    TDataSet* ds = DataSet();
    // Without open data or a key field no tick can be checked against a record, so the ticks are
    // all given up.
    if (!ds || !ds->isOpen() || FLookField.isEmpty()) {
        FSelectedKeys->clear();
        return;
    }
    if (FSelectedKeys->isEmpty())
        return;
    const QString fields = LocateFields();
    if (!FOnCanSelect) {
        // Only presence counts: nothing moves, so the grid has nothing to redraw. One batch look-up
        // for all keys, as the index serves it fastest.
        FSelectedKeys->removeWhere([&](const std::vector<const QVariant*>& keys) {
            // The look-up answers "present" and flip() turns that into "gone": present and absent
            // (true, false) become false, true, and the second key is removed. Null keys are
            // marked gone in the loop below even if a record matched.
            std::vector<bool> gone = ds->containsEach(fields, keys, TLocateOption::CaseInsensitive);
            gone.flip();
            for (size_t i = 0; i < keys.size(); ++i)
                if (!gone[i] && cf::isNull(*keys[i]))
                    gone[i] = true;
            return gone;
        });
        return;
    }
    // A veto may read the current record, so each key's record is made current while it decides;
    // the reload positions the cursor afterwards, so come back to where it was.
    const TBookmark mark = ds->bookmark();
    TControlsGuard controls(ds);
    FSelectedKeys->removeIf([&](const QVariant& key) {
        // locate() must come first: it makes the record current for the handler, and when it fails
        // the handler is not asked at all.
        return !ds->locate(fields, key, TLocateOption::CaseInsensitive) || !CanSelect(key);
    });
    // The bookmark is tested before use because the handler may have changed the data set.
    if (ds->bookmarkValid(mark))
        ds->gotoBookmark(mark);
}

// ---------------------------------------------------------------- record actions

void TBaseListFrame::acAddExecute(TAction*)
{
    if (!FOnAddNode)
        return;
    QVariant id;
    // The handler fills in the key of the new record and RefreshList goes there. If it leaves the
    // key null, the list returns to the record that was current.
    if (FOnAddNode(id))
        RefreshList(id);
}

void TBaseListFrame::acOpenExecute(TAction*)
{
    if (!FOnOpenNode)
        return;
    QVariant target = MultiSelect() && SelectedCount() > 0 ? SelectedKey(0) : GetCurrentNodeID();
    if (!cf::isNull(target))
        FOnOpenNode(target);
}

void TBaseListFrame::acEditExecute(TAction*)
{
    if (!FOnEditNode)
        return;
    // As with opening, the first ticked key comes first and the current record stands in when
    // nothing is ticked.
    QVariant target = MultiSelect() && SelectedCount() > 0 ? SelectedKey(0) : GetCurrentNodeID();
    if (!cf::isNull(target) && FOnEditNode(target))
        RefreshList(target);
}

namespace {
QVariant strictTarget(TBaseListFrame* f)
{
    // In multi-select the ticked key is the only candidate. There is no step back to the current
    // record, so deleting, undoing and verifying never hit a row the user did not tick.
    if (f->MultiSelect())
        return f->SelectedCount() > 0 ? f->SelectedKey(0) : QVariant();
    return f->GetCurrentNodeID();
}
} // namespace

void TBaseListFrame::acDelExecute(TAction*)
{
    if (!FOnDelNode)
        return;
    const QVariant target = strictTarget(this);
    // The key just deleted is passed on deliberately: RefreshList does not find it and stays near
    // the old row number.
    if (!cf::isNull(target) && FOnDelNode(target))
        RefreshList(target);
}

void TBaseListFrame::acUndoExecute(TAction*)
{
    if (!FOnUndoNode)
        return;
    const QVariant target = strictTarget(this);
    if (!cf::isNull(target) && FOnUndoNode(target))
        RefreshList(target);
}

void TBaseListFrame::acVerifyExecute(TAction*)
{
    if (!FOnVerifyNode)
        return;
    const QVariant target = strictTarget(this);
    if (!cf::isNull(target) && FOnVerifyNode(target))
        RefreshList(target);
}

void TBaseListFrame::acUnVerifyExecute(TAction*)
{
    if (!FOnUnVerifyNode)
        return;
    const QVariant target = strictTarget(this);
    if (!cf::isNull(target) && FOnUnVerifyNode(target))
        RefreshList(target);
}

void TBaseListFrame::acRefreshExecute(TAction*)
{
    RefreshList();
}

void TBaseListFrame::acCloseExecute(TAction*)
{
    QWidget* form = window();
    // Closes the window around the frame. A frame that is itself the top-level window is left
    // open.
    if (form && form != this)
        form->close();
}

void TBaseListFrame::acSelectUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    // Enabled needs rows, a handler, and in multi-select at least one tick. The state therefore
    // has to be renewed when ticks change, as the Space key does with requestUpdate().
    Sender->setEnabled(hasRows(DataSet()) && Sender->hasExecuteHandler() && (!MultiSelect() || SelectedCount() > 0));
}

void TBaseListFrame::acFindUpdate(TAction* Sender)
{
    if (!Sender)
        return;
    Sender->setEnabled(hasRows(DataSet()) && acFind->hasExecuteHandler());
}

// ---------------------------------------------------------------- grid events

void TBaseListFrame::GridListDblClick(const QPoint& pos)
{
    const TGridCoord cell = DBGridEh1->cellAt(pos);
    // Double clicks outside the columns or above the first data row, such as on a title, do
    // nothing.
    if (cell.col < 0 || cell.row < DBGridEh1->firstDataRow())
        return;
    // Runs an item only if it is marked as default. Its action comes first, then its own click
    // handler, then the fallback, so a host can redirect the double click by changing the menu
    // item.
    auto runDefault = [](TMenuItem* item, TAction* fallback) {
        if (!item || !item->isDefault())
            return;
        if (TAction* a = item->action())
            a->execute();
        else if (item->onClick)
            item->onClick(item);
        else if (fallback)
            fallback->execute();
    };
    runDefault(NacEdit, acEdit);
    runDefault(NacOpen, acOpen);
}

void TBaseListFrame::DBGridEh1KeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    // Space ticks and unticks the current row, as a click on its check box does.
    if (Key == cfkeys::Space && !(Shift & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
        if (!FSelectedKeys || !hasRows(DataSet()))
            return;
        const QVariant key = GetCurrentNodeID();
        if (!key.isNull() && CanSelect(key)) {
            FSelectedKeys->toggle(key);
            // A Shift+click after Space extends the range from this record.
            FAnchorRow = DataSet()->recNo();
            DBGridEh1->invalidate();
            TActionList::requestUpdate();
        }
        // Space is consumed even when the record may not be ticked, so the grid does not act on it
        // either.
        Key = 0;
        return;
    }
    if (!(Shift & Qt::ControlModifier) || (Key != 'C' && Key != 'c'))
        return;
    TColumnEh* sel = DBGridEh1->selectedColumn();
    // A column without a field behind it has no value to copy, so the key goes on to the grid.
    if (!sel || !sel->field().isValid())
        return;
    TColumnEh* col = FindColumn(sel->field().fieldName(), true);
    QGuiApplication::clipboard()->setText(col->displayText());
    Key = 0; // the text is on the clipboard; the view's own copy would replace it
}

void TBaseListFrame::SelectColumnGetCellParams(TColumnEh*, TCellParams& Params)
{
    // The test for an empty list comes first and spares reading a key for each painted cell when
    // nothing is ticked.
    Params.checkState = FSelectedKeys && !FSelectedKeys->isEmpty() && FSelectedKeys->contains(ReadNodeID(Params.recNo))
                            ? Qt::Checked
                            : Qt::Unchecked;
}

void TBaseListFrame::DBGridEh1GetCellParams(TColumnEh* Column, TCellParams& Params)
{
    TDataSet* ds = DBGridEh1->dataSet();
    // With keys checked the checks mark the rows; with none the grid's own current-row marking holds.
    bool selected;
    if (FSelectedKeys && !FSelectedKeys->isEmpty())
        selected = Params.recNo > 0 && FSelectedKeys->contains(ReadNodeID(Params.recNo));
    else
        selected = (Params.state & TGridDrawStateFlag::Selected) && hasRows(ds);

    if (haveColors()) {
        // The colours override each other: base colour first, then the selected colour, and for
        // unselected rows with an even record number the alternate one. Records 2 and 4 are
        // shaded, 1 and 3 are not.
        Params.background = settingsColor(TSharedSettingsBlock::RowColorOffset);
        if (selected)
            Params.background = settingsColor(TSharedSettingsBlock::SelRowColorOffset);
        else if (ds && ds->isOpen() && Params.recNo % 2 == 0)
            Params.background = settingsColor(TSharedSettingsBlock::AltRowColorOffset);
    }
    if (selected && Column && Column->fieldName().compare(kSerialNO, Qt::CaseInsensitive) == 0)
        Params.font.setBold(true);
    // Black belongs to the host's row colours; without them the grid's palette colours stay, so that
    // a dark palette keeps light text on its dark rows.
    if (haveColors())
        Params.fontColor = QColor(Qt::black);

    if (FVerifyEnabled && ds && ds->isOpen() && Params.recNo > 0) {
        const TRecordsetPtr rsPtr = ds->recordset();
        const TRecordset* rs = rsPtr.get();
        // As in ReadNodeID, the expired test keeps a freed recordset from being taken for a
        // missing one.
        if (d->stateRs.expired() || d->stateRs.lock() != rsPtr) {
            d->stateRs = rsPtr;
            d->stateIdx = rs ? rs->fieldIndex(kState) : -1;
        }
        if (d->stateIdx >= 0) {
            const QVariant v = ds->fieldValueAt(Params.recNo, d->stateIdx);
            bool ok = false;
            const int s = v.toInt(&ok);
            // State 1 (复核) keeps the black set above, while 0 and 2 to 5 take the colour for
            // unverified records. This has to come after the general font colour, or black would
            // overwrite it.
            if (!cf::isNull(v) && ok && (s == 0 || (s >= 2 && s <= 5)) && haveColors())
                Params.fontColor = settingsColor(TSharedSettingsBlock::UnverifiedFontColorOffset);
        }
    }
}

void TBaseListFrame::DBGridEh1DrawColumnCell(const QRect& Rect, TColumnEh* Column, QPainter* Canvas,
                                             const TCellParams& Params)
{
    if (!Column || !Canvas)
        return;
    // The rectangle without the grid lines, which the grid draws on the cell's right and bottom edge.
    QRect r = Rect;
    if (DBGridEh1->colLines())
        r.adjust(0, 0, -1, 0);
    if (DBGridEh1->rowLines())
        r.adjust(0, 0, 0, -1);
    int xm = 2;
    if (DBGridEh1->data3D()) {
        r.adjust(1, 1, -1, -1);
        xm = 1;
    }
    // The vertical margin is one less in a flat grid: 1 instead of 2, or 0 instead of 1 when the
    // cell has the 3D inset.
    const int ym = DBGridEh1->flat() ? xm - 1 : xm;

    if (!Column->checkboxes()) {
        QString text = Params.text;
        // The serial number is the record number at painting time, not stored data, so it runs
        // from 1 again after each sort or reload.
        if (Column->fieldName().compare(kSerialNO, Qt::CaseInsensitive) == 0)
            text = Params.recNo > 0 ? QString::number(Params.recNo) : QString();
        Qt::Alignment h = Qt::AlignLeft;
        if (Column->alignment() & Qt::AlignRight)
            h = Qt::AlignRight;
        else if (Column->alignment() & Qt::AlignHCenter)
            h = Qt::AlignHCenter;
        Canvas->fillRect(r, Canvas->brush());
        const QRect tr = r.adjusted(xm, ym, -xm, -ym);
        if (Column->wordWrap())
            Canvas->drawText(tr, int(h | Qt::AlignTop) | Qt::TextWordWrap, text);
        else // a text too long for its cell ends in an ellipsis rather than a cut character
            Canvas->drawText(tr, int(h | Qt::AlignVCenter) | Qt::TextSingleLine,
                             Canvas->fontMetrics().elidedText(text, Qt::ElideRight, tr.width()));
        return;
    }

    Canvas->fillRect(r, Canvas->brush());
    const QRect box = CheckBoxRect(r);
    // Records that may not be ticked get a greyed, empty box. The handler is called while cells
    // are painted, so it should answer quickly and not move the data set's cursor.
    bool allowed = true;
    if (FSelectedKeys && FOnCanSelect && Column->fieldName() == kSelect) {
        const QVariant key = ReadNodeID(Params.recNo);
        allowed = !cf::isNull(key);
        if (allowed)
            FOnCanSelect(key, allowed);
    }
    if (allowed)
        TDBGridEh::paintCheckBox(Canvas, box, Params.checkState == Qt::Checked, true, DBGridEh1->flat());
    else
        TDBGridEh::paintCheckBox(Canvas, box, false, false, DBGridEh1->flat());
}

// ---------------------------------------------------------------- multi-select

void TBaseListFrame::GridTitleClick(TColumnEh* Column)
{
    if (!FSelectedKeys || !Column || Column->fieldName() != kSelect)
        return;
    FAnchorRow = -1;
    // The title works as a switch: with any tick present it clears them all, with none it ticks
    // each record that CanSelect allows.
    if (!FSelectedKeys->isEmpty()) {
        FSelectedKeys->clear();
    } else {
        FSelectedKeys->clear();
        TDataSet* ds = DataSet();
        if (hasRows(ds) && !FLookField.isEmpty()) {
            // Keys are read by record number, so the grid's current record never moves.
            const int n = ds->recordCount();
            FSelectedKeys->reserve(n);
            for (int r = 1; r <= n; ++r) {
                const QVariant key = ReadNodeID(r);
                if (CanSelect(key))
                    FSelectedKeys->add(key);
            }
        }
    }
    DBGridEh1->invalidate();
}

void TBaseListFrame::GridMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, const QPoint&, TGridCoord cell)
{
    TDataSet* ds = DataSet();
    if (!FSelectedKeys || !hasRows(ds))
        return;
    // When the indicator is shown it takes cell column 0, so data columns start at 1. Row 0 is the
    // title, which GridTitleClick handles.
    const int off = DBGridEh1->showIndicator() ? 1 : 0;
    if (cell.col < off || cell.row <= 0)
        return;
    // The column under the mouse (hidden columns are not on screen, so they are skipped).
    TColumnEh* col = DBGridEh1->columnAtCell(cell.col);
    // The rules below act on the current record, so they depend on the grid having moved to the
    // clicked row before it raises this event.
    const int R = ds->recNo();
    switch (MouseRule(col && col->fieldName() == kSelect, Button, Shift)) {
    // Sets the range start and then falls through to toggle the record as well.
    case TMouseRule::ToggleSetAnchor:
        FAnchorRow = R;
        [[fallthrough]];
    case TMouseRule::Toggle: {
        const QVariant key = GetCurrentNodeID();
        if (CanSelect(key))
            FSelectedKeys->toggle(key);
        DBGridEh1->invalidate();
        break;
    }
    case TMouseRule::Range: {
        // Shift+click without a start only sets the start; the ticks stay as they are until the
        // next one.
        if (FAnchorRow < 0) {
            FAnchorRow = R;
            return;
        }
        FSelectedKeys->clear();
        const int lo = std::min(R, FAnchorRow);
        // The start may date from a longer list, so the range is cut to the present records: start
        // 9, click on 4 and 7 records tick 4 to 7.
        const int hi = std::min(std::max(R, FAnchorRow), ds->recordCount());
        for (int r = std::max(lo, 1); r <= hi; ++r) {
            const QVariant key = ReadNodeID(r);
            if (CanSelect(key))
                FSelectedKeys->add(key);
        }
        DBGridEh1->invalidate();
        break;
    }
    case TMouseRule::ClearAnchor:
        // Other buttons forget the start but leave the ticks alone, so a right click can open the
        // menu for the ticked records.
        FAnchorRow = -1;
        break;
    case TMouseRule::Plain: {
        FAnchorRow = R;
        const QVariant key = GetCurrentNodeID();
        // A click on a record that may not be ticked changes nothing, so the earlier ticks survive
        // it.
        if (CanSelect(key)) {
            // With FMultiSelectEx a plain click adds or removes one record; without it the click
            // leaves this record as the only tick.
            if (FMultiSelectEx) {
                FSelectedKeys->toggle(key);
            } else {
                FSelectedKeys->clear();
                FSelectedKeys->add(key);
            }
        }
        DBGridEh1->invalidate();
        break;
    }
    }
}

// ---------------------------------------------------------------- sorting

void TBaseListFrame::GridTitleBtnClick(TColumnEh* Column)
{
    if (!Column || !Column->field().isValid())
        return;
    // Sorting can leave the cursor on another record, so the key is read before and searched again
    // afterwards.
    const QVariant key = GetCurrentNodeID();
    SortGridByField(DBGridEh1, Column->fieldName());
    if (!cf::isNull(key))
        if (TDataSet* ds = DataSet())
            ds->locate(LocateFields(), key, TLocateOption::CaseInsensitive);
}

void TBaseListFrame::SortGridByField(TDBGridEh* grid, const QString& fieldName)
{
    if (!grid || fieldName.isEmpty())
        return;
    TDataSet* ds = grid->dataSet();
    // Only an open ADO data set is sorted here; with any other the title markers stay unchanged
    // too.
    if (!isAdo(ds) || !ds->isOpen())
        return;
    QString dir = QStringLiteral(" ASC");
    for (TColumnEh* c : grid->columns().toList()) {
        TSortMarker m = c->sortMarker();
        if (m == TSortMarker::None)
            continue;
        // Only the column already sorted turns round; another column takes over the direction in
        // use. With B marked Down a click on A sorts "A DESC", and a second click gives "A ASC".
        // Without any marker the sort is ascending.
        if (c->fieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            m = m == TSortMarker::Up ? TSortMarker::Down : TSortMarker::Up;
        dir = m == TSortMarker::Up ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    }
    ds->setSort(fieldName + dir);
    const bool desc = dir == QLatin1String(" DESC");
    // Clears the markers of the other columns. The next click reads its direction from the
    // markers, so just the sorted field may carry one.
    for (TColumnEh* c : grid->columns().toList()) {
        if (c->fieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            c->setSortMarker(desc ? TSortMarker::Down : TSortMarker::Up);
        else
            c->setSortMarker(TSortMarker::None);
    }
}

// ---------------------------------------------------------------- column visibility

TMenuItem* TBaseListFrame::FindMenuPath(TPopupMenu* menu, const QString& path, bool create,
                                        std::function<void(TMenuItem*)> onClick)
{
    const QString p = path.trimmed();
    if (!menu || p.isEmpty())
        return nullptr;
    // Each part is one menu level, searched by caption below the part before it: "显示|X" means the
    // item X in the submenu 显示. An empty part makes the path invalid.
    const QStringList parts = p.split(QLatin1Char('|')); // empty parts are kept
    TMenuItem* parent = menu->items();
    for (const QString& part : parts) {
        if (part.isEmpty())
            return nullptr;
        TMenuItem* child = parent->find(part);
        if (!child) {
            if (!create)
                return nullptr;
            child = new TMenuItem(menu);
            child->setCaption(part);
            parent->add(child);
        }
        parent = child;
    }
    // The handler of the last item is replaced on each call, for existing items too, and null
    // clears it. Callers must pass the handler again each time they look an item up.
    parent->onClick.set(std::move(onClick), this);
    return parent;
}

void TBaseListFrame::ColumnMenuPopup(TPopupMenu* Sender)
{
    // The handler that was there before runs first, so the column items are added to a menu it has
    // already prepared.
    if (d->savedPopup && d->FSavedOnPopup)
        d->FSavedOnPopup(Sender);
    if (!FColVisibility)
        return;
    TPopupMenu* menu = Sender ? Sender : DBGridEh1->popupMenu();
    TMenuItem* show = FindMenuPath(menu, kShowMenu, true, nullptr);
    if (!show)
        return;
    show->setVisible(true); // it was hidden when column visibility went off before
    TMenuItem* parent = show->parentItem();
    const int i = show->menuIndex();
    // An item at the top needs no separator. Otherwise an existing one directly above is shown
    // again; a new one is inserted at the submenu's own index, which pushes the submenu one down.
    if (parent && i > 0) {
        TMenuItem* prev = parent->item(i - 1);
        if (prev->caption() == QLatin1String("-")) {
            prev->setVisible(true);
        } else {
            auto* sep = new TMenuItem(menu);
            sep->setCaption(QStringLiteral("-"));
            parent->insert(i, sep);
        }
    }
    QSet<TMenuItem*> used;
    const QList<TColumnEh*> cols = DBGridEh1->columns().toList();
    for (int j = 0; j < cols.size(); ++j) {
        const QString title = cols[j]->titleCaption();
        if (title.trimmed().isEmpty())
            continue;
        TMenuItem* sub = FindMenuPath(menu, kShowMenu + QLatin1Char('|') + title, true,
                                      [this](TMenuItem* it) { ColumnMenuItemClick(it); });
        if (!sub)
            continue;
        // The tag is the column's index at this moment. It is set anew at each opening because
        // columns can be moved, added or removed between two openings.
        sub->setTag(j);
        sub->setChecked(cols[j]->visible());
        sub->setVisible(true);
        used.insert(sub);
    }
    // Items of columns that are gone would act on another column.
    for (TMenuItem* sub : show->items()) {
        if (!used.contains(sub))
            sub->setVisible(false);
    }
}

void TBaseListFrame::ColumnMenuItemClick(TMenuItem* Item)
{
    if (!Item || Item->tag() < 0)
        return;
    TPopupMenu* menu = Item->popupMenu();
    if (!menu)
        return;
    TDBGridEh* grid = nullptr;
    // Walks up from the component that opened the menu to the nearest grid, so the click acts on
    // the grid the menu was opened on even if the menu is shared.
    for (QObject* o = menu->popupComponent(); o && !grid; o = o->parent())
        grid = qobject_cast<TDBGridEh*>(o);
    if (!grid || Item->tag() >= grid->columns().count())
        return;
    TColumnEh* col = grid->columns().at(Item->tag());
    if (Item->isChecked()) {
        // Refuses to hide the last visible column, since a grid without columns would offer the
        // user nothing to click on.
        bool otherVisible = false;
        for (TColumnEh* c : grid->columns().toList())
            otherVisible = otherVisible || (c != col && c->visible());
        if (!otherVisible)
            return;
    }
    // The tick still shows the state from the opening of the menu, so its opposite is the new
    // visibility.
    col->setVisible(!Item->isChecked());
}

// ---------------------------------------------------------------- front

void TBaseListFrame::BringToFront()
{
    // raise() can deliver a ZOrderChange event before it returns. The flag makes event() ignore
    // it, so AfterBringToFront runs once and not twice.
    FInBringToFront = true;
    raise();
    FInBringToFront = false;
    AfterBringToFront();
}

void TBaseListFrame::AfterBringToFront()
{
    if (isEnabled() && isVisible())
        setFocus();
    QWidget* form = window();
    const QList<TActionList*> lists = TActionList::listsOf(form);
    QList<TActionList*> mine;
    // Starts at 1 because the list at 0 is in front already.
    for (int i = 1; i < lists.size(); ++i) {
        if (lists[i]->parent() == this)
            mine << lists[i];
    }
    // Going backwards keeps the order among the frame's own lists: from X, A, B first B moves to
    // the front, then A, which gives A, B, X.
    for (auto it = mine.rbegin(); it != mine.rend(); ++it)
        TActionList::moveToFront(*it);
}

bool TBaseListFrame::event(QEvent* e)
{
    const bool r = QFrame::event(e);
    if (e->type() == QEvent::ZOrderChange && !FInBringToFront && parentWidget()) {
        // Raised by other means: do the same as BringToFront when now on top of the siblings.
        QWidget* top = nullptr;
        // Qt keeps the children in stacking order, so the last one that is a widget but no window
        // of its own lies on top.
        for (QObject* o : parentWidget()->children()) {
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
                top = w;
        }
        if (top == this)
            AfterBringToFront();
    }
    return r;
}
