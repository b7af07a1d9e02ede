// Under a dark palette and without the host's row colours the rule list's rows take the palette's
// colours: text and background of the cells as drawn have a contrast of at least 4.5:1.
#include "Palettes.h"
#include "container_fixture.h"

#include "common/vqPubUtils.h"
#include "editor/AutoCarryForwardCfgSet.h"
#include "list/vqCarryForward_List.h"
#include "schedule/CalendarWarningBar.h"
#include "schedule/RuleScheduleForm.h"
#include <cfdata/dataset.h>
#include <cfui/Grid.h>

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStyleFactory>

using namespace cflisttest;

namespace {

// The cell's background (its most frequent colour) and its text (the colour farthest from it).
std::pair<QColor, QColor> CellColors(const QImage& img, const QRect& cell)
{
    QHash<QRgb, int> counts;
    const QRect r = cell.adjusted(2, 2, -2, -2) & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y)];
    QRgb bg = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            bg = it.key();
        }
    QColor text = QColor(bg);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (Contrast(QColor(it.key()), QColor(bg)) > Contrast(text, QColor(bg)))
            text = QColor(it.key());
    return {QColor(bg), text};
}

TEST(DarkPaletteTest, GridRowsTakeThePalettesColoursWithReadableText)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    TBaseListFrame::SetColorReader(nullptr); // no host colours
    DemoDatabase& db = SharedDemoDatabase();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(SignIn(db, QStringLiteral("admin")));
    TCarryForward_Container* window = CreateCarryForwardContainer();
    window->resize(1100, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->cbztbh->SetValue(QStringLiteral("1"));
    QApplication::processEvents();
    auto* f = qobject_cast<TFrameCF_List*>(window->SelectedNode()->Frame.data());
    ASSERT_TRUE(f);
    ASSERT_GE(f->DataSet()->recordCount(), 4);
    f->DataSet()->setRecNo(1);
    QTest::keyClick(f->DBGridEh1, Qt::Key_Down);  // the current row, highlighted
    QTest::keyClick(f->DBGridEh1, Qt::Key_Space); // and ticked
    const int current = f->DataSet()->recNo();
    QApplication::processEvents();
    TDBGridEh* grid = f->DBGridEh1;
    const QImage shot = grid->grab().toImage();
    TColumnEh* zy = grid->findColumn(QStringLiteral("VC_ZY"));
    ASSERT_TRUE(zy);
    for (int rec = 1; rec <= 4; ++rec) {
        SCOPED_TRACE(rec);
        const QRect cell = grid->cellRect(TGridCoord{grid->cellColOf(zy), grid->firstDataRow() + rec - 1});
        ASSERT_FALSE(cell.isEmpty());
        const auto [bg, text] = CellColors(shot, cell);
        EXPECT_GE(Contrast(text, bg), 4.5) << qPrintable(bg.name()) << " / " << qPrintable(text.name());
        if (rec != current) {
            EXPECT_LT(bg.lightness(), 128) << "a dark row, as the palette's";
        }
    }
    delete window;
    DisconnectBusinessService();
    QApplication::setPalette(before);
}

// The calendar warnings stay a light bar under a dark palette, their text dark on it: read from the
// drawn pixels, at least 4.5:1, in the container's bar and in the schedule window.
TEST(DarkPaletteTest, CalendarWarningsAreReadable)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    const QString warning = QStringLiteral("交易日历[沪深交易日]只维护到 2027-12-31：2条规则其后的结转日无法计算");
    TCalendarWarningBar bar;
    bar.ShowWarnings({warning});
    TRuleScheduleForm schedule;
    schedule.lblWarnings->setText(warning);
    schedule.lblWarnings->show();
    for (QWidget* w : std::initializer_list<QWidget*>{&bar, schedule.lblWarnings}) {
        SCOPED_TRACE(w->objectName().toStdString());
        w->window()->resize(900, w->window() == w ? 40 : 400);
        w->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->window()));
        QApplication::processEvents();
        const QImage shot = w->grab().toImage();
        const auto [bg, text] = CellColors(shot, QRect(QPoint(0, 0), shot.size()));
        EXPECT_GE(Contrast(text, bg), 4.5) << qPrintable(bg.name()) << " / " << qPrintable(text.name());
    }
    QApplication::setPalette(before);
}

// The editor's header, foot and boxes, the read-only ones among them, drawn under a dark palette: dark
// areas with text of at least 4.5:1; and every caption fits its label.
TEST(DarkPaletteTest, EditorTakesThePalettesColoursAndCaptionsFit)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    DemoDatabase& db = SharedDemoDatabase();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(SignIn(db, QStringLiteral("admin")));
    {
        TCFDetailFrm dlg;
        ASSERT_TRUE(PrepareCFDetail(dlg, cdmNew, QStringLiteral("1"), {}));
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QApplication::processEvents();
        ASSERT_TRUE(dlg.cb_ywlb->ReadOnly());
        dlg.edtZY->setText(QStringLiteral("上交所清算款"));
        const QImage shot = dlg.grab().toImage();
        const struct {
            const char* what;
            QWidget* w;
        } areas[] = {{"header", dlg.PanelHead},      {"foot", dlg.PanelFoot},  {"业务类型", dlg.cb_ywlb},
                     {"交易日类型", dlg.cbJYRLX},    {"结转频度", dlg.cbJZPD}, {"摘要", dlg.edtZY},
                     {"余额处理条件", dlg.lblYECLTJ}};
        for (const auto& a : areas) {
            SCOPED_TRACE(a.what);
            const qreal dpr = shot.devicePixelRatio(); // device pixels at 2x
            const QRect r(a.w->mapTo(&dlg, QPoint(0, 0)) * dpr, a.w->size() * dpr);
            const auto [bg, text] = CellColors(shot, r);
            EXPECT_LT(bg.lightness(), 128) << qPrintable(bg.name());
            EXPECT_GE(Contrast(text, bg), 4.5) << qPrintable(bg.name()) << " / " << qPrintable(text.name());
        }
        // Every caption has room in its label, and no label runs into the box on its left.
        const QList<QWidget*> widgets = dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QLabel* l : dlg.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!l->isVisible() || l->text().isEmpty())
                continue;
            SCOPED_TRACE(l->text().toStdString());
            EXPECT_LT(l->sizeHint().width(), l->width());
            EXPECT_LE(l->sizeHint().height(), l->height());
            for (QWidget* w : widgets)
                if (w != l && w->isVisible() && !qobject_cast<QLabel*>(w)) {
                    EXPECT_FALSE(w->geometry().intersects(l->geometry())) << w->objectName().toStdString();
                }
        }
    }
    DisconnectBusinessService();
    QApplication::setPalette(before);
}

// The status colours of the import, pre-check, schedule and history windows, made for a light base,
// read on the dark palette's base and alternate rows: text at least 4.5:1, a row tint under the
// palette's text as well.
TEST(DarkPaletteTest, StatusColoursReadOnDarkRows)
{
    const QPalette dark = DarkDesktopPalette();
    const struct {
        QColor forLight;
        bool tint;
    } cases[] = {{QColor(0xB0, 0x20, 0x20), false}, {QColor(0x1E, 0x7B, 0x34), false}, {QColor(255, 236, 179), true}};
    for (QPalette::ColorRole row : {QPalette::Base, QPalette::AlternateBase})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.forLight.name().toStdString());
            const QColor bg = dark.color(row);
            const QColor shown = ForBackground(c.forLight, bg);
            if (c.tint)
                EXPECT_GE(Contrast(dark.color(QPalette::Text), shown), 4.5) << qPrintable(shown.name());
            else
                EXPECT_GE(Contrast(shown, bg), 4.5) << qPrintable(shown.name());
            EXPECT_EQ(ForBackground(c.forLight, QColor(Qt::white)), c.forLight) << "unchanged on light rows";
        }
}

} // namespace
