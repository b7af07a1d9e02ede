// The window remembers, per user, its size, place and last account set between runs: it opens on that
// set with its list loaded; the first time it fits the screen. A networked window names server and user.
#include "container_fixture.h"

#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <tuvolib/vqComboBook.h>

#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

using namespace cflisttest;

namespace {

class WindowMemoryTest : public ContainerWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QStandardPaths::isTestModeEnabled());
        QSettings().remove(QStringLiteral("WindowLayout"));
        ContainerWindowTest::SetUp();
    }
    void TearDown() override
    {
        ContainerWindowTest::TearDown();
        QSettings().remove(QStringLiteral("WindowLayout"));
    }
    void Reopen(const QString& user)
    {
        delete window; // keeps its user's size, place and account set
        window = nullptr;
        Open(user);
    }
};

TEST_F(WindowMemoryTest, OpensWhereTheUserLeftItOnTheLastAccountSetWithItsList)
{
    // The first time: within the screen, no account set, no list.
    const QRect avail = window->screen()->availableGeometry();
    EXPECT_TRUE(avail.contains(window->frameGeometry()) || window->frameGeometry().size().width() <= avail.width());
    EXPECT_EQ(window->cbztbh->GetValue(), QString());
    EXPECT_FALSE(Frame()->DataSet() && Frame()->DataSet()->isOpen());

    SelectFund(QStringLiteral("3"));
    // Smaller than the screen, so that fitting it in changes nothing.
    window->resize(avail.width() * 3 / 4, avail.height() * 2 / 3);
    window->move(avail.topLeft() + QPoint(20, 30));
    QApplication::processEvents();
    const QRect left = window->geometry();

    struct Case {
        const char* user;
        bool remembered;
    };
    // admin left it; clerk has a memory of its own (none yet).
    for (const Case& c : {Case{"admin", true}, Case{"clerk", false}, Case{"admin", true}}) {
        SCOPED_TRACE(c.user);
        Reopen(QString::fromUtf8(c.user));
        if (c.remembered) {
            EXPECT_EQ(window->geometry().size(), left.size());
            EXPECT_EQ(window->geometry().topLeft(), left.topLeft());
            EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("3"));
            ASSERT_TRUE(Frame()->DataSet() && Frame()->DataSet()->isOpen());
            EXPECT_EQ(Frame()->DataSet()->recordCount(), RuleIds(QStringLiteral("3")).size());
        } else {
            EXPECT_EQ(window->cbztbh->GetValue(), QString());
        }
    }
    // A message choosing a set before the window shows wins over the memory.
    delete window;
    window = CreateCarryForwardContainer();
    TWindowMessageEvent choose(9999, 2);
    QCoreApplication::sendEvent(window, &choose);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->cbztbh->GetValue(), QStringLiteral("2"));
}

TEST(ContainerTitleTest, ANetworkedWindowNamesServerAndUser)
{
    struct Case {
        const char* server;
        const char* user;
        const char* title;
    };
    const Case cases[] = {
        {"", "admin", "清算款结转"},
        {"10.0.0.5:56700", "clerk", "清算款结转 — 服务器 10.0.0.5:56700，用户 clerk"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContainerTitle(QStringLiteral("清算款结转"), QString::fromUtf8(c.server), QString::fromUtf8(c.user)),
                  QString::fromUtf8(c.title));
    // Shown twice, named once.
    const QString once = ContainerTitle(QStringLiteral("清算款结转"), QStringLiteral("h:1"), QStringLiteral("u"));
    EXPECT_EQ(ContainerTitle(once, QStringLiteral("h:1"), QStringLiteral("u")), once);
}

} // namespace
