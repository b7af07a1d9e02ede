// The plug-in loaded by path the way a host loads it: its exports, its window and its interface.
#include "ModuleWindow.h"
#include "list_fixture.h"
#include "vqAutoCarryForwardApi.h"

#include "TestHandles.h"
#include <cfdata/sharedmem.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTreeWidget>
#include <dlfcn.h>
#include <unistd.h>

using namespace cflisttest;

namespace {

// The full path makes dlopen take exactly this file instead of searching the library path. It
// needs the application object to exist already.
QString PluginPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libvqAutoCarryForward.so");
}

// The plug-in is loaded once for the whole suite and stays loaded between tests. The database, the
// sign-in and the two looked-up exports are made anew for each test.
class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The host's handle names the shared settings block the plug-in opens at load.
        qApp->setProperty("hostHandle", TestBlockHandle(5));
        // RTLD_NOW makes an unresolved symbol fail here rather than at its first call. RTLD_LOCAL
        // keeps the plug-in's symbols out of later lookups, so the tests reach its exports through
        // dlsym.
        handle = dlopen(QFile::encodeName(PluginPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    }
    void SetUp() override
    {
        // A failed load shows up here, since the suite set-up only stores the handle; a fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_TRUE(handle) << dlerror();
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(SignIn(db, QStringLiteral("admin")));
        show = reinterpret_cast<TShowFrameFunc>(dlsym(handle, "SHOW_CarryForward"));
        create = reinterpret_cast<TAutoCarryForwardCfgFunc>(dlsym(handle, "AutoCarryForwardCfg"));
        ASSERT_TRUE(show);
        ASSERT_TRUE(create);
    }
    void TearDown() override { DisconnectBusinessService(); }

    static inline void* handle = nullptr;
    DemoDatabase db;
    TShowFrameFunc show = nullptr;
    TAutoCarryForwardCfgFunc create = nullptr;
};

TEST_F(PluginTest, OnlyTheTwoExportsAreVisible)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), PluginPath()});
    ASSERT_TRUE(nm.waitForFinished(30000));
    QStringList defined;
    for (const QString& line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        // A defined symbol prints as address, type and name, so "0000000000001139 T
        // SHOW_CarryForward" gives three parts and the third is kept. Type A marks absolute
        // symbols, such as version names, which are not functions.
        if (parts.size() == 3 && parts[1] != QLatin1String("A"))
            defined << parts[2];
    }
    defined.sort();
    EXPECT_EQ(defined, (QStringList{"AutoCarryForwardCfg", "SHOW_CarryForward"}));
}

TEST_F(PluginTest, LoadOpensTheHostsSettingsBlock)
{
    // The 5 must match the handle given in SetUpTestSuite. Linux shows POSIX shared memory objects
    // as files under /dev/shm.
    const QString name = QStringLiteral("GlobalMemoryVariantOf%1").arg(TestBlockHandle(5));
    EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/shm/") + name)) << name.toStdString();
}

TEST_F(PluginTest, ContainerExportWritesTheResultCode)
{
    // Starts at a value other than the expected 0, so the check proves that the export wrote it.
    int32_t code = 77;
    QWidget* w = create(QStringLiteral("任意文本"), 5, &code);
    ASSERT_TRUE(w);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(w->isVisible());
    QWidget* w2 = create(QString(), 0, nullptr);
    ASSERT_TRUE(w2);
    EXPECT_NE(w, w2);

    auto* container = qobject_cast<IYwlbContainer*>(w);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetYwlbStatus(), 0);
    w->show();
    QApplication::processEvents();
    auto* tree = w->findChild<QTreeWidget*>(QStringLiteral("tvYwlb"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    // A refresh must replace the tree's content: were it to append, the count would become 2.
    container->RefreshYwlb();
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    // sendEvent delivers before it returns, so the event can live on the stack and the selector
    // can be checked at once.
    TWindowMessageEvent m(WM_SELECTFUND_SETFUND, 2);
    QCoreApplication::sendEvent(w, &m);
    auto* selector = w->findChild<QComboBox*>(QStringLiteral("cbztbh"));
    ASSERT_TRUE(selector);
    EXPECT_TRUE(selector->currentText().startsWith(QStringLiteral("2")));
    delete w;
    delete w2;
}

TEST_F(PluginTest, TheHostOpensTheContainerUnderTheFunctionsName)
{
    // QPointer turns null when the widget is destroyed, which the last check relies on.
    QPointer<QWidget> w = create(QString(), 0, nullptr);
    ASSERT_TRUE(w);
    cfhost::openModuleWindow(w);
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("清算款结转"));
    // Showing builds the tree again; the title stays the host's.
    w->hide();
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("清算款结转"));
    w->close();
    QApplication::processEvents();
    // processEvents alone may leave a deferred deletion pending outside a running event loop, so
    // it is delivered explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull()) << "closing the window does not free it";
}

TEST_F(PluginTest, TwoFactoryCallsGiveTwoFrames)
{
    // Declared before the frames and on the stack: as their parent it destroys both at the end of
    // the test.
    QWidget owner;
    owner.resize(500, 300);
    QWidget* a = show(&owner, 3101, nullptr, nullptr);
    QWidget* b = show(&owner, 0, nullptr, nullptr);
    owner.show();
    QApplication::processEvents();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(QString::fromLatin1(a->metaObject()->className()), QStringLiteral("TFrameCF_List"));
    for (QWidget* f : {a, b}) {
        EXPECT_EQ(f->objectName(), QString());
        EXPECT_EQ(f->parentWidget(), &owner);
        // Each frame must fill its owner from the origin, here 0, 0 with size 500 by 300.
        EXPECT_EQ(f->geometry(), owner.rect());
    }
}

} // namespace
