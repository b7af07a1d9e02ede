// The rule editor against the real server on SQLite with demo data.
#include "Palettes.h"
#include "editor_test_util.h"
#include <tuvolib/vqComboBook.h>
#include <vqlib/CurrencyEdit.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <gtest/gtest-spi.h>
#include <pugixml.hpp>

using namespace edtest;

namespace {

// The summary texts are the keys by which RuleId finds a demo rule, and it compares the whole
// text. A changed character in one of them makes RuleId return -1, and the tests that use it then
// have no rule to open. The database lives as long as the suite, so a test that changes the
// summary of such a rule takes the key away from the tests after it.
const QString kRule0 = QStringLiteral("上交所清算款结转至备付金"); // mode 1, 300301 / 102101 / 300301, condition 1
const QString kRule1 = QStringLiteral("深交所清算款结转");         // condition 5
const QString kRule5 = QStringLiteral("存出保证金划回 & 结转");    // mode 2, 1031 / 100202 / 1031, condition 9

// Caption of a subject as the server lists it.
QString Subject(const char* code, const char* name)
{
    // Code and name are joined by exactly one blank, so "300301" and "上交所清算款" give "300301
    // 上交所清算款". Retype types this text into a subject box, and it has to equal an offered caption
    // character by character for the box to take it as that subject.
    return QString::fromUtf8(code) + QLatin1Char(' ') + QString::fromUtf8(name);
}

// The codes come back in display order and are compared as whole lists, so a reordered list fails
// a test just as a missing code does.
QStringList Values(const TvqValueComboBase* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->ItemValue(i);
    return out;
}

// A rowset text with the rows of another one whose attribute name has value kept or changed.
QString EditRows(const QString& data, const std::function<void(pugi::xml_node row)>& edit)
{
    // The answer is parsed, changed in place and written out again, so a scripted answer keeps the
    // real structure and differs from the server's in nothing but what the callback changes.
    pugi::xml_document doc;
    const QByteArray utf8 = data.toUtf8();
    // load_buffer counts bytes, not characters, so the size is taken from the UTF-8 array. With
    // Chinese captions in the rows the length of the QString would be too small and would cut the
    // document off.
    doc.load_buffer(utf8.constData(), size_t(utf8.size()));
    // pugixml does not resolve namespaces, so the prefix is part of the element name. If the
    // element is absent the node is null, its first child is null too, and the loop runs no edit
    // at all.
    pugi::xml_node rows = doc.document_element().child("rs:data");
    for (pugi::xml_node r = rows.first_child(); r; r = r.next_sibling())
        edit(r);
    std::ostringstream os;
    // Raw format adds no indentation or line breaks, and the declaration flag keeps pugixml from
    // putting an XML declaration in front, so the edited text starts with the root element.
    doc.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return QString::fromStdString(os.str());
}

// Produces a successful answer that has no rows. The root and the rs:data element stay, which
// makes it a different case from a failed call and from text that cannot be parsed.
QString RemoveRows(const QString& data)
{
    pugi::xml_document doc;
    const QByteArray utf8 = data.toUtf8();
    doc.load_buffer(utf8.constData(), size_t(utf8.size()));
    pugi::xml_node rows = doc.document_element().child("rs:data");
    // The first child is read anew in each round because remove_child destroys the node. Stepping
    // on with next_sibling from a removed node would use a dead handle.
    while (rows.first_child())
        rows.remove_child(rows.first_child());
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return QString::fromStdString(os.str());
}

// An editor prepared as an entry operation does it, shown but not modal (for state tests).
struct TShownEditor {
    // The wrapper owns the dialog, so leaving the scope of a test or of a loop round destroys the
    // editor. Pointers to its boxes, such as those in case tables, must not be used beyond that.
    std::unique_ptr<TCFDetailFrm> dlg;
    // Holds the result of PrepareCFDetail. The constructor shows the dialog whatever the result
    // is, so a test that depends on a successful preparation has to check this member itself.
    bool ok = false;
    TShownEditor(TCFDetailMode mode, const QString& fund, const QVariant& node) : dlg(std::make_unique<TCFDetailFrm>())
    {
        // Preparation already makes the business calls that load the lists and the rule. A
        // scripted answer meant for the loading phase must therefore be installed before the
        // object is constructed, and one meant for later steps after it.
        ok = PrepareCFDetail(*dlg, mode, fund, node);
        dlg->show();
        // Focus belongs to the active window, and the helpers set the focus on boxes before they
        // send keys. Activating the dialog here lets the tests read QApplication::focusWidget()
        // afterwards.
        QApplication::setActiveWindow(dlg.get());
    }
    TCFDetailFrm* operator->() const { return dlg.get(); }
};

} // namespace

// ---------------------------------------------------------------- pieces without widgets

TEST(EditorPieces, ConditionSetsAndCaptions)
{
    // Two outcomes look alike and must be kept apart. "0" and "99" are known and yield the single
    // code "0", while "7" and the empty text yield no set at all, and the editor then leaves its
    // condition list alone instead of replacing it.
    const struct {
        const char* yetj;
        QStringList codes;
        bool known;
    } cases[] = {
        {"1", {"1", "2", "7", "8"}, true},
        {"2", {"3"}, true},
        {"3", {"0", "4"}, true},
        {"4", {"0", "5", "6"}, true},
        {"5", {"0", "1", "2"}, true},
        {"6", {"0", "9", "10"}, true},
        {"0", {"0"}, true},
        {"99", {"0"}, true},
        {"7", {}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        const auto set = cfeditor::ConditionSet(QString::fromUtf8(c.yetj));
        // The assertion stops the test on a mismatch, so the optional is dereferenced below only
        // when it holds a value.
        ASSERT_EQ(set.has_value(), c.known) << c.yetj;
        if (c.known) {
            EXPECT_EQ(*set, c.codes) << c.yetj;
        }
    }
    // The ratio is put into the captions of conditions 5 and 6 as given, so "12.5" appears as
    // 12.5%. Condition 4 gets a ratio here as well and ignores it.
    EXPECT_EQ(cfeditor::ConditionCaption("5", "12.5"), QStringLiteral("按管理人风险准备金比例(12.5%)结转"));
    EXPECT_EQ(cfeditor::ConditionCaption("6", "10"), QStringLiteral("按余额倒减管理人风险准备金(10%)结转"));
    EXPECT_EQ(cfeditor::ConditionCaption("4", "10"), QStringLiteral("全部(优先从DVP借方清算款扣款)"));
    // The seed list depends on the rule's own condition. With "1" the codes 5 and 6 are left out
    // and nine remain; with "6" both are in and the list has eleven codes.
    // ViewShowsRuleOnlyAndNeverSaves sees the same two lists in the dialog.
    EXPECT_EQ(cfeditor::SeedConditions("1"), QStringList({"0", "1", "2", "3", "4", "7", "8", "9", "10"}));
    EXPECT_EQ(cfeditor::SeedConditions("6"), QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

TEST(EditorPieces, DocumentsAndDays)
{
    EXPECT_EQ(cfeditor::FormatDays(5), QStringLiteral("5"));
    EXPECT_EQ(cfeditor::FormatDays(0), QStringLiteral("0"));
    // Negative zero equals zero, but plain number formatting can print it as "-0". The day text
    // goes into the save document, so the sign has to be dropped.
    EXPECT_EQ(cfeditor::FormatDays(-0.0), QStringLiteral("0"));
    EXPECT_EQ(cfeditor::FormatDays(2.5), QStringLiteral("2.5"));
    // The expected text fixes the order of the attributes as well as their values. The order of
    // the arguments is the order in the document: subject, account set, leaf flag, business type,
    // direction.
    EXPECT_EQ(cfeditor::SelectKmDocument("1002", "3", "True", "3101", "1"),
              QStringLiteral("<Params KM=\"1002\" FundID=\"3\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"1\"/>"));
    EXPECT_EQ(cfeditor::BuildLoadXml("3", 17), QStringLiteral("<Params FundID=\"3\" ItemID=\"17\"/>"));
    // The limit itself passes: 20 is accepted and 21 is not. Text that is no whole number, such as
    // "abc" or "1.5", counts as too large, while blank text does not. A negative number passes
    // here because the editor refuses it in a separate check, which CheckTable covers with -1.
    const struct {
        const char* text;
        bool tooLarge;
    } days[] = {{"", false},   {"  ", false}, {"20", false}, {"21", true}, {"-1", false},
                {"abc", true}, {"1.5", true}, {"99", true},  {"0", false}};
    for (const auto& d : days)
        EXPECT_EQ(cfeditor::DaysTextTooLarge(QString::fromUtf8(d.text)), d.tooLarge) << d.text;
}

TEST(EditorPieces, SaveDocumentOrderAndEscaping)
{
    // The business type 3101 and the type "01" appear in the document although the record is given
    // neither here. The item number 0 is written out too and not omitted.
    cfeditor::TSaveRecord r;
    r.ItemID = 0;
    r.FundID = "1";
    r.vc_jzzq = "04";
    r.l_ts = 5;
    r.vc_JYRLX = "";
    r.l_rqlx = "1";
    r.l_kmms = "1";
    r.vc_dykm = "300301";
    r.vc_jfkm = "102101";
    r.vc_dfkm = "300301";
    // Blanks at both ends must survive. In the expected document <, & and the double quote are
    // escaped and > stays as it is, because the comparison is made on the text and not on parsed
    // XML.
    r.vc_zy = QStringLiteral("  A<B>&\"C\"  ");
    r.l_yezfbz = "2";
    EXPECT_EQ(
        cfeditor::BuildSaveXml(r),
        QStringLiteral("<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"04\" l_ts=\"5\" "
                       "vc_JYRLX=\"\" l_rqlx=\"1\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                       "vc_dfkm=\"300301\" vc_zy=\"  A&lt;B>&amp;&quot;C&quot;  \" l_yezfbz=\"2\"/>"));
}

// ---------------------------------------------------------------- layout

TEST_F(EditorTest, LayoutAsDesigned)
{
    TCFDetailFrm dlg;
    EXPECT_EQ(dlg.LabelDesc->text(), QStringLiteral("维护自动结转的科目对应关系"));
    EXPECT_EQ(dlg.BBtnOK->text(), QStringLiteral("确定"));
    EXPECT_EQ(dlg.BBtnCancel->text(), QStringLiteral("取消"));
    // The inputs by row, top to bottom: two columns of short boxes, then the wide subject boxes and the summary.
    enum Column { Left, Right, Wide };
    // The table describes the form as a grid, and the loops below derive the geometry checks from
    // row and column. An input that is moved needs only its row or column changed here, and a new
    // input is compared with the others as soon as it is listed.
    const struct {
        QWidget* w;
        int row;
        Column column;
        QLabel* label;
        const char* caption;
        bool tag;
    } inputs[] = {
        {dlg.cbZT, 0, Left, dlg.lblZT, "＊账    套", false},
        {dlg.cb_ywlb, 0, Right, dlg.lblYWLB, "业务类型", true},
        {dlg.cbJZPD, 1, Left, dlg.lblJZPD, "＊结转频度", true},
        {dlg.edtJZTS, 1, Right, dlg.lblJZTS, "结转天数", false},
        {dlg.cbRQLX, 2, Left, dlg.lblRQLX, "日期类型", false},
        {dlg.cbJYRLX, 2, Right, dlg.lblJYRLX, "交易日类型", false},
        {dlg.cbbKMMS, 3, Left, dlg.lblKMMS, "科目模式", false},
        {dlg.cbYECLTJ, 3, Right, dlg.lblYECLTJ, "余额处理条件", false},
        {dlg.cbbAccCode, 4, Wide, dlg.lblDYKM, "＊对应科目", true},
        {dlg.cbbJFKM, 5, Wide, dlg.lblJFKM, "＊借方科目", true},
        {dlg.cbbDFKM, 6, Wide, dlg.lblDFKM, "＊贷方科目", true},
        {dlg.edtZY, 7, Wide, dlg.lblZY, "＊摘    要", true},
    };
    const QRect client = dlg.rect();
    for (const auto& i : inputs) {
        const std::string name = i.w->objectName().toStdString();
        const QRect g = i.w->geometry();
        EXPECT_TRUE(client.contains(g)) << name << " inside the dialog";
        EXPECT_GE(g.height(), 20) << name;
        EXPECT_EQ(i.label->text(), QString::fromUtf8(i.caption));
        EXPECT_LT(i.label->geometry().right(), i.w->x()) << "label left of its input";
        // Two vertical ranges overlap exactly when each starts no later than the other ends. A
        // label at 12 to 24 beside an input at 10 to 29 passes, and a label at 32 to 44 does not.
        EXPECT_TRUE(i.label->geometry().top() <= g.bottom() && g.top() <= i.label->geometry().bottom())
            << name << ": label on its input's line";
        // Pairs are visited in both directions, so a condition written for one order is enough. A
        // wide box followed by a left one is tested when the wide box is the outer element, and
        // the reverse order adds nothing to that.
        for (const auto& o : inputs) {
            if (&o == &i)
                continue;
            const std::string pair = name + " / " + o.w->objectName().toStdString();
            EXPECT_FALSE(g.intersects(o.w->geometry())) << pair << " overlap";
            if (o.row == i.row) {
                EXPECT_LE(std::abs(o.w->y() - g.y()), 1) << pair << " on one line";
            } else if (o.row > i.row) {
                // QRect::bottom() is the last row inside the rectangle, so touching rows are
                // allowed. An input at y 10 with height 20 has bottom 29, and the next row may
                // start at 30.
                EXPECT_GT(o.w->y(), g.bottom()) << pair << " in row order";
            }
            // Columns start at one edge (1 px of the form's drift allowed); wide boxes span both columns.
            if (o.column == i.column || (i.column == Wide && o.column == Left)) {
                EXPECT_LE(std::abs(o.w->x() - g.x()), 1) << pair << " left edges aligned";
            }
            if (i.column == Left && o.column == Right) {
                EXPECT_LT(g.right(), o.w->x()) << pair << " left column before the right one";
            }
            if (i.column == Wide && o.column == Right) {
                EXPECT_GE(g.right(), o.w->geometry().right()) << pair << " wide box spans the right column";
            }
        }
        // A property that was not set reads as an invalid variant and converts to 0, so inputs
        // without a Tag count as untagged and need no explicit value.
        EXPECT_EQ(i.w->property("Tag").toInt() == 1, i.tag) << i.w->objectName().toStdString();
        // The two line inputs are no value boxes, so the cast returns null for them and the
        // drop-down checks are skipped.
        if (auto* box = qobject_cast<TvqValueComboBase*>(i.w)) {
            EXPECT_EQ(box->DropDownCount(), 16);
            EXPECT_EQ(box->ItemHeight(), 12);
        }
    }
    for (TvqComboBoxValue* box : {dlg.cbbAccCode, dlg.cbbJFKM, dlg.cbbDFKM}) {
        EXPECT_TRUE(box->isEditable());
        EXPECT_FALSE(box->AutoComplete());
        EXPECT_EQ(box->MaxLength(), 64);
    }
    EXPECT_EQ(dlg.edtZY->maxLength(), 100);
    EXPECT_EQ(dlg.edtJZTS->DecimalPlaces(), 0);
    EXPECT_EQ(dlg.edtJZTS->DisplayFormat(), QStringLiteral("0"));
    EXPECT_EQ(dlg.edtJZTS->MaxLength(), 2);
    EXPECT_EQ(dlg.cbZT->EntryID(), 1);
    EXPECT_EQ(dlg.cbZT->BookType(), QStringLiteral("管理账套+侧袋账套"));
    EXPECT_FALSE(dlg.cbZT->MultiSelect());
    const std::pair<QToolButton*, QWidget*> searches[] = {
        {dlg.btnSearchDYKM, dlg.cbbAccCode}, {dlg.btnSearchJFKM, dlg.cbbJFKM}, {dlg.btnSearchDFKM, dlg.cbbDFKM}};
    for (const auto& [b, box] : searches) {
        EXPECT_EQ(b->text(), QStringLiteral("..."));
        // right() is x + width - 1, so adding 1 gives the first pixel after the box. Equality
        // means that there is neither a gap nor an overlap between box and button.
        EXPECT_EQ(b->x(), box->geometry().right() + 1) << "the search button closes up to its box";
        EXPECT_LE(std::abs(b->y() - box->y()), 1) << "on its box's line";
        EXPECT_EQ(b->width(), b->height()) << "a square button";
        EXPECT_TRUE(client.contains(b->geometry()));
    }
    // Creation: read-only business type, lists and the natural-day default.
    EXPECT_TRUE(dlg.cb_ywlb->ReadOnly());
    EXPECT_EQ(dlg.cb_ywlb->Text(), QStringLiteral("清算款结转"));
    EXPECT_EQ(ItemsOf(dlg.cbJZPD), QStringList({"按日结转", "按月结转", "按季结转", "按年结转"}));
    // The codes run downwards while the captions go from day to year: "04" belongs to 按日结转 and
    // "01" to 按年结转. The position in the list must therefore not be taken for the code.
    EXPECT_EQ(dlg.cbJZPD->Values(), QStringList({"04", "03", "02", "01"}));
    EXPECT_EQ(dlg.cbJZPD->Value(), QStringLiteral("04"));
    EXPECT_EQ(dlg.cbbKMMS->Value(), QStringLiteral("1"));
    EXPECT_EQ(dlg.cbRQLX->Value(), QStringLiteral("1"));
    EXPECT_EQ(dlg.cbJYRLX->Values(), QStringList({"01", "02", "03", "04"}));
    EXPECT_TRUE(dlg.cbJYRLX->ReadOnly());
    // No trading-day type is selected while the date type is "1". The index is -1 and not 0, so
    // the save document carries an empty type.
    EXPECT_EQ(dlg.cbJYRLX->ItemIndex(), -1);
    // A child reports itself as visible only once its window is shown, so the line can be tested
    // for visibility only after this call.
    dlg.show();
    EXPECT_TRUE(dlg.Bevel2->isVisible());
    EXPECT_GT(dlg.Bevel2->y(), dlg.edtZY->geometry().bottom()) << "the line below the last input";
    EXPECT_EQ(dlg.Bevel2->geometry().bottom() + 1, dlg.PanelFoot->y()) << "the line closes up to the footer";
    // 确定 then 取消, side by side at the footer's right.
    const QRect ok = dlg.BBtnOK->geometry(), cancel = dlg.BBtnCancel->geometry();
    EXPECT_LT(ok.right(), cancel.left());
    EXPECT_EQ(ok.top(), cancel.top());
    EXPECT_EQ(ok.size(), cancel.size());
    EXPECT_GT(ok.left(), dlg.PanelFoot->width() / 2) << "at the right";
    EXPECT_LE(cancel.right(), dlg.PanelFoot->width());
}

TEST_F(EditorTest, SubjectModeDropDownIsWideEnough)
{
    TShownEditor e(cdmNew, "1", {});
    ASSERT_TRUE(e.ok);
    // The mouse click opens the drop-down the way a user does, and the width is then measured on
    // the popup's own window, since the list may be wider than the closed box.
    Click(e->cbbKMMS);
    QAbstractItemView* view = e->cbbKMMS->view();
    ASSERT_TRUE(view->isVisible());
    // The needed width is that of the long mode caption in the box's font plus 20 pixels of
    // allowance, so the limit follows the font of the machine that runs the test.
    const int need =
        QFontMetrics(e->cbbKMMS->font()).horizontalAdvance(QStringLiteral("非底级科目模式-按券商科目对应自动结转")) +
        20;
    EXPECT_GE(view->window()->width(), need);
    EXPECT_GE(view->window()->width(), e->cbbKMMS->width());
    // The popup is a window of its own. Closing it before the dialog goes leaves nothing open that
    // could catch later mouse or key events.
    e->cbbKMMS->hidePopup();
}

// ---------------------------------------------------------------- entry operations

TEST_F(EditorTest, AddSavesNewRuleTypedWithKeys)
{
    // The script has to be registered before AddCFDetail, because that call runs the dialog
    // modally and returns only after it is closed. The poll's timer fires inside the dialog's
    // event loop, and the locals captured by reference are still alive then.
    QVariant out;
    QString jyrlx;
    WhenEditor([&](TCFDetailFrm* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("清算款结转设置_新建"));
        EXPECT_EQ(d->cbZT->Value(), QStringLiteral("1"));
        EXPECT_GT(d->cbbAccCode->count(), 0) << "subject lists loaded for the account set";
        ChooseByKeys(d->cbJZPD, "03");
        Retype(d->edtJZTS, "5");
        ChooseByKeys(d->cbRQLX, "0");
        // The value is taken directly after the date type has changed and before any other field
        // is touched, so it shows the automatic choice and not a later input.
        jyrlx = d->cbJYRLX->Value();
        Retype(d->cbbAccCode, Subject("300301", "上交所清算款"));
        // The conditions are loaded when the corresponding subject is recognised. The order of the
        // steps matters: choosing condition 7 before the subject was typed would be undone by the
        // reload.
        EXPECT_EQ(Values(d->cbYECLTJ), QStringList({"1", "2", "7", "8"}));
        ChooseByKeys(d->cbYECLTJ, "7");
        Retype(d->cbbJFKM, Subject("102101", "上交所结算备付金"));
        Retype(d->cbbDFKM, Subject("300301", "上交所清算款"));
        Retype(d->edtZY, QStringLiteral("  新规则 <A&B> \"x\" "));
        Click(d->BBtnOK);
    });
    ASSERT_TRUE(AddCFDetail("1", out)) << messageTexts().join('|').toStdString();
    EXPECT_EQ(jyrlx, QStringLiteral("01")) << "trading day selects the first trading-day type";
    const QList<TCall> adds = rec().of("QSKJZ_Item_Add");
    ASSERT_EQ(adds.size(), 1);
    // The result is a pair of account set and rule number, the same form the copy, edit and view
    // operations take as their node. The rule number is what the server returned for the add call.
    const QVariantList key = out.toList();
    ASSERT_EQ(key.size(), 2);
    EXPECT_EQ(key.at(0).toString(), QStringLiteral("1"));
    EXPECT_EQ(key.at(1).toInt(), adds.at(0).result);
    EXPECT_EQ(
        adds.at(0).document,
        QStringLiteral("<param ItemID=\"0\" FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"5\" "
                       "vc_JYRLX=\"01\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                       "vc_dfkm=\"300301\" vc_zy=\"  新规则 &lt;A&amp;B> &quot;x&quot; \" l_yezfbz=\"7\"/>"));
    EXPECT_TRUE(rec().of("QSKJZ_Item_Update").isEmpty());
    // Rule goes through real(), which bypasses the recording, so reading the row back leaves the
    // call lists checked before and after it unchanged.
    TRecordsetPtr saved = Rule(1, key.at(1).toInt());
    ASSERT_TRUE(saved);
    EXPECT_EQ(cf::toText(saved->value("vc_zy")), QStringLiteral("  新规则 <A&B> \"x\" ")) << "saved as typed";
    EXPECT_EQ(cf::toText(saved->value("l_yezfbz")), QStringLiteral("7"));
    // Mode 1 asks the server for each subject, corresponding subject first.
    const QList<TCall> leaf = rec().of("JZKM_Djkm");
    // 300301 is asked for twice, once as corresponding and once as credit subject. The check makes
    // one look-up per box and does not merge equal codes, hence three calls for two different
    // subjects.
    ASSERT_EQ(leaf.size(), 3);
    EXPECT_TRUE(leaf.at(0).document.contains("Code=\"300301\""));
    EXPECT_TRUE(leaf.at(1).document.contains("Code=\"102101\""));
    EXPECT_TRUE(leaf.at(2).document.contains("Code=\"300301\""));
}

TEST_F(EditorTest, AddRefusedForAccountSetNotOffered)
{
    // The cases cover an account set that does not exist and ones that exist for other users but
    // are not offered to this one. The refusal must look the same in both.
    const struct {
        const char* user;
        const char* fund;
    } cases[] = {{"admin", "999"}, {"clerk", "7"}, {"clerk", "8"}, {"viewer", "1"}};
    for (const auto& c : cases) {
        // Connect wraps the transport in a new recorder and replaces the old one. A reference
        // obtained from rec() before this line would dangle, so the recorder is fetched again at
        // each use.
        Connect(QString::fromUtf8(c.user));
        messages().clear();
        bool shown = false;
        WhenModal([](QWidget* w) { return qobject_cast<TCFDetailFrm*>(w) != nullptr; },
                  [&](QWidget* w) {
                      shown = true;
                      // A wrongly opened dialog has to be closed from inside the poll. AddCFDetail
                      // would otherwise not return and the test would hang instead of failing.
                      static_cast<QDialog*>(w)->reject();
                  },
                  30, false);
        QVariant out = QStringLiteral("untouched");
        EXPECT_FALSE(AddCFDetail(QString::fromUtf8(c.fund), out)) << c.user << " " << c.fund;
        // The poll makes 31 ticks of 10 ms, about 310 ms, before it gives up. The wait is a little
        // longer, so the poll normally runs out within its own round.
        QTest::qWait(400); // give a wrongly shown dialog the chance to appear
        EXPECT_FALSE(shown);
        // The output variant was filled with a marker beforehand. Finding the marker again proves
        // that a refused operation does not write to it, not even an empty value.
        EXPECT_EQ(out.toString(), QStringLiteral("untouched"));
        ASSERT_EQ(messages().size(), 1);
        EXPECT_EQ(messages().at(0).text, QStringLiteral("该用户没有可操作的账套权限，请联系管理员"));
        EXPECT_EQ(messages().at(0).title, QStringLiteral("清算款结转设置_新建"));
        EXPECT_EQ(messages().at(0).flags, 48);
    }
    // The connection belongs to the whole suite and SetUp does not renew it. Without this line the
    // tests that follow would run with the rights of the last user of the table.
    Connect(QStringLiteral("admin"));
}

TEST_F(EditorTest, CopyRefusedWhenNoAccountSetMayBeChanged)
{
    // The viewer may look at every rule but change none: the copy stops before any look-up.
    const int src = RuleId(1, kRule0);
    ASSERT_GT(src, 0);
    Connect(QStringLiteral("viewer"));
    messages().clear();
    rec().calls.clear();
    bool shown = false;
    WhenModal([](QWidget* w) { return qobject_cast<TCFDetailFrm*>(w) != nullptr; },
              [&](QWidget* w) {
                  shown = true;
                  static_cast<QDialog*>(w)->reject();
              },
              30, false);
    QVariant out = QStringLiteral("untouched");
    EXPECT_FALSE(CopyCFDetail(QVariantList{QStringLiteral("1"), src}, out));
    QTest::qWait(400);
    EXPECT_FALSE(shown);
    EXPECT_EQ(out.toString(), QStringLiteral("untouched"));
    ASSERT_EQ(messages().size(), 1) << messageTexts().join('|').toStdString();
    EXPECT_EQ(messages().at(0).text, QStringLiteral("该用户没有可操作的账套权限，请联系管理员"));
    EXPECT_EQ(messages().at(0).title, QStringLiteral("清算款结转设置_复制"));
    // The recorder shows where the copy stopped. The condition look-up belongs to filling the
    // editor, so an empty list means that the rights were tested before the rule was loaded.
    EXPECT_TRUE(rec().of("Get_yecltj").isEmpty());
    Connect(QStringLiteral("admin"));
}

TEST_F(EditorTest, CopySavesNewRuleAndLeavesSource)
{
    const int src = RuleId(1, kRule0);
    ASSERT_GT(src, 0);
    // The row is read before the copy so that its stamp can be compared afterwards. An unchanged
    // d_modified shows that the source was not even rewritten with equal values.
    TRecordsetPtr before = Rule(1, src);
    QVariant out;
    WhenEditor([&](TCFDetailFrm* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("清算款结转设置_复制"));
        EXPECT_EQ(d->cbbAccCode->Value(), QStringLiteral("300301"));
        EXPECT_EQ(d->edtZY->text(), kRule0);
        Retype(d->edtZY, QStringLiteral("复制的规则"));
        Click(d->BBtnOK);
    });
    ASSERT_TRUE(CopyCFDetail(QVariantList{QStringLiteral("1"), src}, out)) << messageTexts().join('|').toStdString();
    const QList<TCall> adds = rec().of("QSKJZ_Item_Add");
    ASSERT_EQ(adds.size(), 1);
    // A copy is saved by the add method, but its document carries the number of the source rule,
    // not 0 as for a new one. The new number comes from the server's result, which is why the key
    // must differ from src.
    EXPECT_TRUE(adds.at(0).document.startsWith(QStringLiteral("<param ItemID=\"%1\" FundID=\"1\"").arg(src)))
        << adds.at(0).document.toStdString();
    const QVariantList key = out.toList();
    ASSERT_EQ(key.size(), 2);
    EXPECT_EQ(key.at(0).toString(), QStringLiteral("1"));
    EXPECT_EQ(key.at(1).toInt(), adds.at(0).result);
    EXPECT_NE(key.at(1).toInt(), src);
    TRecordsetPtr after = Rule(1, src);
    ASSERT_TRUE(after);
    EXPECT_EQ(cf::toText(after->value("vc_zy")), kRule0) << "source unchanged";
    EXPECT_EQ(cf::toText(after->value("d_modified")), cf::toText(before->value("d_modified")));
    EXPECT_EQ(cf::toText(Rule(1, key.at(1).toInt())->value("vc_zy")), QStringLiteral("复制的规则"));
}

TEST_F(EditorTest, AnExactDuplicateIsSavedOnlyWhenTheUserSaysSo)
{
    const int src = RuleId(1, kRule0);
    ASSERT_GT(src, 0);
    const QVariant node = QVariantList{QStringLiteral("1"), src};
    const QString question = QStringLiteral("已有相同的结转设置，仍要保存吗？");
    // The cases differ in whether another rule with equal content exists. Copying unchanged
    // collides with the source, a different summary is enough to avoid the collision, and an
    // edited rule must not be taken for a duplicate of itself. For the last two the answer is 否,
    // so a question asked by mistake would also block the save.
    const struct {
        const char* name;
        TCFDetailMode mode;
        const char* summary; // retyped; null: as loaded
        int answer;          // to the question
        bool asked;
        bool saved;
    } cases[] = {
        {"copy unchanged, 否", cdmCopy, nullptr, vqmb::IdNo, true, false},
        {"copy unchanged, 是", cdmCopy, nullptr, vqmb::IdYes, true, true},
        {"copy with its own summary", cdmCopy, "另一条规则", vqmb::IdNo, false, true},
        {"edit unchanged is the rule itself", cdmEdit, nullptr, vqmb::IdNo, false, true},
    };
    for (const auto& c : cases) {
        QList<TMessage> asked;
        // The local responder captures asked and c, which live for one round. The previous
        // responder is kept so that it can be put back before they go out of scope.
        const TMsgBoxResponder previous =
            vqSetMsgBoxResponder([&](const QString& text, const QString& title, int flags) {
                asked.append({text, title, flags});
                return c.answer;
            });
        rec().calls.clear();
        bool stayedOpen = false;
        WhenEditor([&](TCFDetailFrm* d) {
            if (c.summary)
                Retype(d->edtZY, QString::fromUtf8(c.summary));
            Click(d->BBtnOK);
            // The click is handled before it returns, including the question and the save. A
            // dialog that is still visible here has therefore refused to close, and a saved one is
            // already hidden.
            stayedOpen = d->isVisible();
            if (stayedOpen) {
                EXPECT_EQ(d->edtZY->text(), kRule0) << c.name << ": the input stays";
                // After 否 the dialog stays open by design. It must be closed here, or the poll
                // reports that the script left it open and rejects it itself.
                d->reject();
            }
        });
        QVariant out;
        const bool saved = c.mode == cdmCopy ? CopyCFDetail(node, out) : EditCFDetail(node);
        // Putting the responder back comes before the assertions, because ASSERT_EQ can leave the
        // test early and would otherwise leave a responder behind that refers to destroyed locals.
        vqSetMsgBoxResponder(previous);
        EXPECT_EQ(saved, c.saved) << c.name;
        EXPECT_EQ(stayedOpen, !c.saved) << c.name;
        ASSERT_EQ(asked.size(), c.asked ? 1 : 0) << c.name;
        if (c.asked) {
            EXPECT_EQ(asked[0].text, question);
            EXPECT_EQ(asked[0].title, QStringLiteral("清算款结转设置_复制"));
            EXPECT_EQ(asked[0].flags, vqmb::YesNo | vqmb::IconQuestion | vqmb::DefButton2) << "default 否";
        }
        const QString save = c.mode == cdmCopy ? QStringLiteral("QSKJZ_Item_Add") : QStringLiteral("QSKJZ_Item_Update");
        EXPECT_EQ(rec().of(save).size(), c.saved ? 1 : 0) << c.name;
        // The question's look-up adds nothing: a dry run.
        for (const TCall& call : rec().of("QSKJZ_Item_Import"))
            EXPECT_TRUE(call.document.contains("DryRun=\"1\"")) << call.document.toStdString();
        // The saved copy is removed again through the unrecorded path. After 是 it equals the
        // source in content, and if it stayed, the last case would find a second equal rule and be
        // asked a question it does not expect. Both %1 marks are filled by one arg call, so 42
        // gives ItemID 42 and '1_42'.
        if (saved && c.mode == cdmCopy) {
            const QVariantList key = out.toList();
            QString data, message;
            rec().real(
                "QSKJZ_Item_Del",
                QStringLiteral("<Param FundID=\"1\" ItemID=\"%1\" ztbh_ItemID=\"'1_%1'\"/>").arg(key.value(1).toInt()),
                data, message);
        }
    }
}

TEST_F(EditorTest, OpensOverTheHostWindowOnTheFirstInput)
{
    QWidget host;
    // The host's centre is near (449, 319) and that of the screen near (399, 299), which is 70
    // apart in Manhattan distance. The tolerance of 40 below thus tells a dialog centred on the
    // host from one centred on the screen.
    host.setGeometry(120, 60, 660, 520); // inside the test screen (800 x 600), away from its centre
    host.show();
    host.activateWindow();
    QApplication::setActiveWindow(&host);
    const int id = RuleId(2, kRule0);
    ASSERT_GT(id, 0);
    QStringList focused;
    WhenEditor([&](TCFDetailFrm* d) {
        focused << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        // AddCFDetail is given no parent, so the operation has to find the host by itself. That is
        // why the host is made the active window before the call.
        EXPECT_EQ(d->parentWidget(), &host);
        EXPECT_LE((d->geometry().center() - host.geometry().center()).manhattanLength(), 40);
        Click(d->BBtnCancel);
    });
    QVariant added;
    // Both operations end with cancel, so their results are of no interest. What matters is
    // gathered in focused by the two scripts, in the order of the calls.
    AddCFDetail(QStringLiteral("1"), added);
    WhenEditor([&](TCFDetailFrm* d) {
        focused << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        Click(d->BBtnCancel);
    });
    EditCFDetail(QVariantList{QStringLiteral("2"), id});
    // New: the account set; edit (account set read-only): the frequency.
    EXPECT_EQ(focused, (QStringList{"cbZT", "cbJZPD"}));
}

TEST_F(EditorTest, EditUpdatesOwnRuleWithAccountSetReadOnly)
{
    const int id = RuleId(2, kRule0);
    ASSERT_GT(id, 0);
    WhenEditor([&](TCFDetailFrm* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("清算款结转设置_编辑"));
        EXPECT_TRUE(d->cbZT->ReadOnly());
        // Keys do not change the account set.
        d->cbZT->setFocus();
        // A read-only box still takes the focus, so the key does reach it. The value must stay "2"
        // all the same, because a changed account set would make the save address a different
        // rule.
        QTest::keyClick(d->cbZT, Qt::Key_Down);
        EXPECT_EQ(d->cbZT->Value(), QStringLiteral("2"));
        // Two loads work together here. The rule brings its condition, and the look-up for its
        // subject then replaces the list, which would leave the first item selected. The rule's
        // condition has to be selected again after the list is in place.
        EXPECT_EQ(Values(d->cbYECLTJ), QStringList({"1", "2", "7", "8"})) << "the subject's conditions";
        EXPECT_EQ(d->cbYECLTJ->Value(), QStringLiteral("1")) << "rule's condition selected again";
        EXPECT_EQ(d->cbbJFKM->Value(), QStringLiteral("102101"));
        EXPECT_GT(d->cbbJFKM->count(), 1) << "full lists of the account set";
        Retype(d->edtJZTS, "3");
        Click(d->BBtnOK);
    });
    ASSERT_TRUE(EditCFDetail(QVariantList{QStringLiteral("2"), id})) << messageTexts().join('|').toStdString();
    const QList<TCall> ups = rec().of("QSKJZ_Item_Update");
    ASSERT_EQ(ups.size(), 1);
    // An edit saves under its own number and account set, through the update method. The missing
    // add call below confirms that it did not create a second rule.
    EXPECT_TRUE(ups.at(0).document.startsWith(QStringLiteral("<param ItemID=\"%1\" FundID=\"2\"").arg(id)));
    EXPECT_TRUE(ups.at(0).document.contains(QStringLiteral("l_ts=\"3\"")));
    EXPECT_TRUE(rec().of("QSKJZ_Item_Add").isEmpty());
    EXPECT_EQ(Rule(2, id)->value("l_ts").toInt(), 3);
}

TEST_F(EditorTest, EditsOneAfterAnotherEachSaveOverTheStampTheyLoaded)
{
    const int id = RuleId(1, kRule1);
    ASSERT_GT(id, 0);
    // Three rounds are needed to see the stamp move. The first save changes d_modified, so the
    // second one succeeds only if its dialog loaded the rule afresh and sent the new stamp, and
    // the third repeats this.
    for (const char* days : {"2", "4", "6"}) {
        WhenEditor([&](TCFDetailFrm* d) {
            Retype(d->edtJZTS, QString::fromLatin1(days));
            Click(d->BBtnOK);
        });
        ASSERT_TRUE(EditCFDetail(QVariantList{QStringLiteral("1"), id})) << messageTexts().join('|').toStdString();
        EXPECT_EQ(cf::toText(Rule(1, id)->value("l_ts")), QString::fromLatin1(days));
    }
    EXPECT_TRUE(messages().isEmpty()) << messageTexts().join('|').toStdString();
}

TEST_F(EditorTest, SaveOverARuleChangedSinceIsRefusedAndKeepsTheInput)
{
    // The rule ends up with the other user's summary, so kRule5 finds nothing for the rest of the
    // suite. A new test that needs this rule has to run before or use another one.
    const int id = RuleId(1, kRule5);
    ASSERT_GT(id, 0);
    // Another desktop on the same database.
    cfserver::BusinessServer other;
    QString error;
    ASSERT_TRUE(other.open(s_url, &error)) << error.toStdString();
    const QString typed = QStringLiteral("我的修改");
    const QString theirs = QStringLiteral("别人的修改");
    bool stillOpen = false;
    QString kept;
    WhenEditor([&](TCFDetailFrm* d) {
        // The script runs once the dialog is open and has loaded the rule with its old stamp. The
        // foreign change made from here on is what makes that stamp outdated.
        TRecordsetPtr now = Rule(1, id);
        ASSERT_TRUE(now);
        cfeditor::TSaveRecord r;
        r.ItemID = id;
        r.FundID = QStringLiteral("1");
        // The remaining fields are copied from the current row, so the foreign update changes the
        // summary alone. The pairs tie a column name to the address of the member that receives
        // it, and l_ts is set apart because it is a number.
        for (auto [field, target] : std::initializer_list<std::pair<const char*, QString*>>{{"vc_jzzq", &r.vc_jzzq},
                                                                                            {"vc_JYRLX", &r.vc_JYRLX},
                                                                                            {"l_rqlx", &r.l_rqlx},
                                                                                            {"l_kmms", &r.l_kmms},
                                                                                            {"vc_dykm", &r.vc_dykm},
                                                                                            {"vc_jfkm", &r.vc_jfkm},
                                                                                            {"vc_dfkm", &r.vc_dfkm},
                                                                                            {"l_yezfbz", &r.l_yezfbz}})
            *target = cf::toText(now->value(QString::fromLatin1(field)));
        r.l_ts = now->value(QStringLiteral("l_ts")).toDouble();
        r.vc_zy = theirs;
        QString data, message;
        // The assertion leaves only the lambda, not the test. If it fails, the poll finds the
        // dialog still open, reports that and rejects it, so the test ends instead of hanging.
        ASSERT_GE(other.call(QStringLiteral("clerk"), QStringLiteral("QSKJZ_Item_Update"), cfeditor::BuildSaveXml(r),
                             data, message),
                  0)
            << message.toStdString();
        Retype(d->edtZY, typed);
        Click(d->BBtnOK);
        stillOpen = d->isVisible();
        kept = d->edtZY->text();
        // The refused save leaves the dialog open, so it is closed by hand once its state has been
        // recorded. EditCFDetail then returns false.
        d->reject();
    });
    EXPECT_FALSE(EditCFDetail(QVariantList{QStringLiteral("1"), id}));
    const QList<TCall> ups = rec().of("QSKJZ_Item_Update");
    ASSERT_EQ(ups.size(), 1);
    // The blank in front of the name makes the search match the start of an attribute and not the
    // end of a longer name. The stamp in the document is what lets the server notice the foreign
    // change.
    EXPECT_TRUE(ups.at(0).document.contains(QStringLiteral(" d_modified=\""))) << ups.at(0).document.toStdString();
    EXPECT_LT(ups.at(0).result, 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(kept, typed) << "the input stays for another try";
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages().at(0).title, QStringLiteral("修改清算款结转记录"));
    EXPECT_EQ(messages().at(0).flags, 48);
    // The message names the user of the competing save. The foreign update was sent as clerk while
    // the editor runs as admin, so the name can only come from the changed rule.
    EXPECT_TRUE(messages().at(0).text.contains(QStringLiteral("clerk"))) << messages().at(0).text.toStdString();
    EXPECT_EQ(cf::toText(Rule(1, id)->value("vc_zy")), theirs) << "nothing changed by the refused save";
}

TEST_F(EditorTest, CancelCloseAndCtrlYReturnFalse)
{
    const int id = RuleId(1, kRule0);
    // Three ways out lead to the same result. The summary is changed first in each of them, so an
    // accidental save would show both in the recorded calls and in the row read at the end.
    const struct {
        const char* how;
    } cases[] = {{"cancel"}, {"ctrl+y"}, {"escape"}};
    for (const auto& c : cases) {
        rec().calls.clear();
        const QString how = QString::fromUtf8(c.how);
        WhenEditor([&](TCFDetailFrm* d) {
            Retype(d->edtZY, "changed");
            if (how == "cancel")
                Click(d->BBtnCancel);
            else if (how == "ctrl+y")
                QTest::keyClick(d->edtZY, Qt::Key_Y, Qt::ControlModifier);
            else
                QTest::keyClick(d->edtZY, Qt::Key_Escape);
        });
        EXPECT_FALSE(EditCFDetail(QVariantList{QStringLiteral("1"), id})) << c.how;
        EXPECT_TRUE(rec().of("QSKJZ_Item_Update").isEmpty()) << c.how;
    }
    EXPECT_EQ(cf::toText(Rule(1, id)->value("vc_zy")), kRule0);
}

TEST_F(EditorTest, ViewShowsRuleOnlyAndNeverSaves)
{
    const int id = RuleId(1, kRule1);
    WhenEditor([&](TCFDetailFrm* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("清算款结转设置_查看"));
        EXPECT_FALSE(d->BBtnOK->isVisible());
        EXPECT_EQ(d->BBtnCancel->text(), QStringLiteral("关闭"));
        EXPECT_TRUE(d->BBtnCancel->isEnabled());
        // The entry number is 0 in the view, while the dialog is created with 1, so the view
        // replaces a setting that the constructor made.
        EXPECT_EQ(d->cbZT->EntryID(), 0);
        for (QToolButton* b : {d->btnSearchDYKM, d->btnSearchJFKM, d->btnSearchDFKM})
            EXPECT_FALSE(b->isVisible());
        // The boxes hold one item each, built from the rule itself. The full lists of the account
        // set are not needed for a display, and the call list below confirms that they were not
        // requested.
        EXPECT_EQ(ItemsOf(d->cbbAccCode), QStringList({Subject("300302", "深交所清算款")}));
        EXPECT_EQ(ItemsOf(d->cbbJFKM), QStringList({Subject("300302", "深交所清算款")}));
        EXPECT_EQ(ItemsOf(d->cbbDFKM), QStringList({Subject("102102", "深交所结算备付金")}));
        // The rule carries condition 5, so the seed list includes 5 and 6 and has eleven entries.
        // The caption shows 15%, the ratio of account set 1 and not the default of 10.
        EXPECT_EQ(Values(d->cbYECLTJ), QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
        EXPECT_EQ(d->cbYECLTJ->Text(), QStringLiteral("按管理人风险准备金比例(15%)结转"));
        EXPECT_EQ(d->edtZY->text(), kRule1);
        EXPECT_TRUE(d->edtZY->isReadOnly());
        EXPECT_TRUE(d->cbbAccCode->ReadOnly());
        Click(d->BBtnCancel);
    });
    // False is the normal result here, because a view has nothing to report back. A caller must
    // not read it as a failure.
    EXPECT_FALSE(ViewCFDetail(QVariantList{QStringLiteral("1"), id}));
    const QStringList methods = rec().methods();
    EXPECT_FALSE(methods.contains("Account_KMList_Order")) << "a view never loads the full lists";
    EXPECT_FALSE(methods.contains("QSKJZ_Item_Add"));
    EXPECT_FALSE(methods.contains("QSKJZ_Item_Update"));

    // A rule without condition 5 or 6 shows neither.
    const int plain = RuleId(1, kRule0);
    WhenEditor([&](TCFDetailFrm* d) {
        EXPECT_EQ(Values(d->cbYECLTJ), QStringList({"0", "1", "2", "3", "4", "7", "8", "9", "10"}));
        EXPECT_EQ(d->cbYECLTJ->Value(), QStringLiteral("1"));
        // keyClick must not be given a null widget, so the focus is tested first. Ctrl+Y then
        // closes the view without the button being used.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::ControlModifier);
    });
    EXPECT_FALSE(ViewCFDetail(QVariantList{QStringLiteral("1"), plain}));
}

TEST_F(EditorTest, DefaultsAfterLoadThatFindsNothing)
{
    // The first two cases use a rule number that does not exist and get an empty answer, and the
    // third gets an error with a text. The fields must end in the same defaults; the difference is
    // the message, which appears only when the server gave one.
    const struct {
        TCFDetailMode mode;
        bool failWithMessage;
    } cases[] = {{cdmEdit, false}, {cdmCopy, false}, {cdmEdit, true}};
    for (const auto& c : cases) {
        messages().clear();
        rec().script = [&](TRecorder&, const QString& method, const QString&, QString&,
                           QString& msg) -> std::optional<int> {
            // Only the call that reads the rule is made to fail. For the other methods nullopt
            // hands over to the real transport, so the preparation otherwise runs as usual.
            if (c.failWithMessage && method == "QSKJZ_Item") {
                msg = QStringLiteral("读取失败");
                return -1;
            }
            return std::nullopt;
        };
        // The rule is loaded in the constructor, so the script is in place before this line and is
        // removed right after it. The result in ok is left unchecked, since the state of the
        // fields is what counts here.
        TShownEditor e(c.mode, {}, QVariantList{QStringLiteral("1"), 999999});
        rec().script = nullptr;
        if (c.failWithMessage) {
            ASSERT_EQ(messages().size(), 1);
            EXPECT_EQ(messages().at(0).title, QStringLiteral("获取清算款结转记录"));
            EXPECT_EQ(messages().at(0).flags, 48);
        } else {
            EXPECT_TRUE(messages().isEmpty());
        }
        EXPECT_EQ(e->cbJZPD->Text(), QStringLiteral("按日结转"));
        EXPECT_EQ(e->edtJZTS->Value(), 0);
        EXPECT_EQ(e->cbRQLX->Text(), QStringLiteral("自然日"));
        EXPECT_EQ(e->cbJYRLX->ItemIndex(), -1);
        EXPECT_TRUE(e->cbJYRLX->ReadOnly());
        EXPECT_EQ(e->cbbKMMS->Text(), QStringLiteral("底级科目模式"));
        for (TvqComboBoxValue* box : {e->cbbAccCode, e->cbbJFKM, e->cbbDFKM}) {
            EXPECT_EQ(box->count(), 0);
            EXPECT_TRUE(box->Text().isEmpty());
        }
        EXPECT_TRUE(e->edtZY->text().isEmpty());
    }
}

// ---------------------------------------------------------------- dependent fields

TEST_F(EditorTest, DateTypeRule)
{
    TShownEditor e(cdmNew, "1", {});
    ASSERT_TRUE(e.ok);
    // Choosing "0" makes the trading-day type editable and selects its first entry, so a rule for
    // trading days has a type from the start.
    ChooseByKeys(e->cbRQLX, "0");
    EXPECT_FALSE(e->cbJYRLX->ReadOnly());
    EXPECT_EQ(e->cbJYRLX->ItemIndex(), 0);
    // "03" is chosen so that the way back can be told apart. Switching to "1" clears the type, and
    // returning to "0" selects index 0 and not the earlier "03", so the choice is not remembered.
    ChooseByKeys(e->cbJYRLX, "03");
    ChooseByKeys(e->cbRQLX, "1");
    EXPECT_TRUE(e->cbJYRLX->ReadOnly());
    EXPECT_EQ(e->cbJYRLX->ItemIndex(), -1);
    // Both attributes stay in the document when the type is empty. The server gets an empty
    // vc_JYRLX and not a missing one.
    EXPECT_TRUE(e->BuildSaveXml().contains(QStringLiteral("vc_JYRLX=\"\" l_rqlx=\"1\"")));
    // Read-only: keys leave it empty.
    e->cbJYRLX->setFocus();
    QTest::keyClick(e->cbJYRLX, Qt::Key_Down);
    EXPECT_EQ(e->cbJYRLX->ItemIndex(), -1);
    ChooseByKeys(e->cbRQLX, "0");
    EXPECT_EQ(e->cbJYRLX->ItemIndex(), 0);
}

TEST_F(EditorTest, DirectionBinding)
{
    // Subject mode 2: the direction of the corresponding subject decides the bound box.
    const struct {
        const char* dy;
        const char* caption;
        const char* direction; // nullptr: the real server's
        bool debitBound;
    } cases[] = {
        {"300302", "深交所清算款", nullptr, true},  // -1
        {"300301", "上交所清算款", nullptr, false}, // 1
        {"102101", "上交所结算备付金", "", false},  // empty
        {"102102", "深交所结算备付金", "7", false}, // any other value
    };
    for (const auto& c : cases) {
        TShownEditor e(cdmNew, "1", {});
        ChooseByKeys(e->cbbKMMS, "2");
        // An empty direction is a case of its own, so emptiness cannot mean "not scripted". The
        // null pointer carries that meaning, and scripted keeps it once the text has become a
        // QString, where null and empty compare equal.
        const QString direction = c.direction ? QString::fromUtf8(c.direction) : QString();
        const bool scripted = c.direction != nullptr;
        rec().script = [&](TRecorder& r, const QString& method, const QString& doc, QString& data,
                           QString& msg) -> std::optional<int> {
            if (!scripted || method != "Account_KM_Item")
                return std::nullopt;
            // The real answer is fetched first and only the l_kind attribute is overwritten, so
            // the rest of the row and the result stay those of the server.
            const int res = r.real(method, doc, data, msg);
            data = EditRows(
                data, [&](pugi::xml_node row) { row.attribute("l_kind").set_value(direction.toUtf8().constData()); });
            return res;
        };
        const QString caption = Subject(c.dy, c.caption);
        Retype(e->cbbAccCode, caption);
        rec().script = nullptr;
        // Only -1 binds the debit box. The values 1, empty and 7 bind the credit box, so that side
        // is the fallback for whatever is not -1. The four pointers let the checks below be
        // written once for both sides.
        TvqComboBoxValue* bound = c.debitBound ? e->cbbJFKM : e->cbbDFKM;
        TvqComboBoxValue* free = c.debitBound ? e->cbbDFKM : e->cbbJFKM;
        QToolButton* boundBtn = c.debitBound ? e->btnSearchJFKM : e->btnSearchDFKM;
        QToolButton* freeBtn = c.debitBound ? e->btnSearchDFKM : e->btnSearchJFKM;
        EXPECT_TRUE(bound->ReadOnly()) << c.dy;
        EXPECT_EQ(bound->Text(), caption) << c.dy;
        // The bound box shows the caption and also yields the code. Both are tested because a
        // copied text without a matching item would look right but save nothing.
        EXPECT_EQ(bound->Value(), QString::fromUtf8(c.dy)) << c.dy;
        EXPECT_FALSE(boundBtn->isEnabled()) << c.dy;
        EXPECT_FALSE(free->ReadOnly()) << c.dy;
        EXPECT_TRUE(freeBtn->isEnabled()) << c.dy;
        // Typing bound the other box for a while: the caption copied then does not stay behind.
        EXPECT_EQ(free->Text(), QString()) << c.dy;
        EXPECT_EQ(free->Value(), QString()) << c.dy;
        EXPECT_EQ(e->FDYKMCode, QString::fromUtf8(c.dy));
    }
}

TEST_F(EditorTest, FreedBoxKeepsWhatTheUserTyped)
{
    TShownEditor e(cdmNew, "1", {});
    ChooseByKeys(e->cbbKMMS, "2");
    Retype(e->cbbAccCode, Subject("300302", "深交所清算款")); // direction -1: debit bound, credit freed
    ASSERT_FALSE(e->cbbDFKM->ReadOnly());
    ASSERT_EQ(e->cbbDFKM->Text(), QString());
    // value(0) gives an empty text when the list has no entry, where at(0) would stop the program.
    // The assertion after it turns an empty list into a readable failure.
    const QString credit = e->cbbDFKM->Items().value(0);
    ASSERT_FALSE(credit.isEmpty());
    Retype(e->cbbDFKM, credit);
    // The corresponding subject chosen again (as the picker writes it): the freed box keeps the user's input.
    rec().script = [](TRecorder& r, const QString& method, const QString& doc, QString& data,
                      QString& msg) -> std::optional<int> {
        if (method != "Account_KM_Item")
            return std::nullopt;
        const int res = r.real(method, doc, data, msg);
        // By itself 300301 has direction 1 and would bind the credit box. Forcing -1 keeps the
        // credit box on the free side for both subjects, which is the situation in which the
        // user's text must survive.
        data = EditRows(data, [](pugi::xml_node row) { row.attribute("l_kind").set_value("-1"); });
        return res;
    };
    // SetValue sets the code in one step, without the passing states that typing goes through, so
    // the direction is evaluated for the finished subject.
    e->cbbAccCode->SetValue(QStringLiteral("300301"));
    rec().script = nullptr;
    EXPECT_TRUE(e->cbbJFKM->ReadOnly());
    EXPECT_EQ(e->cbbDFKM->Text(), credit);
}

TEST_F(EditorTest, SubjectListsFailingOnAddShowOneBox)
{
    rec().script = [](TRecorder&, const QString& method, const QString&, QString&, QString& msg) -> std::optional<int> {
        if (method != "Account_KMList_Order")
            return std::nullopt;
        msg = QStringLiteral("科目读取失败");
        return -1;
    };
    TShownEditor e(cdmNew, "1", {});
    rec().script = nullptr;
    // The preparation still succeeds when the lists cannot be loaded, so the dialog opens with
    // empty boxes. One call serves the three boxes, and therefore one message appears and not
    // three.
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(rec().of("Account_KMList_Order").size(), 1);
    ASSERT_EQ(messages().size(), 1) << messageTexts().join('|').toStdString();
    EXPECT_EQ(messages().at(0).text, QStringLiteral("科目读取失败"));
    EXPECT_EQ(messages().at(0).title, QStringLiteral("获取会计科目信息"));
}

TEST_F(EditorTest, DirectionLookUpFailure)
{
    TShownEditor e(cdmNew, "1", {});
    ChooseByKeys(e->cbbKMMS, "2");
    // The script is installed after the mode has been chosen, so it affects just the look-up
    // started by the subject below.
    rec().script = [](TRecorder&, const QString& method, const QString&, QString&, QString& msg) -> std::optional<int> {
        if (method != "Account_KM_Item")
            return std::nullopt;
        msg = QStringLiteral("方向未知");
        return -1;
    };
    messages().clear();
    e->cbbAccCode->SetValue(QStringLiteral("300302"));
    rec().script = nullptr;
    // The list must not be empty before last() is called on it. Only the last message is compared,
    // so the test makes no statement about ones shown earlier.
    ASSERT_FALSE(messages().isEmpty());
    EXPECT_EQ(messages().last().text, QStringLiteral("方向未知"));
    EXPECT_EQ(messages().last().title, QStringLiteral("获取对应科目方向"));
    EXPECT_EQ(messages().last().flags, 16);
    // Step 3 stands: a corresponding subject is chosen, so both boxes stay editable.
    EXPECT_FALSE(e->cbbJFKM->ReadOnly());
    EXPECT_FALSE(e->cbbDFKM->ReadOnly());
}

TEST_F(EditorTest, SubjectModeRule)
{
    TShownEditor e(cdmNew, "1", {});
    ChooseByKeys(e->cbbKMMS, "2");
    Retype(e->cbbAccCode, Subject("300302", "深交所清算款")); // direction -1: debit bound
    ASSERT_TRUE(e->cbbJFKM->ReadOnly());
    ASSERT_FALSE(e->cbbDFKM->ReadOnly());
    // Changing the mode touches the credit box alone. Here it goes from free in mode 2 to bound in
    // mode 3 and back to free in mode 1, while the debit box stays bound from mode 2 on. Only a
    // new corresponding subject evaluates both sides again, as the last step shows.
    ChooseByKeys(e->cbbKMMS, "3");
    EXPECT_TRUE(e->cbbDFKM->ReadOnly());
    EXPECT_EQ(e->cbbDFKM->Value(), QStringLiteral("300302"));
    EXPECT_FALSE(e->btnSearchDFKM->isEnabled());
    EXPECT_TRUE(e->cbbJFKM->ReadOnly()) << "the debit box is not touched";
    ChooseByKeys(e->cbbKMMS, "1");
    EXPECT_FALSE(e->cbbDFKM->ReadOnly());
    EXPECT_TRUE(e->btnSearchDFKM->isEnabled());
    EXPECT_TRUE(e->cbbJFKM->ReadOnly()) << "switching back leaves the debit box as it was";
    // A later change of the corresponding subject applies mode 1 again: both free.
    Retype(e->cbbAccCode, Subject("300301", "上交所清算款"));
    EXPECT_FALSE(e->cbbJFKM->ReadOnly());
    EXPECT_FALSE(e->cbbDFKM->ReadOnly());
}

TEST_F(EditorTest, ConditionSets)
{
    const struct {
        int fund;
        const char* code;
        const char* name;
        QStringList codes;
        QString script; // "": real answer; "norow": no row; other: yetj replaced
        QString firstCaption;
    } cases[] = {
        {1, "102101", "上交所结算备付金", {"1", "2", "7", "8"}, "", "借方"},
        {1, "30030301", "银行间债券清算款", {"3"}, "", "银行间债券、回购清算金额"},
        {1, "102102", "深交所结算备付金", {"0", "4"}, "", "全部"},
        {1, "103101", "上交所交易保证金", {"0", "5", "6"}, "", "全部"},
        {1, "1021", "结算备付金", {"0", "1", "2"}, "", "全部"},
        {1, "1031", "存出保证金", {"0", "9", "10"}, "", "全部"},
        {1, "102103", "北交所结算备付金", {"0"}, "", "全部"},
        {1, "3003", "证券清算款", {"0"}, "", "全部"},
        {1, "102101", "上交所结算备付金", {"0"}, "norow", "全部"},
    };
    for (const auto& c : cases) {
        // Each case gets an editor of its own, so no list from an earlier subject can remain and
        // be mistaken for the result.
        TShownEditor e(cdmNew, QString::number(c.fund), {});
        const QString script = c.script;
        rec().script = [&](TRecorder& r, const QString& method, const QString& doc, QString& data,
                           QString& msg) -> std::optional<int> {
            if (script.isEmpty() || method != "Get_yecltj")
                return std::nullopt;
            const int res = r.real(method, doc, data, msg);
            // The call itself succeeds and merely loses its rows. With its row 102101 offers 1, 2,
            // 7 and 8; without it the box falls back to the single code "0". Compare the failed
            // look-up in the next tests, which leaves the list as it is.
            data = RemoveRows(data);
            return res;
        };
        Retype(e->cbbAccCode, Subject(c.code, c.name));
        rec().script = nullptr;
        EXPECT_EQ(Values(e->cbYECLTJ), c.codes) << c.code << " " << script.toStdString();
        EXPECT_EQ(e->cbYECLTJ->ItemIndex(), 0) << c.code;
        EXPECT_EQ(e->cbYECLTJ->Text(), c.firstCaption) << c.code;
    }
}

TEST_F(EditorTest, RiskReserveRatioInCaptions)
{
    // Set 4 ("103101" has condition set 4): with the account set's parameter, and with the default.
    const struct {
        const char* fund;
        const char* ratio;
    } cases[] = {{"1", "15"}, {"5", "12.5"}, {"3", "10"}};
    // Account sets 1 and 5 show 15 and 12.5, and set 3 shows 10, the value the request itself
    // names as the default. A fraction is included because the caption must show it unrounded.
    for (const auto& c : cases) {
        TShownEditor e(cdmNew, QString::fromUtf8(c.fund), {});
        // The calls made while the dialog was prepared are dropped, so the first parameter request
        // in the list belongs to the typed subject.
        rec().calls.clear();
        Retype(e->cbbAccCode, Subject("103101", "上交所交易保证金"));
        const QString r = QString::fromUtf8(c.ratio);
        EXPECT_EQ(ItemsOf(e->cbYECLTJ),
                  QStringList({QStringLiteral("全部"), QStringLiteral("按管理人风险准备金比例(%1%)结转").arg(r),
                               QStringLiteral("按余额倒减管理人风险准备金(%1%)结转").arg(r)}))
            << c.fund;
        const QList<TCall> params = rec().of("Get_Account_SysParam");
        ASSERT_FALSE(params.isEmpty());
        EXPECT_TRUE(params.at(0).document.contains(QStringLiteral("Param=\"FYJS_GLRFXZBJBL\" Default=\"10\"")));
    }
}

TEST_F(EditorTest, UnknownConditionSetLeavesListAndFailureIsSilentOrShown)
{
    TShownEditor e(cdmNew, "1", {});
    Retype(e->cbbAccCode, Subject("102101", "上交所结算备付金"));
    // Condition 8 is the last of the four, which makes a return to the first item visible. The
    // cases then build on each other: the unknown set moves the selection from 8 to 1, and the two
    // failures that follow must leave it at 1.
    ChooseByKeys(e->cbYECLTJ, "8");
    const struct {
        const char* how;
        int messages;
    } cases[] = {{"unknown", 0}, {"fail-silent", 0}, {"fail-message", 1}};
    for (const auto& c : cases) {
        const QString how = QString::fromUtf8(c.how);
        rec().script = [&](TRecorder& r, const QString& method, const QString& doc, QString& data,
                           QString& msg) -> std::optional<int> {
            if (method != "Get_yecltj")
                return std::nullopt;
            if (how == "unknown") {
                const int res = r.real(method, doc, data, msg);
                // A set of 42 is not known to ConditionSet, so the codes in the box are kept. This
                // is an answer that succeeded, unlike the two failures, and so the selection is
                // still reset to the first item.
                data = EditRows(data, [](pugi::xml_node row) { row.attribute("yetj").set_value("42"); });
                return res;
            }
            if (how == "fail-message")
                msg = QStringLiteral("条件不可用");
            return -1;
        };
        messages().clear();
        // The loader is called directly with the subject already chosen. Typing the subject again
        // would add look-ups of its own and blur which call showed a message.
        e->LoadBalanceConditions("1", "102101");
        rec().script = nullptr;
        EXPECT_EQ(Values(e->cbYECLTJ), QStringList({"1", "2", "7", "8"})) << c.how;
        EXPECT_EQ(messages().size(), c.messages) << c.how;
        if (how == "unknown") {
            EXPECT_EQ(e->cbYECLTJ->ItemIndex(), 0) << "the first item is selected under an unknown set too";
        } else {
            EXPECT_EQ(e->cbYECLTJ->Value(), QStringLiteral("1")) << "a failed look-up leaves the selection";
        }
        if (c.messages) {
            EXPECT_EQ(messages().at(0).title, QStringLiteral("获取余额处理条件"));
            EXPECT_EQ(messages().at(0).flags, 16);
        }
    }
}

TEST_F(EditorTest, AccountSetChangeKeepsConditionInCopyModeOnly)
{
    const int src = RuleId(1, kRule0);
    const struct {
        TCFDetailMode mode;
        const char* expected;
    } cases[] = {{cdmCopy, "2"}, {cdmNew, "1"}};
    for (const auto& c : cases) {
        // The node is passed in both modes. The copy takes its subject and condition from the
        // rule, while a new rule starts without them, so the subject is typed in for that mode
        // only.
        TShownEditor e(c.mode, "1", QVariantList{QStringLiteral("1"), src});
        if (c.mode == cdmNew)
            Retype(e->cbbAccCode, Subject("300301", "上交所清算款"));
        ASSERT_EQ(Values(e->cbYECLTJ), QStringList({"1", "2", "7", "8"}));
        ChooseByKeys(e->cbYECLTJ, "2");
        rec().calls.clear();
        // Changing the account set reloads the subject lists and then the conditions for the
        // subject that is still chosen. Both reloads must name the new set. The copy keeps
        // condition 2, and the new rule falls back to the first one, 1.
        ChooseByKeys(e->cbZT, "2");
        EXPECT_EQ(e->cbZT->Value(), QStringLiteral("2"));
        EXPECT_EQ(e->FFundID, QStringLiteral("2"));
        EXPECT_TRUE(rec().of("Account_KMList_Order").last().document.contains("FundID=\"2\""));
        EXPECT_EQ(e->cbbAccCode->Value(), QStringLiteral("300301")) << "still offered in the new set";
        EXPECT_TRUE(rec().of("Get_yecltj").last().document.contains("FundID=\"2\" kmdm=\"300301\""));
        EXPECT_EQ(e->cbYECLTJ->Value(), QString::fromUtf8(c.expected)) << c.mode;
    }
}

TEST_F(EditorTest, SubjectListsFollowAccountSet)
{
    TShownEditor e(cdmNew, "1", {});
    // Set 1 offers 2203 for the corresponding subject; set 8 does not have it.
    EXPECT_TRUE(e->cbbAccCode->Values().contains("2203"));
    EXPECT_FALSE(e->cbbAccCode->Values().contains("6011")) << "6011 is offered for the credit box only";
    EXPECT_TRUE(e->cbbDFKM->Values().contains("6011"));
    ChooseByKeys(e->cbZT, "8");
    EXPECT_FALSE(e->cbbAccCode->Values().contains("2203"));
    EXPECT_FALSE(e->cbbAccCode->Values().contains("1031"));
    EXPECT_TRUE(e->cbbAccCode->Values().contains("300301"));

    // Rows for no box are skipped; an answer without rows empties the boxes.
    rec().script = [](TRecorder& r, const QString& method, const QString& doc, QString& data,
                      QString& msg) -> std::optional<int> {
        if (method != "Account_KMList_Order")
            return std::nullopt;
        const int res = r.real(method, doc, data, msg);
        data = EditRows(data, [](pugi::xml_node row) {
            // The side of a single row is replaced by a value that no box takes. 100201 must still
            // be offered, which shows that rows are judged one by one and that a skipped parent
            // does not take its sub-subjects with it.
            if (QString::fromUtf8(row.attribute("vc_code").value()) == "1002")
                row.attribute("l_jdfx").set_value("3");
        });
        return res;
    };
    ChooseByKeys(e->cbZT, "1");
    EXPECT_FALSE(e->cbbJFKM->Values().contains("1002"));
    EXPECT_FALSE(e->cbbDFKM->Values().contains("1002"));
    EXPECT_TRUE(e->cbbJFKM->Values().contains("100201"));
    // A chosen subject is needed here so that the empty answer below has something to clear. The
    // boxes must lose their text as well as their items.
    Retype(e->cbbAccCode, Subject("300301", "上交所清算款"));
    rec().script = [](TRecorder& r, const QString& method, const QString& doc, QString& data,
                      QString& msg) -> std::optional<int> {
        if (method != "Account_KMList_Order")
            return std::nullopt;
        const int res = r.real(method, doc, data, msg);
        data = RemoveRows(data);
        return res;
    };
    ChooseByKeys(e->cbZT, "2");
    rec().script = nullptr;
    for (TvqComboBoxValue* box : {e->cbbAccCode, e->cbbJFKM, e->cbbDFKM}) {
        EXPECT_EQ(box->count(), 0);
        EXPECT_TRUE(box->Text().isEmpty());
    }
    // A failed look-up keeps the lists and shows the message.
    ChooseByKeys(e->cbZT, "1");
    // The number of items is noted after the lists have been loaded again for set 1. An empty
    // answer cleared them above, but a failed call must keep them, so the count has to be the same
    // afterwards.
    const int offered = e->cbbAccCode->count();
    rec().script = [](TRecorder&, const QString& method, const QString&, QString&, QString& msg) -> std::optional<int> {
        if (method != "Account_KMList_Order")
            return std::nullopt;
        msg = QStringLiteral("科目读取失败");
        return -1;
    };
    messages().clear();
    ChooseByKeys(e->cbZT, "2");
    rec().script = nullptr;
    EXPECT_EQ(e->cbbAccCode->count(), offered);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages().at(0).title, QStringLiteral("获取会计科目信息"));
    EXPECT_EQ(messages().at(0).flags, 48);
}

// ---------------------------------------------------------------- subject picker

namespace {
// The picker is passed as a plain function pointer and cannot capture anything, so the tests talk
// to it through these variables. Answer and result are set before a click, and the parameters are
// read after it. They keep their values between tests, so each test sets what it relies on.
QString g_pickerParams;
QString g_pickerAnswer;
int g_pickerResult = 1;
// The signature has to match the one the editor calls through, because the address travels as
// void* and the compiler cannot check it. The picker returns its choice as XML text in data and
// reports failure by a result of 0 or less together with a message.
int FakePicker(const QString* name, const QString* params, QVariant* data, QString* message)
{
    EXPECT_EQ(*name, QStringLiteral("Select_KM"));
    g_pickerParams = *params;
    *data = g_pickerAnswer;
    if (g_pickerResult <= 0)
        *message = QStringLiteral("选择失败");
    return g_pickerResult;
}
} // namespace

TEST_F(EditorTest, PickerAbsentDoesNothing)
{
    // A look-up that returns null stands for a picker that is not installed. TearDown removes the
    // look-up again, so it does not reach other tests.
    cfeditor::SetPickerLookup([]() -> void* { return nullptr; });
    TShownEditor e(cdmNew, "1", {});
    // One box is filled and the other left empty, so the clicks can be seen neither to clear a
    // value nor to invent one.
    Retype(e->cbbJFKM, Subject("102101", "上交所结算备付金"));
    messages().clear();
    Click(e->btnSearchJFKM);
    Click(e->btnSearchDFKM);
    EXPECT_EQ(e->cbbJFKM->Value(), QStringLiteral("102101"));
    EXPECT_EQ(e->cbbDFKM->Value(), QString());
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(EditorTest, PickerContractAndAnswers)
{
    cfeditor::SetPickerLookup([]() -> void* { return reinterpret_cast<void*>(&FakePicker); });
    TShownEditor e(cdmNew, "1", {});
    // The cases share one dialog and depend on their order. The KM parameter holds what the box
    // contained before the click: the third case expects 102101 because the second one put it
    // there, and the last expects 300301 from the first.
    const struct {
        QToolButton* button;
        const char* mode;
        const char* answer;
        int result;
        const char* expectParams;
        TvqComboBoxValue* box;
        const char* expectValue;
        const char* messageTitle;
    } cases[] = {
        {e->btnSearchDYKM, "1", "<KM Value=\"300301\" ValueText=\"上交所清算款\"/>", 1,
         "<Params KM=\"\" FundID=\"1\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"0\"/>", e->cbbAccCode, "300301", nullptr},
        {e->btnSearchJFKM, "1", "<KM Value=\"102101\" ValueText=\"x\"/>", 1,
         "<Params KM=\"\" FundID=\"1\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"1\"/>", e->cbbJFKM, "102101", nullptr},
        {e->btnSearchJFKM, "1", "<KM ValueText=\"no value\"/>", 1,
         "<Params KM=\"102101\" FundID=\"1\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"1\"/>", e->cbbJFKM, "102101",
         nullptr},
        {e->btnSearchJFKM, "1", "not xml <", 1,
         "<Params KM=\"102101\" FundID=\"1\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"1\"/>", e->cbbJFKM, "102101",
         nullptr},
        {e->btnSearchDFKM, "1", "", 0, "<Params KM=\"\" FundID=\"1\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"2\"/>",
         e->cbbDFKM, "", "调用dll"},
        {e->btnSearchDYKM, "2", "<KM Value=\"3003\" ValueText=\"证券清算款\"/>", 1,
         "<Params KM=\"300301\" FundID=\"1\" LeafOnly=\"False\" Ywlb=\"3101\" Jdfx=\"0\"/>", e->cbbAccCode, "3003",
         nullptr},
    };
    for (const auto& c : cases) {
        // The mode decides the LeafOnly parameter: True in mode 1 and False in mode 2, where a
        // subject with sub-subjects such as 3003 may be chosen. ChooseByKeys returns early when
        // the mode is already set, so unchanged modes cause no reload.
        ChooseByKeys(e->cbbKMMS, QString::fromUtf8(c.mode));
        g_pickerAnswer = QString::fromUtf8(c.answer);
        g_pickerResult = c.result;
        messages().clear();
        Click(c.button);
        EXPECT_EQ(g_pickerParams, QString::fromUtf8(c.expectParams));
        // An answer without a Value attribute and one that is no XML both leave the box at 102101
        // and show nothing. Only a result of 0 leads to a message.
        EXPECT_EQ(c.box->Value(), QString::fromUtf8(c.expectValue)) << c.answer;
        if (c.messageTitle) {
            ASSERT_EQ(messages().size(), 1);
            EXPECT_EQ(messages().at(0).title, QString::fromUtf8(c.messageTitle));
            EXPECT_EQ(messages().at(0).flags, 16);
        } else {
            EXPECT_TRUE(messages().isEmpty()) << messageTexts().join('|').toStdString();
        }
    }
    // Picking a corresponding subject in mode 2 binds by its direction (3003: credit side).
    EXPECT_TRUE(e->cbbJFKM->ReadOnly());
    EXPECT_EQ(e->cbbJFKM->Value(), QStringLiteral("3003"));
    EXPECT_EQ(Values(e->cbYECLTJ), QStringList({"0"}));
}

TEST_F(EditorTest, ACancelledPickerChangesNothing)
{
    cfeditor::SetPickerLookup([]() -> void* { return reinterpret_cast<void*>(&FakePicker); });
    TShownEditor e(cdmNew, "1", {});
    ChooseByKeys(e->cbbKMMS, "1");
    g_pickerAnswer = QStringLiteral("<KM Value=\"300301\" ValueText=\"上交所清算款\"/>");
    g_pickerResult = 1;
    Click(e->btnSearchDYKM);
    ASSERT_EQ(e->cbbAccCode->Value(), QStringLiteral("300301"));
    // At least two conditions are required, since with a single one the last would also be the
    // first. For 300301 the chosen one is 8, so a reload that selects the first item would be
    // noticed.
    ASSERT_GT(e->cbYECLTJ->count(), 1);
    const QString chosen = e->cbYECLTJ->Values().last();
    e->cbYECLTJ->SetValue(chosen);
    // The user closes the picker without a choice: an answer without a subject.
    g_pickerAnswer = QStringLiteral("<KM/>");
    messages().clear();
    Click(e->btnSearchDYKM);
    EXPECT_EQ(e->cbbAccCode->Value(), QStringLiteral("300301"));
    EXPECT_EQ(e->cbYECLTJ->Value(), chosen) << "the balance condition stays as chosen";
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(EditorTest, PickerKeysInTheSubjectBoxesAndTheDaysFieldTakesTypedDays)
{
    cfeditor::SetPickerLookup([]() -> void* { return reinterpret_cast<void*>(&FakePicker); });
    TShownEditor e(cdmNew, "1", {});
    // Keys are sent to the focused widget below, and there is none until the window is active.
    // Waiting here avoids a null widget on a slow machine.
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.dlg.get()));
    ChooseByKeys(e->cbbKMMS, "1");
    const struct {
        const char* name;
        TvqComboBoxValue* box;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* answer;
        const char* direction;
    } cases[] = {
        {"F3 corresponding", e->cbbAccCode, Qt::Key_F3, {}, "300301", "0"},
        {"Ctrl+Enter debit", e->cbbJFKM, Qt::Key_Return, Qt::ControlModifier, "102101", "1"},
        {"F3 credit", e->cbbDFKM, Qt::Key_F3, {}, "102101", "2"},
    };
    for (const auto& c : cases) {
        // Clearing the parameters first makes sure that the text examined later was written by
        // this key and not left over from the case before.
        g_pickerParams.clear();
        g_pickerAnswer = QStringLiteral("<KM Value=\"%1\" ValueText=\"x\"/>").arg(QString::fromUtf8(c.answer));
        g_pickerResult = 1;
        c.box->setFocus(Qt::TabFocusReason);
        // The key goes to whatever has the focus after the box was entered, as it would from a
        // keyboard, and not to the box directly.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.mods);
        EXPECT_TRUE(g_pickerParams.contains(QStringLiteral("Jdfx=\"%1\"").arg(QString::fromUtf8(c.direction))))
            << c.name << " " << g_pickerParams.toStdString();
        EXPECT_EQ(c.box->Value(), QString::fromUtf8(c.answer)) << c.name;
    }
    // A key in another field opens nothing.
    g_pickerParams.clear();
    e->edtZY->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    EXPECT_TRUE(g_pickerParams.isEmpty());
    EXPECT_TRUE(e->btnSearchJFKM->toolTip().contains(QStringLiteral("F3")));

    // Reached by Tab the days field's text is selected: typing 21 gives 21, not 021.
    struct Entry {
        const char* name;
        Qt::FocusReason reason;
        const char* typed;
        const char* expect;
    };
    for (const Entry& en :
         {Entry{"tab", Qt::TabFocusReason, "12", "12"}, Entry{"backtab", Qt::BacktabFocusReason, "7", "7"}}) {
        // The focus is moved away first so that the field is really entered again in each round.
        // Setting the focus on a field that has it already selects nothing.
        e->cbJZPD->setFocus(Qt::OtherFocusReason);
        e->edtJZTS->setFocus(en.reason);
        // Comparing the selection with the whole text shows that everything is selected. The first
        // typed digit then replaces the old value, so "12" typed over "0" gives 12 and not 012.
        EXPECT_EQ(e->edtJZTS->selectedText(), e->edtJZTS->text()) << en.name;
        QTest::keyClicks(e->edtJZTS, QString::fromUtf8(en.typed));
        EXPECT_EQ(e->edtJZTS->text(), QString::fromUtf8(en.expect)) << en.name;
    }
    // Enter from the frequency walks into it the same way.
    e->cbJZPD->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), e->edtJZTS);
    QTest::keyClicks(e->edtJZTS, QStringLiteral("5"));
    EXPECT_EQ(e->edtJZTS->text(), QStringLiteral("5"));
}

TEST_F(EditorTest, ReadOnlyFieldsStayReadableUnderADarkPalette)
{
    // The palette belongs to the application, so it is saved here and put back at the end. The
    // inner block destroys the editor before that, so the dialog does not live through the change
    // back.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    {
        TShownEditor e(cdmEdit, {}, QVariantList{QStringLiteral("1"), RuleId(1, kRule0)});
        // The account set (read-only when editing) and the business type (always read-only) sit on a
        // dark read-only colour set off from an input's base, with the palette's text readable on it; an
        // input field keeps the palette's light text.
        for (QWidget* w : {static_cast<QWidget*>(e->cbZT), static_cast<QWidget*>(e->cb_ywlb)}) {
            const QPalette p = w->palette();
            const QColor base = p.color(QPalette::Base);
            // QColor::lightness runs from 0 to 255, so 128 separates the dark half from the light
            // one. The comparison with the summary field then makes sure that the read-only colour
            // differs from that of an ordinary input.
            EXPECT_LT(base.lightness(), 128) << w->objectName().toStdString();
            EXPECT_NE(base, e->edtZY->palette().color(QPalette::Base)) << w->objectName().toStdString();
            for (QPalette::ColorRole r : {QPalette::Text, QPalette::ButtonText})
                EXPECT_GE(Contrast(p.color(r), base), 4.5) << w->objectName().toStdString() << " role " << int(r);
        }
        EXPECT_GT(e->edtZY->palette().color(QPalette::Text).lightness(), 128);
        // Labels are light on the dark window.
        EXPECT_GT(e->lblZY->palette().color(QPalette::WindowText).lightness(),
                  e->lblZY->palette().color(QPalette::Window).lightness() + 100);
    }
    QApplication::setPalette(before);
}

TEST_F(EditorTest, PickerOfTheHostLibrary)
{
    // The picker library is an optional part of the build. Without it the test is reported as
    // skipped and not as failed.
    if (!GetLibProcAddress("CustForm.dll", "CustEntryFunc"))
        GTEST_SKIP() << "libCustForm.so not built";
    TShownEditor e(cdmNew, "1", {});
    // Choose 102101 in the host's picker with the mouse.
    WhenModal([](QWidget* w) { return w->objectName() == QStringLiteral("SelectKMForm"); },
              [](QWidget* w) {
                  auto* tree = w->findChild<QTreeWidget*>(QStringLiteral("tvKM"));
                  ASSERT_NE(tree, nullptr);
                  // The subject sits below its parent in the tree, so the search has to be
                  // recursive, and it compares the first column exactly. Without an exact match
                  // 102101 could also be found as part of a longer code.
                  const QList<QTreeWidgetItem*> hits =
                      tree->findItems(QStringLiteral("102101"), Qt::MatchExactly | Qt::MatchRecursive, 0);
                  ASSERT_EQ(hits.size(), 1);
                  // An item outside the visible part of the tree has no place that can be clicked.
                  // Scrolling comes first, and the rectangle read afterwards is in viewport
                  // coordinates, which is why the click goes to the viewport.
                  tree->scrollToItem(hits.at(0));
                  const QRect r = tree->visualItemRect(hits.at(0));
                  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
                  Click(w->findChild<QPushButton*>(QStringLiteral("BBtnOK")));
              });
    // The click returns only after the picker has been closed, so the script had to be registered
    // beforehand and the box can be checked on the next line.
    Click(e->btnSearchJFKM);
    EXPECT_EQ(e->cbbJFKM->Value(), QStringLiteral("102101"));
    // Cancel writes the value back unchanged.
    WhenModal([](QWidget* w) { return w->objectName() == QStringLiteral("SelectKMForm"); },
              [](QWidget* w) { Click(w->findChild<QPushButton*>(QStringLiteral("BBtnCancel"))); });
    Click(e->btnSearchJFKM);
    EXPECT_EQ(e->cbbJFKM->Value(), QStringLiteral("102101"));
}

// ---------------------------------------------------------------- checks

namespace {

// A new rule for account set 1 that passes every check (mode 1).
void FillValid(TCFDetailFrm* d)
{
    // The mode is set before the subjects. In mode 1 the corresponding subject leaves both other
    // boxes free, so the values set after it are not replaced by a bound caption. The callers
    // change one thing from this valid state and can therefore put a refusal down to it.
    ChooseByKeys(d->cbbKMMS, "1");
    d->edtJZTS->SetValue(0);
    d->cbbAccCode->SetValue("300301");
    d->cbbJFKM->SetValue("102101");
    d->cbbDFKM->SetValue("300301");
    d->edtZY->setText(QStringLiteral("检查"));
}

} // namespace

// ---------------------------------------------------------------- typed codes

TEST(EditorPieces, TypedSubjectMatches)
{
    // The two lists run in parallel, and the result holds positions in them, in ascending order. A
    // complete code ends the search: 1021 gives only position 0 although 102101 and 102102 start
    // with it. 3003 is no complete code here, so it counts as a prefix and gives positions 3, 4
    // and 5.
    const QStringList codes = {"1021", "102101", "102102", "300301", "300302", "30030301"};
    const QStringList captions = {"1021 结算备付金",     "102101 上交所结算备付金", "102102 深交所结算备付金",
                                  "300301 上交所清算款", "300302 深交所清算款",     "30030301 银行间债券清算款"};
    const struct {
        const char* typed;
        QList<int> matches;
    } cases[] = {
        {"300302", {4}},              // a bare code alone, though it is a prefix of nothing else
        {"1021", {0}},                // a bare code alone, though it is the prefix of two more
        {"300302 深交所清算款", {4}}, // the caption
        {" 300302 ", {4}},            // blanks around
        {"3003", {3, 4, 5}},          // a code prefix
        {"300303", {5}},              // a code prefix naming one
        {"深交所清算", {4}},          // a name part naming one
        {"上交所", {1, 3}},           // a name part naming several
        {"备付金", {0, 1, 2}},        // ... the parent too
        {"01", {}},                   // inside a code is neither prefix nor name
        {"999999", {}},               // no such subject
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cfeditor::TypedSubjectMatches(captions, codes, QString::fromUtf8(c.typed)), c.matches) << c.typed;
}

TEST_F(EditorTest, TypedCodesInTheSubjectBoxes)
{
    cfeditor::SetPickerLookup([]() -> void* { return reinterpret_cast<void*>(&FakePicker); });
    const struct {
        const char* name;
        const char* typed;
        Qt::Key key;
        const char* value;        // the box's value afterwards
        const char* pickerParams; // "" = the picker did not open
    } cases[] = {
        {"bare code, Tab", "300302", Qt::Key_Tab, "300302", ""},
        {"bare code, Enter", "300302", Qt::Key_Return, "300302", ""},
        {"unique code prefix", "22", Qt::Key_Return, "2203", ""},
        {"unique name part", "港股通", Qt::Key_Tab, "300304", ""},
        {"several: the picker on the typed text", "3003030", Qt::Key_Return, "30030301",
         "<Params KM=\"3003030\" FundID=\"1\" LeafOnly=\"True\" Ywlb=\"3101\" Jdfx=\"0\"/>"},
        {"unknown code stays as typed", "999999", Qt::Key_Return, "", ""},
    };
    for (const auto& c : cases) {
        TShownEditor e(cdmNew, "1", {});
        ChooseByKeys(e->cbbKMMS, "1");
        g_pickerParams.clear();
        // The picker would answer with the same subject in each case. The value 30030301 must turn
        // up only where the typed text is ambiguous, so it also reveals a picker that opened when
        // it should not have.
        g_pickerAnswer = QStringLiteral("<KM Value=\"30030301\" ValueText=\"银行间债券清算款\"/>");
        g_pickerResult = 1;
        messages().clear();
        rec().calls.clear();
        Retype(e->cbbAccCode, QString::fromUtf8(c.typed));
        // Typing alone does not settle the text; the key that leaves the field does. One match is
        // taken, several open the picker with the text as its KM parameter, and none leaves the
        // text as it is without a message.
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_EQ(e->cbbAccCode->Value(), QString::fromUtf8(c.value)) << c.name;
        EXPECT_EQ(g_pickerParams, QString::fromUtf8(c.pickerParams)) << c.name;
        EXPECT_TRUE(messages().isEmpty()) << c.name << messageTexts().join('|').toStdString();
        if (*c.value) {
            // The typed code or name part is replaced by the full caption, so the text starts with
            // the code and a blank. For "港股通" the code was not typed at all and comes from the
            // matched subject.
            EXPECT_TRUE(e->cbbAccCode->Text().startsWith(QString::fromUtf8(c.value) + ' ')) << c.name;
            // Its dependents follow as after a pick: the conditions of that subject are offered.
            EXPECT_FALSE(rec().of("Get_yecltj").isEmpty()) << c.name;
        }
        if (!*c.pickerParams) {
            EXPECT_FALSE(e->cbbAccCode->isAncestorOf(QApplication::focusWidget())) << c.name << ": the key moves on";
        }
    }
}

TEST_F(EditorTest, BareCodesCountOnSaveAndUnknownOnesKeepTheirMessage)
{
    // Codes typed without Enter or Tab: OK takes each as its subject and saves.
    {
        TShownEditor e(cdmNew, "1", {});
        ChooseByKeys(e->cbbKMMS, "1");
        // setEditText writes the text without any key event, so nothing is resolved until OK is
        // pressed. The credit code starts with a blank to show that blanks around a code do not
        // matter here either.
        e->cbbAccCode->setEditText(QStringLiteral("300301"));
        e->cbbJFKM->setEditText(QStringLiteral("102101"));
        e->cbbDFKM->setEditText(QStringLiteral(" 300301"));
        e->edtZY->setText(QStringLiteral("键入代码"));
        messages().clear();
        Click(e->BBtnOK);
        EXPECT_TRUE(messages().isEmpty()) << messageTexts().join('|').toStdString();
        ASSERT_EQ(rec().of("QSKJZ_Item_Add").size(), 1);
        const QString doc = rec().of("QSKJZ_Item_Add").at(0).document;
        EXPECT_TRUE(doc.contains("vc_dykm=\"300301\" vc_jfkm=\"102101\" vc_dfkm=\"300301\"")) << doc.toStdString();
    }
    // A code that is not there, or a prefix left unresolved, keeps the message of the check.
    const struct {
        // 3003030 and 1 are prefixes of listed subjects but not complete codes. In the field such
        // a text would be resolved or open the picker; on OK it is refused, so a save never picks
        // a subject the user has not settled.
        const char* box;
        const char* typed;
        const char* message;
    } cases[] = {
        {"dy", "999999", "[对应科目]不存在，请重新录入！"},
        {"dy", "3003030", "[对应科目]不存在，请重新录入！"},
        {"jf", "102199", "[借方科目]不存在，请重新录入！"},
        {"df", "1", "[贷方科目]不存在，请重新录入！"},
    };
    for (const auto& c : cases) {
        TShownEditor e(cdmNew, "1", {});
        FillValid(e.dlg.get());
        // The short names are compared as QByteArray because comparing two char pointers would
        // compare addresses and not text.
        TvqComboBoxValue* box = QByteArray(c.box) == "dy"   ? e->cbbAccCode
                                : QByteArray(c.box) == "jf" ? e->cbbJFKM
                                                            : e->cbbDFKM;
        // The bad text is written after FillValid, so the other fields are valid and exactly one
        // message is expected.
        box->setEditText(QString::fromUtf8(c.typed));
        messages().clear();
        rec().calls.clear();
        Click(e->BBtnOK);
        ASSERT_EQ(messages().size(), 1) << c.typed;
        EXPECT_EQ(messages().at(0).text, QString::fromUtf8(c.message));
        EXPECT_EQ(messages().at(0).title, QStringLiteral("判断科目是否有效"));
        EXPECT_EQ(box->Text(), QString::fromUtf8(c.typed)) << "the typed text stays";
        EXPECT_TRUE(rec().of("QSKJZ_Item_Add").isEmpty());
    }
}

TEST_F(EditorTest, HostPickerOpensNarrowedToTypedText)
{
    if (!GetLibProcAddress("CustForm.dll", "CustEntryFunc"))
        GTEST_SKIP() << "libCustForm.so not built";
    TShownEditor e(cdmNew, "1", {});
    ChooseByKeys(e->cbbKMMS, "1");
    QString search;
    QStringList shown;
    WhenModal([](QWidget* w) { return w->objectName() == QStringLiteral("SelectKMForm"); },
              [&](QWidget* w) {
                  search = w->findChild<QLineEdit*>(QStringLiteral("edtSearch"))->text();
                  auto* tree = w->findChild<QTreeWidget*>(QStringLiteral("tvKM"));
                  // Only visible entries without children are collected. The parents stay visible
                  // as the path to a match, and they would otherwise appear in the list next to
                  // 103101 and 103102.
                  for (QTreeWidgetItemIterator it(tree); *it; ++it)
                      if (!(*it)->isHidden() && (*it)->childCount() == 0)
                          shown << (*it)->text(0);
                  // The first match is current: Enter takes it.
                  QTest::keyClick(w->findChild<QLineEdit*>(QStringLiteral("edtSearch")), Qt::Key_Return);
              });
    Retype(e->cbbJFKM, QStringLiteral("交易保证金"));
    // The typed name part fits two subjects, so Enter opens the picker and does not choose by
    // itself. The script above answers it, and its Enter takes the first match, 103101.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(search, QStringLiteral("交易保证金"));
    EXPECT_EQ(shown, QStringList({"103101", "103102"}));
    EXPECT_EQ(e->cbbJFKM->Value(), QStringLiteral("103101"));
}

TEST_F(EditorTest, CheckTable)
{
    const QString subj = QStringLiteral("判断科目是否有效");
    const QString leaf = QStringLiteral("判断科目是否为底级科目");
    const QString dyLeaf = QStringLiteral("[对应科目]为非底级科目，请选择底级科目！");
    const QString jfLeaf = QStringLiteral("[借方科目]为非底级科目，请选择底级科目！");
    const QString dfLeaf = QStringLiteral("[贷方科目]为非底级科目，请选择底级科目！");
    struct TCase {
        const char* name;
        // The change is applied to a dialog that FillValid has made valid, so a case describes
        // just its deviation. Where it breaks several things at once, the expected message shows
        // which check comes first.
        std::function<void(TCFDetailFrm*)> change;
        QString message; // "" = passes and saves
        QString title;
        std::function<QWidget*(TCFDetailFrm*)> focus;
        // The order and number of the look-ups show how far the checks went. With 1002 as debit
        // subject the list is 300301, 1002: the credit subject is no longer asked for, because the
        // first refusal ends the run.
        QStringList lookUps; // JZKM_Djkm codes and "dir" for Account_KM_Item during the check, in order
    };
    auto cbZT = [](TCFDetailFrm* d) -> QWidget* { return d->cbZT; };
    auto days = [](TCFDetailFrm* d) -> QWidget* { return d->edtJZTS; };
    auto dy = [](TCFDetailFrm* d) -> QWidget* { return d->cbbAccCode; };
    auto jf = [](TCFDetailFrm* d) -> QWidget* { return d->cbbJFKM; };
    auto df = [](TCFDetailFrm* d) -> QWidget* { return d->cbbDFKM; };
    auto zy = [](TCFDetailFrm* d) -> QWidget* { return d->edtZY; };
    auto oneChar = [](TvqComboBoxValue* box) {
        // An item with a code of one character is added so that the subject exists in the list and
        // passes that check. The leaf check then refuses it without asking the server, which is
        // why these cases expect no look-ups.
        box->AddItemValue(QStringLiteral("9 测试"), QStringLiteral("9"));
        box->SetValue(QStringLiteral("9"));
    };
    const TCase cases[] = {
        {"no account set, all else wrong",
         [](TCFDetailFrm* d) {
             // Account set, summary and subject are wrong at the same time. The message about the
             // account set must win, since without it the other checks would have no set to refer
             // to.
             d->cbZT->SetValue(QString());
             d->edtZY->clear();
             d->cbbAccCode->setEditText(QString());
         },
         QStringLiteral("请选择[账套]！"),
         QStringLiteral("判断账套是否有效"),
         cbZT,
         {}},
        {"days 21",
         [](TCFDetailFrm* d) { Retype(d->edtJZTS, "21"); },
         QStringLiteral("[结转天数]不能大于 20天，请重新录入！"),
         subj,
         days,
         {}},
        {"days 21 before a missing subject",
         [](TCFDetailFrm* d) {
             Retype(d->edtJZTS, "21");
             d->cbbAccCode->setEditText(QString());
         },
         QStringLiteral("[结转天数]不能大于 20天，请重新录入！"),
         subj,
         days,
         {}},
        {"dy empty",
         [](TCFDetailFrm* d) { Retype(d->cbbAccCode, "  "); },
         QStringLiteral("请选择[对应科目]！"),
         subj,
         dy,
         {}},
        {"dy unknown",
         [](TCFDetailFrm* d) { Retype(d->cbbAccCode, "999 不存在"); },
         QStringLiteral("[对应科目]不存在，请重新录入！"),
         subj,
         dy,
         {}},
        {"jf empty",
         [](TCFDetailFrm* d) { Retype(d->cbbJFKM, ""); },
         QStringLiteral("请选择[借方科目]！"),
         subj,
         jf,
         {}},
        // (A bare code of a listed subject counts as that subject: see BareCodesCountOnSave...)
        {"jf unknown",
         [](TCFDetailFrm* d) { Retype(d->cbbJFKM, "102199"); },
         QStringLiteral("[借方科目]不存在，请重新录入！"),
         subj,
         jf,
         {}},
        {"df empty",
         [](TCFDetailFrm* d) { Retype(d->cbbDFKM, ""); },
         QStringLiteral("请选择[贷方科目]！"),
         subj,
         df,
         {}},
        {"df unknown",
         [](TCFDetailFrm* d) { Retype(d->cbbDFKM, "x"); },
         QStringLiteral("[贷方科目]不存在，请重新录入！"),
         subj,
         df,
         {}},
        {"summary blanks",
         [](TCFDetailFrm* d) { Retype(d->edtZY, "   "); },
         QStringLiteral("请输入[摘要]！"),
         QStringLiteral("判断摘要是否有效"),
         zy,
         {}},
        {"dy one char", [&](TCFDetailFrm* d) { oneChar(d->cbbAccCode); }, dyLeaf, leaf, dy, {}},
        {"jf one char", [&](TCFDetailFrm* d) { oneChar(d->cbbJFKM); }, jfLeaf, leaf, jf, {}},
        {"df one char mode 3",
         [&](TCFDetailFrm* d) {
             // In mode 3 the credit box is bound and takes no keys, so the value has to be set by
             // code. Setting the mode first matters, because the binding would overwrite a value
             // set earlier.
             ChooseByKeys(d->cbbKMMS, "3");
             oneChar(d->cbbDFKM);
         },
         dfLeaf,
         leaf,
         df,
         {}},
        {"mode 1 dy not leaf", [](TCFDetailFrm* d) { d->cbbAccCode->SetValue("3003"); }, dyLeaf, leaf, dy, {"3003"}},
        {"mode 1 jf not leaf",
         [](TCFDetailFrm* d) { d->cbbJFKM->SetValue("1002"); },
         jfLeaf,
         leaf,
         jf,
         {"300301", "1002"}},
        {"mode 1 df not leaf",
         [](TCFDetailFrm* d) { d->cbbDFKM->SetValue("1021"); },
         dfLeaf,
         leaf,
         df,
         {"300301", "102101", "1021"}},
        {"days 20 passes",
         [](TCFDetailFrm* d) { Retype(d->edtJZTS, "20"); },
         QString(),
         QString(),
         nullptr,
         {"300301", "102101", "300301"}},
        {"days -1 refused after the table",
         [](TCFDetailFrm* d) { Retype(d->edtJZTS, "-1"); },
         QStringLiteral("结转天数不可为负数!!!"),
         QStringLiteral("错误提示"),
         [](TCFDetailFrm* d) -> QWidget* { return d->BBtnOK; },
         {"300301", "102101", "300301"}},
        {"mode 2 direction 1 tests debit only",
         [](TCFDetailFrm* d) {
             // Mode 2 asks for the direction first and then tests only the free box. For 300301
             // with direction 1 the credit box is bound, so the debit subject 1002 is looked up
             // and refused. The next case mirrors this with direction -1 and the credit subject
             // 1021.
             ChooseByKeys(d->cbbKMMS, "2");
             d->cbbAccCode->SetValue("300301"); // direction 1
             d->cbbJFKM->SetValue("1002");
         },
         jfLeaf,
         leaf,
         jf,
         {"dir", "1002"}},
        {"mode 2 direction -1 tests credit only",
         [](TCFDetailFrm* d) {
             ChooseByKeys(d->cbbKMMS, "2");
             d->cbbAccCode->SetValue("300302"); // direction -1: debit bound
             d->cbbDFKM->SetValue("1021");
         },
         dfLeaf,
         leaf,
         df,
         {"dir", "1021"}},
        {"mode 2 passes",
         [](TCFDetailFrm* d) {
             ChooseByKeys(d->cbbKMMS, "2");
             // 3003 has sub-subjects and would be refused in mode 1. In mode 2 the corresponding
             // subject is not tested for being a leaf, so only the credit subject 100201 is looked
             // up and the rule is saved.
             d->cbbAccCode->SetValue("3003"); // direction -1
             d->cbbDFKM->SetValue("100201");
         },
         QString(),
         QString(),
         nullptr,
         {"dir", "100201"}},
        // The debit box follows the credit-side 3003 (a subject with sub-subjects): no leaf look-up in mode 3.
        {"mode 3 asks nothing",
         [](TCFDetailFrm* d) {
             ChooseByKeys(d->cbbKMMS, "3");
             d->cbbAccCode->SetValue("3003");
         },
         QString(),
         QString(),
         nullptr,
         {}},
    };
    for (const TCase& c : cases) {
        TShownEditor e(cdmNew, "1", {});
        ASSERT_TRUE(e.ok);
        FillValid(e.dlg.get());
        c.change(e.dlg.get());
        QWidget* before = QApplication::focusWidget();
        messages().clear();
        // Filling the dialog has already caused look-ups of its own, for instance for the
        // direction. They are dropped here so that the list below holds only what the check asked
        // for.
        rec().calls.clear();
        Click(e->BBtnOK);
        QStringList lookUps;
        for (const TCall& call : rec().calls) {
            if (call.method == "JZKM_Djkm") {
                // The offset 6 is the length of Code=" up to and including the quote. If the
                // attribute starts at 20, the code starts at 26 and runs to the next quote, so a
                // six-digit code has its closing quote at 32.
                const int at = call.document.indexOf("Code=\"") + 6;
                lookUps << call.document.mid(at, call.document.indexOf('"', at) - at);
                EXPECT_TRUE(call.document.contains("FundID=\"1\""));
            } else if (call.method == "Account_KM_Item") {
                lookUps << "dir";
            }
        }
        // A passing case in mode 1 lists three codes. The case with -1 days lists the same three,
        // because the negative value is refused after the subjects have been tested, whereas 21
        // days are refused before any look-up.
        EXPECT_EQ(lookUps, c.lookUps) << c.name;
        const bool saved = !rec().of("QSKJZ_Item_Add").isEmpty();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages().isEmpty()) << c.name << ": " << messageTexts().join('|').toStdString();
            EXPECT_TRUE(saved) << c.name;
            EXPECT_EQ(e->result(), QDialog::Accepted) << c.name;
            continue;
        }
        EXPECT_FALSE(saved) << c.name;
        EXPECT_TRUE(e->isVisible()) << c.name;
        // Exactly one message is allowed, even where a case breaks several fields. The assertion
        // also protects the at(0) calls that follow.
        ASSERT_EQ(messages().size(), 1) << c.name << ": " << messageTexts().join('|').toStdString();
        EXPECT_EQ(messages().at(0).text, c.message) << c.name;
        EXPECT_EQ(messages().at(0).title, c.title) << c.name;
        EXPECT_EQ(messages().at(0).flags, 48) << c.name;
        QWidget* focus = QApplication::focusWidget();
        // An editable box may hold the focus in its inner edit field. Going up to the box on both
        // sides lets the comparison work whichever of the two has it.
        if (focus && focus->parentWidget() && qobject_cast<QComboBox*>(focus->parentWidget()))
            focus = focus->parentWidget();
        QWidget* expected = c.focus ? c.focus(e.dlg.get()) : before;
        if (expected && expected->parentWidget() && qobject_cast<QComboBox*>(expected->parentWidget()))
            expected = expected->parentWidget();
        EXPECT_EQ(focus, expected) << c.name;
    }
}

TEST_F(EditorTest, CheckLookUpFailures)
{
    const struct {
        const char* name;
        const char* method;
        int result;
        const char* message;
        const char* mode;
        // Texts, titles and flags are parallel lists in the order in which the boxes appeared.
        // Empty lists mean that nothing was shown, and the test then expects the rule to be saved.
        QStringList texts;
        QStringList titles;
        QList<int> flags;
    } cases[] = {
        // A leaf look-up answering 0 fails: its message, then the check's.
        {"djkm 0",
         "JZKM_Djkm",
         0,
         "未判断",
         "1",
         {"未判断", "[对应科目]为非底级科目，请选择底级科目！"},
         {"判断科目是否为底级科目", "判断科目是否为底级科目"},
         {16, 48}},
        {"djkm 0 silent",
         "JZKM_Djkm",
         0,
         "",
         "1",
         {"[对应科目]为非底级科目，请选择底级科目！"},
         {"判断科目是否为底级科目"},
         {48}},
        // Check 16: the server's message under flags 48.
        {"direction", "Account_KM_Item", -1, "方向读取失败", "2", {"方向读取失败"}, {"获取对应科目方向"}, {48}},
        // Without message text: no direction, no leaf test, saved.
        {"direction silent", "Account_KM_Item", -1, "", "2", {}, {}, {}},
        // A cancelled sign-in: the one true message, no check's verdict after it.
        {"djkm not answered",
         "JZKM_Djkm",
         kCallNotAnswered,
         kCallNotAnsweredText,
         "1",
         {kCallNotAnsweredText},
         {"重新登录"},
         {48}},
        {"direction not answered",
         "Account_KM_Item",
         kCallNotAnswered,
         kCallNotAnsweredText,
         "2",
         {kCallNotAnsweredText},
         {"重新登录"},
         {48}},
    };
    for (const auto& c : cases) {
        TShownEditor e(cdmNew, "1", {});
        FillValid(e.dlg.get());
        ChooseByKeys(e->cbbKMMS, QString::fromUtf8(c.mode));
        // Under mode 2 the debit box is the free one for 300301, so it gets its value after the
        // subject. FillValid ran in mode 1, and its values are set again here under the mode that
        // applies when OK is pressed.
        if (QString::fromUtf8(c.mode) == "2") {
            e->cbbAccCode->SetValue("300301");
            e->cbbJFKM->SetValue("102101");
        }
        const QString method = QString::fromUtf8(c.method);
        // The script is installed only after the fields are filled, so choosing the subjects runs
        // against the real server. The failure then strikes in the check started by OK and nowhere
        // else.
        rec().script = [&](TRecorder&, const QString& m, const QString&, QString&, QString& msg) -> std::optional<int> {
            if (m != method)
                return std::nullopt;
            msg = QString::fromUtf8(c.message);
            return c.result;
        };
        messages().clear();
        rec().calls.clear();
        Click(e->BBtnOK);
        rec().script = nullptr;
        QStringList texts, titles;
        QList<int> flags;
        for (const TMessage& m : messages()) {
            texts << m.text;
            titles << m.title;
            flags << m.flags;
        }
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(titles, c.titles) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
        // Saving and messages exclude each other: a rule was added exactly when no text was
        // expected. The silent direction failure is the case that saves.
        EXPECT_EQ(rec().of("QSKJZ_Item_Add").isEmpty(), !c.texts.isEmpty()) << c.name;
        // A refused OK keeps every input as typed.
        if (!c.texts.isEmpty()) {
            EXPECT_TRUE(e->isVisible()) << c.name;
            EXPECT_EQ(e->edtZY->text(), QStringLiteral("检查")) << c.name;
            EXPECT_EQ(e->cbbAccCode->Value(), QStringLiteral("300301")) << c.name;
            EXPECT_EQ(e->cbbJFKM->Value(), QStringLiteral("102101")) << c.name;
        }
        if (QString::fromUtf8(c.name) == "direction silent") {
            // Without a direction there is no way to tell which box is free, so neither is looked
            // up as a leaf. This is checked by name because the saved rule alone would not show
            // it.
            EXPECT_TRUE(rec().of("JZKM_Djkm").isEmpty());
        }
    }
}

TEST_F(EditorTest, SaveFailureKeepsDialogOpenAndSavesLater)
{
    QVariant out;
    int addCalls = 0;
    WhenEditor([&](TCFDetailFrm* d) {
        FillValid(d);
        Retype(d->edtZY, QStringLiteral("重试保存"));
        // The script is set inside the dialog's script, after the input is complete. It counts the
        // refused saves and leaves the other calls to the real server, so the checks before the
        // save run normally.
        rec().script = [&](TRecorder&, const QString& m, const QString&, QString&, QString& msg) -> std::optional<int> {
            if (m != "QSKJZ_Item_Add")
                return std::nullopt;
            ++addCalls;
            msg = QStringLiteral("保存失败");
            return -1;
        };
        Click(d->BBtnOK);
        // Removing the script lets the second click reach the real server. That call is no longer
        // counted, which is why addCalls ends at 1 although the add method is called twice.
        rec().script = nullptr;
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(messages().size(), 1);
        EXPECT_EQ(messages().at(0).title, QStringLiteral("新建清算款结转记录"));
        EXPECT_EQ(messages().at(0).flags, 48);
        EXPECT_EQ(d->edtZY->text(), QStringLiteral("重试保存"));
        // The number must still be 0 after the refusal. If the dialog took over the -1 or any
        // other number, the second attempt would no longer be sent as a new rule.
        EXPECT_EQ(d->FItemID, 0);
        Click(d->BBtnOK);
    });
    ASSERT_TRUE(AddCFDetail("1", out));
    EXPECT_EQ(addCalls, 1);
    EXPECT_EQ(cf::toText(Rule(1, out.toList().at(1).toInt())->value("vc_zy")), QStringLiteral("重试保存"));
}

// ---------------------------------------------------------------- keys

TEST_F(EditorTest, EnterMovesPastReadOnlyInputs)
{
    TShownEditor e(cdmNew, "1", {});
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.dlg.get()));
    e->cbZT->setFocus();
    auto current = []() -> QString {
        QWidget* w = QApplication::focusWidget();
        // The name of a box is reported even if its inner edit field has the focus, so the
        // expected list can use the names of the inputs alone.
        if (w && w->parentWidget() && qobject_cast<QComboBox*>(w->parentWidget()))
            w = w->parentWidget();
        return w ? w->objectName() : QString();
    };
    QStringList seen{current()};
    // Ten key presses after the starting entry give eleven names, from the first input to the OK
    // button. The subject boxes are empty on this walk, so Enter moves on there; with ambiguous
    // text it would open the picker.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        seen << current();
    }
    // cb_ywlb (read-only) and cbJYRLX (natural day) are passed.
    EXPECT_EQ(seen, QStringList({"cbZT", "cbJZPD", "edtJZTS", "cbRQLX", "cbbKMMS", "cbYECLTJ", "cbbAccCode", "cbbJFKM",
                                 "cbbDFKM", "edtZY", "BBtnOK"}));
    // Enter on the focused OK button presses it: the checks run.
    messages().clear();
    // The form is untouched apart from its defaults, so the account set and the days pass and the
    // missing corresponding subject is the first thing refused. The message thus proves that Enter
    // started the whole check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages().at(0).text, QStringLiteral("请选择[对应科目]！"));

    // Bound credit box (mode 3) is passed too; the trading-day type is not once it can be chosen.
    ChooseByKeys(e->cbRQLX, "0");
    ChooseByKeys(e->cbbKMMS, "3");
    e->cbRQLX->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(current(), QStringLiteral("cbJYRLX"));
    // The walk starts at the debit box, directly before the bound credit box. Landing on the
    // summary shows that whether a field is skipped depends on its present state and not on a
    // fixed order.
    e->cbbJFKM->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(current(), QStringLiteral("edtZY"));
    // Characters pass unfiltered in this dialog.
    Retype(e->edtZY, "<&>");
    EXPECT_EQ(e->edtZY->text(), QStringLiteral("<&>"));
}

TEST_F(EditorTest, EnterInViewModeEndsAtCloseButton)
{
    const int id = RuleId(1, kRule0);
    TShownEditor e(cdmView, {}, QVariantList{QStringLiteral("1"), id});
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.dlg.get()));
    // The focus is put on the first input by hand. In a view the inputs are read-only, so one
    // Enter passes over them all and the next stop is the close button.
    e->cbZT->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), e->BBtnCancel);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(e->isVisible()) << "Enter on 关闭 closes the view";
    // Closing a view counts as rejected, which fits the false that ViewCFDetail returns.
    EXPECT_EQ(e->result(), QDialog::Rejected);
}

// ---------------------------------------------------------------- the fixture's own polls

// A poll that found no dialog fails its own test when the test ends, and never acts after that (it
// once closed the next test's editor, and every later test failed with it).
TEST_F(EditorTest, ModalPollEndsWithItsTest)
{
    // The macro catches the failure that EndModalPolls records, so this test passes exactly when
    // that failure occurs. Ending the poll by hand stands in for the end of a test, and the timer
    // of the poll is still pending at that moment.
    EXPECT_NONFATAL_FAILURE(
        {
            WhenModal([](QWidget*) { return true; }, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
            EndModalPolls();
        },
        "no modal dialog appeared");
    QDialog later;
    // The dialog closes itself with Accepted after 300 ms. The pending 10 ms timer fires well
    // before that, inside the event loop of exec(). A poll that was still active would accept any
    // widget and reject the dialog, so the result tells the two apart.
    QTimer::singleShot(300, &later, &QDialog::accept);
    EXPECT_EQ(later.exec(), QDialog::Accepted) << "the ended poll left this dialog alone";
}
