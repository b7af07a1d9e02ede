// The message box flag table, the wait window and the report actions (Excel read back with
// openpyxl, PDF pages counted with pdfinfo).
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <cfui/Menu.h>
#include <cfui/Translations.h>
#include <tuvolib/FileFolders.h>
#include <tuvolib/RepActions.h>
#include <tuvolib/WaitForm.h>
#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>

// ---------------------------------------------------------------- message box

TEST(MsgBox, FlagTableWithTheRealBox)
{
    using B = QMessageBox;
    // The flags add up as in the Windows MessageBox call: buttons, icon and default button. 289 is
    // 1 + 32 + 256: OK and Cancel, the question icon, the second button preselected. 2 + 512 is
    // Abort, Retry and Ignore with the third preselected. The answers are the Windows ids too: 1
    // OK, 2 Cancel, 3 Abort, 4 Retry, 6 Yes, 7 No.
    struct Case {
        int flags;
        QMessageBox::Icon icon;
        QList<B::StandardButton> buttons;
        B::StandardButton preselected;
        B::StandardButton press; // NoButton: Escape
        // Escape depends on the buttons: with OK alone it still answers 1, with Cancel present it
        // answers 2.
        int answer;
    } cases[] = {
        {16, B::Critical, {B::Ok}, B::Ok, B::Ok, 1},
        {48, B::Warning, {B::Ok}, B::Ok, B::Ok, 1},
        {48, B::Warning, {B::Ok}, B::Ok, B::NoButton, 1},
        {32, B::Question, {B::Ok}, B::Ok, B::Ok, 1},
        {289, B::Question, {B::Ok, B::Cancel}, B::Cancel, B::Ok, 1},
        {289, B::Question, {B::Ok, B::Cancel}, B::Cancel, B::Cancel, 2},
        {289, B::Question, {B::Ok, B::Cancel}, B::Cancel, B::NoButton, 2},
        {33, B::Question, {B::Ok, B::Cancel}, B::Ok, B::Ok, 1},
        {36, B::Question, {B::Yes, B::No}, B::Yes, B::No, 7},
        {35, B::Question, {B::Yes, B::No, B::Cancel}, B::Yes, B::Yes, 6},
        {64 + 5, B::Information, {B::Retry, B::Cancel}, B::Retry, B::Retry, 4},
        {2 + 512, B::NoIcon, {B::Abort, B::Retry, B::Ignore}, B::Ignore, B::Abort, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        bool inspected = false;
        // vqMsgBox blocks until the box is closed, so the check is queued before the call and runs
        // inside the box's own event loop. It must end by closing the box, or the call below would
        // not return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            inspected = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("确认删除"));
            EXPECT_EQ(box->text(), QStringLiteral("请确认是否删除当前所选的记录？"));
            EXPECT_EQ(box->icon(), c.icon);
            QList<B::StandardButton> present;
            for (auto* b : box->buttons())
                present << box->standardButton(b);
            // The order of buttons() follows the platform's layout, so both lists are sorted and
            // only the set of buttons is compared.
            std::sort(present.begin(), present.end());
            auto expected = c.buttons;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(present, expected);
            EXPECT_EQ(box->defaultButton(), box->button(c.preselected));
            if (c.press == B::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
        });
        EXPECT_EQ(vqMsgBox(QStringLiteral("请确认是否删除当前所选的记录？"), QStringLiteral("确认删除"), c.flags),
                  c.answer);
        // Without this, a call that returned the right number without showing a box would pass,
        // because the checks in the callback would not have run.
        EXPECT_TRUE(inspected);
    }
}

// A responder receives text, title and flags, and what it returns becomes the answer. No timer is
// queued here to close a box, so a real one would hold up the test.
TEST(MsgBox, ResponderAnswersInsteadOfTheBox)
{
    QStringList seen;
    auto old = vqSetMsgBoxResponder([&](const QString& t, const QString& title, int flags) {
        seen << t + QLatin1Char('|') + title + QLatin1Char('|') + QString::number(flags);
        return flags == 289 ? 2 : 1;
    });
    EXPECT_EQ(vqMsgBox(QStringLiteral("a"), QStringLiteral("b"), 289), 2);
    EXPECT_EQ(vqMsgBox(QStringLiteral("c"), QStringLiteral("d"), 16), 1);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a|b|289"), QStringLiteral("c|d|16")}));
    // The responder refers to the local list seen, so the previous one must be back before this
    // function ends.
    vqSetMsgBoxResponder(old);
}

// The parent decides which window the box stays over. An active window is used; with none active,
// a single visible window will do, but between two no choice is made and the box has no parent.
TEST(MsgBox, BelongsOverTheWindowEvenWhenTheApplicationIsInactive)
{
    QWidget main;
    main.setWindowTitle(QStringLiteral("CarryForward_Container"));
    main.resize(600, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    struct Case {
        const char* name;
        bool active;
        bool second; // another visible window: no guess
        bool expectMain;
    } cases[] = {
        {"active", true, false, true},
        {"inactive, one window", false, false, true},
        {"inactive, two windows", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round and shown only in the last case, so the first two rounds have
        // main as the one window this test shows.
        QWidget other;
        if (c.second) {
            other.resize(200, 100);
            other.show();
        }
        // Passing null imitates an application in the background. The focus is cleared as well, so
        // no focused widget hints at main.
        QApplication::setActiveWindow(c.active ? &main : nullptr);
        if (QWidget* f = QApplication::focusWidget())
            f->clearFocus();
        // Builds the box without running it, so the parent can be checked with no modal loop. The
        // caller owns the box and deletes it, also in the case where it has no parent to do so.
        QMessageBox* box =
            vqCreateMsgBox(QStringLiteral("请确认是否删除当前所选的记录？"), QStringLiteral("确认删除"), 289);
        EXPECT_EQ(box->parentWidget(), c.expectMain ? &main : nullptr);
        delete box;
    }
}

// ---------------------------------------------------------------- wait window

TEST(WaitForm, ShowsUpdatesAndCloses)
{
    // The history is kept outside the test, so it is emptied first; otherwise the exact comparison
    // at the end would include texts of earlier tests.
    ClearWaitFormHistory();
    QStringList hooked;
    // The hook hears both new texts and the closing, so one list records the order of all events.
    // The previous hook is kept for the end.
    auto old =
        SetWaitFormHook([&](const QString& t, bool closed) { hooked << (closed ? QStringLiteral("<closed>") : t); });
    EXPECT_FALSE(WaitFormShowing());
    ShowWaitForm(QStringLiteral("正在复制..."));
    EXPECT_TRUE(WaitFormShowing());
    EXPECT_EQ(WaitFormText(), QStringLiteral("正在复制..."));
    QWidget* w = nullptr;
    // The window is not handed out, so it is looked up by object name. Visibility is asked too,
    // since a closed window may still exist as an object.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("WaitForm") && top->isVisible())
            w = top;
    ASSERT_NE(w, nullptr);
    // A modal window would shut out the rest of the program's windows; this one merely tells what
    // is going on.
    EXPECT_FALSE(w->isModal());
    ShowWaitForm(QStringLiteral("正在检查科目..."));
    EXPECT_EQ(WaitFormText(), QStringLiteral("正在检查科目..."));
    int visible = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        visible += top->objectName() == QLatin1String("WaitForm") && top->isVisible();
    EXPECT_EQ(visible, 1); // updated in place
    CloseWaitForm();
    EXPECT_FALSE(WaitFormShowing());
    EXPECT_TRUE(WaitFormText().isEmpty());
    CloseWaitForm(); // harmless when closed
    EXPECT_EQ(WaitFormHistory(), (QStringList{QStringLiteral("正在复制..."), QStringLiteral("正在检查科目...")}));
    // Exactly one closing entry: the second CloseWaitForm, with nothing showing, did not call the
    // hook again.
    EXPECT_EQ(hooked, (QStringList{QStringLiteral("正在复制..."), QStringLiteral("正在检查科目..."),
                                   QStringLiteral("<closed>")}));
    // The hook writes to the local list hooked, so it must not stay installed after this function.
    SetWaitFormHook(old);
}

// ---------------------------------------------------------------- export and print

namespace {

// A grid over six records, inside a frame, with the kinds of column an export or a printout has to
// treat differently: a checkbox column without a field, a hidden one, two that show captions for
// stored keys, a right-aligned number and an amount. Tests change the data set or the columns and
// then run an action on frame or grid.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto rs = TRecordset::create({
            TFieldDef{QStringLiteral("L_BH"), TFieldType::Integer},
            TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
            TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60},
            TFieldDef{QStringLiteral("L_KMMS"), TFieldType::Integer},
            TFieldDef{QStringLiteral("L_TS"), TFieldType::Integer},
            TFieldDef{QStringLiteral("N_JE"), TFieldType::Float},
        });
        const QStringList zy = {QStringLiteral("月末结转"), QStringLiteral("季度结转清算款"), QStringLiteral("日终")};
        // Records 1 to 3 belong to account set 3, records 4 to 6 to set 5. Texts and modes repeat
        // every three records, L_TS falls from 9 to 4 while N_JE rises. Record 3 is thus set 3,
        // "日终", mode 3, 7 days, 300.75.
        for (int i = 1; i <= 6; ++i)
            rs->appendRow({i, i <= 3 ? 3 : 5, zy[(i - 1) % 3], (i - 1) % 3 + 1, 10 - i, i * 100.25});
        ds.setRecordset(rs);
        // It has no parent, so TearDown deletes it; the layout and the grid are its children and
        // go with it.
        frame = new QWidget;
        auto* lay = new QVBoxLayout(frame);
        grid = new TDBGridEh(frame);
        lay->addWidget(grid);
        // Returns the new column so that the caller can add what is special about it, such as pick
        // lists or alignment.
        auto add = [&](const char* f, const char* title, int width) {
            TColumnEh* c = grid->columns().add(QString::fromLatin1(f));
            c->setTitleCaption(QString::fromUtf8(title));
            c->setWidth(width);
            return c;
        };
        grid->columns().add(QStringLiteral("_Select"))->setCheckboxes(true); // no field: not exported
        add("L_BH", "编号", 40)->setVisible(false);
        TColumnEh* zt = add("L_ZTBH", "账套", 200);
        // The record stores the key 3 while the grid shows "3_华夏成长"; exports are expected to carry
        // the shown text.
        zt->addKeyPick(QStringLiteral("3"), QStringLiteral("3_华夏成长"));
        zt->addKeyPick(QStringLiteral("5"), QStringLiteral("5_南方稳健"));
        add("VC_ZY", "摘要", 120);
        TColumnEh* km = add("L_KMMS", "科目模式", 260);
        // Keys and captions pair up by position: a stored 2 shows the second caption, "非底级科目模式".
        // Both lists must keep the same length and order.
        km->setKeyList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        km->setPickList({QStringLiteral("底级科目模式"), QStringLiteral("非底级科目模式"),
                         QStringLiteral("非底级科目模式-按券商科目对应自动结转")});
        add("L_TS", "天数(T+N)", 80)->setAlignment(Qt::AlignRight);
        add("N_JE", "金额", 90);
        grid->setDataSet(&ds);
    }
    void TearDown() override
    {
        // The grid goes while ds still exists: ds is a member and is destroyed only after
        // TearDown.
        delete frame;
        // Environment variables belong to the whole process. Left set, they would keep later tests
        // from getting the file dialog they wait for. TearDown also runs after a failed ASSERT in
        // the test body, so they are cleared then too.
        qunsetenv("CF_EXPORT_DIR");
        qunsetenv("CF_PRINT_PDF");
    }

    // Sheet title and every row's values, read with openpyxl.
    QJsonObject readXlsx(const QString& file)
    {
        // With values_only the cells keep their types, so numbers arrive as JSON numbers and texts
        // as strings. The widths are sorted by column letter: index 0 is A, index 2 is C.
        const char* script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
rows = [[c for c in r] for r in ws.iter_rows(values_only=True)]
widths = [ws.column_dimensions[k].width for k in sorted(ws.column_dimensions.keys())]
print(json.dumps({"sheets": wb.sheetnames, "title": ws.title, "rows": rows,
                  "merged": [str(m) for m in ws.merged_cells.ranges], "widths": widths}, ensure_ascii=False))
)";
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
        // EXPECT rather than ASSERT, because ASSERT works only in functions that return nothing.
        // If Python cannot run, the test is marked failed and the caller gets an empty object.
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    // Asks pdfinfo, so the page count does not come from the code being tested. Without a "Pages:"
    // line the result is -1, which no real count can equal.
    int pdfPages(const QString& file)
    {
        QProcess p;
        p.start(QStringLiteral("pdfinfo"), {file});
        EXPECT_TRUE(p.waitForFinished(30000));
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Pages:")))
                return line.mid(6).trimmed().toInt();
        return -1;
    }

    // googletest builds a new fixture for each test, so the folder starts empty. The tests that
    // list its whole content rely on this.
    QTemporaryDir dir;
    TADODataSet ds;
    QWidget* frame = nullptr;
    TDBGridEh* grid = nullptr;
};

// Counts from 0 and includes the title and caption rows, so with a title the first record is row
// 2. A row that is not there gives an empty array, and the comparison fails instead of crashing.
QJsonArray row(const QJsonObject& o, int i)
{
    return o.value(QStringLiteral("rows")).toArray().at(i).toArray();
}

} // namespace

TEST_F(ReportTest, ExportWritesWhatTheGridShows)
{
    ds.setSort(QStringLiteral("L_TS ASC")); // the data set's order, not the storage order
    ds.setFilter(QStringLiteral("L_ZTBH = 3"));
    ds.setFiltered(true);
    // With this variable set, execute writes into the folder under the export name and shows no
    // file dialog.
    qputenv("CF_EXPORT_DIR", QFile::encodeName(dir.path()));
    TRepExportExcel ex;
    ex.setSource(frame); // a frame holding the grid
    ex.setExportName(QStringLiteral("清算款结转_3_华夏成长"));
    ex.setTitle(QStringLiteral("清算款结转"));
    ex.setExportTitle(true);
    ex.setOpenAfterExport(true); // never opens anything in scripted runs
    EXPECT_TRUE(ex.hasExecuteHandler());
    // The action was given the frame and has to find the grid inside it.
    EXPECT_EQ(ex.sourceGrid(), grid);
    EXPECT_TRUE(ex.execute());
    EXPECT_TRUE(ex.lastError().isEmpty()) << ex.lastError().toStdString();
    const QString file = dir.filePath(QStringLiteral("清算款结转_3_华夏成长.xlsx"));
    EXPECT_EQ(ex.lastFile(), file);
    ASSERT_TRUE(QFile::exists(file));

    const QJsonObject o = readXlsx(file);
    EXPECT_EQ(o.value(QStringLiteral("title")).toString(), QStringLiteral("清算款结转"));
    EXPECT_EQ(row(o, 0).at(0).toString(), QStringLiteral("清算款结转"));
    // Five columns are exported: seven in the grid, less the checkbox column and the hidden L_BH.
    // The title spans them all, hence A to E.
    EXPECT_EQ(o.value(QStringLiteral("merged")).toArray().at(0).toString(), QStringLiteral("A1:E1"));
    const QJsonArray head = row(o, 1);
    const QStringList titles = {QStringLiteral("账套"), QStringLiteral("摘要"), QStringLiteral("科目模式"),
                                QStringLiteral("天数(T+N)"), QStringLiteral("金额")};
    ASSERT_EQ(head.size(), titles.size()); // hidden and field-less columns left out
    for (int i = 0; i < titles.size(); ++i)
        EXPECT_EQ(head.at(i).toString(), titles[i]);
    const QJsonArray rows = o.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 2 + 3); // filter: account set 3 only
    // The filter leaves records 1, 2 and 3 with L_TS 9, 8 and 7; sorting by L_TS upwards turns
    // them round, so record 3 comes first. An export in storage order would fail on the first row.
    struct Expect {
        QString zy, km;
        int ts;
        double je;
    } expect[] = {{QStringLiteral("日终"), QStringLiteral("非底级科目模式-按券商科目对应自动结转"), 7, 300.75},
                  {QStringLiteral("季度结转清算款"), QStringLiteral("非底级科目模式"), 8, 200.5},
                  {QStringLiteral("月末结转"), QStringLiteral("底级科目模式"), 9, 100.25}};
    for (int i = 0; i < 3; ++i) {
        const QJsonArray r = row(o, 2 + i);
        EXPECT_EQ(r.at(0).toString(), QStringLiteral("3_华夏成长"));
        EXPECT_EQ(r.at(1).toString(), expect[i].zy);
        EXPECT_EQ(r.at(2).toString(), expect[i].km);
        EXPECT_TRUE(r.at(3).isDouble()); // numbers stay numbers
        EXPECT_EQ(r.at(3).toInt(), expect[i].ts);
        EXPECT_DOUBLE_EQ(r.at(4).toDouble(), expect[i].je);
    }
    // Widths follow the content, a Chinese character counting two: the longest subject-mode caption
    // (18 characters and a dash) sets the widest column; "季度结转清算款" needs 14.
    const QJsonArray widths = o.value(QStringLiteral("widths")).toArray();
    // The indexes below need five widths, one for each exported column; index 1 is the summary,
    // index 2 the subject mode.
    ASSERT_GE(widths.size(), 5);
    EXPECT_GE(widths.at(2).toDouble(), 37.0);
    EXPECT_GE(widths.at(1).toDouble(), 14.0);
    // The upper limit catches an export that gives every column the width of the longest one.
    EXPECT_LT(widths.at(1).toDouble(), 20.0);
    EXPECT_GT(widths.at(2).toDouble(), widths.at(1).toDouble());
}

TEST_F(ReportTest, WorkbookFiltersAndPrintsOnePageWide)
{
    // Titles and the filter after a title row and without one.
    struct Case {
        bool titleRow;
        const char* filter;
        const char* printTitles;
    } cases[] = {{true, "A2:E8", "$1:$2"}, {false, "A1:E7", "$1:$1"}};
    // With a title the captions stand in row 2 and the six records end in row 8: the filter covers
    // A2:E8 and rows 1 and 2 repeat on each printed page. Without it everything moves up a row, to
    // A1:E7 and row 1.
    for (const Case& c : cases) {
        TRepExportExcel ex;
        ex.setSource(grid);
        ex.setTitle(QStringLiteral("清算款结转"));
        ex.setExportTitle(c.titleRow);
        // The flag is part of the name, so the second round does not write over the first round's
        // file.
        const QString file = dir.filePath(QStringLiteral("setup%1.xlsx").arg(c.titleRow));
        ASSERT_TRUE(ex.exportToFile(file)) << ex.lastError().toStdString();
        const char* script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({"filter": ws.auto_filter.ref, "orientation": ws.page_setup.orientation,
                  "fitToWidth": 1 if ws.page_setup.fitToWidth is None else ws.page_setup.fitToWidth,
                  "fitToHeight": ws.page_setup.fitToHeight,
                  "fitToPage": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
                  "paper": ws.page_setup.paperSize, "titles": ws.print_title_rows,
                  "number": ws.cell(row=ws.max_row, column=4).data_type}))
)";
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        EXPECT_EQ(o.value(QStringLiteral("filter")).toString(), QString::fromUtf8(c.filter));
        EXPECT_EQ(o.value(QStringLiteral("orientation")).toString(), QStringLiteral("landscape"));
        EXPECT_TRUE(o.value(QStringLiteral("fitToPage")).toBool());
        EXPECT_EQ(o.value(QStringLiteral("fitToWidth")).toInt(), 1);  // absent: the format's default, 1
        EXPECT_EQ(o.value(QStringLiteral("fitToHeight")).toInt(), 0); // as many pages down as it takes
        EXPECT_EQ(o.value(QStringLiteral("paper")).toVariant().toInt(), 9);
        // Only the end is compared, so a sheet name in front of the row range makes no difference.
        EXPECT_TRUE(o.value(QStringLiteral("titles")).toString().endsWith(QString::fromUtf8(c.printTitles)))
            << o.value(QStringLiteral("titles")).toString().toStdString();
        // Column 4 of the last row is L_TS; "n" is openpyxl's mark for a numeric cell.
        EXPECT_EQ(o.value(QStringLiteral("number")).toString(), QStringLiteral("n"));
    }
}

TEST_F(ReportTest, ExportWithoutTitleRowAndSafeFileNames)
{
    TRepExportExcel ex;
    ex.setSource(grid);
    ex.setExportTitle(false);
    ex.setTitle(QStringLiteral("清算款结转"));
    const QString file = dir.filePath(QStringLiteral("plain.xlsx"));
    ASSERT_TRUE(ex.exportToFile(file)) << ex.lastError().toStdString();
    const QJsonObject o = readXlsx(file);
    EXPECT_EQ(row(o, 0).at(0).toString(), QStringLiteral("账套"));
    // One caption row and six records: the title was set, but with setExportTitle(false) it takes
    // no row.
    EXPECT_EQ(o.value(QStringLiteral("rows")).toArray().size(), 1 + 6);

    // Characters that separate folders or are not allowed in file names become underscores, so a
    // name cannot lead to another folder. In "a/../../b" the slashes go and the dots stay, as they
    // mean nothing without slashes; a name made of dots alone is replaced whole. An empty export
    // name falls back on the title.
    struct Case {
        QString name, file;
    } cases[] = {{QStringLiteral("清算款结转_全部"), QStringLiteral("清算款结转_全部.xlsx")},
                 {QStringLiteral("a/../../b"), QStringLiteral("a_.._.._b.xlsx")},
                 {QStringLiteral(".."), QStringLiteral("__.xlsx")},
                 {QStringLiteral("x:y*z?"), QStringLiteral("x_y_z_.xlsx")},
                 {QString(), QStringLiteral("清算款结转.xlsx")}};
    for (const auto& c : cases) {
        ex.setExportName(c.name);
        EXPECT_EQ(ex.defaultFileName(), c.file) << c.name.toStdString();
    }
    // With neither a name nor a title there is still a usable file name.
    ex.setTitle(QString());
    ex.setExportName(QString());
    EXPECT_EQ(ex.defaultFileName(), QStringLiteral("export.xlsx"));

    // A failed export leaves an existing file alone.
    TDBGridEh empty;
    // Its grid has no columns and no data set, so the export fails. The target is the good file
    // from above, which must still hold its seven rows afterwards.
    TRepExportExcel bad;
    bad.setSource(&empty);
    EXPECT_FALSE(bad.exportToFile(file));
    EXPECT_FALSE(bad.lastError().isEmpty());
    EXPECT_EQ(readXlsx(file).value(QStringLiteral("rows")).toArray().size(), 1 + 6);
}

// Large exports report the rows written as they go; a stop leaves no file and an existing one as it was.
TEST_F(ReportTest, ExportReportsProgressAndCancelLeavesNoFile)
{
    // Takes over the fixture's field definitions, so the columns of the grid fit the new records.
    auto rs = TRecordset::create(ds.recordset()->fields());
    for (int i = 1; i <= 5000; ++i)
        rs->appendRow({i, 3, QStringLiteral("日终"), i % 3 + 1, i % 10, i * 0.5});
    ds.setRecordset(rs);
    qputenv("CF_EXPORT_DIR", QFile::encodeName(dir.path()));
    TRepExportExcel ex;
    ex.setSource(grid);
    ex.setExportName(QStringLiteral("big"));
    // No waiting time between reports, so the calls counted below do not depend on how fast the
    // machine is.
    ex.setProgressInterval(0);
    QList<int> counts;
    ex.setOnProgress([&](int rows) {
        counts.append(rows);
        return true;
    });
    ASSERT_TRUE(ex.execute());
    const QString file = dir.filePath(QStringLiteral("big.xlsx"));
    ASSERT_EQ(ex.lastFile(), file) << ex.lastError().toStdString();
    // Every 1024 rows, then all of them while the file is packed.
    ASSERT_GE(counts.size(), 4);
    // 5000 rows hold four full slices of 1024, the last ending at 4096. The remaining 904 rows
    // bring no slice report of their own: what follows is 5000 each time.
    EXPECT_EQ(counts.mid(0, 4), (QList<int>{1024, 2048, 3072, 4096}));
    for (int i = 4; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], 5000);
    // Two rows come before the records although this action was not told to write a title row, so
    // that is the default.
    EXPECT_EQ(readXlsx(file).value(QStringLiteral("rows")).toArray().size(), 2 + 5000);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Stopped at the second slice: through the action (what the status line shows) and directly.
    ex.setOnProgress([&](int rows) { return rows < 2048; });
    // execute returns true even though the export was stopped; the stop shows in wasCancelled, an
    // empty lastFile and the outcome text. exportToFile returns false for the same stop, so
    // callers must not treat the two results alike.
    ASSERT_TRUE(ex.execute());
    EXPECT_TRUE(ex.wasCancelled());
    EXPECT_TRUE(ex.lastFile().isEmpty());
    EXPECT_TRUE(ex.lastError().isEmpty());
    EXPECT_EQ(ex.lastOutcome(), QStringLiteral("已取消导出，没有导出任何记录"));
    EXPECT_FALSE(ex.exportToFile(file));
    EXPECT_TRUE(ex.wasCancelled());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte by byte with the file of the full run: a stopped export must not have replaced
    // or shortened it.
    EXPECT_EQ(f.readAll(), before);
    f.close();
    // Hidden files are listed too, so a temporary file left behind under a dotted name would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.xlsx")});

    // Stopped while the file is packed (the callback then sees all rows written).
    ex.setOnProgress([&](int rows) { return rows < 5000; });
    // The slice reports, 1024 to 4096, all pass the test for less than 5000. The first refusal
    // comes when all rows are written, so this stop falls into a later stage than the one above.
    EXPECT_FALSE(ex.exportToFile(file));
    EXPECT_TRUE(ex.wasCancelled());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.xlsx")});

    // A run after a stop writes again.
    ex.setOnProgress({});
    // Without a callback nothing can stop the run, and the cancelled mark of the run before must
    // have been reset.
    EXPECT_TRUE(ex.exportToFile(file));
    EXPECT_FALSE(ex.wasCancelled());
}

TEST_F(ReportTest, PrintToPdfPagesTheRows)
{
    TRepPrintAction pr;
    pr.setSource(frame);
    pr.setTitle(QStringLiteral("清算款结转"));
    EXPECT_EQ(pr.text(), QStringLiteral("打印"));
    EXPECT_EQ(pr.imageIndex(), 19);
    struct Case {
        int rows;
        bool many;
    } cases[] = {{0, false}, {6, false}, {400, true}};
    int pagesBefore = 0;
    for (const auto& c : cases) {
        if (c.rows != 6) {
            auto rs = TRecordset::create({TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
                                          TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60}});
            for (int i = 0; i < c.rows; ++i)
                rs->appendRow({3, QStringLiteral("第%1条结转定义").arg(i + 1)});
            ds.setRecordset(rs);
        }
        const QString file = dir.filePath(QStringLiteral("p%1.pdf").arg(c.rows));
        int pages = 0;
        ASSERT_TRUE(pr.printToPdf(file, &pages)) << pr.lastError().toStdString();
        // The action's own count is held against the one pdfinfo reads from the file.
        EXPECT_EQ(pdfPages(file), pages);
        if (c.many) {
            EXPECT_GT(pages, 5);
            // Twice the rows, twice the pages (give or take the last one).
            auto rs = TRecordset::create({TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
                                          TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60}});
            for (int i = 0; i < 2 * c.rows; ++i)
                rs->appendRow({3, QStringLiteral("第%1条").arg(i + 1)});
            ds.setRecordset(rs);
            int twice = 0;
            ASSERT_TRUE(pr.printToPdf(dir.filePath(QStringLiteral("twice.pdf")), &twice));
            EXPECT_EQ(pdfPages(dir.filePath(QStringLiteral("twice.pdf"))), twice);
            // The last page may be partly empty. If 39 rows fitted on a page, 400 rows would need
            // 11 pages and 800 rows 21, which is 2 x 11 - 1; with 40 to a page it would be 10 and
            // 20.
            EXPECT_GE(twice, 2 * pages - 1);
            EXPECT_LE(twice, 2 * pages);
        } else {
            EXPECT_EQ(pages, 1);
        }
        pagesBefore = pages;
    }
    EXPECT_GT(pagesBefore, 1);

    // Through execute with the scripted PDF target.
    const QString viaAction = dir.filePath(QStringLiteral("action.pdf"));
    // Names the file itself, unlike CF_EXPORT_DIR, which names a folder. The data set still holds
    // the 800 rows from the loop, so more than one page is expected.
    qputenv("CF_PRINT_PDF", QFile::encodeName(viaAction));
    EXPECT_TRUE(pr.execute());
    EXPECT_GT(pdfPages(viaAction), 1);
}

TEST_F(ReportTest, PrintWrapsTitlesWiderThanTheirColumn)
{
    // A narrow column with a long title: the title wraps inside its cell, nothing of it is lost.
    TColumnEh* ts = grid->findColumn(QStringLiteral("L_TS"));
    ASSERT_NE(ts, nullptr);
    // Eight characters in a column of 40 pixels: the title cannot fit on one line.
    ts->setTitleCaption(QStringLiteral("余额处理条件天数"));
    ts->setWidth(40);
    TRepPrintAction pr;
    pr.setSource(frame);
    pr.setTitle(QStringLiteral("清算款结转"));
    const QString file = dir.filePath(QStringLiteral("titles.pdf"));
    ASSERT_TRUE(pr.printToPdf(file));
    QProcess p;
    // With -bbox, pdftotext writes every word with the corners of its box; the dash sends the
    // result to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    // Words of the title with their vertical positions.
    static const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
                                                        "xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">([^<]*)</word>"));
    QString joined;
    QSet<int> lines;
    double left = 1e9, right = 0;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const QString w = m.captured(4);
        // A wrapped title arrives in pieces, so a word counts when it is any part of the title.
        // Captions and texts that are not part of it are passed over.
        if (!QStringLiteral("余额处理条件天数").contains(w))
            continue;
        joined += w;
        // Rounding to whole points lets pieces of one line fall on the same number, so the size of
        // the set is the number of lines.
        lines.insert(qRound(m.captured(2).toDouble()));
        left = std::min(left, m.captured(1).toDouble());
        right = std::max(right, m.captured(3).toDouble());
    }
    // The pieces joined in reading order must give the title exactly: a lost character or a piece
    // printed twice would show here.
    EXPECT_EQ(joined, QStringLiteral("余额处理条件天数"));
    EXPECT_GE(lines.size(), 2);
    // 40 screen pixels are 30 points; the wrapped lines stay within about that.
    EXPECT_LT(right - left, 32.0);
}

// Words of a PDF page with their boxes, as pdftotext -bbox gives them.
struct PdfWord {
    QString text;
    // In points, with y counted down from the top of the page, so top() is the upper edge of the
    // word.
    QRectF box;
};
// Keeps the order in which pdftotext gives the words, which the callers use to join split texts
// again. The text is taken as it stands in the output, so a character escaped there stays escaped.
QList<PdfWord> pdfWords(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    static const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
                                                        "xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    QList<PdfWord> out;
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // The pattern captures left, top, right and bottom in this order, and the word itself as
        // the fifth group.
        out.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return out;
}

TEST_F(ReportTest, PrintoutHeaderWrappedTextsAndReadableSize)
{
    const QString longText = QStringLiteral("每月最后一个交易日将上交所清算备付金余额结转至证券清算款并核对银行回单");
    TRecordsetPtr rs = ds.recordset();
    // setValue writes to the current record, so the position has to be set first; the long text
    // goes into record 1.
    rs->moveFirst();
    rs->setValue(rs->fieldIndex(QStringLiteral("VC_ZY")), longText);
    TRepPrintAction pr;
    pr.setSource(frame);
    pr.setTitle(QStringLiteral("清算款结转"));
    // The text is supplied by a function, and what it returns is looked for in the printed words
    // below.
    pr.setPageHeaderProvider([] { return QStringLiteral("账套：3_华夏成长"); });
    // The two widths test opposite limits. At 60 pixels the text must wrap instead of being cut
    // off; at 4000 the list is far wider than the paper, and shrinking it to fit would make the
    // print too small to read.
    struct Case {
        const char* name;
        int summaryWidth; // screen pixels
    } cases[] = {{"narrow column wraps", 60}, {"very wide list keeps 8 points", 4000}};
    for (const Case& c : cases) {
        grid->findColumn(QStringLiteral("VC_ZY"))->setWidth(c.summaryWidth);
        const QString file = dir.filePath(QStringLiteral("wrap%1.pdf").arg(c.summaryWidth));
        ASSERT_TRUE(pr.printToPdf(file)) << pr.lastError().toStdString();
        const QList<PdfWord> words = pdfWords(file);
        // Joined without spaces, because a wrapped text comes as several words. A text is then
        // found whole only if its pieces follow one another.
        QString all;
        for (const PdfWord& w : words)
            all += w.text;
        // The header line: the account set, today's date, the user (none signed in here).
        EXPECT_TRUE(all.contains(QStringLiteral("账套：3_华夏成长"))) << c.name;
        EXPECT_TRUE(
            all.contains(QStringLiteral("打印日期：") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))))
            << c.name;
        // The long text is there whole, no ellipsis.
        EXPECT_TRUE(all.contains(longText)) << c.name << " " << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("…"))) << c.name;
        // Every word of the rows at least 8 points high (the box is about the font's size).
        for (const PdfWord& w : words) {
            if (w.text.contains(QStringLiteral("结转"))) {
                // The limit is a little under 8 points to allow for rounding in the box
                // coordinates.
                EXPECT_GE(w.box.height(), 7.9) << c.name << " " << w.text.toStdString();
            }
        }
        if (c.summaryWidth == 60) {
            QSet<int> lines;
            // Single characters are left out, as they could also occur in other texts on the page
            // and add lines that are not part of this one.
            for (const PdfWord& w : words)
                if (longText.contains(w.text) && w.text.size() > 1)
                    lines.insert(qRound(w.box.top()));
            // 60 pixels are 45 points, room for about five characters of 8 points. The 35
            // characters then take around seven lines, so four is a cautious minimum.
            EXPECT_GE(lines.size(), 4) << "the text wraps over several lines";
        }
    }
}

TEST_F(ReportTest, ExportAsksForTheFileWithTheExportNameProposed)
{
    TRepExportExcel ex;
    ex.setSource(frame);
    ex.setExportName(QStringLiteral("清算款结转_全部"));
    ex.setTitle(QStringLiteral("清算款结转"));
    // Chosen without a suffix, so the result shows whether the action adds it.
    const QString target = dir.filePath(QStringLiteral("chosen"));
    QString proposed;
    // Queued before execute, which blocks while the file dialog is open. The dialog appears
    // because CF_EXPORT_DIR is not set in this test.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
        // Read before selectFile changes the selection: this is the name the dialog came up with.
        proposed = QFileInfo(dlg->selectedFiles().value(0)).fileName();
        dlg->selectFile(target);
        static_cast<QDialog*>(dlg)->accept(); // QFileDialog::accept, as the Save button does
    });
    EXPECT_TRUE(ex.execute());
    EXPECT_EQ(proposed, QStringLiteral("清算款结转_全部.xlsx"));
    EXPECT_EQ(ex.lastFile(), target + QStringLiteral(".xlsx")); // the suffix is added
    EXPECT_EQ(readXlsx(ex.lastFile()).value(QStringLiteral("rows")).toArray().size(), 2 + 6);

    // Cancelled: nothing written, no error.
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dlg->reject();
    });
    EXPECT_TRUE(ex.execute());
    // The path of the first export must not linger here, or a cancelled dialog would look like a
    // finished export.
    EXPECT_TRUE(ex.lastFile().isEmpty());
    EXPECT_TRUE(ex.lastError().isEmpty());
}

TEST_F(ReportTest, FileDialogsStartWhereTheLastOneForThatPurposeEnded)
{
    TRepExportExcel ex;
    ex.setSource(frame);
    ex.setExportName(QStringLiteral("清算款结转_全部"));
    QTemporaryDir other;
    const QString sub = other.filePath(QStringLiteral("子目录"));
    ASSERT_TRUE(QDir().mkpath(sub));
    // Each export chooses a file; the next dialog is looked at before it does.
    int n = 0; // a new file each time: an existing one would be asked about
    auto exportInto = [&](const QString& folder, QString& startedIn, QString& proposed) {
        ++n;
        // folder is copied, the rest is taken by reference. That works because the callback runs
        // inside the execute call below, while the caller's variables still exist.
        QTimer::singleShot(0, [&, folder] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            startedIn = dlg->directory().absolutePath();
            proposed = QFileInfo(dlg->selectedFiles().value(0)).fileName();
            dlg->selectFile(QDir(folder).filePath(QStringLiteral("导出%1.xlsx").arg(n)));
            static_cast<QDialog*>(dlg)->accept();
        });
        EXPECT_TRUE(ex.execute());
    };
    QString startedIn, proposed;
    exportInto(sub, startedIn, proposed);
    // An earlier test may have exported already, but into a temporary folder that has since been
    // removed, and a folder that is gone also leads home.
    EXPECT_EQ(startedIn, QDir::homePath()) << "nothing used yet: the home folder";
    EXPECT_EQ(proposed, QStringLiteral("清算款结转_全部.xlsx"));
    exportInto(other.path(), startedIn, proposed);
    // The first export went to sub, so the second dialog opens there, although its own file then
    // goes elsewhere.
    EXPECT_EQ(startedIn, QDir(sub).absolutePath());
    EXPECT_EQ(proposed, QStringLiteral("清算款结转_全部.xlsx"));
    exportInto(sub, startedIn, proposed);
    EXPECT_EQ(startedIn, QDir(other.path()).absolutePath());
    // A folder that is gone: the home folder again.
    ASSERT_TRUE(QDir(sub).removeRecursively());
    // The last export went into sub, just removed. The folder used before it still exists but is
    // not tried.
    EXPECT_EQ(LastFolder(QStringLiteral("export")), QDir::homePath());

    // Another purpose keeps its own folder, and pre-fills the last file only while it is there.
    EXPECT_EQ(DialogStartPath(QStringLiteral("import")), QDir::homePath());
    const QString chosen = other.filePath(QStringLiteral("规则.xlsx"));
    // Creates an empty file, since the start path includes the last file only if it exists.
    QFile(chosen).open(QIODevice::WriteOnly);
    RememberFile(QStringLiteral("import"), chosen);
    EXPECT_EQ(DialogStartPath(QStringLiteral("import")), chosen);
    // A proposed name takes the place of the remembered file, while the remembered folder stays.
    EXPECT_EQ(DialogStartPath(QStringLiteral("import"), QStringLiteral("新.xlsx")),
              other.filePath(QStringLiteral("新.xlsx")));
    QFile::remove(chosen);
    // With the file gone only its folder is left, and the dialog starts there without a name.
    EXPECT_EQ(DialogStartPath(QStringLiteral("import")), other.path());
    // Remembering a file for import has not changed the folder for export.
    EXPECT_EQ(LastFolder(QStringLiteral("export")), QDir::homePath());
}

TEST_F(ReportTest, PrintReportsTheRowsWrittenAndStopsWhenTold)
{
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
                                  TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60}});
    for (int i = 0; i < 300; ++i)
        rs->appendRow({3, QStringLiteral("第%1条").arg(i + 1)});
    ds.setRecordset(rs);
    TRepPrintAction pr;
    pr.setSource(frame);
    pr.setTitle(QStringLiteral("清算款结转"));
    // With no waiting time each page brings its report, which the comparison with the page count
    // needs.
    pr.setProgressInterval(0);
    const QString pdf = dir.filePath(QStringLiteral("kept.pdf"));

    // Told to go on: a report after every page, the last one of every row.
    QList<int> reports;
    pr.setOnProgress([&](int rows) {
        reports << rows;
        return true;
    });
    int pages = 0;
    ASSERT_TRUE(pr.printToPdf(pdf, &pages));
    EXPECT_EQ(reports.size(), pages);
    // The reports are running totals of rows, not rows per page, so they may not fall, and the
    // last one is the full 300.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.value(reports.size() - 1), 300);
    // Read in a lambda so that the file is closed again before the next print. If it cannot be
    // opened the result is empty, and the ASSERT below stops the test.
    const QByteArray printed = [&] {
        QFile f(pdf);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(printed.isEmpty());

    // Told to stop: the PDF written before stays as it was, nothing beside it; a preview closes by itself.
    pr.setOnProgress([](int) { return false; });
    // The callback refuses the first report. A stop makes printToPdf return false but is not an
    // error, so lastError stays empty and only wasCancelled tells the two apart.
    EXPECT_FALSE(pr.printToPdf(pdf, &pages));
    EXPECT_TRUE(pr.wasCancelled());
    EXPECT_TRUE(pr.lastError().isEmpty()) << pr.lastError().toStdString();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), printed);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.pdf")});

    pr.setPreview(true);
    bool leftOpen = false;
    // Guards against hanging: execute blocks while the preview is open. If the preview has not
    // closed by itself after five seconds, the timer closes it and leftOpen makes the test fail.
    QTimer stillOpen;
    stillOpen.setSingleShot(true);
    QObject::connect(&stillOpen, &QTimer::timeout, [&] {
        if (auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            leftOpen = true;
            dlg->reject();
        }
    });
    stillOpen.start(5000);
    // As with the export, execute returns true for a stopped run; the stop shows in wasCancelled
    // and the outcome text.
    EXPECT_TRUE(pr.execute());
    EXPECT_FALSE(leftOpen);
    EXPECT_TRUE(pr.wasCancelled());
    EXPECT_EQ(pr.lastOutcome(), QStringLiteral("已取消打印"));
}

TEST_F(ReportTest, PrintPreviewShowsThePages)
{
    auto rs = TRecordset::create({TFieldDef{QStringLiteral("L_ZTBH"), TFieldType::Integer},
                                  TFieldDef{QStringLiteral("VC_ZY"), TFieldType::WideString, 60}});
    for (int i = 0; i < 300; ++i)
        rs->appendRow({3, QStringLiteral("第%1条").arg(i + 1)});
    ds.setRecordset(rs);
    TRepPrintAction pr;
    pr.setSource(frame);
    pr.setTitle(QStringLiteral("清算款结转"));
    pr.setPreview(true);
    // Stays at -1 if the preview widget is not found, so the check for more than one page fails
    // then.
    int shown = -1;
    QString caption;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        caption = dlg->windowTitle();
        // Wide enough to read a landscape page, and wholly on the screen.
        const QRect avail = dlg->screen()->availableGeometry();
        // Four fifths of the free screen area, in whole pixels: 1920 pixels across ask for at
        // least 1536.
        EXPECT_GE(dlg->width(), avail.width() * 8 / 10);
        EXPECT_GE(dlg->height(), avail.height() * 8 / 10);
        // frameGeometry includes the title bar and borders, so these must not hang over the edge
        // of the screen either.
        EXPECT_TRUE(avail.contains(dlg->frameGeometry()))
            << dlg->frameGeometry().x() << "," << dlg->frameGeometry().y();
        if (auto* w = dlg->findChild<QPrintPreviewWidget*>()) {
            // updatePreview has the pages painted anew, so the count read after it belongs to the
            // finished document.
            w->updatePreview();
            shown = w->pageCount();
        }
        dlg->reject();
    });
    EXPECT_TRUE(pr.execute());
    EXPECT_TRUE(caption.startsWith(QStringLiteral("清算款结转")));
    const QString pdf = dir.filePath(QStringLiteral("same.pdf"));
    int pages = 0;
    ASSERT_TRUE(pr.printToPdf(pdf, &pages));
    EXPECT_GT(shown, 1);
    // Preview and PDF must break the rows into pages alike, or the user would print something
    // other than what was shown.
    EXPECT_EQ(shown, pages);
}

// ---------------------------------------------------------------- Qt's own texts

TEST(Translations, QtDialogsSpeakTheProgramsLanguage)
{
    EXPECT_EQ(ProgramLocale().language(), QLocale::Chinese);
    // ASSERT, since the texts below are English without the translations. They must be installed
    // before the dialogs are built, as Qt's widgets fetch their texts then.
    ASSERT_TRUE(InstallQtTranslations()) << "qt6-translations-l10n is installed by the set-up script";
    EXPECT_TRUE(InstallQtTranslations()); // once is enough; a second call changes nothing
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
    QFileDialog files(nullptr, QStringLiteral("导出到Excel文件"));
    // A dialog of the desktop has no Qt labels to look at; with this option Qt builds its own,
    // whose labels can be read.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    QStringList labels;
    for (QLabel* l : files.findChildren<QLabel*>())
        labels << l->text();
    // Only the absence of the English label is checked, so the wording of the translation is free
    // to change.
    EXPECT_FALSE(labels.contains(QStringLiteral("Look in:"))) << labels.join('|').toStdString();
    EXPECT_EQ(QCoreApplication::translate("QPrintPreviewDialog", "Print"), QStringLiteral("打印"));
}

TEST(Translations, ShortcutsKeepTheNamesPrintedOnTheKeys)
{
    // Qt's Chinese texts call Enter "回车" and Delete "删除": menus and tool tips show the keycaps instead.
    ASSERT_TRUE(InstallQtTranslations());
    // Makes sure the test can fail: if Qt no longer translated key names, the table below would
    // pass without cfkeys::toText doing anything special.
    ASSERT_NE(QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText), QStringLiteral("Return"))
        << "the translations no longer rename keys; this test shows nothing then";
    // A code is the key plus its modifiers, and a letter is given by its capital character: Ctrl +
    // Shift + 'C' must read "Ctrl+Shift+C", the modifiers in that order.
    const struct {
        int code;
        const char* text;
    } keys[] = {
        {cfkeys::Enter, "Enter"},
        {cfkeys::Ctrl + cfkeys::Enter, "Ctrl+Enter"},
        {cfkeys::Insert, "Ins"},
        {cfkeys::Delete, "Del"},
        {cfkeys::Escape, "Esc"},
        {cfkeys::F5, "F5"},
        {cfkeys::Ctrl + 'F', "Ctrl+F"},
        {cfkeys::Ctrl + cfkeys::Shift + 'C', "Ctrl+Shift+C"},
        {cfkeys::Alt + cfkeys::Down, "Alt+Down"},
        {cfkeys::PageUp, "PgUp"},
        {cfkeys::Space, "Space"},
        {cfkeys::Back, "Backspace"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(cfkeys::toText(k.code).toStdString(), k.text) << k.code;

    QWidget form;
    TActionList list(&form);
    TAction* acOpen = list.createAction(QStringLiteral("acOpen"), QStringLiteral("查看"));
    acOpen->setShortcutCode(cfkeys::Enter);
    // The tool tip puts the key in brackets after the caption.
    EXPECT_EQ(acOpen->toolTipText(), QStringLiteral("查看 (Enter)"));
    TPopupMenu menu(&form);
    // This item takes caption and key from its action, the next one has its own; both must come
    // out in the same form.
    menu.addItem(QStringLiteral("NacOpen"), acOpen);
    menu.addItem(QStringLiteral("NacEdit"), QStringLiteral("编辑"))->setShortcutCode(cfkeys::F2);
    QStringList shown;
    for (QAction* a : menu.actions())
        shown << a->text();
    // Qt sets what follows the tab in a menu text in the shortcut column. The key name is part of
    // the text here, so Qt's translated name does not appear.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("查看\tEnter"), QStringLiteral("编辑\tF2")}));
}
