// Rules of the list frame that are tables: column specifications, delimited texts, key fields,
// the mouse rules of multi-select and the check-box box.
#include "listframe_fixture.h"

namespace {

struct TSpecCase {
    const char* spec;
    int width;
    const char* title;
    Qt::Alignment align;
    bool wordWrap;
    bool checkbox;
    bool autoWidth;
    int index; // position of the column afterwards
};

} // namespace

TEST(ColumnSpec, AppliesItemsByTheirRules)
{
    // Starting state of column C (third of three): width 64, title "T0", right aligned, index 2.
    const Qt::Alignment L = Qt::AlignLeft, R = Qt::AlignRight, C = Qt::AlignHCenter;
    const TSpecCase cases[] = {
        {"width=200;title=账套;align=left", 200, "账套", L, false, false, true, 2},
        {"WIDTH=200;TITLE=账套;ALIGN=LEFT", 200, "账套", L, false, false, true, 2},
        {"width=80;title=天数(T+n);align=right", 80, "天数(T+N)", R, false, false, true, 2},
        {"width=50,title=名称", 50, "名称", R, false, false, true, 2},                     // no ";": split at ","
        {"title=a,b;width=40", 40, "A,B", R, false, false, true, 2},                       // ";" keeps "," in values
        {"title=Total Amount;width=40", 40, "TOTAL", R, false, false, true, 2},            // cut at the blank
        {"\"title=Total Amount\";width=40", 40, "TOTAL AMOUNT", R, false, false, true, 2}, // quoted item
        {"align=leftright", 64, "T0", L, false, false, true, 2},                           // LEFT wins
        {"align=middle", 64, "T0", R, false, false, true, 2},                              // none of the three
        {"alignment=taCenter", 64, "T0", C, false, false, true, 2},
        {"wordwrap=true;checkbox=1", 64, "T0", R, true, true, true, 2},
        {"wordwrap=yes;checkboxs=-1;autowidth=false", 64, "T0", R, false, true, false, 2},
        {"wordwrap=0.0;autowidth=2", 64, "T0", R, false, false, true, 2},
        {"width=abc;title=;foo=3;width", 64, "T0", R, false, false, true, 2}, // ignored items
        {"width=10;width=20", 20, "T0", R, false, false, true, 2},            // later wins
        {"Index=0", 64, "T0", R, false, false, true, 0},
        {"Index=1", 64, "T0", R, false, false, true, 1},
        {"Index=3", 64, "T0", R, false, false, true, 2}, // equal to the number of columns
        {"Index=-1", 64, "T0", R, false, false, true, 2},
        {"", 64, "T0", R, false, false, true, 2},
        {"  width=33 ; title = x", 33, "T0", R, false, false, true, 2}, // "title" "=" "x" are three items
    };
    for (const TSpecCase& tc : cases) {
        SCOPED_TRACE(tc.spec);
        TBaseListFrame f;
        f.FindColumn("A", true);
        f.FindColumn("B", true);
        TColumnEh* c = f.FindColumn("C", true);
        c->setWidth(64);
        c->setTitleCaption("T0");
        c->setAlignment(Qt::AlignRight);
        c->setWordWrap(false);
        c->setCheckboxes(false);
        c->setAutoFitColWidth(true);
        f.ApplyColumnSpec(c, QString::fromUtf8(tc.spec));
        EXPECT_EQ(c->width(), tc.width);
        EXPECT_EQ(c->titleCaption(), QString::fromUtf8(tc.title));
        EXPECT_EQ(c->alignment() & Qt::AlignHorizontal_Mask, tc.align);
        EXPECT_EQ(c->wordWrap(), tc.wordWrap);
        EXPECT_EQ(c->checkboxes(), tc.checkbox);
        EXPECT_EQ(c->autoFitColWidth(), tc.autoWidth);
        EXPECT_EQ(c->index(), tc.index);
    }
    TBaseListFrame f;
    f.ApplyColumnSpec(nullptr, "width=3"); // no column: nothing
}

TEST(ColumnSpec, FindColumnIgnoresCaseAndAppendsCentred)
{
    TBaseListFrame f;
    TColumnEh* serial = f.FindColumn("_SerialNO", true);
    EXPECT_EQ(f.FindColumn("_serialno", false), serial);
    EXPECT_EQ(f.FindColumn("missing", false), nullptr);
    TColumnEh* added = f.FindColumn("missing", true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->fieldName(), "missing");
    EXPECT_EQ(added->index(), 1);
    EXPECT_TRUE(added->titleAlignment() & Qt::AlignHCenter);
}

TEST(DelimitedText, SplitsLikeTheClassLibrary)
{
    const struct {
        const char* text;
        char delim;
        QStringList items;
    } cases[] = {
        {"A;B", ';', {"A", "B"}},
        {"A B;C", ';', {"A", "B", "C"}},
        {"  A ;  B  ", ';', {"A", "B"}},
        {"\"A B\";C", ';', {"A B", "C"}},
        {"\"A;B\" C", ';', {"A;B", "C"}},
        {"\"say \"\"hi\"\"\";x", ';', {"say \"hi\"", "x"}},
        {"A;;B", ';', {"A", "", "B"}},
        {"A;", ';', {"A", ""}},
        {";A", ';', {"", "A"}},
        {"A\tB", ',', {"A", "B"}},
        {"A,B;C", ',', {"A", "B;C"}},
        {"", ';', {}},
        {"   ", ';', {}},
        {"\"open", ';', {"open"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        EXPECT_EQ(TBaseListFrame::SplitDelimitedText(QString::fromUtf8(tc.text), QLatin1Char(tc.delim)), tc.items);
    }
}

TEST(LookField, NormalisedAndSplit)
{
    const struct {
        const char* text;
        const char* stored;
        QStringList keys;
    } cases[] = {
        {",L_ZTBH|L_BH,", "L_ZTBH;L_BH", {"L_ZTBH", "L_BH"}},
        {"  L_ZTBH , L_BH  ", "L_ZTBH ; L_BH", {"L_ZTBH", "L_BH"}},
        {"L_BH", "L_BH", {"L_BH"}},
        {";;A;;", ";A;", {"", "A", ""}}, // one leading and one trailing ";" only
        {"A|B|C", "A;B;C", {"A", "B", "C"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        TBaseListFrame f;
        f.SetLookField(QString::fromUtf8(tc.text));
        EXPECT_EQ(f.LookField(), QString::fromUtf8(tc.stored));
        EXPECT_EQ(f.KeyFields(), tc.keys);
    }
    // Setting the same text again changes nothing; an empty text keeps the key fields.
    TBaseListFrame f;
    f.SetLookField(",L_ZTBH|L_BH,");
    f.SetLookField("L_ZTBH;L_BH");
    EXPECT_EQ(f.KeyFields(), (QStringList{"L_ZTBH", "L_BH"}));
    f.SetLookField("   ");
    EXPECT_EQ(f.LookField(), "");
    EXPECT_EQ(f.KeyFields(), (QStringList{"L_ZTBH", "L_BH"}));
}

TEST(MultiSelectRules, MouseRuleTable)
{
    using R = TBaseListFrame::TMouseRule;
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
                                alt = Qt::AltModifier;
    const struct {
        bool onSelect;
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
        R rule;
    } cases[] = {
        {true, Qt::LeftButton, none, R::Toggle},
        {true, Qt::RightButton, none, R::Toggle},
        {true, Qt::LeftButton, shift, R::Toggle},
        {false, Qt::LeftButton, ctrl, R::ToggleSetAnchor},
        {false, Qt::LeftButton, ctrl | Qt::KeypadModifier, R::ToggleSetAnchor},
        {false, Qt::LeftButton, ctrl | shift, R::Range},
        {false, Qt::LeftButton, shift, R::Range},
        {false, Qt::LeftButton, shift | alt, R::Range},
        {false, Qt::LeftButton, ctrl | alt, R::Plain},
        {false, Qt::LeftButton, alt, R::Plain},
        {false, Qt::LeftButton, none, R::Plain},
        {false, Qt::RightButton, none, R::ClearAnchor},
        {false, Qt::RightButton, ctrl, R::ClearAnchor},
        {false, Qt::MiddleButton, shift, R::ClearAnchor},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(::testing::Message() << tc.onSelect << " " << int(tc.button) << " " << int(tc.mods));
        EXPECT_EQ(TBaseListFrame::MouseRule(tc.onSelect, tc.button, tc.mods), tc.rule);
    }
}

TEST(MultiSelectRules, CheckBoxBox)
{
    const struct {
        QRect cell;
        QRect box;
    } cases[] = {
        {QRect(0, 0, 30, 20), QRect(9, 4, 13, 13)},
        {QRect(100, 40, 13, 13), QRect(100, 40, 13, 13)},
        {QRect(100, 40, 10, 20), QRect(100, 44, 10, 13)}, // narrower than 13: the whole width
        {QRect(5, 5, 40, 8), QRect(19, 5, 13, 8)},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(TBaseListFrame::CheckBoxRect(tc.cell), tc.box);
}
