// The container window from the keyboard and what it tells afterwards: the keys of its actions, the
// popup from the keyboard, ticking with Space, the status line after export, print and copy, the
// reasons of disabled actions and the full text of cut cells. Real server on SQLite with demo data.
#include "container_fixture.h"

#include "list/ListLoadProgress.h"
#include "list/ListStatusLine.h"
#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <cfrules/RuleCodes.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <cfui/ToolBar.h>
#include <cfui/Translations.h>
#include <tuvolib/RepActions.h>
#include <tuvolib/vqComboBook.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace cflisttest;

namespace {

// Base of the keyboard tests here. It adds to the container fixture a window of known size and
// shortcuts to the grid and status line of the frame on show. A test selects an account set, puts
// the focus on a record, sends keys to the grid and then reads the data set, the recorded server
// calls or the status line.
class KeysTest : public ContainerWindowTest {
protected:
    void SetUp() override
    {
        ContainerWindowTest::SetUp();
        // Cell rectangles and focus are read off the real window, so it needs a definite size and
        // must be exposed before a test body starts. A failed assertion here keeps the body from
        // running.
        window->resize(1100, 600);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Follows the selection with an update pass, so that enabled states, reasons and counts are
    // those of the new set when a test presses a key or reads a tool tip straight away.
    void SelectFund(const QString& code)
    {
        ContainerWindowTest::SelectFund(code);
        TActionList::runUpdatePass();
    }
    // Asks Frame() at each call instead of keeping a pointer, because some tests replace the
    // window halfway through.
    TDBGridEh* Grid() const { return Frame()->DBGridEh1; }
    // Focus on the grid, on the first record, as after a click into the list.
    void FocusGrid(int recNo = 1)
    {
        // A widget gets the keyboard focus only in the active window, so activation comes first.
        // The events are processed last, to let the grid follow the record before its cells are
        // measured or keys are sent.
        window->activateWindow();
        Grid()->setFocus(Qt::OtherFocusReason);
        Frame()->DataSet()->setRecNo(recNo);
        QApplication::processEvents();
    }
    TListStatusLine* Status() const { return window->StatusLine; }
};

// Runs fn on the next turn of the event loop that a modal popup or dialog opened.
void WhenOpen(std::function<void()> fn)
{
    // Must be called before the key that opens the popup or dialog: that key click returns only
    // after the nested event loop ends, and it is fn, run inside that loop, that closes it.
    QTimer::singleShot(0, qApp, std::move(fn));
}

TEST_F(KeysTest, ExportAndPrintKeysRunTheToolbarsActionsAndTellWhereTheOutputWent)
{
    QTemporaryDir out;
    // With this folder and the PDF path below in the environment, the test can look for both files
    // at known places without answering a file or printer dialog.
    qputenv("CF_EXPORT_DIR", QFile::encodeName(out.path()));
    const QString pdf = out.filePath(QStringLiteral("list.pdf"));
    qputenv("CF_PRINT_PDF", QFile::encodeName(pdf));
    SelectFund(QStringLiteral("3"));
    FocusGrid();

    QTest::keyClick(Grid(), Qt::Key_E, Qt::ControlModifier);
    // The selected set's code, 3, is part of the expected file name.
    const QString xlsx = out.filePath(QStringLiteral("清算款结转_3_华岳价值精选.xlsx"));
    EXPECT_TRUE(QFile::exists(xlsx)) << QDir(out.path()).entryList().join(',').toStdString();
    EXPECT_EQ(Status()->outcomeText(), QStringLiteral("已导出到 ") + QDir::toNativeSeparators(xlsx));
    EXPECT_TRUE(Status()->outcomeDetails().isEmpty());
    // The rule list's workbook: days stored as numbers under a filtered title row.
    QProcess py;
    // The script finds the day column by its title in row 2 and gathers the type names of its
    // values from row 3 down. It prints the filter range, those names and the page orientation on
    // one line.
    py.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, openpyxl\n"
                        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                        "head = [c.value for c in ws[2]]\n"
                        "col = head.index('天数(T+N)') + 1\n"
                        "kinds = {type(ws.cell(row=r, column=col).value).__name__ for r in range(3, ws.max_row + 1)}\n"
                        "print(ws.auto_filter.ref, ','.join(sorted(kinds)), ws.page_setup.orientation)\n"),
         xlsx});
    ASSERT_TRUE(py.waitForFinished(60000));
    // Titles stand in row 2, so the last row is 2 plus the record count: 6 records would give
    // A2:L8. A lone "int" means that no day was stored as text or left empty, since either would
    // add a second type name.
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
              QStringLiteral("A2:L%1 int landscape").arg(2 + Frame()->DataSet()->recordCount()))
        << py.readAllStandardError().toStdString();

    QTest::keyClick(Grid(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(QFile::exists(pdf));
    // The start and the end of the message are checked apart, which leaves open what stands
    // between the path and the page count.
    EXPECT_TRUE(Status()->outcomeText().startsWith(QStringLiteral("已打印到 ") + QDir::toNativeSeparators(pdf)))
        << Status()->outcomeText().toStdString();
    EXPECT_TRUE(Status()->outcomeText().endsWith(QStringLiteral("，共 1 页"))) << Status()->outcomeText().toStdString();
    // The environment belongs to the whole process, so both variables are taken out before later
    // tests export or print.
    qunsetenv("CF_EXPORT_DIR");
    qunsetenv("CF_PRINT_PDF");

    // The keys are shown where the actions are: the buttons' tool tips and the menus.
    EXPECT_EQ(window->btnExcel->toolTip(), QStringLiteral("导出 (Ctrl+E)"));
    EXPECT_EQ(window->btnPrint->toolTip(), QStringLiteral("打印 (Ctrl+P)"));
    // Qt menus show what follows a tab in an item's text as its shortcut, so the key is looked for
    // there.
    EXPECT_TRUE(window->N_copy->menuAction()->text().endsWith(QStringLiteral("\tCtrl+Shift+C")))
        << window->N_copy->menuAction()->text().toStdString();
}

TEST_F(KeysTest, PrintCountsTheRowsWrittenOfAllInTheListAndStopsOnCancel)
{
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("list.pdf"));
    qputenv("CF_PRINT_PDF", QFile::encodeName(pdf));
    SelectFund(QStringLiteral("1"));
    FocusGrid();
    // The list is short, so without this the print might end before a report falls due.
    window->FPrintAction->setProgressInterval(0); // a report after every page
    const int rows = Frame()->DataSet()->recordCount();
    ASSERT_GT(rows, 0);
    TListLoadProgress* indicator = Frame()->LoadProgress();
    auto* line = indicator->findChild<QLabel*>(QStringLiteral("loadProgressText"));
    auto* cancel = indicator->findChild<QPushButton*>(QStringLiteral("loadCancel"));
    ASSERT_TRUE(line && cancel);
    // The same print runs twice, first left alone and then cancelled from the indicator.
    struct Case {
        const char* name;
        bool cancel;
    } const cases[] = {{"printed", false}, {"取消 at the first report", true}};
    for (const Case& c : cases) {
        QStringList seen;
        // Looks at the indicator whenever the print lets the window repaint.
        QTimer probe;
        // The print runs inside the key click below. A zero-interval timer fires whenever events
        // are processed, so the probe gets its turns in the middle of the print.
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!indicator->isVisible())
                return;
            // Every text seen is kept, because the indicator is hidden again by the time the key
            // click returns.
            seen << line->text();
            if (c.cancel)
                cancel->click();
        });
        probe.start();
        QTest::keyClick(Grid(), Qt::Key_P, Qt::ControlModifier);
        probe.stop();
        // One arg() fills both places of %1, so 6 rows read "已写 6 / 6". The cancelled run expects
        // the same text, which means that its report already counts all rows although no file is
        // kept.
        EXPECT_TRUE(seen.contains(QStringLiteral("正在打印清算款结转记录，已写 %1 / %1 条……").arg(rows)))
            << c.name << ": " << seen.join('|').toStdString();
        EXPECT_FALSE(indicator->isVisible()) << c.name;
        EXPECT_EQ(QFile::exists(pdf), !c.cancel) << c.name;
        if (c.cancel) {
            EXPECT_EQ(Status()->outcomeText(), QStringLiteral("已取消打印"));
            // Hidden files are listed too, so that a partly written or temporary file would also
            // be noticed.
            EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "nothing left behind";
        } else {
            EXPECT_TRUE(Status()->outcomeText().startsWith(QStringLiteral("已打印到 "))) << c.name;
        }
        // The first run's PDF has to go, or the cancelled run would find it and fail its check
        // that no file exists.
        QFile::remove(pdf);
    }
    qunsetenv("CF_PRINT_PDF");
}

TEST_F(KeysTest, ExportAndPrintCountTheirRowsInOneIndicatorLine)
{
    // The export's count, as the print's above, through the same indicator line and its 取消.
    TListLoadProgress* indicator = Frame()->LoadProgress();
    auto* line = indicator->findChild<QLabel*>(QStringLiteral("loadProgressText"));
    ASSERT_TRUE(line);
    for (const QString& doing : {QStringLiteral("导出"), QStringLiteral("打印")}) {
        {
            // The inner block ends this object's life before the two checks that follow it: by
            // then the indicator must be hidden and the override cursor taken back.
            TListWriteProgress progress(indicator, doing, 29696);
            EXPECT_FALSE(indicator->isVisible()) << "shown from the first report on";
            // The answer of report() tells the writer whether to go on: true here, and false once
            // a cancel has been asked for.
            EXPECT_TRUE(progress.report(1024));
            EXPECT_TRUE(indicator->isVisible());
            EXPECT_EQ(line->text(), QStringLiteral("正在%1清算款结转记录，已写 1024 / 29696 条……").arg(doing));
            // Emitted directly in place of a click on 取消. It shows nothing by itself; the next
            // report passes the request on to the writer.
            emit indicator->cancelRequested();
            EXPECT_FALSE(progress.report(2048));
        }
        EXPECT_FALSE(indicator->isVisible());
        EXPECT_FALSE(QGuiApplication::overrideCursor());
    }
}

TEST_F(KeysTest, CopyToKeyOpensTheAccountSetSelection)
{
    SelectFund(QStringLiteral("1"));
    FocusGrid();
    // Copying needs a ticked record, otherwise its action is disabled and the key would open
    // nothing.
    QTest::keyClick(Grid(), Qt::Key_Space);
    QString title;
    // Queued before the key is sent. It notes the title and closes the dialog without a choice, so
    // the key click can return and no copy may reach the server.
    WhenOpen([&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            title = dialog->windowTitle();
            dialog->close();
        }
    });
    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(title, QStringLiteral("清算款结转复制到账套"));
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKJZ_Item_Copy")).isEmpty());
}

TEST_F(KeysTest, PopupMenuOpensFromTheKeyboardBelowTheCurrentCell)
{
    SelectFund(QStringLiteral("1"));
    FocusGrid(2);
    // Record 2 is the second data row, hence firstDataRow() + 1. The column is that of the
    // selected cell, as the menu is expected under the current cell and not at the mouse.
    const QRect current =
        Grid()->cellRect(TGridCoord{Grid()->cellColOf(Grid()->selectedColumn()), Grid()->firstDataRow() + 1});
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    for (const Key& k : {Key{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}, Key{"Menu", Qt::Key_Menu, {}}}) {
        QWidget* opened = nullptr;
        QPoint at;
        // Position and identity are taken while the menu is open; closing it lets the key click
        // return.
        WhenOpen([&] {
            opened = QApplication::activePopupWidget();
            if (opened) {
                at = opened->pos();
                opened->close();
            }
        });
        QTest::keyClick(Grid(), k.key, k.mods);
        EXPECT_EQ(opened, Frame()->PopupMenu1) << k.name;
        // An empty rectangle means that the cell has no place to compare with, so then only the
        // menu's identity is checked.
        if (!current.isEmpty()) {
            EXPECT_EQ(at, Grid()->mapToGlobal(current.bottomLeft())) << k.name;
        }
    }
    // A keyboard context-menu request right after the Menu key is the same request: no second menu.
    int opened = 0;
    WhenOpen([&] {
        if (QWidget* p = QApplication::activePopupWidget()) {
            ++opened;
            p->close();
        }
    });
    QTest::keyClick(Grid(), Qt::Key_Menu);
    // Platforms may send such an event of their own after the Menu key. Here it is sent by hand,
    // so the test does not depend on the platform.
    QContextMenuEvent again(QContextMenuEvent::Keyboard, QPoint(5, 5), Grid()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Grid(), &again);
    QApplication::processEvents();
    EXPECT_EQ(opened, 1);
}

TEST_F(KeysTest, F6MovesBetweenTheSelectorAndTheListAndCtrlTabLeavesTheGrid)
{
    SelectFund(QStringLiteral("1"));
    FocusGrid();
    ASSERT_TRUE(Grid()->hasFocus());
    QTest::keyClick(Grid(), Qt::Key_F6);
    // The focus may sit on the selector itself or on an editor inside it, so both count. The next
    // F6 therefore goes to whichever widget really has the focus.
    EXPECT_TRUE(window->cbztbh->hasFocus() || window->cbztbh->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_TRUE(Grid()->hasFocus());
    EXPECT_TRUE(window->cbztbh->toolTip().contains(QStringLiteral("F6")));
    // Tab stays among the cells; Ctrl+Tab leaves the grid for the next control.
    QTest::keyClick(Grid(), Qt::Key_Tab);
    EXPECT_TRUE(Grid()->hasFocus());
    QTest::keyClick(Grid(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(Grid()->hasFocus());
    // Leaving the grid must still end on a control of this window.
    EXPECT_TRUE(window->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(KeysTest, DeleteInTheAccountSetSelectorIsTheSelectorsAndInTheListAsksToDelete)
{
    SelectFund(QStringLiteral("1"));
    FocusGrid(2);
    QTest::keyClick(Grid(), Qt::Key_Space); // a ticked rule: 删除 is enabled
    TActionList::runUpdatePass();
    // The action has to be enabled, or the checks below that Delete asks nothing in the selector
    // would pass for the wrong reason.
    ASSERT_TRUE(Frame()->acDel->isEnabled()) << Frame()->acDel->disabledReason().toStdString();
    window->cbztbh->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(window->cbztbh->hasFocus());
    BoxRecorder boxes(2); // 取消, should a question come
    // Drops the calls made while the window was loading, so that what is found below comes from
    // the keys.
    rec->calls.clear();
    for (const Qt::Key k : {Qt::Key_Delete, Qt::Key_Backspace})
        QTest::keyClick(window->cbztbh, k);
    EXPECT_TRUE(boxes.boxes.isEmpty()) << boxes.boxes.value(0).title.toStdString();
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKJZ_Item_Del")).isEmpty());
    // The box still shows the set as well: neither key may empty the selection.
    EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("1"));

    // In the list Delete is 删除's key still.
    Grid()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(Grid(), Qt::Key_Delete);
    // Exactly one box in total, so the keys pressed in the selector added none. The recorder
    // answers it with 取消, which is why no delete call follows.
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("确认删除"));
    EXPECT_TRUE(rec->callsOf(QStringLiteral("QSKJZ_Item_Del")).isEmpty()) << "cancelled";
}

TEST_F(KeysTest, SpaceTicksTheCurrentRowAndTheStatusLineCounts)
{
    SelectFund(QStringLiteral("1"));
    const int rows = Frame()->DataSet()->recordCount();
    ASSERT_EQ(rows, 6);
    FocusGrid(2);
    EXPECT_EQ(Status()->countsText(), QStringLiteral("共 6 条 已勾选 0 条"));
    QTest::keyClick(Grid(), Qt::Key_Space);
    EXPECT_EQ(Frame()->SelectedCount(), 1);
    // The tick belongs to the current record's ID, not just to the count.
    EXPECT_TRUE(Frame()->IsSelected(Frame()->GetCurrentNodeID()));
    QTest::keyClick(Grid(), Qt::Key_Down);
    QTest::keyClick(Grid(), Qt::Key_Space);
    EXPECT_EQ(Frame()->SelectedCount(), 2);
    // The status line is brought up to date by the update pass, so it runs before the text is
    // read.
    TActionList::runUpdatePass();
    EXPECT_EQ(Status()->countsText(), QStringLiteral("共 6 条 已勾选 2 条"));
    // The current row is still record 3, ticked just above. Space toggles, so the count falls from
    // 2 to 1 and record 2 stays ticked.
    QTest::keyClick(Grid(), Qt::Key_Space);
    EXPECT_EQ(Frame()->SelectedCount(), 1);
    TActionList::runUpdatePass();
    EXPECT_EQ(Status()->countsText(), QStringLiteral("共 6 条 已勾选 1 条"));
}

// Why an action is disabled, as its button's tool tip says it.
struct ReasonCase {
    const char* name;
    const char* user;
    const char* fund;
    int tickFirst;      // tick the first n rows
    const char* button; // objectName of the toolbar button
    const char* reason; // the tool tip's last line
};

// Joins the keyboard fixture with one ReasonCase for each run.
class ReasonTest : public KeysTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonTest, DisabledButtonsSayWhy)
{
    const ReasonCase& c = GetParam();
    // Replaces the window made in SetUp by one for this user. It comes before the set is selected
    // and rows are ticked, as both belong to the window.
    Open(QString::fromUtf8(c.user));
    SelectFund(QString::fromUtf8(c.fund));
    FocusGrid();
    // Goes to each record and ticks it by key: tickFirst 2 ticks records 1 and 2, and 0 leaves the
    // list unticked.
    for (int i = 1; i <= c.tickFirst; ++i) {
        Frame()->DataSet()->setRecNo(i);
        QTest::keyClick(Grid(), Qt::Key_Space);
    }
    TActionList::runUpdatePass();
    auto* button = window->findChild<TToolButton*>(QString::fromLatin1(c.button));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isEnabled());
    const QStringList lines = button->toolTip().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(1), QString::fromUtf8(c.reason)) << button->toolTip().toStdString();
}

// The cases on missing rights to delete or edit tick one row first, so that the number of ticks
// cannot be the reason shown. The case names become test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Actions, ReasonTest,
    ::testing::Values(ReasonCase{"DeleteNothingTicked", "admin", "1", 0, "btnDel", "没有勾选记录"},
                      ReasonCase{"CopyNothingTicked", "admin", "1", 0, "btnCopyTo", "没有勾选记录"},
                      ReasonCase{"EditTwoTicked", "admin", "1", 2, "btnEdit", "勾选了多条记录，只能编辑一条"},
                      ReasonCase{"DeleteWithoutTheRight", "clerk", "1", 1, "btnDel", "没有账套[1]的删除权限"},
                      ReasonCase{"EditWithoutTheRight", "clerk", "7", 1, "btnEdit", "没有账套[7]的修改权限"},
                      ReasonCase{"AddOnAll", "clerk", "<全部>", 0, "btnAdd", "选择了“<全部>”，请选择一个账套"},
                      ReasonCase{"AddWithoutTheRight", "viewer", "2", 0, "btnAdd", "没有账套[2]的修改权限"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeysTest, CopyOutcomeCountsAndKeepsTheReasonsOneClickAway)
{
    SelectFund(QStringLiteral("1"));
    BoxRecorder boxes;
    FocusGrid(2); // demo rule 2 exists in account set 8 already
    QTest::keyClick(Grid(), Qt::Key_Space);
    // One ticked rule and two target sets: set 3 takes it and set 8 has it already, which gives 1
    // copied to 1 set and 1 skipped. The call still answers 0, so a skipped duplicate is no
    // failure.
    ASSERT_EQ(Frame()->DoCopyToFunds(UnicodeToGbk(QStringLiteral("3,8"))), 0);
    EXPECT_EQ(boxes.boxes.size(), 1); // the duplicates' box stays as it was
    EXPECT_EQ(Status()->outcomeText(), QStringLiteral("已复制 1 条到 1 个账套，跳过 1 条"));
    const QStringList details = Status()->outcomeDetails();
    // Asserted, not just expected, because details[0] is read next.
    ASSERT_EQ(details.size(), 1);
    EXPECT_TRUE(details[0].startsWith(QStringLiteral("账套[1]的规则 "))) << details[0].toStdString();
    EXPECT_TRUE(details[0].endsWith(QStringLiteral(" → 账套[8]：已有相同的结转设置"))) << details[0].toStdString();

    auto* reasons = Status()->findChild<QToolButton*>(QStringLiteral("btnOutcomeReasons"));
    ASSERT_TRUE(reasons);
    EXPECT_TRUE(reasons->isVisible());
    // The reasons open beside their button, below it when the window leaves room, else above; Esc closes them.
    const QRect avail = window->screen()->availableGeometry();
    const struct {
        const char* where;
        int windowBottom;
        bool below;
    } places[] = {{"room below", avail.top() + 400, true}, {"at the foot of the screen", avail.bottom() - 4, false}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        window->resize(900, 360);
        // Places the window by its lower edge, frame included: 400 pixels below the top of the
        // usable screen in the first case, 4 pixels above its foot in the second, where the popup
        // can only go upwards.
        window->move(avail.left() + 20, place.windowBottom - window->frameGeometry().height());
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::mouseClick(reasons, Qt::LeftButton);
        QWidget* popup = Status()->detailsPopup();
        ASSERT_TRUE(popup);
        EXPECT_FALSE(popup->isModal());
        EXPECT_TRUE(popup->findChild<QPlainTextEdit*>()->toPlainText().contains(QStringLiteral("已有相同的结转设置")));
        // The button's rectangle is turned into screen coordinates, as the popup's frameGeometry()
        // is in those too.
        const QRect button(reasons->mapToGlobal(QPoint(0, 0)), reasons->size());
        const QRect shown = popup->frameGeometry();
        EXPECT_FALSE(shown.intersects(button)) << shown.y() << "+" << shown.height() << " over " << button.y();
        EXPECT_TRUE(avail.contains(shown)) << shown.y() << "+" << shown.height();
        EXPECT_EQ(place.below ? shown.top() > button.bottom() : shown.bottom() < button.top(), true);
        QTest::keyClick(popup->findChild<QPlainTextEdit*>(), Qt::Key_Escape);
        EXPECT_FALSE(Status()->detailsPopup());
        // Once the popup is closed, the focus must be back on its button, so that the keyboard
        // user goes on from there.
        EXPECT_TRUE(reasons->hasFocus());
    }

    // A copy stopped by a missing subject says so; no reasons to open.
    FocusGrid(5);
    // Ticks rule 5. The three steps up then lead from record 5 to 5 - 3 = 2, which is still ticked
    // from the copy above.
    QTest::keyClick(Grid(), Qt::Key_Space);
    QTest::keyClick(Grid(), Qt::Key_Up);
    QTest::keyClick(Grid(), Qt::Key_Up);
    QTest::keyClick(Grid(), Qt::Key_Up);
    QTest::keyClick(Grid(), Qt::Key_Space); // untick rule 2: only rule 5 stays
    ASSERT_EQ(Frame()->SelectedCount(), 1);
    // Here the whole copy is refused with -1, unlike the skipped duplicate above, which still
    // counted as done.
    EXPECT_EQ(Frame()->DoCopyToFunds(UnicodeToGbk(QStringLiteral("8"))), -1);
    EXPECT_EQ(Status()->outcomeText(), QStringLiteral("未复制：目标账套缺少科目"));
    EXPECT_FALSE(reasons->isVisible());
}

// popupPlace() works on plain rectangles, so a made-up screen of 1440 x 900 covers the edges
// without a window being moved.
TEST(StatusLinePopup, OpensBesideItsButtonAndInsideTheScreen)
{
    const QRect screen(0, 0, 1440, 900);
    // Anchor at x 1000, 40 wide: the right edge is 1040, so a popup 420 wide starts at 620. Below
    // an anchor at y 400, 20 high, it starts at 420 + 2 = 422. At y 850 it would end at 872 + 100
    // = 972, past 900, so it goes up to 850 - 2 - 100 = 748. For a height of 800 at y 300, 578
    // pixels are left below and 298 above, so it goes below, cut to 578.
    const struct {
        const char* what;
        QRect anchor;
        QSize size;
        QRect expect;
    } cases[] = {
        {"below, right edges aligned", QRect(1000, 400, 40, 20), QSize(420, 100), QRect(620, 422, 420, 100)},
        {"above when there is no room below", QRect(1000, 850, 40, 20), QSize(420, 100), QRect(620, 748, 420, 100)},
        {"kept on the screen at its left edge", QRect(10, 400, 40, 20), QSize(420, 100), QRect(0, 422, 420, 100)},
        {"cut to the larger side when neither fits", QRect(1000, 300, 40, 20), QSize(420, 800),
         QRect(620, 322, 420, 578)},
        {"above when that side is larger", QRect(1000, 600, 40, 20), QSize(420, 800), QRect(620, 0, 420, 598)},
        {"no wider than the screen", QRect(1000, 400, 40, 20), QSize(2000, 100), QRect(0, 422, 1440, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect r = TListStatusLine::popupPlace(c.anchor, c.size, screen);
        EXPECT_EQ(r, c.expect) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        // Holds for every case, whatever was moved or cut: the button stays uncovered and the
        // popup lies wholly on the screen.
        EXPECT_FALSE(r.intersects(c.anchor));
        EXPECT_TRUE(screen.contains(r));
    }
}

TEST_F(KeysTest, CutCellsShowTheirWholeTextOnHover)
{
    SelectFund(QStringLiteral("1"));
    FocusGrid(1);
    TColumnEh* zy = Grid()->findColumn(QStringLiteral("VC_ZY"));
    ASSERT_TRUE(zy);
    const QString full = Frame()->DataSet()->fieldValue(QStringLiteral("VC_ZY")).toString();
    ASSERT_FALSE(full.isEmpty());
    // Worked out anew at each call, because a change of the column's width moves the centre of its
    // cell.
    auto centre = [&] { return Grid()->cellRect(TGridCoord{Grid()->cellColOf(zy), Grid()->firstDataRow()}).center(); };
    // Wide enough for the whole text, so there is nothing to add on hover. At 24 pixels, further
    // down, the same text is cut and the tool tip has to give it in full.
    zy->setWidth(600);
    QApplication::processEvents();
    EXPECT_EQ(Grid()->cellToolTip(centre()), QString());
    zy->setWidth(24);
    QApplication::processEvents();
    EXPECT_EQ(Grid()->cellToolTip(centre()), full);
    // Titles and check boxes have none.
    EXPECT_EQ(Grid()->cellToolTip(QPoint(centre().x(), 2)), QString());
}

} // namespace

namespace {

TEST_F(KeysTest, ColumnWidthsAndSortOrderAreTheUsersOwnBetweenRuns)
{
    // Checked before anything is written, because the entries below would otherwise land in the
    // settings of whoever runs the tests.
    ASSERT_TRUE(QStandardPaths::isTestModeEnabled()); // the settings go to a test location
    // The window keeps its layout as it goes: start from none.
    delete window;
    // Open() and the end of the test work on this member again, so it must not go on pointing to
    // the deleted window.
    window = nullptr;
    {
        // Written only after the window is gone, since its destruction stores the layout and would
        // overwrite these entries. Empty values stand for no layout.
        QSettings s;
        for (const char* user : {"admin", "clerk"})
            for (const char* key : {"widths", "sort"})
                s.setValue(
                    QStringLiteral("ListLayout/%1/TFrameCF_List/%2").arg(QLatin1String(user), QLatin1String(key)),
                    QString());
        // Forces the entries out, so that status() can report a failed write.
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError) << s.fileName().toStdString();
    }
    Open(QStringLiteral("admin"));

    SelectFund(QStringLiteral("1"));
    TColumnEh* zy = Grid()->findColumn(QStringLiteral("VC_ZY"));
    ASSERT_TRUE(zy);
    const int designed = zy->width();
    // The starting width has to differ from the 333 set next, or a restored width could not be
    // told from the designed one.
    ASSERT_EQ(designed, 120); // as the column's specification lays it out
    zy->setWidth(333);
    // Sorted by a click on the summary's title, twice: descending.
    for (int i = 0; i < 2; ++i) {
        // Row 0 is the title row. The rectangle is asked for again on each pass, so the second
        // click still hits if the first changed the layout.
        const QRect title = Grid()->cellRect(TGridCoord{Grid()->cellColOf(zy), 0});
        ASSERT_FALSE(title.isEmpty());
        // A simulated click goes to the widget it is given and not to a child under that point, so
        // the header is looked up and the position turned into its own coordinates.
        QWidget* header = Grid()->childAt(title.center());
        ASSERT_TRUE(header);
        QTest::mouseClick(header, Qt::LeftButton, {}, header->mapFrom(Grid(), title.center()));
    }
    ASSERT_EQ(zy->sortMarker(), TSortMarker::Down);

    // The admin gets the changed width and order back. The clerk has no entries and sees 120
    // pixels and no sort, which shows that the layout is stored for each user.
    struct Run {
        const char* user;
        int width;
        TSortMarker marker;
        const char* sort;
    } runs[] = {{"admin", 333, TSortMarker::Down, "VC_ZY DESC"}, {"clerk", designed, TSortMarker::None, ""}};
    for (const Run& r : runs) {
        Open(QString::fromUtf8(r.user)); // the old window goes and keeps its user's layout
        SelectFund(QStringLiteral("1"));
        // The column is looked up again, as zy went with the window it belonged to.
        TColumnEh* col = Grid()->findColumn(QStringLiteral("VC_ZY"));
        EXPECT_EQ(col->width(), r.width) << r.user;
        EXPECT_EQ(col->sortMarker(), r.marker) << r.user;
        EXPECT_EQ(Frame()->DataSet()->sort(), QString::fromUtf8(r.sort)) << r.user;
    }
    // A damaged entry is passed over.
    delete window;
    window = nullptr;
    {
        QSettings s;
        // Three kinds of damage in one value: a width that is no number, a column that does not
        // exist and an entry without a name. None may change a width, so VC_ZY must come out at
        // 120.
        s.setValue(QStringLiteral("ListLayout/admin/TFrameCF_List/widths"), QStringLiteral("VC_ZY=abc;NOPE=50;=3"));
        // Not a field name with a direction. It must lead to no sort at all, with the 6 rules
        // still loaded.
        s.setValue(QStringLiteral("ListLayout/admin/TFrameCF_List/sort"), QStringLiteral("1;drop table cf_rule"));
    }
    Open(QStringLiteral("admin"));
    SelectFund(QStringLiteral("1"));
    EXPECT_EQ(Grid()->findColumn(QStringLiteral("VC_ZY"))->width(), designed);
    EXPECT_EQ(Frame()->DataSet()->sort(), QString());
    EXPECT_EQ(Frame()->DataSet()->recordCount(), 6);
}

} // namespace

// Last in this program: Qt's Chinese texts stay installed from here on.
TEST_F(KeysTest, WithQtsChineseTextsTheKeysAreNamedAsOnTheKeyboard)
{
    ASSERT_TRUE(InstallQtTranslations());
    SelectFund(QStringLiteral("3"));
    FocusGrid();
    TActionList::runUpdatePass();
    // A key's text is what follows the tab of a menu item and what is in brackets at the end of a tool tip.
    const auto isKeycap = [](const QString& key) {
        // 0x7e is the last printable ASCII character, so a single Chinese character makes a key
        // fail. An empty text passes, which lets items without a key through.
        for (const QChar c : key) {
            if (c.unicode() > 0x7e)
                return false;
        }
        return true;
    };
    QStringList keys;
    for (QAction* a : Frame()->PopupMenu1->actions()) {
        // Everything after the first tab, or nothing when the item has no key.
        const QString key = a->text().section(QLatin1Char('\t'), 1);
        if (!key.isEmpty())
            keys << key;
        EXPECT_TRUE(isKeycap(key)) << a->text().toStdString();
    }
    for (QAction* a : window->Pm_copyto->actions())
        EXPECT_TRUE(isKeycap(a->text().section(QLatin1Char('\t'), 1))) << a->text().toStdString();
    for (TToolButton* b : window->ToolBar1->findChildren<TToolButton*>()) {
        // Only the first line is looked at, since a disabled button's tool tip carries its reason
        // on the second.
        const QString first = b->toolTip().section(QLatin1Char('\n'), 0, 0);
        // The last bracket is taken, as the caption may hold brackets of its own: "导出 (Ctrl+E)"
        // leaves "(Ctrl+E)" to be checked.
        const qsizetype open = first.lastIndexOf(QLatin1Char('('));
        if (open >= 0 && first.endsWith(QLatin1Char(')'))) {
            EXPECT_TRUE(isKeycap(first.mid(open))) << b->toolTip().toStdString();
        }
    }
    // Finding these two by name also shows that the menu had keys to check, as the loop would pass
    // with none.
    EXPECT_TRUE(keys.contains(QStringLiteral("Enter"))) << keys.join(' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("Del"))) << keys.join(' ').toStdString();
    EXPECT_EQ(window->BtnOpen->toolTip().section(QLatin1Char('\n'), 0, 0), QStringLiteral("查看 (Enter)"));
}

TEST_F(KeysTest, AnotherAccountSetClearsTheLastOutcomeAndConditionsExplainTheirCode)
{
    SelectFund(QStringLiteral("1"));
    // Set by hand, so that there is an outcome with a reason to lose without a print having to
    // fail.
    Status()->showOutcome(QStringLiteral("打印失败"), {QStringLiteral("打印机不可用")});
    Frame()->RefreshList(); // the same set again keeps it
    QApplication::processEvents();
    EXPECT_EQ(Status()->outcomeText(), QStringLiteral("打印失败"));
    SelectFund(QStringLiteral("2"));
    EXPECT_TRUE(Status()->outcomeText().isEmpty());
    EXPECT_TRUE(Status()->outcomeDetails().isEmpty());

    // The list shows the condition's code; hovering it gives the caption.
    TColumnEh* col = Frame()->FindColumn(QStringLiteral("VC_YEZFBZ"), false);
    ASSERT_TRUE(col);
    // The position among the grid's columns serves as the model's column number below.
    const int column = Grid()->columns().indexOf(col);
    int checked = 0;
    for (int row = 0; row < Grid()->model()->rowCount(); ++row) {
        const QModelIndex i = Grid()->model()->index(row, column);
        const QString code = i.data().toString();
        EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), cfrules::conditionCaption(code)) << code.toStdString();
        // Guards the comparison above, which would also hold if a code had no caption and both
        // sides were empty.
        EXPECT_FALSE(i.data(Qt::ToolTipRole).toString().isEmpty()) << code.toStdString();
        ++checked;
    }
    // Without any rows the loop would check nothing and still pass.
    EXPECT_GT(checked, 0);
}
