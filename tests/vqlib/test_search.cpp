// The incremental search box in query and local mode: typing, backspace, quotes, paste and cut.
#include "common/vqComboBoxValueEn.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The overlaps are deliberate input for the counts below: "100" is in three codes, "20" in 100201
// and 2202, and 银行 in two names. A new entry may change those counts.
const QList<QPair<QString, QString>> kSubjects{{"1001", QStringLiteral("库存现金")},
                                               {"1002", QStringLiteral("银行存款")},
                                               {"100201", QStringLiteral("银行存款-工行")},
                                               {"1012", QStringLiteral("其他货币资金")},
                                               {"2202", QStringLiteral("应付账款")}};

// Keeps the subjects that contain the text anywhere in code or name, not just at the start. An
// empty text keeps all of them. The extra rows are added without filtering.
TRecordsetPtr subjects(const QString& containing = QString(), int extra = 0)
{
    auto rs =
        TRecordset::create({TFieldDef{"code", TFieldType::WideString}, TFieldDef{"name", TFieldType::WideString}});
    for (const auto& s : kSubjects)
        if (containing.isEmpty() || s.first.contains(containing) || s.second.contains(containing))
            rs->appendRow({s.first, s.second});
    for (int i = 0; i < extra; ++i)
        rs->appendRow({QStringLiteral("9%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("科目%1").arg(i)});
    return rs;
}

// The window must be declared before the box, because members are built in that order and the box
// takes the window as its parent. The parent also deletes the box.
struct Fixture {
    QWidget top;
    TvqComboBoxValueEn* box = new TvqComboBoxValueEn(&top);
    QList<QPair<QString, int>> calls;

    // Without a handler the tests supply the records themselves, either through DataSet or as a
    // local source.
    explicit Fixture(bool withHandler = true)
    {
        // These names must match the fields that subjects() creates. The listed fields are joined
        // with a space into captions such as "1001 库存现金".
        box->SetKeyField("code");
        box->SetListFields({"code", "name"});
        box->resize(200, 22);
        if (withHandler)
            box->OnQueryRecords = [this](const QString& t, int mode, TRecordsetPtr& rs) {
                // Logs each request and then answers it: mode 1, used for looking up a code, gets
                // the full list, and other modes get the records containing the text. The log lets
                // tests count queries and see their mode.
                calls << qMakePair(t, mode);
                rs = mode == 1 ? subjects() : subjects(t);
            };
        top.resize(300, 200);
        top.show();
        box->setFocus();
    }
    // The open list is a window of its own, so it is closed before the box is destroyed.
    ~Fixture() { box->hidePopup(); }
    // Keys go where the user's keys go: into the open list, else into the box.
    QWidget* target() { return box->view()->isVisible() ? static_cast<QWidget*>(box->view()) : box; }
    // The target is asked for again with each character, because the first key may open the list
    // and the next one then has to go there. Characters outside Latin-1 would arrive as a question
    // mark, so Chinese text is set or pasted instead.
    void type(const QString& s)
    {
        for (QChar c : s)
            QTest::keyClick(target(), c.toLatin1() ? c.toLatin1() : '?');
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(target(), k, m); }
    QLineEdit* edit() { return box->lineEdit(); }
};

TEST(SearchBox, TypingQueriesEachTextAndOffersTheMatches)
{
    Fixture f;
    f.type("100");
    // Three characters give three queries, each with the text so far.
    ASSERT_EQ(f.calls.size(), 3);
    EXPECT_EQ(f.calls.last(), qMakePair(QStringLiteral("100"), 0));
    EXPECT_EQ(f.box->Text(), "100") << "selecting the first match does not replace the typed text";
    EXPECT_EQ(f.edit()->cursorPosition(), 3);
    // 1001, 1002 and 100201 contain 100, while 1012 does not.
    EXPECT_EQ(f.box->Count(), 3);
    EXPECT_EQ(f.box->ItemIndex(), 0);
    EXPECT_EQ(f.box->itemText(0), QStringLiteral("1001 库存现金"));
    EXPECT_TRUE(f.box->view()->isVisible());
    EXPECT_EQ(f.box->Value(), "") << "the text is no caption yet";
}

TEST(SearchBox, TabLeavesTheBoxAlsoWithTheListOpen)
{
    for (const bool back : {false, true}) {
        Fixture f;
        auto* before = new QLineEdit(&f.top);
        auto* after = new QLineEdit(&f.top);
        QWidget::setTabOrder(before, f.box);
        QWidget::setTabOrder(f.box, after);
        // Children added to a window that is already visible stay hidden until shown, and hidden
        // widgets are skipped by Tab.
        before->show();
        after->show();
        f.box->setFocus();
        f.type("10");
        ASSERT_TRUE(f.box->view()->isVisible());
        // Shift+Tab arrives as Key_Backtab with the Shift modifier, so the backward case sends
        // exactly that.
        f.key(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_FALSE(f.box->view()->isVisible());
        // Asks the window and not the application, so the check does not depend on the window
        // being active.
        EXPECT_EQ(f.top.focusWidget(), back ? before : after);
        EXPECT_EQ(f.box->Text(), "10") << "leaving keeps the typed text";
    }
}

TEST(SearchBox, EnterInTheOpenListTakesTheSelectedRecord)
{
    Fixture f;
    QSignalSpy spy(f.box, &TvqValueComboBase::Change);
    f.type("1002");
    ASSERT_TRUE(f.box->view()->isVisible());
    // The text 1002 matches 1002 and 100201, and the first is selected. Down therefore moves to
    // 100201.
    f.key(Qt::Key_Down); // the list's own keys stay with the list
    f.key(Qt::Key_Return);
    EXPECT_FALSE(f.box->view()->isVisible());
    EXPECT_EQ(f.box->Value(), "100201");
    EXPECT_EQ(f.box->Text(), QStringLiteral("100201 银行存款-工行"));
    // Taking a record looks its code up with mode 1 instead of searching for it as text.
    EXPECT_EQ(f.calls.last(), qMakePair(QStringLiteral("100201"), 1));
    EXPECT_EQ(spy.count(), 5); // four keys and the choice
}

// A selFrom of -1 means no selection, just a caret. With the caret at 2 in 1002, the character
// before it goes, which leaves 102 and the caret at 1. The selection covers the two zeros and
// leaves 12.
TEST(SearchBox, BackspaceKeepsTheCaretWhereTheTextWasRemoved)
{
    struct {
        const char* name;
        int caret, selFrom, selLen;
        QString text;
        int caretAfter;
    } cases[] = {{"caret in the middle", 2, -1, 0, "102", 1},
                 {"selection", 0, 1, 2, "12", 1},
                 {"at the start", 0, -1, 0, "1002", 0},
                 {"at the end", 4, -1, 0, "100", 3}};
    for (const auto& c : cases) {
        Fixture f;
        f.type("1002");
        if (c.selFrom >= 0)
            f.edit()->setSelection(c.selFrom, c.selLen);
        else
            f.edit()->setCursorPosition(c.caret);
        const int before = int(f.calls.size());
        // Typing has opened the list, so this key reaches the box by way of the list and must
        // still edit at the caret.
        f.key(Qt::Key_Backspace);
        EXPECT_EQ(f.box->Text(), c.text) << c.name;
        EXPECT_EQ(f.edit()->cursorPosition(), c.caretAfter) << c.name;
        // A query follows even at the start of the text, where nothing is removed.
        EXPECT_EQ(f.calls.size(), before + 1) << c.name;
        EXPECT_EQ(f.calls.last().first, c.text) << c.name;
    }
}

TEST(SearchBox, BackspaceRemovesAWholeCharacter)
{
    Fixture f;
    // The last character takes two UTF-16 units, so the text has size 4. Backspace must remove
    // both units at once, since half of a pair is no valid character.
    f.edit()->setText(QStringLiteral("银行") + QString::fromUcs4(U"\U00020BB7"));
    f.edit()->setCursorPosition(int(f.edit()->text().size()));
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.box->Text(), QStringLiteral("银行"));
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.box->Text(), QStringLiteral("银"));
    EXPECT_EQ(f.edit()->cursorPosition(), 1);
}

TEST(SearchBox, QuotesAreSwallowedButTheListOpensOnTheText)
{
    Fixture f;
    f.type("10");
    // Closed first, so that the open list at the end can be put down to the quotes. The first
    // quote opens it and the second then goes to the list, so both key paths are covered.
    f.box->hidePopup();
    // In the middle, because a caret at the end would not show that the position is kept.
    f.edit()->setCursorPosition(1);
    f.calls.clear();
    for (char q : {'"', '\''}) {
        QTest::keyClick(f.target(), q);
        EXPECT_EQ(f.box->Text(), "10");
        EXPECT_EQ(f.edit()->cursorPosition(), 1);
    }
    ASSERT_EQ(f.calls.size(), 2);
    EXPECT_EQ(f.calls.first(), qMakePair(QStringLiteral("10"), 0));
    EXPECT_TRUE(f.box->view()->isVisible());
}

TEST(SearchBox, PasteQueriesCutDoesNot)
{
    Fixture f;
    QApplication::clipboard()->setText(QStringLiteral("银行"));
    f.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), QStringLiteral("银行"));
    ASSERT_EQ(f.calls.size(), 1);
    EXPECT_EQ(f.calls.last(), qMakePair(QStringLiteral("银行"), 0));
    // Two names contain 银行, the second with a suffix.
    EXPECT_EQ(f.box->Count(), 2);
    // Cutting the first character leaves 行, which both loaded records still contain.
    f.edit()->setSelection(0, 1);
    f.key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), QStringLiteral("行"));
    EXPECT_EQ(f.calls.size(), 1) << "cutting does not query";
    EXPECT_EQ(f.box->Count(), 2) << "the list is rebuilt from the records already loaded";
}

TEST(SearchBox, TheFieldsMenuPastesAndCutsLikeTheKeys)
{
    Fixture f;
    QApplication::clipboard()->setText(QStringLiteral("银行"));
    // Opens the field's context menu and triggers the entry for the given standard key.
    const auto useMenu = [&f](QKeySequence::StandardKey key) {
        // The field's menu runs its own loop: wait for it to show, then pick the entry and close it on every path.
        QTimer poll;
        poll.setInterval(10);
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                // 500 tries at 10 ms give up after about five seconds.
                if (++tries > 500) {
                    poll.stop();
                    ADD_FAILURE() << "the field's menu did not show";
                }
                return;
            }
            // Stopped before the entry runs, so that the timer cannot fire again while the action
            // or the closing is processed.
            poll.stop();
            QAction* a = nullptr;
            // Entries are found by the shortcut at the end of their text, which works whatever
            // language the menu is in.
            for (QAction* x : menu->actions())
                if (x->text().endsWith(QKeySequence(key).toString(QKeySequence::NativeText)))
                    a = x;
            EXPECT_TRUE(a && a->isEnabled());
            if (a)
                a->trigger();
            // Closing ends the menu's loop, which lets the sendEvent call below return.
            menu->close();
        });
        poll.start();
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), f.edit()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(f.edit(), &e);
        poll.stop();
    };
    useMenu(QKeySequence::Paste);
    EXPECT_EQ(f.box->Text(), QStringLiteral("银行"));
    ASSERT_EQ(f.calls.size(), 1);
    EXPECT_EQ(f.calls.last(), qMakePair(QStringLiteral("银行"), 0));
    EXPECT_EQ(f.box->Count(), 2);
    EXPECT_TRUE(f.box->view()->isVisible());
    // Closed again, so that the last check proves that cutting opens the list by itself.
    f.box->hidePopup();
    f.edit()->setSelection(0, 1);
    useMenu(QKeySequence::Cut);
    EXPECT_EQ(f.box->Text(), QStringLiteral("行"));
    EXPECT_EQ(f.calls.size(), 1) << "cutting does not query";
    EXPECT_TRUE(f.box->view()->isVisible()) << "but the list opens on the text";
}

TEST(SearchBox, ViewRecordCountLimitsTheList)
{
    // Zero and negative limits count as 1, so the list can still show a record.
    struct {
        int view;
        int expected;
    } cases[] = {{0, 1}, {-3, 1}, {2, 2}, {100, 100}};
    for (const auto& c : cases) {
        Fixture f(false);
        f.box->SetViewRecordCount(c.view);
        // 5 subjects and 150 extra rows make 155 records, so the limit of 100 is really reached.
        f.box->DataSet()->setRecordset(subjects(QString(), 150));
        f.box->FilterItems(QString());
        EXPECT_EQ(f.box->Count(), c.expected) << c.view;
    }
}

TEST(SearchBox, QueryModeWithoutHandlerShowsTheCurrentRecords)
{
    Fixture f(false);
    f.box->DataSet()->setRecordset(subjects());
    // No record contains zz, yet all of them stay listed: in query mode the filtering is left to
    // the handler, and without one nothing narrows the records.
    f.type("zz");
    EXPECT_EQ(f.box->Count(), kSubjects.size());
    EXPECT_EQ(f.box->Text(), "zz");
}

TEST(SearchBox, SetValueLooksTheCodeUpAndEmptyLeavesTheSelection)
{
    Fixture f;
    f.box->SetValue("2202");
    EXPECT_EQ(f.calls.last(), qMakePair(QStringLiteral("2202"), 1));
    EXPECT_EQ(f.box->Value(), "2202");
    EXPECT_EQ(f.box->itemText(0), QStringLiteral("2202 应付账款")) << "a code not listed is put first";
    const int calls = int(f.calls.size());
    // An empty code is ignored: neither the selection changes nor is a query sent.
    f.box->SetValue(QString());
    EXPECT_EQ(f.box->Value(), "2202");
    EXPECT_EQ(f.calls.size(), calls);
}

TEST(SearchBox, SetValueRaisesOneChangeWhetherTheBoxIsEmptyOrFilled)
{
    for (const bool prefilled : {false, true}) {
        Fixture f;
        if (prefilled)
            f.box->SetValue("1001");
        // Created after the first value is set, so that just the change from 1001 to 2202 is
        // counted.
        QSignalSpy spy(f.box, &TvqValueComboBase::Change);
        f.box->SetValue("2202");
        EXPECT_EQ(f.box->Value(), "2202") << prefilled;
        EXPECT_EQ(spy.count(), 1) << (prefilled ? "pre-filled box" : "empty box");
        f.box->SetValue("2202");
        EXPECT_EQ(spy.count(), 1) << "the same code again changes nothing";
    }
}

TEST(SearchBox, LocalModeFiltersTheOwnersRecords)
{
    Fixture f(false);
    // In local mode the box searches the recordset given by SetSourceRecordset and needs no
    // handler.
    f.box->SetConnecttDBQuery(false);
    f.box->SetValue("1001");
    EXPECT_EQ(f.box->Value(), "") << "no records assigned yet: nothing happens";
    f.box->SetSourceRecordset(subjects());
    f.type("20");
    EXPECT_EQ(f.box->Count(), 2); // 100201 and 2202
    // Typed quotes are swallowed, but pasted text is taken as it is. No subject contains it, so
    // the list is empty.
    QApplication::clipboard()->setText("'x");
    f.edit()->selectAll();
    f.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.box->Text(), "'x") << "pasted quotes stay in the text";
    EXPECT_EQ(f.box->Count(), 0);
    f.box->hidePopup();
    // The filter is lifted first, so that the lookup of 1012 does not start from the empty list
    // left by the paste.
    f.box->FilterItems(QString());
    f.box->SetValue("1012");
    EXPECT_EQ(f.box->Value(), "1012");
}

TEST(SearchBox, DropDownAfterASearchThatFoundNothingReloads)
{
    Fixture f(false);
    f.box->SetConnecttDBQuery(false);
    f.box->SetSourceRecordset(subjects());
    f.type("none");
    EXPECT_EQ(f.box->Count(), 0);
    // Clearing the text does not come from a key. Opening the list must therefore notice the empty
    // result left by the last search and offer all the records again.
    f.box->SetText(QString());
    f.box->showPopup();
    EXPECT_EQ(f.box->Count(), kSubjects.size());
}

} // namespace
