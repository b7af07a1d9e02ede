// The account-set selector against the demo server.
#include "server_fixture.h"
#include "typing.h"
#include <tuvolib/vqComboBook.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Keeps the order of Books(), so comparisons with the result check the order as well as the codes.
QStringList offered(const TvqComboBook& b)
{
    QStringList r;
    for (const auto& book : b.Books())
        r << book.code;
    return r;
}

// Entry 1 narrows the list to sets the user may change: clerk sees 1 to 7 under entry 0 but loses
// 7 under entry 1, and viewer is left with none.
TEST(ComboBook, OfferedSetsFollowUserEntryAndBookType)
{
    DemoServer server;
    struct {
        const char* user;
        int entry;
        const char* bookType;
        QStringList codes;
    } cases[] = {
        {"admin", 0, "管理账套+侧袋账套", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"admin", 0, "侧袋账套", {"6", "7"}},
        {"admin", 1, "用户账套", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"clerk", 0, "管理账套+侧袋账套", {"1", "2", "3", "4", "5", "6", "7"}},
        {"clerk", 1, "管理账套+侧袋账套", {"1", "2", "3", "4", "5", "6"}},
        {"clerk", 1, "管理账套", {"1", "2", "3", "4", "5"}},
        {"viewer", 0, "", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"viewer", 1, "管理账套+侧袋账套", {}},
    };
    for (const auto& c : cases) {
        server.signIn(c.user);
        // A new selector for each case, created after signIn, keeps sets loaded for the previous
        // user out of the result.
        TvqComboBook book;
        book.SetBookType(QString::fromUtf8(c.bookType));
        book.SetEntryID(c.entry);
        EXPECT_EQ(offered(book), c.codes) << c.user << " " << c.entry << " " << c.bookType;
        EXPECT_TRUE(book.LastError().isEmpty()) << book.LastError().toStdString();
    }
}

// Change counts changes of the value, not calls. Setting 3 gives one signal and setting it again
// none; 7 is not offered under entry 1, so the value falls back to empty and the count reaches 2.
TEST(ComboBook, ValueReadsBackOnlyOfferedCodes)
{
    DemoServer server("clerk");
    TvqComboBook book;
    book.SetBookType(QStringLiteral("管理账套+侧袋账套"));
    book.SetEntryID(1);
    QSignalSpy spy(&book, &TvqValueComboBase::Change);
    book.SetValue("3");
    EXPECT_EQ(book.Value(), "3");
    EXPECT_EQ(spy.count(), 1);
    book.SetValue("3");
    EXPECT_EQ(spy.count(), 1);
    book.SetValue("7"); // visible, but no change right
    EXPECT_EQ(book.Value(), "");
    EXPECT_EQ(spy.count(), 2);
    book.SetValue("5");
    book.SetEntryID(0);
    EXPECT_EQ(book.Value(), "5") << "reloading keeps an offered selection";
    // Entry 0 only needs the set to be visible, so the 7 refused above is accepted now.
    book.SetValue("7");
    EXPECT_EQ(book.Value(), "7");
    EXPECT_TRUE(book.currentText().contains(QStringLiteral("稳盈债券侧袋")));
}

// A selection of several sets has no more rights than its weakest member. Clerk has 1 on set 1, 3
// on set 5 and 0 on set 7, so "1,5" yields 1 and "5,6" yields 3.
TEST(ComboBook, RightsOfTheSelection)
{
    DemoServer server("clerk");
    TvqComboBook book;
    book.SetBookType(QStringLiteral("管理账套+侧袋账套"));
    book.SetShowAllSelect(true);
    EXPECT_EQ(book.GetBookGrant(1), 1);
    EXPECT_EQ(book.GetBookGrant(5), 3);
    EXPECT_EQ(book.GetBookGrant(7), 0);
    EXPECT_EQ(book.GetBookGrant(8), 0) << "not visible";
    EXPECT_EQ(book.itemText(0), TvqComboBook::AllSelectText);
    struct {
        // The entry for all sets yields 0 here because set 7, without the change right, is still
        // in the list; under entry 1 below it drops out and the same choice yields 1.
        QString value;
        int grant;
    } cases[] = {{"5", 3}, {"2", 1}, {"7", 0}, {"<全部>", 0}, {"", 0}};
    for (const auto& c : cases) {
        book.SetValue(c.value);
        EXPECT_EQ(book.Value(), c.value);
        EXPECT_EQ(book.Grant(), c.grant) << c.value.toStdString();
    }
    book.SetEntryID(1);
    book.SetValue(TvqComboBook::AllSelectText);
    EXPECT_EQ(book.Grant(), 1) << "every set with the change right grants 1; not all of them 2";

    book.SetMultiSelect(true);
    // The codes come back in list order, and 99 is dropped because no such set is offered.
    book.SetValue("6,5,99");
    EXPECT_EQ(book.Value(), "5,6");
    EXPECT_EQ(book.Grant(), 3);
    book.SetValue("1,5");
    EXPECT_EQ(book.Grant(), 1);
}

TEST(ComboBook, SearchListChoosesBySearch)
{
    DemoServer server("admin");
    QWidget top;
    auto* book = new TvqComboBook(&top);
    book->SetBookType(QStringLiteral("管理账套+侧袋账套"));
    book->SetShowEditButton(true);
    book->resize(200, 22);
    top.show();
    auto* button = book->findChild<QToolButton*>("btnEdit");
    ASSERT_TRUE(button);
    QSignalSpy spy(book, &TvqValueComboBase::Change);
    // Queued before the click because the click opens a modal dialog and returns only when that
    // closes. A failing ASSERT here leaves the lambda, not the test.
    QTimer::singleShot(0, [] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->objectName(), "TvqComboBookSearch");
        auto* edit = dlg->findChild<QLineEdit*>("edtSearch");
        typeText(edit, QStringLiteral("侧袋"));
        auto* list = dlg->findChild<QListWidget*>("lvBooks");
        int visible = 0;
        for (int i = 0; i < list->count(); ++i)
            visible += list->item(i)->isHidden() ? 0 : 1;
        EXPECT_EQ(visible, 2);
        // Filtering also moves the current row to the first match, so OK takes 6 without a row
        // being clicked.
        EXPECT_TRUE(list->currentItem()->text().startsWith("6_"));
        QTest::mouseClick(dlg->findChild<QPushButton*>("BBtnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(book->Value(), "6");
    // The whole search counts as one change; typing in the dialog emits none.
    EXPECT_EQ(spy.count(), 1);
}

TEST(ComboBook, SearchListWorksFromTheKeyboard)
{
    // Filter, move down to the second match with the arrow key in the field, take it with Enter.
    DemoServer server("admin");
    QWidget top;
    auto* book = new TvqComboBook(&top);
    book->SetBookType(QStringLiteral("管理账套+侧袋账套"));
    book->SetShowEditButton(true);
    book->resize(200, 22);
    top.show();
    QTimer::singleShot(0, [] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_TRUE(dlg);
        auto* edit = dlg->findChild<QLineEdit*>("edtSearch");
        typeText(edit, QStringLiteral("侧袋"));
        // The filter leaves 6 and 7 with 6 current, so one step down reaches 7. The key goes to
        // the search field, which has to pass it on to the list.
        QTest::keyClick(edit, Qt::Key_Down);
        QTest::keyClick(edit, Qt::Key_Return);
        // If Enter did not accept, the dialog would stay open and block the click below for good;
        // closing it lets the value check fail instead.
        if (dlg->isVisible())
            dlg->close();
    });
    QTest::mouseClick(book->findChild<QToolButton*>("btnEdit"), Qt::LeftButton);
    EXPECT_EQ(book->Value(), "7");
}

TEST(ComboBook, FailedLoadKeepsTheMessage)
{
    // Dropping the connection first makes the load fail whatever earlier tests did. With no sets
    // loaded, even a code that normally exists reads back as empty.
    DisconnectBusinessService();
    TvqComboBook book;
    EXPECT_TRUE(book.Books().isEmpty());
    EXPECT_FALSE(book.LastError().isEmpty());
    book.SetValue("1");
    EXPECT_EQ(book.Value(), "");
}

} // namespace
