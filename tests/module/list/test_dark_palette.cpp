// Under a dark palette and without the host's row colours the rule list's rows take the palette's
// colours: text and background of the cells as drawn have a contrast of at least 4.5:1.
#include "Palettes.h"
#include "container_fixture.h"

#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <cfui/Grid.h>

#include <QHash>
#include <QImage>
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

} // namespace
