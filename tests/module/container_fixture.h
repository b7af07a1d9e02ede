#pragma once
// The container window on the demo database, opened for a chosen user, with its rule list.
#include "list_fixture.h"

#include "list/vqCarryForward_Container.h"
#include "list/vqCarryForward_List.h"
#include <cfdata/dataset.h>
#include <cfui/Action.h>
#include <cfui/Grid.h>
#include <tuvolib/vqComboBook.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

namespace cflisttest {

// Identifiers of the rules the server lists for a FundID, asked the way the list asks.
inline QList<int> RuleIds(const QString& fund)
{
    QVariant data;
    QString message;
    BussinessMethod(QStringLiteral("QSKZDJZ_List"), QStringLiteral("<param FundID=\"%1\"/>").arg(fund), data, message);
    TRecordsetPtr rs;
    XmlToRecordSet(data.toString(), rs);
    QList<int> ids;
    if (rs)
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            ids << rs->value(QStringLiteral("L_BH")).toInt();
    return ids;
}

// Writes the screen when CF_SHOT_DIR names a directory (looked at under Xvfb, not checked here).
inline void Shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("CF_SHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(400);
    w->screen()->grabWindow(0).save(QDir(dir).filePath(name));
}

// What a grid shows in a field's column for a record.
inline QString CellText(TDBGridEh* grid, const char* field, int recNo)
{
    TColumnEh* col = grid->findColumn(QLatin1String(field));
    return col ? col->displayText(recNo) : QStringLiteral("<no column>");
}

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
        TYwlbNode* n = window->SelectedNode();
        return n ? qobject_cast<TFrameCF_List*>(n->Frame.data()) : nullptr;
    }

    void SelectFund(const QString& code)
    {
        window->cbztbh->SetValue(code);
        QApplication::processEvents();
        ASSERT_EQ(window->cbztbh->GetValue(), code);
    }

    // Record number of a rule in the loaded list.
    int RecNoOf(int fund, int id)
    {
        TDataSet* ds = Frame()->DataSet();
        if (!ds->locate(QStringLiteral("L_ZTBH;L_BH"), QVariantList{fund, id}))
            return -1;
        return ds->recNo();
    }

    // A click on the summary cell of a record, as the user makes it.
    void ClickRecord(int recNo, Qt::KeyboardModifiers mods = {})
    {
        TFrameCF_List* f = Frame();
        f->DataSet()->setRecNo(recNo);
        QApplication::processEvents();
        TDBGridEh* grid = f->DBGridEh1;
        TColumnEh* col = grid->findColumn(QStringLiteral("VC_ZY"));
        const QRect r = grid->cellRect(TGridCoord{grid->cellColOf(col), grid->firstDataRow() + recNo - 1});
        ASSERT_FALSE(r.isEmpty()) << "record " << recNo << " is not on screen";
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, grid->viewport()->mapFrom(grid, r.center()));
    }
    void SelectRule(int fund, int id, Qt::KeyboardModifiers mods = {})
    {
        const int recNo = RecNoOf(fund, id);
        ASSERT_GT(recNo, 0) << fund << "_" << id;
        ClickRecord(recNo, mods);
    }

    TCarryForward_Container* window = nullptr;
    RecordingTransport* rec = nullptr;
};

} // namespace cflisttest
