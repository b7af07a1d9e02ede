/*
 * Gives a test a shown container window for a signed-in user over one demo database shared by the
 * whole process. Open signs in first and creates the window after that, and TearDown goes the
 * other way, deleting the window before the service is disconnected. A test may call Open again to
 * go on as another user. Frame looks the list up anew at each call.
 */
#pragma once
// The container window on the demo database, opened for a chosen user, with its rule list.
#include "list_fixture.h"

#include "Action.h"
#include "vqCarryForward_Container.h"
#include "vqCarryForward_List.h"
#include "vqComboBook.h"

#include <QApplication>

namespace cflisttest {

inline DemoDatabase& SharedDemoDatabase()
{
    static DemoDatabase db;
    return db;
}

class ContainerWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Open(QStringLiteral("admin")); }
    void TearDown() override
    {
        delete window;
        DisconnectBusinessService();
    }

    void Open(const QString& user)
    {
        ASSERT_TRUE(SharedDemoDatabase().ok()) << SharedDemoDatabase().error().toStdString();
        delete window;
        rec = SignIn(SharedDemoDatabase(), user);
        ASSERT_TRUE(rec);
        window = CreateCarryForwardContainer();
        window->show();
        QApplication::processEvents();
    }

    TFrameCF_List* Frame() const
    {
        // Null both when no node is selected and when its frame is not a TFrameCF_List.
        TYwlbNode* n = window->SelectedNode();
        return n ? qobject_cast<TFrameCF_List*>(n->Frame.data()) : nullptr;
    }

    void SelectFund(const QString& code)
    {
        window->cbztbh->SetValue(code);
        QApplication::processEvents();
        ASSERT_EQ(window->cbztbh->GetValue(), code);
    }

    TCarryForward_Container* window = nullptr;
    RecordingTransport* rec = nullptr;
};

} // namespace cflisttest
