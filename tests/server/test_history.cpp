// The rules' change history through the real server, on SQLite and on PostgreSQL: what each change
// records, that refusals record nothing, restoring a deleted rule and who may read the history.
#include "server_test_util.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using cftest::Rows;

namespace {

// Fixture for the history tests. call() sends one request to the server as a named user, and
// history() and stored() build on it to fetch the two things the tests compare: the recorded
// snapshots and the rule as it stands now. The suite runs once for each database backend given at
// the end.
class HistoryTest : public cftest::DemoServerTest {
protected:
    // A negative result is a refusal, with its reason in message. What a positive result means
    // depends on the method: an add, a copy or a restore returns the id of the new rule.
    struct Answer {
        int result;
        QString message;
        Rows rows;
    };
    Answer call(const QString& user, const QString& method, const QString& doc)
    {
        QString data, message;
        const int r = server.call(user, method, doc, data, message);
        return {r, message, cftest::parseRowset(data)};
    }
    // Uses EXPECT and not ASSERT, since ASSERT can only be used in a function returning void.
    // After a refusal the caller still gets the rows, so tests check the row count before they
    // read a row.
    Rows history(const QString& user, const QString& doc)
    {
        const Answer a = call(user, QStringLiteral("QSKJZ_History"), doc);
        EXPECT_GE(a.result, 0) << a.message.toStdString();
        return a.rows;
    }
    // The rule as the server stores it now, in the form of a history snapshot's fields.
    QJsonObject stored(const QString& fund, const QString& id)
    {
        // Asks as admin whatever user the test is acting as, so the comparison does not depend on
        // that user's rights.
        const Answer a = call("admin", "QSKJZ_Item", QStringLiteral("<P FundID=\"%1\" ItemID=\"%2\"/>").arg(fund, id));
        EXPECT_EQ(a.result, 1) << a.message.toStdString();
        QJsonObject o;
        // These go in as JSON numbers. QJsonObject's comparison tells the number 5 from the string
        // "5", so the types must match those in the snapshot as well as the values.
        for (const char* f : {"l_ztbh", "l_ywlb", "l_ts"})
            o.insert(f, a.rows.at(0, f).toLongLong());
        o.insert("l_bh", a.rows.at(0, "ItemID").toLongLong());
        // The remaining fields are strings in the snapshot, even l_rqlx, l_kmms and l_yezfbz,
        // whose prefix is the same as that of the numeric fields above.
        for (const char* f : {"vc_jzlx", "vc_jzzq", "l_rqlx", "vc_jyrlx", "l_kmms", "vc_dykm", "vc_jfkm", "vc_dfkm",
                              "vc_dykmmc", "vc_jfkmmc", "vc_dfkmmc", "vc_zy", "l_yezfbz", "vc_llr", "d_modified"})
            o.insert(f, a.rows.at(0, f));
        o.insert("d_modified", a.rows.at(0, "d_modified"));
        return o;
    }
};

// Empty or malformed text gives an empty object, so a missing snapshot shows up as a failed
// comparison with the stored rule.
QJsonObject json(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// One document serves for adding, with item "0", and for updating, with the rule's id. The summary
// goes in without escaping, so callers must pass text that is valid inside an XML attribute. The
// parameters are not in the order of the placeholders: saveDoc("1", "0", "x", "5") gives
// ItemID="0" FundID="1" l_ts="5" vc_zy="x".
QString saveDoc(const QString& fund, const QString& item, const QString& summary, const QString& days)
{
    return QStringLiteral("<param ItemID=\"%1\" FundID=\"%2\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" "
                          "l_ts=\"%3\" vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" "
                          "vc_jfkm=\"102101\" vc_dfkm=\"300301\" vc_zy=\"%4\" l_yezfbz=\"7\"/>")
        .arg(item, fund, days, summary);
}

// The rule is named twice, by its two attributes and as a quoted pair: delDoc("1", "9901") gives
// ztbh_ItemID="'1_9901'" beside FundID="1" and ItemID="9901".
QString delDoc(const QString& fund, const QString& id)
{
    return QStringLiteral("<Param FundID=\"%1\" ItemID=\"%2\" ztbh_ItemID=\"'%1_%2'\"/>").arg(fund, id);
}

} // namespace

// One rule is added, updated and deleted, and the snapshots must form a chain: what one change
// records as after is what the next records as before. The row counts 1, 2 and 3 depend on this
// order.
TEST_P(HistoryTest, EachChangeRecordsTheWholeRuleBeforeAndAfterAndTheSessionUser)
{
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");

    // Add.
    const QDateTime before = QDateTime::currentDateTime();
    // Clock readings just before and just after the call bracket the add, so the times the server
    // stamped can be checked without knowing them exactly.
    const Answer added = call("clerk", "QSKJZ_Item_Add", saveDoc("1", "0", "新增的规则", "5"));
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_GT(added.result, 0) << added.message.toStdString();
    const QString id = QString::number(added.result);
    // Kept until after the update, because by then the server no longer returns this state and
    // only the history can still show it.
    const QJsonObject afterAdd = stored("1", id);
    Rows h = history("clerk", QStringLiteral("<P FundID=\"1\" ItemID=\"%1\"/>").arg(id));
    ASSERT_EQ(h.rows.size(), 1);
    EXPECT_EQ(h.at(0, "vc_op"), "新增");
    EXPECT_EQ(h.at(0, "vc_login"), "clerk");
    EXPECT_EQ(h.at(0, "l_ztbh"), "1");
    EXPECT_EQ(h.at(0, "l_bh"), id);
    EXPECT_EQ(h.at(0, "vc_before"), "");
    EXPECT_EQ(json(h.at(0, "vc_after")), afterAdd);
    EXPECT_TRUE(h.at(0, "d_time").startsWith(today));
    // Both in local time at the add: the rule's stamp to the millisecond, the history's time to the second.
    const QDateTime stamp = QDateTime::fromString(afterAdd.value("d_modified").toString(), "yyyy-MM-ddTHH:mm:ss.zzz");
    EXPECT_TRUE(stamp >= before && stamp <= after) << afterAdd.value("d_modified").toString().toStdString();
    const QDateTime time = QDateTime::fromString(h.at(0, "d_time"), "yyyy-MM-ddTHH:mm:ss");
    // The history's time has no milliseconds, so the lower bound is cut to the full second. With
    // before at 10:00:00.700 a recorded 10:00:00 is right, though it is earlier than before
    // itself.
    EXPECT_TRUE(time >= before.addMSecs(-before.time().msec()) && time <= after) << h.at(0, "d_time").toStdString();

    // Update: before is the rule as it was, after as it is now.
    const Answer updated = call("clerk", "QSKJZ_Item_Update", saveDoc("1", id, "改过的摘要", "9"));
    ASSERT_GE(updated.result, 0) << updated.message.toStdString();
    // Read before the deletion, since the deletion's snapshot is compared with it later.
    const QJsonObject afterUpdate = stored("1", id);
    EXPECT_EQ(afterUpdate.value("vc_zy").toString(), "改过的摘要");
    h = history("clerk", QStringLiteral("<P FundID=\"1\" ItemID=\"%1\"/>").arg(id));
    ASSERT_EQ(h.rows.size(), 2);
    EXPECT_EQ(h.at(0, "vc_op"), "修改"); // newest first
    EXPECT_EQ(json(h.at(0, "vc_before")), afterAdd);
    EXPECT_EQ(json(h.at(0, "vc_after")), afterUpdate);

    // Delete by another user: before is the last state, after empty.
    const Answer removed = call("admin", "QSKJZ_Item_Del", delDoc("1", id));
    ASSERT_GE(removed.result, 0) << removed.message.toStdString();
    h = history("clerk", QStringLiteral("<P FundID=\"1\" ItemID=\"%1\"/>").arg(id));
    ASSERT_EQ(h.rows.size(), 3);
    EXPECT_EQ(h.at(0, "vc_op"), "删除");
    // The login is that of the user who deleted the rule, not of the clerk who added it.
    EXPECT_EQ(h.at(0, "vc_login"), "admin");
    EXPECT_EQ(json(h.at(0, "vc_before")), afterUpdate);
    EXPECT_EQ(h.at(0, "vc_after"), "");

    // A demo rule from before the history existed: its first change is its first row.
    ASSERT_GE(call("clerk", "QSKJZ_Item_Update", saveDoc("2", "7", "demo", "1")).result, 0);
    h = history("clerk", "<P FundID=\"2\" ItemID=\"7\"/>");
    ASSERT_EQ(h.rows.size(), 1);
    // The demo rule's old stamp in the before snapshot shows that it holds the rule as it was
    // stored, not the time of this update.
    EXPECT_EQ(json(h.at(0, "vc_before")).value("d_modified").toString(), "2026-01-05T09:30:00");

    // The account set's history within dates: today holds all of account set 1's, yesterday none.
    EXPECT_EQ(
        history("clerk", QStringLiteral("<P FundID=\"1\" DateFrom=\"%1\" DateTo=\"%1\"/>").arg(today)).rows.size(), 3);
    // With DateTo alone the range has no lower end, so this asks for everything up to yesterday.
    EXPECT_EQ(history("clerk", QStringLiteral("<P FundID=\"1\" DateTo=\"%1\"/>")
                                   .arg(QDate::currentDate().addDays(-1).toString("yyyy-MM-dd")))
                  .rows.size(),
              0);
    // Only the update of rule 7 counts here. The three changes in account set 1 must not appear
    // under account set 2.
    EXPECT_EQ(history("clerk", "<P FundID=\"2\"/>").rows.size(), 1);
}

TEST_P(HistoryTest, AddedAndImportedRulesRecordTheRuleAsStoredInCompactJson)
{
    // Texts that JSON escapes or that are more than one UTF-16 unit.
    const QString summary = QStringLiteral("引号\"与\\反斜杠<&>😀");
    // The ampersand must be replaced first. Done last, it would escape the escapes again and turn
    // "&lt;" into "&amp;lt;".
    const QString escaped = QString(summary).replace('&', "&amp;").replace('<', "&lt;").replace('"', "&quot;");
    // %1 takes the days and %2 the escaped summary. Both are filled in one arg() call before the
    // text is put into the outer document.
    const QString rule =
        QStringLiteral("FundID=\"1\" l_ywlb=\"3101\" vc_jzlx=\"01\" vc_jzzq=\"03\" l_ts=\"%1\" "
                       "vc_JYRLX=\"02\" l_rqlx=\"0\" l_kmms=\"1\" vc_dykm=\"300301\" vc_jfkm=\"102101\" "
                       "vc_dfkm=\"300301\" vc_zy=\"%2\" l_yezfbz=\"7\"");
    struct Way {
        const char* name;
        const char* method;
        QString doc;
    };
    // The days 4, 5 and 6 keep the three rules apart. With equal days the second import row would
    // be a duplicate of the first, and both would repeat the rule the add had stored.
    const QList<Way> ways = {
        {"add", "QSKJZ_Item_Add", QStringLiteral("<Param ItemID=\"0\" %1/>").arg(rule.arg("4", escaped))},
        {"import", "QSKJZ_Item_Import",
         QStringLiteral("<Param Mode=\"all\" DryRun=\"0\"><Row No=\"1\" %1/><Row No=\"2\" %2/></Param>")
             .arg(rule.arg("5", escaped), rule.arg("6", escaped))},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const Answer a = call("clerk", way.method, way.doc);
        ASSERT_GT(a.result, 0) << a.message.toStdString();
        // An add returns the new id itself. An import returns how many rules it added, so there
        // the ids come from the l_bh column of its row report.
        QStringList ids = {QString::number(a.result)};
        if (QLatin1String(way.method) == QLatin1String("QSKJZ_Item_Import")) {
            ids.clear();
            for (int i = 0; i < a.rows.rows.size(); ++i)
                ids << a.rows.at(i, "l_bh");
            ASSERT_EQ(ids.size(), 2);
        }
        for (const QString& id : ids) {
            const Rows h = history("clerk", QStringLiteral("<P FundID=\"1\" ItemID=\"%1\"/>").arg(id));
            ASSERT_EQ(h.rows.size(), 1);
            EXPECT_EQ(h.at(0, "vc_op"), "新增");
            const QString after = h.at(0, "vc_after");
            // Compares parsed objects, so this checks the values and their types. The exact text
            // is checked separately below.
            EXPECT_EQ(json(after), stored("1", id));
            EXPECT_EQ(json(after).value("vc_zy").toString(), summary);
            // The form of every snapshot stored before: Qt's compact writing.
            EXPECT_EQ(after, QString::fromUtf8(QJsonDocument(json(after)).toJson(QJsonDocument::Compact)));
        }
    }
    // A rule stored before the text checks, with control characters: its deletion keeps them, escaped as Qt does.
    QString error;
    // The function that turns a code into a character is char() in SQLite and chr() in PostgreSQL.
    const QString chr = GetParam() == QLatin1String("sqlite") ? QStringLiteral("char") : QStringLiteral("chr");
    // Writes straight to the table, past the server's checks. The summary becomes the letter a, a
    // tab, the character with code 1, a line feed and one backslash, each of which JSON must
    // escape.
    ASSERT_TRUE(
        db->rawExec(QStringLiteral("INSERT INTO cf_rule (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, "
                                   "vc_jyrlx, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, "
                                   "d_modified) VALUES (9901, 1, 3101, '01', '03', 1, '0', '02', '1', '300301', "
                                   "'102101', '300301', 'a' || %1(9) || %1(1) || %1(10) || '\\', '7', "
                                   "'admin', '2026-01-05T09:30:00')")
                        .arg(chr),
                    &error))
        << error.toStdString();
    const Answer removed = call("admin", "QSKJZ_Item_Del", delDoc("1", "9901"));
    ASSERT_GE(removed.result, 0) << removed.message.toStdString();
    const Rows h = history("clerk", "<P FundID=\"1\" ItemID=\"9901\"/>");
    ASSERT_EQ(h.rows.size(), 1);
    const QString before = h.at(0, "vc_before");
    // Parsing the snapshot must give back each character, control characters included.
    EXPECT_EQ(json(before).value("vc_zy").toString(), QStringLiteral("a\t\u0001\n\\"));
    // Parsing the snapshot and writing it again with Qt must give the same text, which fixes how
    // the control characters are escaped and not just their meaning.
    EXPECT_EQ(before, QString::fromUtf8(QJsonDocument(json(before)).toJson(QJsonDocument::Compact)));
}

TEST_P(HistoryTest, CopyNamesItsSource)
{
    const Answer copied = call("clerk", "QSKJZ_Item_Copy", "<Param FundID=\"1\" ItemID=\"1\" ToFundID=\"2\"/>");
    ASSERT_GT(copied.result, 0) << copied.message.toStdString();
    // The copy is looked up under its target, account set 2, because that is where the new rule
    // lives.
    const Rows h = history("clerk", "<P FundID=\"2\"/>");
    ASSERT_EQ(h.rows.size(), 1);
    EXPECT_EQ(h.at(0, "vc_op"), "复制");
    EXPECT_EQ(h.at(0, "l_bh"), QString::number(copied.result));
    // Two columns name the source, the rule's id and its account set. Both are "1" here, while the
    // row's own l_bh is the id of the copy.
    EXPECT_EQ(h.at(0, "l_source"), "1");
    EXPECT_EQ(h.at(0, "l_source_ztbh"), "1");
    // The snapshot shows the copy as stored in account set 2, with its own id and account set, and
    // not the source rule.
    EXPECT_EQ(json(h.at(0, "vc_after")), stored("2", QString::number(copied.result)));
    // The source rule itself did not change.
    EXPECT_EQ(history("clerk", "<P FundID=\"1\"/>").rows.size(), 0);
}

TEST_P(HistoryTest, RefusedChangesRecordNothing)
{
    const QString before = server.checksum();
    struct Refused {
        const char* user;
        const char* method;
        QString doc;
    };
    // Each case is refused for a different reason. The two copies have the same document but
    // different users: the clerk fails on not seeing account set 8, while admin sees it and fails
    // on the subject.
    const QList<Refused> cases = {
        {"viewer", "QSKJZ_Item_Add", saveDoc("1", "0", "x", "5")},                         // no right to change
        {"clerk", "QSKJZ_Item_Update", saveDoc("1", "1", "x", "99")},                      // days out of range
        {"clerk", "QSKJZ_Item_Del", delDoc("1", "1")},                                     // no right to delete
        {"clerk", "QSKJZ_Item_Copy", "<Param FundID=\"1\" ItemID=\"5\" ToFundID=\"8\"/>"}, // target unseen
        {"admin", "QSKJZ_Item_Copy", "<Param FundID=\"1\" ItemID=\"5\" ToFundID=\"8\"/>"}, // subject missing there
        {"clerk", "QSKJZ_Item_Restore", "<Param FundID=\"1\" ItemID=\"1\"/>"},             // never deleted
    };
    for (const Refused& c : cases) {
        const Answer a = call(c.user, c.method, c.doc);
        EXPECT_LT(a.result, 0) << c.method << " " << c.user;
        EXPECT_FALSE(a.message.isEmpty()) << c.method;
    }
    // Compared once after all the cases, so a difference here says that one of the refusals wrote
    // something but not which one.
    EXPECT_EQ(server.checksum(), before);
}

TEST_P(HistoryTest, RestoreAddsTheDeletedRuleAgainThroughTheChecksOfAdding)
{
    // Account set 5: clerk may change and delete there.
    const Rows list = call("clerk", "QSKZDJZ_List", "<param FundID=\"5\"/>").rows;
    // Two rules are needed: the first is restored, and the second serves for the refused restore
    // at the end.
    ASSERT_GE(list.rows.size(), 2);
    const QString first = list.at(0, "L_BH"), second = list.at(1, "L_BH");
    const QJsonObject original = stored("5", first);
    ASSERT_GE(call("clerk", "QSKJZ_Item_Del", delDoc("5", first)).result, 0);
    ASSERT_GE(call("clerk", "QSKJZ_Item_Del", delDoc("5", second)).result, 0);

    Rows deleted = call("clerk", "QSKJZ_Deleted", "<P FundID=\"5\"/>").rows;
    ASSERT_EQ(deleted.rows.size(), 2);
    EXPECT_EQ(deleted.at(0, "l_bh"), second); // newest deletion first
    // The first rule was deleted first, so it comes second in this list.
    EXPECT_EQ(json(deleted.at(1, "vc_before")), original);

    // Without the right to change, no restore (viewer sees account set 5 but may not change it).
    EXPECT_LT(call("viewer", "QSKJZ_Item_Restore", QStringLiteral("<P FundID=\"5\" ItemID=\"%1\"/>").arg(first)).result,
              0);

    const Answer restored =
        call("clerk", "QSKJZ_Item_Restore", QStringLiteral("<P FundID=\"5\" ItemID=\"%1\"/>").arg(first));
    // The rule comes back under a new id, higher than its old one, so a result above the old id
    // shows both that the restore succeeded and that the old id was not used again.
    ASSERT_GT(restored.result, first.toInt()) << restored.message.toStdString();
    const QString newId = QString::number(restored.result);
    QJsonObject now = stored("5", newId);
    // Only the settings are compared. The id, the user and the time of change belong to the new
    // rule and differ from the deleted one's.
    for (const char* f : {"l_ywlb", "vc_jzlx", "vc_jzzq", "l_ts", "l_rqlx", "vc_jyrlx", "l_kmms", "vc_dykm", "vc_jfkm",
                          "vc_dfkm", "vc_zy", "l_yezfbz"})
        EXPECT_EQ(now.value(f), original.value(f)) << f;
    EXPECT_EQ(now.value("vc_llr").toString(), "clerk");
    // The restored rule's history goes on with the deleted one's.
    const Rows h = history("clerk", QStringLiteral("<P FundID=\"5\" ItemID=\"%1\"/>").arg(newId));
    // Asking for the new id also returns the deletion recorded under the old id, so the two rows
    // have different l_bh values.
    ASSERT_EQ(h.rows.size(), 2);
    EXPECT_EQ(h.at(1, "vc_op"), "删除");
    EXPECT_EQ(h.at(1, "l_bh"), first);
    EXPECT_EQ(h.at(0, "vc_op"), "恢复");
    EXPECT_EQ(h.at(0, "l_source"), first);
    // Unlike an add, whose before is empty, a restore records the deleted rule as its before.
    EXPECT_EQ(json(h.at(0, "vc_before")), original);
    EXPECT_EQ(json(h.at(0, "vc_after")), now);

    // Restored once: no longer among the deleted, and not restored twice.
    deleted = call("clerk", "QSKJZ_Deleted", "<P FundID=\"5\"/>").rows;
    ASSERT_EQ(deleted.rows.size(), 1);
    EXPECT_EQ(deleted.at(0, "l_bh"), second);
    EXPECT_LT(call("clerk", "QSKJZ_Item_Restore", QStringLiteral("<P FundID=\"5\" ItemID=\"%1\"/>").arg(first)).result,
              0);

    // A subject of the deleted rule gone from the account set: refused with the subject's name, nothing written.
    const QJsonObject secondRule = json(deleted.at(0, "vc_before"));
    QString error;
    // The subject is removed directly in the database, so the rule's deletion snapshot goes on
    // naming a subject that the account set no longer has.
    ASSERT_TRUE(db->rawExec(QStringLiteral("DELETE FROM cf_subject WHERE l_ztbh = 5 AND vc_code = '%1'")
                                .arg(secondRule.value("vc_jfkm").toString()),
                            &error))
        << error.toStdString();
    // Taken after the subject was removed, so that the comparison covers the refused restore
    // alone.
    const QString sum = server.checksum();
    const Answer refused =
        call("clerk", "QSKJZ_Item_Restore", QStringLiteral("<P FundID=\"5\" ItemID=\"%1\"/>").arg(second));
    EXPECT_LT(refused.result, 0);
    EXPECT_TRUE(refused.message.contains(secondRule.value("vc_jfkm").toString())) << refused.message.toStdString();
    EXPECT_EQ(server.checksum(), sum);
}

TEST_P(HistoryTest, OnlyWhoSeesTheAccountSetReadsItsHistory)
{
    // Gives account set 8 its single history row, which the queries below find or miss depending
    // on who asks.
    ASSERT_GT(call("admin", "QSKJZ_Item_Copy", "<Param FundID=\"1\" ItemID=\"2\" ToFundID=\"8\"/>").result, 0);
    EXPECT_EQ(history("admin", "<P FundID=\"8\"/>").rows.size(), 1);
    // clerk does not see account set 8: neither its history nor its deleted rules, nor through <全部>.
    for (const char* method : {"QSKJZ_History", "QSKJZ_Deleted"}) {
        const Answer a = call("clerk", method, "<P FundID=\"8\"/>");
        EXPECT_LT(a.result, 0) << method;
        EXPECT_TRUE(a.message.contains(QStringLiteral("无权访问"))) << a.message.toStdString();
    }
    // Asking for all account sets is no refusal for the clerk: the rows of unseen ones are left
    // out, which gives an empty answer. Naming account set 8 directly is refused.
    EXPECT_EQ(history("clerk", "<P FundID=\"&lt;全部&gt;\"/>").rows.size(), 0);
    EXPECT_EQ(history("admin", "<P FundID=\"&lt;全部&gt;\"/>").rows.size(), 1);
    // viewer sees account set 8 without any right to change: reading is enough.
    EXPECT_EQ(history("viewer", "<P FundID=\"8\"/>").rows.size(), 1);
    // The clerk may read account set 1, so what is refused here is the thirteenth month.
    EXPECT_LT(call("clerk", "QSKJZ_History", "<P FundID=\"1\" DateFrom=\"2026-13-01\"/>").result, 0);
}

TEST_P(HistoryTest, PruningIsForAdministratorsAndIsRecorded)
{
    ASSERT_GE(call("clerk", "QSKJZ_Item_Update", saveDoc("1", "1", "一", "1")).result, 0);
    ASSERT_GE(call("clerk", "QSKJZ_Item_Update", saveDoc("1", "1", "二", "2")).result, 0);
    QString error;
    const QString sum = server.checksum();
    // pruneHistory returns the number of rows removed, or -1 with the reason in error.
    EXPECT_EQ(server.pruneHistory("clerk", "2999-01-01", &error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("系统管理员"))) << error.toStdString();
    // February has no 30th day, so the date is refused even for an administrator.
    EXPECT_EQ(server.pruneHistory("admin", "2026-02-30", &error), -1);
    EXPECT_EQ(server.checksum(), sum);

    // Nothing is old enough to be removed, yet the pruning itself is recorded, and that row counts
    // in the next call.
    EXPECT_EQ(server.pruneHistory("admin", "2000-01-01", &error), 0) << error.toStdString();
    EXPECT_EQ(server.pruneHistory("admin", QDate::currentDate().addDays(1).toString("yyyy-MM-dd"), &error), 3)
        << error.toStdString(); // two changes and the first pruning
    // The record of a pruning does not belong to account set 1, so it is found only by asking for
    // all account sets.
    EXPECT_EQ(history("clerk", "<P FundID=\"1\"/>").rows.size(), 0);
    const Rows all = history("admin", "<P FundID=\"&lt;全部&gt;\"/>");
    ASSERT_EQ(all.rows.size(), 1);
    EXPECT_EQ(all.at(0, "vc_op"), "清理");
    EXPECT_EQ(all.at(0, "vc_login"), "admin");
    // The record left is that of the second pruning. It is written after the removal, so it
    // survives and names the three rows removed.
    EXPECT_EQ(json(all.at(0, "vc_after")).value("removed").toInt(), 3);
}

// Runs each test once per backend and puts the backend's name at the end of the test's name, so a
// failure shows which database it came from.
INSTANTIATE_TEST_SUITE_P(Backends, HistoryTest,
                         ::testing::Values(QStringLiteral("sqlite"), QStringLiteral("postgresql")),
                         [](const auto& info) { return info.param.toStdString(); });
