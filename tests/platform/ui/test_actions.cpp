// Actions, idle updating, controls bound to actions, popup menus and shortcut precedence.
#include <cfui/Action.h>
#include <cfui/Images.h>
#include <cfui/Menu.h>
#include <cfui/ToolBar.h>

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Counts events of one type delivered anywhere in the application.
class EventCounter : public QObject {
public:
    // Needs a live application object. As a filter on qApp it sees events for all objects of the
    // main thread, not just for one widget.
    explicit EventCounter(QEvent::Type t) : m_type(t) { qApp->installEventFilter(this); }
    ~EventCounter() override { qApp->removeEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == m_type)
            ++count;
        // Returning false lets the event go on to its receiver; true would swallow it and change
        // the very behaviour being measured.
        return false;
    }

private:
    QEvent::Type m_type;
};

// Runs a real event loop for about ms milliseconds. exec() waits when nothing is pending, which is
// the idle moment the update passes depend on; a plain processEvents() call returns instead of
// waiting.
void runIdleLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// A code is the key number plus modifier bits: 16384 for Ctrl, 8192 for Shift, 32768 for Alt.
// Ctrl+F is therefore 16384 + 70 = 16454. Return and the keypad Enter share 13, so the keypad
// modifier must add nothing, and a modifier pressed alone gives 0, meaning no shortcut.
TEST(ShortcutCodes, KeyEventsGiveThePlatformCodes)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int code;
    } cases[] = {
        {Qt::Key_F, Qt::ControlModifier, 16454},
        {Qt::Key_Insert, Qt::NoModifier, 45},
        {Qt::Key_Return, Qt::NoModifier, 13},
        {Qt::Key_Enter, Qt::KeypadModifier, 13},
        {Qt::Key_Delete, Qt::NoModifier, 46},
        {Qt::Key_F5, Qt::NoModifier, 116},
        {Qt::Key_F2, Qt::NoModifier, 113},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, 16384 + 8192 + 67},
        {Qt::Key_A, Qt::AltModifier, 32768 + 65},
        {Qt::Key_Shift, Qt::ShiftModifier, 0},
    };
    for (const auto& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(cfkeys::fromKeyEvent(&e), c.code) << c.key;
    }
    // The way back from code to Qt sequence has to agree with the table above, or a menu would
    // show a different key from the one that answers.
    EXPECT_EQ(cfkeys::toKeySequence(16454), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(cfkeys::toKeySequence(46), QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(cfkeys::toText(0).isEmpty());
    // Texts as the menus show them.
    const struct {
        int code;
        const char* text;
    } texts[] = {{13, "Enter"}, {16384 + 13, "Ctrl+Enter"}, {45, "Ins"}, {46, "Del"}, {116, "F5"}, {16454, "Ctrl+F"}};
    for (const auto& t : texts)
        EXPECT_EQ(cfkeys::toText(t.code), QString::fromLatin1(t.text)) << t.code;
}

// The result of execute() tells whether a handler was run: it is false with no handler assigned
// and false while the action is disabled. Assigning nullptr takes the handler away again.
TEST(Action, ExecuteHandlerCanBeAssignedAndRemoved)
{
    TAction a(QStringLiteral("acAdd"), QStringLiteral("新建"), nullptr);
    EXPECT_EQ(a.objectName(), QStringLiteral("acAdd"));
    EXPECT_FALSE(a.hasExecuteHandler());
    EXPECT_FALSE(a.execute());
    int runs = 0;
    a.setOnExecute([&](TAction* s) {
        EXPECT_EQ(s, &a);
        ++runs;
    });
    EXPECT_TRUE(a.hasExecuteHandler());
    EXPECT_TRUE(a.execute());
    a.trigger(); // the QAction way reaches the same handler
    EXPECT_EQ(runs, 2);
    a.setEnabled(false);
    EXPECT_FALSE(a.execute());
    EXPECT_EQ(runs, 2);
    a.setOnExecute(nullptr);
    EXPECT_FALSE(a.hasExecuteHandler());
}

// The update handler runs before the enabled state is looked at. The first call disables the
// action and so returns false; the second finds it disabled, but the handler enables it again and
// the call goes through. Checking the state first would leave the action stuck after one refusal.
TEST(Action, ExecuteRunsTheUpdateHandlerFirst)
{
    TAction a;
    bool allow = false;
    int runs = 0;
    a.setOnUpdate([&](TAction* s) { s->setEnabled(allow); });
    a.setOnExecute([&](TAction*) { ++runs; });
    EXPECT_FALSE(a.execute());
    allow = true;
    EXPECT_TRUE(a.execute());
    EXPECT_EQ(runs, 1);
}

// An exception from a handler ends in the reporter and does not leave execute() or trigger(). That
// matters because Qt does not support exceptions thrown through its signal and event delivery.
TEST(Action, AFailingHandlerIsReportedAndTheProgramGoesOn)
{
    QStringList reported;
    TAction::setErrorReporter([&](TAction* a, const QString& what) { reported << a->caption() + "|" + what; });
    TActionList list;
    TAction a(&list);
    a.setCaption("排序");
    int runs = 0;
    a.setOnExecute([&](TAction*) {
        ++runs;
        throw std::invalid_argument("bad sort text");
    });
    bool ran = false;
    EXPECT_NO_THROW(ran = a.execute());
    // True although the handler threw: the result says that the handler was started, not that it
    // succeeded.
    EXPECT_TRUE(ran);
    EXPECT_NO_THROW(a.trigger()); // as a button or menu item runs it
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(reported, (QStringList{"排序|bad sort text", "排序|bad sort text"}));
    // Something not derived from std::exception has no what() text, so only the number of reports
    // is checked, which grows from 2 to 3.
    a.setOnExecute([&](TAction*) { throw 42; });
    EXPECT_NO_THROW(a.execute());
    EXPECT_EQ(reported.size(), 3);
    // The reporter is shared by all actions and captures the local list by reference. It has to be
    // taken out before this test returns, or a later failing handler would write to a destroyed
    // list.
    TAction::setErrorReporter(nullptr);
}

// The bar separates the short text from the long one. A hint without a bar serves as the tool tip
// whole.
TEST(Action, HintSplitsIntoToolTipAndStatusText)
{
    TAction a;
    a.setHint(QStringLiteral("打印|打印预览"));
    EXPECT_EQ(a.toolTip(), QStringLiteral("打印"));
    EXPECT_EQ(a.statusTip(), QStringLiteral("打印预览"));
    EXPECT_EQ(a.shortHint(), QStringLiteral("打印"));
    a.setHint(QStringLiteral("导出"));
    EXPECT_EQ(a.toolTip(), QStringLiteral("导出"));
}

// One pass covers both lists and also the action that hangs directly on the form without any list.
// The pass counter rises by one for the whole pass, not once per list.
TEST(IdleUpdating, UpdatePassRunsEveryActionOfEveryList)
{
    QWidget form;
    TActionList l1(&form), l2(&form);
    int n1 = 0, n2 = 0, loose = 0;
    l1.createAction(QStringLiteral("a1"))->setOnUpdate([&](TAction*) { ++n1; });
    l2.createAction(QStringLiteral("a2"))->setOnUpdate([&](TAction*) { ++n2; });
    TAction standalone(&form);
    standalone.setOnUpdate([&](TAction*) { ++loose; });
    // The counter belongs to the process and earlier tests may have moved it, so only the
    // difference is compared.
    const quint64 before = TActionList::updatePassCount();
    TActionList::runUpdatePass();
    EXPECT_EQ(TActionList::updatePassCount(), before + 1);
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(loose, 1);
}

TEST(IdleUpdating, InputLeadsToOnePassAndAnIdleProcessSleeps)
{
    QWidget form;
    auto* edit = new QLineEdit(&form);
    new QVBoxLayout(&form);
    form.layout()->addWidget(edit);
    form.show();
    TActionList list(&form);
    TAction* a = list.createAction(QStringLiteral("acTest"));
    int runs = 0;
    a->setOnUpdate([&](TAction*) { ++runs; });
    // Lets the events from showing the form and their update pass run out, so that the reset below
    // starts from a quiet state.
    runIdleLoop(20);

    runs = 0;
    QTest::keyClick(edit, Qt::Key_X);
    QTest::keyClick(edit, Qt::Key_Y);
    runIdleLoop(30);
    // The two key clicks are at least four events, a press and a release each. The bounds ask for
    // some update but leave room for a few passes, since repainting and the like can follow the
    // input.
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, 3); // coalesced, not one per event

    // Nothing happens: no pass, and no timer wakes the process (the quit timer of the loop is ours).
    edit->clearFocus();
    // A focused line edit blinks its cursor by a timer, which would be counted below. This round
    // also absorbs the pass that the focus change itself may cause, before the counts are taken.
    runIdleLoop(30);
    runs = 0;
    const quint64 passes = TActionList::updatePassCount();
    // Installed only now, after the form has settled, so that timer events from the earlier rounds
    // are not included.
    EventCounter timers(QEvent::Timer);
    runIdleLoop(300);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(TActionList::updatePassCount(), passes);
    EXPECT_LE(timers.count, 1);

    // An explicit request is honoured at the next idle moment.
    TActionList::requestUpdate();
    runIdleLoop(20);
    // Exactly one: a request leads to a single pass and does not start a repeating one.
    EXPECT_EQ(runs, 1);
}

// Two menu items share one action with the button. The first takes everything from the action, the
// second is given its own caption and shortcut, and these must survive later changes to the action
// while the first item keeps following.
TEST(BoundControls, ButtonAndMenuItemFollowTheAction)
{
    QWidget form;
    auto* bar = new TToolBar(&form);
    TToolButton* btn = bar->addButton(QStringLiteral("btnEdit"), QStringLiteral("x"), -1);
    TPopupMenu menu(&form);
    TActionList list(&form);
    TAction* a = list.createAction(QStringLiteral("acEdit"), QStringLiteral("编辑"));
    TMenuItem* item = menu.addItem(QStringLiteral("NacEdit"), a);
    TMenuItem* own = menu.addItem(QStringLiteral("NacUndo"), a);
    own->setCaption(QStringLiteral("撤回"));
    own->setShortcutCode(113);
    btn->setAction(a);
    // isVisible() is true only when the parents are shown too, so the visibility checks below need
    // the form on screen.
    form.show();

    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<void()> check;
    };
    // The steps build on each other and must stay in this order: "hidden" starts from the disabled
    // action, and "back" undoes both before the shortcut step and the clicks that follow the loop.
    const Step steps[] = {
        {"caption", [&] { a->setCaption(QStringLiteral("修改")); },
         [&] {
             EXPECT_EQ(btn->text(), QStringLiteral("修改"));
             EXPECT_EQ(item->caption(), QStringLiteral("修改"));
             EXPECT_EQ(own->caption(), QStringLiteral("撤回"));
         }},
        {"hint", [&] { a->setHint(QStringLiteral("修改|修改当前记录")); },
         [&] { EXPECT_EQ(btn->toolTip(), QStringLiteral("修改")); }},
        {"image", [&] { a->setImageIndex(ToolImage::Edit); },
         [&] {
             EXPECT_EQ(btn->imageIndex(), ToolImage::Edit);
             EXPECT_FALSE(btn->icon().isNull());
         }},
        {"disabled", [&] { a->setEnabled(false); },
         [&] {
             EXPECT_FALSE(btn->isEnabled());
             EXPECT_FALSE(item->isEnabled());
             EXPECT_FALSE(item->menuAction()->isEnabled());
         }},
        {"hidden", [&] { a->setVisible(false); },
         [&] {
             EXPECT_FALSE(btn->isVisible());
             EXPECT_FALSE(item->isVisible());
             EXPECT_FALSE(item->menuAction()->isVisible());
         }},
        {"back",
         [&] {
             a->setVisible(true);
             a->setEnabled(true);
         },
         [&] {
             EXPECT_TRUE(btn->isVisible());
             EXPECT_TRUE(btn->isEnabled());
             EXPECT_TRUE(item->isVisible());
         }},
        {"shortcut", [&] { a->setShortcutCode(46); },
         [&] {
             EXPECT_EQ(item->shortcutCode(), 46);
             EXPECT_EQ(own->shortcutCode(), 113);
             // The shortcut is part of the menu text, so a change of code has to rebuild that
             // text, here to one ending in "Del".
             EXPECT_TRUE(item->menuAction()->text().endsWith(cfkeys::toText(46)));
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        s.check();
    }

    int runs = 0;
    a->setOnExecute([&](TAction*) { ++runs; });
    QTest::mouseClick(btn, Qt::LeftButton);
    item->menuAction()->trigger();
    // One run from the mouse click and one from the menu entry. After the action is disabled, the
    // next click must leave the count at 2.
    EXPECT_EQ(runs, 2);
    a->setEnabled(false);
    QTest::mouseClick(btn, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
}

// The sizes are fixed expectations of the layout: a change to the image size or the margins shows
// up here first.
TEST(ToolBar, ButtonsAreLargeWithTheCaptionUnderTheImage)
{
    TToolBar bar;
    TToolButton* open = bar.addButton(QStringLiteral("BtnOpen"), QStringLiteral("查看"), ToolImage::Find);
    TToolButton* sep = bar.addSeparator(QStringLiteral("ToolButton1"), 8);
    TToolButton* copy = bar.addButton(QStringLiteral("btnCopyTo"), QStringLiteral("复制"), ToolImage::Copy);
    TPopupMenu pm;
    pm.addItem(QStringLiteral("N_copy"), QStringLiteral("复制到账套"));
    // Attaching the menu is enough to make this a split button. The style is not set by hand, yet
    // both the button style and the Qt popup mode must follow.
    copy->setDropdownMenu(&pm);
    EXPECT_EQ(open->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_GE(open->sizeHint().width(), 43);
    EXPECT_EQ(open->sizeHint().height(), 54);
    EXPECT_EQ(open->iconSize(), QSize(36, 34));
    // The width is the 8 given to addSeparator, while the height matches the real buttons. The
    // separator also counts as a button, which is why buttonCount() gives 3 below.
    EXPECT_EQ(sep->sizeHint(), QSize(8, 54));
    EXPECT_EQ(copy->buttonStyle(), TToolButtonStyle::DropDown);
    EXPECT_EQ(copy->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(copy->menu(), &pm);
    EXPECT_EQ(bar.findButton(QStringLiteral("btnCopyTo")), copy);
    EXPECT_EQ(bar.buttonCount(), 3);
}

TEST(Images, SetsHaveTheirSizesAndEveryUsedIndex)
{
    TImageList* tb = TImageList::toolbarImages();
    EXPECT_EQ(tb->imageSize(), QSize(36, 34));
    // The indexes have gaps, so the loop names them one by one. A missing picture would come back
    // as a null pixmap, as index 99 does further down, and not as an error.
    for (int i : {0, 1, 2, 3, 4, 8, 9, 15, 17, 19, 20}) {
        EXPECT_FALSE(tb->pixmap(i).isNull()) << i;
        EXPECT_EQ(tb->pixmap(i).size(), QSize(36, 34)) << i;
    }
    TImageList* tree = TImageList::treeImages();
    for (int i : {1, 2, 3})
        EXPECT_EQ(tree->pixmap(i).size(), QSize(20, 20)) << i;
    EXPECT_TRUE(tb->pixmap(99).isNull());
    // The desktop theme is installed here, so the common images come from it.
    EXPECT_TRUE(tb->fromTheme(ToolImage::Delete));
    EXPECT_TRUE(tb->fromTheme(ToolImage::Print));
}

// A caption of "-" is what makes an item a separator, whether it was added as one or renamed
// later. The item still reports "-" as its caption, but the Qt action behind it must carry an
// empty text.
TEST(PopupMenu, SeparatorsDrawNoText)
{
    TPopupMenu m;
    m.addItem(QStringLiteral("NacOpen"), QStringLiteral("查看"));
    TMenuItem* sep = m.addSeparator(QStringLiteral("Nac_Sep1"));
    TMenuItem* add = m.addItem(QStringLiteral("NacAdd"), QStringLiteral("新建"));
    add->setCaption(QStringLiteral("-")); // an item turned into a separator later
    for (TMenuItem* i : {sep, add}) {
        EXPECT_TRUE(i->isSeparator());
        EXPECT_EQ(i->caption(), QStringLiteral("-"));
        EXPECT_TRUE(i->menuAction()->isSeparator());
        EXPECT_TRUE(i->menuAction()->text().isEmpty()) << "a style would draw it as a heading";
    }
    // The change works in both directions: a real caption clears the separator flag and puts the
    // text back on the action.
    add->setCaption(QStringLiteral("新建"));
    EXPECT_FALSE(add->menuAction()->isSeparator());
    EXPECT_EQ(add->menuAction()->text(), QStringLiteral("新建"));
}

// A menu has at most one default item. Setting the second one clears the flag and the bold font of
// the first, so callers need not reset the old default themselves.
TEST(PopupMenu, DefaultItemIsBoldAndUnique)
{
    TPopupMenu m;
    TMenuItem* open = m.addItem(QStringLiteral("NacOpen"), QStringLiteral("查看"));
    TMenuItem* edit = m.addItem(QStringLiteral("NacEdit"), QStringLiteral("编辑"));
    open->setDefault(true);
    EXPECT_TRUE(open->menuAction()->font().bold());
    EXPECT_EQ(m.defaultItem(), open);
    edit->setDefault(true);
    EXPECT_FALSE(open->isDefault());
    EXPECT_FALSE(open->menuAction()->font().bold());
    EXPECT_TRUE(edit->menuAction()->font().bold());
    EXPECT_EQ(m.defaultItem(), edit);
}

// Searching drops the & marks and ignores case on both sides, so "SH&OW" finds "&Show". No match
// gives nullptr, which callers have to check.
TEST(PopupMenu, FindIgnoresCaseAndAcceleratorsAndSubItemsNest)
{
    TPopupMenu m;
    TMenuItem* show = m.addItem(QStringLiteral("NShow"), QStringLiteral("&Show"));
    auto* sub = new TMenuItem(QStringLiteral("NCol"), QStringLiteral("账套"), &m);
    // Adding a child gives the parent item a Qt submenu. The child knows its parent item and still
    // reports the popup menu at the top as its own.
    show->add(sub);
    EXPECT_EQ(m.find(QStringLiteral("show")), show);
    EXPECT_EQ(m.find(QStringLiteral("SH&OW")), show);
    EXPECT_EQ(m.find(QStringLiteral("other")), nullptr);
    EXPECT_EQ(show->find(QStringLiteral("账套")), sub);
    EXPECT_EQ(sub->parentItem(), show);
    EXPECT_EQ(sub->popupMenu(), &m);
    EXPECT_NE(show->menuAction()->menu(), nullptr);
    auto* sep = new TMenuItem(QStringLiteral("NSep"), QStringLiteral("-"), &m);
    // The first item stands at index 0, so the separator goes in before it and pushes it to index
    // 1.
    m.insert(show->menuIndex(), sep);
    EXPECT_EQ(m.item(0), sep);
    EXPECT_TRUE(sep->menuAction()->isSeparator());
    EXPECT_EQ(show->menuIndex(), 1);
}

// Shows how a handler can be chained in front of another and later put back, with an owner tag
// that tells whose handler is installed at the moment.
TEST(PopupMenu, PopupHandlerCanBeKeptAndRestored)
{
    QWidget w;
    TPopupMenu m(&w);
    TAction a(&w);
    int updates = 0;
    a.setOnUpdate([&](TAction*) { ++updates; });
    m.addItem(QStringLiteral("N1"), &a);
    QStringList calls;
    // Only the address matters, as a unique mark for the owner; the value is not used.
    static const int ownerTag = 0;
    m.onPopup.set([&](TPopupMenu*) { calls << QStringLiteral("first"); });
    // This has to be a copy. The new handler calls it, and calling m.onPopup from there would run
    // the new handler again without end.
    TPopupMenu::PopupHandler saved = m.onPopup;
    m.onPopup.set(
        [&, saved](TPopupMenu* pm) {
            saved(pm);
            calls << QStringLiteral("second");
        },
        &ownerTag);
    EXPECT_TRUE(m.onPopup.isOwnedBy(&ownerTag));
    // Does the work that belongs before a popup: it records the component, runs the update
    // handlers of the menu's actions once and then calls onPopup.
    m.preparePopup(&w);
    EXPECT_EQ(m.popupComponent(), &w);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    m.onPopup = saved;
    calls.clear();
    m.preparePopup(&w);
    EXPECT_EQ(calls, QStringList{QStringLiteral("first")});
    // Assigning the saved copy brought back its owner state as well, so the tag no longer matches
    // and nothing is cleared.
    EXPECT_FALSE(m.onPopup.clearIfOwner(&ownerTag));
}

namespace {
// A form with two frames, each with its own action list carrying the same shortcuts; the focus on a
// control that types no text (keys typed into a text field are its own first).
struct TwoFrames {
    // Parent of both frames, so the plain pointers below stay valid as long as this object lives
    // and must not be deleted separately.
    QWidget form;
    QWidget* f1;
    QWidget* f2;
    QWidget* focus;
    TActionList* l1;
    TActionList* l2;
    QStringList ran;
    TwoFrames()
    {
        auto* lay = new QVBoxLayout(&form);
        f1 = new QWidget(&form);
        f2 = new QWidget(&form);
        // The focus sits in the second frame on purpose. When the first list still wins, it is the
        // order of the lists that decides, not the place of the focus.
        focus = new QWidget(f2);
        focus->setFocusPolicy(Qt::StrongFocus);
        lay->addWidget(f1);
        lay->addWidget(f2);
        l1 = new TActionList(f1);
        l2 = new TActionList(f2);
        for (int code : {45, 46, 116, 16454, 13}) {
            for (auto* l : {l1, l2}) {
                TAction* a = l->createAction(QString::number(code));
                a->setShortcutCode(code);
                const QString tag = (l == l1 ? QStringLiteral("f1:") : QStringLiteral("f2:")) + QString::number(code);
                // Captures this, so a TwoFrames must stay where it was built; handlers in a copied
                // or moved one would still write to the old object. The tag is copied because it
                // ends with the loop round.
                a->setOnExecute([this, tag](TAction*) { ran << tag; });
            }
        }
        form.show();
        focus->setFocus();
    }
};
} // namespace

// Both lists carry the same five codes, so each key could be answered twice. Comparing the whole
// record, such as "f1:45" for Insert, proves that just one action ran and which list it came from.
TEST(Shortcuts, FirstListOfTheFormWinsAndListsReorder)
{
    TwoFrames t;
    // Lists that belong to nested frames are found through the form, in the order they were
    // created.
    EXPECT_EQ(TActionList::listsOf(&t.form), (QList<TActionList*>{t.l1, t.l2}));
    struct Key {
        int key;
        Qt::KeyboardModifiers mods;
        int code;
    } keys[] = {{Qt::Key_Insert, Qt::NoModifier, 45},
                {Qt::Key_Delete, Qt::NoModifier, 46},
                {Qt::Key_F5, Qt::NoModifier, 116},
                {Qt::Key_F, Qt::ControlModifier, 16454},
                {Qt::Key_Return, Qt::NoModifier, 13}};
    for (const auto& k : keys) {
        t.ran.clear();
        QTest::keyClick(t.focus, Qt::Key(k.key), k.mods);
        EXPECT_EQ(t.ran, QStringList{QStringLiteral("f1:%1").arg(k.code)});
    }
    TActionList::moveToFront(t.l2);
    EXPECT_EQ(TActionList::listsOf(&t.form).first(), t.l2);
    for (const auto& k : keys) {
        t.ran.clear();
        QTest::keyClick(t.focus, Qt::Key(k.key), k.mods);
        EXPECT_EQ(t.ran, QStringList{QStringLiteral("f2:%1").arg(k.code)});
    }
    // A disabled action passes the key on to the next list.
    t.l2->findAction(QStringLiteral("116"))->setEnabled(false);
    t.ran.clear();
    QTest::keyClick(t.focus, Qt::Key_F5);
    EXPECT_EQ(t.ran, QStringList{QStringLiteral("f1:116")});
}

// Sends 17 keys to 7 kinds of control while the form has an action for every one of the keys. An
// empty record means that the control kept the key; otherwise the action of that name must have
// run, once.
TEST(Shortcuts, KeysForTheTextOfAFieldOrASelectorStayThereOthersRunTheFormsActions)
{
    QWidget form;
    auto* lay = new QVBoxLayout(&form);
    auto* line = new QLineEdit(&form);
    auto* readOnly = new QLineEdit(&form);
    readOnly->setReadOnly(true);
    auto* combo = new QComboBox(&form);
    combo->setEditable(true);
    auto* selector = new QComboBox(&form); // a drop-down list
    selector->addItems({QStringLiteral("1 华岳价值精选"), QStringLiteral("2 稳盈债券A")});
    auto* spin = new QSpinBox(&form);
    auto* text = new QPlainTextEdit(&form);
    auto* button = new QPushButton(QStringLiteral("确定"), &form);
    button->setFocusPolicy(Qt::StrongFocus);
    const std::initializer_list<QWidget*> controls{line, readOnly, combo, selector, spin, text, button};
    for (QWidget* w : controls)
        lay->addWidget(w);
    TActionList list(&form);
    QStringList ran;
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // The two flags are independent. Left, for example, moves the cursor in a text field and
        // stays there, but on a drop-down list it goes to the form's action.
        bool textsOwn;     // used on the text of an editable field
        bool selectorsOwn; // used by a drop-down list
    };
    const Key keys[] = {
        {"Delete", Qt::Key_Delete, {}, true, true},
        {"Backspace", Qt::Key_Backspace, {}, true, true},
        {"Home", Qt::Key_Home, {}, true, true},
        {"Down", Qt::Key_Down, {}, true, true},
        {"x", Qt::Key_X, {}, true, true},
        {"Shift+End", Qt::Key_End, Qt::ShiftModifier, true, false},
        {"Left", Qt::Key_Left, {}, true, false},
        {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier, true, false},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, true, false},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, true, false},
        {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, true, false},
        {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, true, false},
        {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, true, false},
        {"Insert", Qt::Key_Insert, {}, false, false},
        {"F5", Qt::Key_F5, {}, false, false},
        {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, false, false},
        {"Ctrl+Shift+C", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false, false},
    };
    for (const Key& k : keys) {
        TAction* a = list.createAction(QString::fromLatin1(k.name));
        // The key number and the modifier bits do not overlap, so they can be joined with |.
        a->setShortcutCode(cfkeys::fromQtKey(k.key) | cfkeys::fromModifiers(k.mods));
        a->setOnExecute([&ran, k](TAction*) { ran << QString::fromLatin1(k.name); });
    }
    form.show();
    // Without an active window the controls would not get the keyboard focus, and every result
    // below would mean nothing, so the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    for (QWidget* w : controls) {
        // Leaves the line edit, the editable combo box, the spin box and the multi-line text. A
        // read-only field counts as not editable and gives up all the keys, even Home and Ctrl+C.
        const bool editable = w != readOnly && w != selector && w != button;
        for (const Key& k : keys) {
            SCOPED_TRACE(testing::Message() << w->metaObject()->className() << (w == readOnly ? " read-only " : " ")
                                            << (w == selector ? "list " : "") << k.name);
            w->setFocus();
            ran.clear();
            QTest::keyClick(w, k.key, k.mods);
            // Home, for example, is kept by the line edit and by the drop-down list, while on the
            // read-only field and the button it runs the action "Home".
            const bool kept = editable ? k.textsOwn : w == selector && k.selectorsOwn;
            EXPECT_EQ(ran, kept ? QStringList() : QStringList{QString::fromLatin1(k.name)});
        }
    }
    // What the field did with them: Delete and Backspace took characters, Ctrl+A selected the text.
    line->setText(QStringLiteral("300302"));
    line->setFocus();
    line->setCursorPosition(3);
    // With the cursor after "300", Delete removes the 3 behind it and leaves "30002", then
    // Backspace removes the 0 before it and leaves "3002".
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClick(line, Qt::Key_Backspace);
    EXPECT_EQ(line->text(), QStringLiteral("3002"));
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(line->selectedText(), QStringLiteral("3002"));
}

// F5 is a key that a line edit does not keep, as the test before shows. An empty record therefore
// comes from the separate window: the lists of one form do not hear keys pressed in another.
TEST(Shortcuts, OtherFormsListsDoNotAnswer)
{
    TwoFrames t;
    QWidget other;
    auto* e = new QLineEdit(&other);
    other.show();
    e->setFocus();
    QTest::keyClick(e, Qt::Key_F5);
    EXPECT_TRUE(t.ran.isEmpty());
}

// The action itself has no shortcut here. The code 113 (F2) stands only on the menu item, so the
// key has to be found through the menu attached to the focused field.
TEST(Shortcuts, PopupItemOwnShortcutRunsItsAction)
{
    QWidget form;
    auto* edit = new QLineEdit(&form);
    TActionList list(&form);
    TAction* acEdit = list.createAction(QStringLiteral("acEdit"), QStringLiteral("编辑"));
    int runs = 0;
    acEdit->setOnExecute([&](TAction*) { ++runs; });
    TPopupMenu menu(&form);
    menu.addItem(QStringLiteral("NacEdit"), acEdit)->setShortcutCode(113);
    // Ties the menu to the field, which lets its shortcuts answer there without the menu being
    // opened. menuOf() reads the same link back.
    menu.attach(edit);
    form.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(TPopupMenu::menuOf(edit), &menu);
}
