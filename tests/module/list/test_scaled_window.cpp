// The container window on a 1440 x 900 screen scaled by 1.5 (run with QT_SCALE_FACTOR=1.5): its first
// size fits the screen and the toolbar's images are drawn at the screen's resolution.
#include "container_fixture.h"

#include <cfui/Images.h>
#include <cfui/ToolBar.h>

#include <QScreen>
#include <QTest>

using namespace cflisttest;

namespace {

class ScaledWindowTest : public ContainerWindowTest {};

TEST_F(ScaledWindowTest, FirstSizeFitsTheScreenAndImagesStaySharp)
{
    QScreen* screen = window->screen();
    ASSERT_TRUE(screen);
    ASSERT_DOUBLE_EQ(window->devicePixelRatioF(), 1.5) << "run with QT_SCALE_FACTOR=1.5";
    const QRect avail = screen->availableGeometry();
    ASSERT_EQ(avail.width(), 960); // 1440 device pixels
    // The designed 1123 pixels would be 1684 device pixels: too wide; the window now fits.
    EXPECT_TRUE(avail.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
        << "x" << window->frameGeometry().height();
    EXPECT_GE(window->width(), 600); // still a usable list, not a sliver
    // Every toolbar image comes at least at 1.5 times its size: no blurred upscaling.
    for (TToolButton* b : {window->BtnOpen, window->btnAdd, window->btnEdit, window->btnCopyTo, window->btnDel,
                           window->btnRefresh, window->btnExcel, window->btnPrint, window->btnClose}) {
        const QSize logical = b->iconSize();
        const QPixmap shown = b->icon().pixmap(logical, 1.5);

        EXPECT_GE(shown.width(), logical.width() * 3 / 2) << b->objectName().toStdString();
    }
    // The list still shows its rows in the smaller window.
    SelectFund(QStringLiteral("1"));
    EXPECT_EQ(Frame()->DataSet()->recordCount(), 6);
}

} // namespace
