// The host's run-time libraries, found by name beside the program, driven like a user drives them.
#include "HostApplication.h"
#include "Palettes.h"
#include "TestHandles.h"
#include "common/vqPubUtils.h"
#include "server_fixture.h"
#include "typing.h"
#include <tuvolib/HostLibApi.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <unistd.h>

namespace {

// Looks up a library function and casts it to F without a check. F must be the exact function
// type, since a mismatch would show only when the call goes wrong. A missing entry gives null.
template <class F> F entry(const char* lib, const char* name)
{
    return reinterpret_cast<F>(GetLibProcAddress(QString::fromLatin1(lib), QString::fromLatin1(name)));
}

// Runs f on the modal dialog as soon as it is up.
void onModal(std::function<void(QWidget*)> f)
{
    // Must be queued before the call that opens the dialog, as that call blocks until the dialog
    // closes. The lambda copies f because onModal has returned by then; locals that f holds by
    // reference are still alive, since the test is waiting in the blocking call. Without a dialog
    // the failure is recorded and f is not run.
    QTimer::singleShot(0, [f] {
        QWidget* dlg = QApplication::activeModalWidget();
        ASSERT_TRUE(dlg) << "no modal dialog";
        f(dlg);
    });
}

// Searches the whole tree by the text in column 0, hidden items included. Null therefore means the
// code was not loaded at all, which the tests keep apart from an item that is only filtered out.
QTreeWidgetItem* findCode(QTreeWidget* t, const QString& code)
{
    const auto found = t->findItems(code, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}

TEST(HostLibs, EntriesAreFoundByTheirWindowsNames)
{
    EXPECT_TRUE(entry<TFillDictionaryToItems>("vqCommon.dll", "FillDictionaryToItems"));
    EXPECT_TRUE(entry<TGetDatabaseDate>("vqCommon.dll", "GetDatabaseDate"));
    EXPECT_TRUE(entry<TSelectFundForm>("vqCommon.dll", "SelectFundForm"));
    EXPECT_TRUE(entry<TSkinDialogForm>("vqSkin.dll", "SkinDialogForm"));
    EXPECT_TRUE(entry<TCustEntryFunc>("CustForm.dll", "CustEntryFunc"));
    // An unknown name has to give null, because callers test the pointer before using it.
    EXPECT_FALSE(GetLibProcAddress("vqCommon.dll", "NoSuchEntry"));
}

// The name goes over as GBK bytes, and the temporary array lives until the call ends. The lists
// are replaced, not extended: "old" is gone and four entries remain, matching the returned 4. Null
// is accepted for the list the caller does not need, and an unknown dictionary returns 0.
TEST(HostLibs, DictionaryAndServerDate)
{
    DemoServer server("clerk");
    auto fill = entry<TFillDictionaryToItems>("vqCommon.dll", "FillDictionaryToItems");
    ASSERT_TRUE(fill);
    QStringList values{"old"}, items{"old"};
    EXPECT_EQ(fill(UnicodeToGbk(QStringLiteral("10210")).constData(), &values, &items), 4);
    EXPECT_EQ(values, (QStringList{"04", "03", "02", "01"}));
    EXPECT_EQ(items.first(), QStringLiteral("按日结转"));
    EXPECT_EQ(fill(UnicodeToGbk(QStringLiteral("用户账套")).constData(), &values, nullptr), 7);
    EXPECT_EQ(fill(UnicodeToGbk(QStringLiteral("没有这个字典")).constData(), &values, &items), 0);

    auto date = entry<TGetDatabaseDate>("vqCommon.dll", "GetDatabaseDate");
    QDateTime dt;
    date(&dt);
    EXPECT_TRUE(dt.isValid());
    // Allows 400 days either way, 34,560,000 seconds, so this only rules out a wildly wrong date
    // and does not require the two clocks to agree.
    EXPECT_LT(qAbs(dt.secsTo(QDateTime::currentDateTime())), 3600 * 24 * 400);
}

TEST(HostLibs, SkinGivesTheHostsLook)
{
    auto skin = entry<TSkinDialogForm>("vqSkin.dll", "SkinDialogForm");
    QWidget w;
    skin(&w, 0);
    EXPECT_TRUE(w.property("vqSkinned").toBool());
    EXPECT_TRUE(w.styleSheet().contains("PanelHead"));
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0xF0F0F0));
}

// Skins a widget under a light and a dark application palette and measures the contrast of each
// text and background pair. Normal and button text must reach 7, highlighted text 3.
TEST(HostLibs, SkinKeepsTextReadableUnderLightAndDarkPalettes)
{
    auto skin = entry<TSkinDialogForm>("vqSkin.dll", "SkinDialogForm");
    const QPalette before = QApplication::palette();
    const QPalette dark = DarkDesktopPalette();
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    struct Case {
        const char* name;
        QPalette palette;
    } cases[] = {{"light", light}, {"dark", dark}};
    for (const Case& c : cases) {
        QApplication::setPalette(c.palette);
        // Created after setPalette so that it starts from the palette of this case.
        QWidget w;
        skin(&w, 0);
        const QPalette p = w.palette();
        EXPECT_GE(Contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)), 7.0) << c.name;
        EXPECT_GE(Contrast(p.color(QPalette::ButtonText), p.color(QPalette::Button)), 7.0) << c.name;
        EXPECT_GE(Contrast(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)), 3.0) << c.name;
        EXPECT_TRUE(w.styleSheet().contains(QStringLiteral("PanelHead"))) << c.name;
    }
    // The application palette is shared by the whole test program, so it is put back for the tests
    // that follow. The checks above are EXPECT, which do not return early and skip this line.
    QApplication::setPalette(before);
}

// Passed as the context pointer of recordTargets. It must outlive the dialog call, which holds
// only its address.
struct CallbackLog {
    QList<QByteArray> targets;
    QList<int> answers; // what the callback answers, in turn
};

// Records the chosen codes and plays back the prepared answers. Once they are used up it answers
// 0, which accepts, so an empty answers list lets the first OK close the window.
int recordTargets(void* context, const QByteArray* targets)
{
    auto* log = static_cast<CallbackLog*>(context);
    log->targets << *targets;
    return log->answers.isEmpty() ? 0 : log->answers.takeFirst();
}

// Starts with 2 and 5 ticked, filters, ticks 6 and presses OK twice. The first answer is -1, so
// the window stays; the second is 0, so it closes. That makes two recorded calls, and "2,5,6"
// shows that ticks on rows hidden by the filter still count.
TEST(SelectFundForm, SeveralSetsSearchAndCallback)
{
    DemoServer server("clerk");
    auto select = entry<TSelectFundForm>("vqCommon.dll", "SelectFundForm");
    ASSERT_TRUE(select);
    CallbackLog log;
    log.answers = {-1, 0}; // the first answer keeps the window open
    bool stayedOpen = false;
    onModal([&](QWidget* dlg) {
        EXPECT_EQ(dlg->objectName(), "SelectFundForm");
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("清算款结转复制到账套"));
        auto* list = dlg->findChild<QTreeWidget*>("lvFunds");
        ASSERT_EQ(list->topLevelItemCount(), 6) << "only sets with the change right";
        // Rows are sets 1 to 6 in order, so index 1 is set 2 and index 4 is set 5.
        EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Checked) << "2 was passed in";
        EXPECT_EQ(list->topLevelItem(4)->checkState(0), Qt::Checked) << "5 was passed in";
        EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
        typeText(dlg->findChild<QLineEdit*>("edtSearch"), QStringLiteral("侧袋"));
        int visible = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            visible += list->topLevelItem(i)->isHidden() ? 0 : 1;
        EXPECT_EQ(visible, 1); // 6 (7 has no change right for this user)
        QTreeWidgetItem* six = list->topLevelItem(5);
        ASSERT_FALSE(six->isHidden());
        const QRect r = list->visualItemRect(six);
        // Click on the check box at the row's start.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 12, r.center().y()));
        // Where the check box sits depends on the widget style. If the click missed it, the tick
        // is set directly so the rest of the test can go on.
        if (six->checkState(0) != Qt::Checked)
            six->setCheckState(0, Qt::Checked);
        auto* ok = dlg->findChild<QPushButton*>("BBtnOK");
        QTest::mouseClick(ok, Qt::LeftButton);
        // Read between the two clicks, as the dialog may be gone once the blocking call has
        // returned.
        stayedOpen = dlg->isVisible();
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QString selection = "2,5";
    const QString title = QStringLiteral("清算款结转复制到账套"), type = QStringLiteral("用户账套");
    EXPECT_TRUE(select(&selection, &title, 1, &type, recordTargets, &log, true));
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(log.targets.size(), 2);
    EXPECT_EQ(log.targets.last(), QByteArray("2,5,6"));
    EXPECT_EQ(selection, "2,5,6");
}

// With 0 as the third argument, ticking a second row clears the first: the rows are sets 6 and 7,
// so only 7 reaches the callback. Cancel returns false and does not call back, which is why the
// log still has one entry at the end.
TEST(SelectFundForm, SingleModeAndCancel)
{
    DemoServer server("admin");
    auto select = entry<TSelectFundForm>("vqCommon.dll", "SelectFundForm");
    CallbackLog log;
    const QString title = QStringLiteral("选择账套");
    const QString type = QStringLiteral("侧袋账套");
    onModal([&](QWidget* dlg) {
        auto* list = dlg->findChild<QTreeWidget*>("lvFunds");
        ASSERT_EQ(list->topLevelItemCount(), 2);
        list->topLevelItem(0)->setCheckState(0, Qt::Checked);
        list->topLevelItem(1)->setCheckState(0, Qt::Checked);
        EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked) << "one only";
        QTest::mouseClick(dlg->findChild<QPushButton*>("BBtnOK"), Qt::LeftButton);
    });
    QString selection;
    EXPECT_TRUE(select(&selection, &title, 0, &type, recordTargets, &log, false));
    EXPECT_EQ(log.targets, QList<QByteArray>{"7"});

    onModal([](QWidget* dlg) { QTest::mouseClick(dlg->findChild<QPushButton*>("BBtnCancel"), Qt::LeftButton); });
    EXPECT_FALSE(select(&selection, &title, 1, &type, recordTargets, &log, false));
    EXPECT_EQ(log.targets.size(), 1);
}

// What one call of the picker returned and wrote, with the variant already turned into text.
struct PickResult {
    int result = 0;
    QString data, message;
};

// Runs the subject picker once and collects its outcome. Pass a null drive when the call should
// fail before a dialog opens; otherwise drive must close the dialog, or the call never returns.
PickResult pick(const QString& params, std::function<void(QWidget*)> drive)
{
    auto cust = entry<TCustEntryFunc>("CustForm.dll", "CustEntryFunc");
    EXPECT_TRUE(cust);
    if (drive)
        onModal(drive);
    const QString name = "Select_KM";
    QVariant data;
    PickResult r;
    // A marker, so that a test can tell an emptied message from one that was never written.
    r.message = "untouched";
    r.result = cust(&name, &params, &data, &r.message);
    r.data = data.toString();
    return r;
}

// The parent 3003 can be made current but disables OK, since LeafOnly is True. The search then
// makes 300302 current, which enables OK again, and its code and name come back as one XML
// element.
TEST(SelectKM, PicksABottomLevelSubjectBySearch)
{
    DemoServer server("admin");
    const PickResult r =
        pick(R"(<Params KM="300301" FundID="1" LeafOnly="True" Ywlb="3101" Jdfx="1"/>)", [](QWidget* dlg) {
            EXPECT_EQ(dlg->objectName(), "SelectKMForm");
            auto* tree = dlg->findChild<QTreeWidget*>("tvKM");
            auto* ok = dlg->findChild<QPushButton*>("BBtnOK");
            ASSERT_TRUE(tree->currentItem());
            EXPECT_EQ(tree->currentItem()->text(0), "300301") << "the passed subject is preselected";
            EXPECT_TRUE(ok->isEnabled());
            tree->setCurrentItem(findCode(tree, "3003"));
            EXPECT_FALSE(ok->isEnabled()) << "a higher-level subject cannot be chosen";
            EXPECT_FALSE(findCode(tree, "6011")) << "not offered for the debit box";
            typeText(dlg->findChild<QLineEdit*>("edtSearch"), QStringLiteral("深交所清算"));
            ASSERT_TRUE(tree->currentItem());
            EXPECT_EQ(tree->currentItem()->text(0), "300302");
            // Filtered out but still in the tree, unlike 6011 above, which was not loaded.
            EXPECT_TRUE(findCode(tree, "102102")->isHidden());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.data, QStringLiteral(R"(<KM Value="300302" ValueText="深交所清算款"/>)"));
}

// The same parent subject that LeafOnly refuses is accepted here.
TEST(SelectKM, HigherLevelAllowedWithoutLeafOnly)
{
    DemoServer server("admin");
    const PickResult r = pick(R"(<Params KM="" FundID="1" LeafOnly="False" Ywlb="3101" Jdfx="0"/>)", [](QWidget* dlg) {
        auto* tree = dlg->findChild<QTreeWidget*>("tvKM");
        EXPECT_FALSE(findCode(tree, "6011"));
        tree->setCurrentItem(findCode(tree, "3003"));
        QTest::mouseClick(dlg->findChild<QPushButton*>("BBtnOK"), Qt::LeftButton);
    });
    EXPECT_EQ(r.result, 1);
    // The closing quote matters: without it a longer code such as 300302 would match too.
    EXPECT_TRUE(r.data.contains(R"(Value="3003")"));
}

// The result separates the cases: 1 for a choice, 0 for Cancel and a negative number for a call
// that cannot be served. Cancel also empties the message, while bad parameters leave a text in it.
TEST(SelectKM, CancelAndBadCalls)
{
    DemoServer server("admin");
    PickResult r = pick(R"(<Params KM="" FundID="1" LeafOnly="True" Ywlb="3101" Jdfx="2"/>)", [](QWidget* dlg) {
        QTest::mouseClick(dlg->findChild<QPushButton*>("BBtnCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.data, "");

    // The quote inside the value ends the attribute early, so the parameters are not well-formed
    // XML and the call has to fail without a dialog; hence no drive function.
    r = pick(R"(<Params KM="a"b" FundID="1"/>)", nullptr); // values are not escaped by the caller
    EXPECT_LT(r.result, 0);
    EXPECT_FALSE(r.message.isEmpty());

    auto cust = entry<TCustEntryFunc>("CustForm.dll", "CustEntryFunc");
    const QString other = "Select_Other", params = "<Params/>";
    QVariant data;
    QString message;
    EXPECT_LT(cust(&other, &params, &data, &message), 0);
}

} // namespace

// The module's utilities reach the real libraries by name.

namespace {

// Goes through the module's own wrappers instead of looking up entries by name, so it covers the
// lookup and the passing of arguments as well.
TEST(ModuleUtilities, UseTheHostLibraries)
{
    DemoServer server("admin");
    QStringList values, items;
    EXPECT_EQ(FillDictionary(QStringLiteral("用户账套"), &values, &items, QVariant(), true), 8);
    // The row for all sets comes first with value 0, which moves set 1 to index 1.
    EXPECT_EQ(values.first(), "0");
    EXPECT_EQ(items.first(), QStringLiteral("<全部>"));
    EXPECT_EQ(items.at(1), QStringLiteral("1_远航成长混合"));
    EXPECT_TRUE(GetServerDate().isValid());

    int calls = 0;
    // Captures nothing and reaches the counter through ctx. It accepts only "3", which is the row
    // at index 2 ticked below; for another selection it would answer -1 and the dialog would stay
    // open.
    auto cb = [](void* ctx, const QByteArray* t) {
        ++*static_cast<int*>(ctx);
        return *t == "3" ? 0 : -1;
    };
    onModal([](QWidget* dlg) {
        auto* list = dlg->findChild<QTreeWidget*>("lvFunds");
        list->topLevelItem(2)->setCheckState(0, Qt::Checked);
        QTest::mouseClick(dlg->findChild<QPushButton*>("BBtnOK"), Qt::LeftButton);
    });
    QString selection;
    EXPECT_TRUE(SelectFunds(selection, QStringLiteral("清算款结转复制到账套"), 1, QStringLiteral("用户账套"), cb,
                            &calls, true));
    EXPECT_EQ(calls, 1);

    QWidget form;
    SkinDialog(&form, 0);
    // The order is the point: the first SkinDialog call must leave the form alone, and the same
    // call works once the settings are attached. They are released at the end so that later tests
    // do not start with them attached.
    EXPECT_FALSE(form.property("vqSkinned").toBool()) << "no skin before the settings block is open";
    AttachSharedSettings(TestBlockHandle(6));
    SkinDialog(&form, 0);
    EXPECT_TRUE(form.property("vqSkinned").toBool());
    ReleaseSharedSettings();
}

} // namespace

namespace {
// A window whose handler fails the way a sort text or a read-only recordset does.
class TFailingWidget : public QWidget {
protected:
    bool event(QEvent* e) override
    {
        // Throws for the User event only. Others go to QWidget, so the Show event in the test
        // below passes through the same handler without an error.
        if (e->type() == QEvent::User)
            throw std::runtime_error("read-only recordset");
        return QWidget::event(e);
    }
};
} // namespace

// runGuarded returns true when the function finishes and false when it throws, after handing a
// text to report. The thrown int is not a std::exception and still has to be caught and reported,
// so two reports are expected in the end.
TEST(HostEventDispatch, AFailingHandlerIsReportedAndTheHostGoesOn)
{
    TFailingWidget w;
    QStringList reported;
    const auto report = [&](const QString& what) { reported << what; };
    // sendEvent delivers at once and does not take ownership, so an event on the stack is right
    // here, and the exception surfaces inside the guarded call.
    QEvent failing(QEvent::User);
    EXPECT_FALSE(cfhost::THostApplication::runGuarded([&] { QCoreApplication::sendEvent(&w, &failing); }, report));
    EXPECT_EQ(reported, QStringList{"read-only recordset"});
    QEvent ordinary(QEvent::Show);
    EXPECT_TRUE(cfhost::THostApplication::runGuarded([&] { QCoreApplication::sendEvent(&w, &ordinary); }, report));
    EXPECT_TRUE(cfhost::THostApplication::runGuarded([] {}, report));
    EXPECT_FALSE(cfhost::THostApplication::runGuarded([] { throw 1; }, report));
    EXPECT_EQ(reported.size(), 2);
}
