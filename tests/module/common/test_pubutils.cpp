// The module's utilities with the host libraries beside the executable (stubs) and without
// their entries (CF_HOSTLIBS_PRESENT 0): every operation and its fallback.
#include "TestHandles.h"
#include "common/vqPubUtils.h"
#include "server_test_util.h"
#include <cfdata/libloader.h>
#include <cfdata/sharedmem.h>
#include <tuvolib/BusinessService.h>
#include <vqlib/vqMsgBox.h>

#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exercises the module's utilities from dictionaries and dates through shared settings and
// skinning to document building and business calls. One set of tests serves two builds: kLibs
// decides whether a case that needs a host library expects the stub's fixed answer or the
// fallback. The settings block, the message box responder and the business transport are
// process-wide, so a test that replaces or opens one puts it back or releases it before it ends. A
// test that needs an unmapped block releases it first, because attaching while one is open does
// nothing.
constexpr bool kLibs = CF_HOSTLIBS_PRESENT;

struct Dict {
    QString name;
    QVariant prefix;
    bool addAll;
    int count;
    QStringList values, items;
};

} // namespace

TEST(PubUtils, FillDictionaryPrefixesAndAllEntry)
{
    // Non-empty start values, so that a fallback which merely cleared the lists would be noticed:
    // without the libraries the caller's lists must come back as they were.
    const QStringList untouchedV = {"x"}, untouchedI = {"y"};
    // An invalid prefix variant leaves the choice to the dictionary name: 基金账套 and 用户账套 give
    // "1_远航成长", other names the bare caption. A bool overrides that either way, while the string
    // "yes" does not switch the prefix on.
    const QList<Dict> cases = {
        {QStringLiteral("基金账套"), QVariant(), false, 2, {"1", "2"}, {"1_远航成长", "2_稳盈债券"}},
        {QStringLiteral("用户账套"), QVariant(), false, 2, {"1", "2"}, {"1_远航成长", "2_稳盈债券"}},
        {QStringLiteral("基金账套"), QVariant(false), false, 2, {"1", "2"}, {"远航成长", "稳盈债券"}},
        {QStringLiteral("10101"), QVariant(), false, 2, {"1", "2"}, {"远航成长", "稳盈债券"}},
        {QStringLiteral("10101"), QVariant(true), true, 2, {"0", "1", "2"}, {"<全部>", "1_远航成长", "2_稳盈债券"}},
        {QStringLiteral("10101"),
         QVariant(QStringLiteral("yes")),
         true,
         2,
         {"0", "1", "2"},
         {"<全部>", "远航成长", "稳盈债券"}},
        {QStringLiteral("one"), QVariant(), true, 1, {"7"}, {"单项"}},
        {QStringLiteral("empty"), QVariant(), true, 0, {}, {}},
    };
    for (const Dict& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QStringList v = untouchedV, i = untouchedI;
        const int k = FillDictionary(c.name, &v, &i, c.prefix, c.addAll);
        if (!kLibs) {
            EXPECT_EQ(k, 0);
            EXPECT_EQ(v, untouchedV);
            EXPECT_EQ(i, untouchedI);
            continue;
        }
        // The count is that of the dictionary itself: with the all entry added the lists hold
        // three items and the result is still 2. An empty dictionary gets no all entry, so its
        // lists end up empty.
        EXPECT_EQ(k, c.count);
        EXPECT_EQ(v, c.values);
        EXPECT_EQ(i, c.items);
    }
    if (kLibs) {
        // Only one list given: no prefix, and the all entry only where there is a list.
        QStringList items;
        EXPECT_EQ(FillDictionary(QStringLiteral("基金账套"), nullptr, &items, QVariant(true), true), 2);
        EXPECT_EQ(items, (QStringList{"<全部>", "远航成长", "稳盈债券"}));
        QStringList v, i;
        // The fourth argument is the prefix, not the all entry: true turns into a QVariant, and
        // the first item is therefore the first account set.
        EXPECT_EQ(FillDictionary(QStringLiteral("用户账套"), &v, &i, true), 2);
        EXPECT_EQ(i.first(), QStringLiteral("1_远航成长"));
    }
}

TEST(PubUtils, ServerAndAccountDates)
{
    // The settings file lies beside the executable and bears its base name. It is removed first so
    // that a file left by an earlier run cannot shift the account date.
    const QString ini = QFileInfo(cf::executablePath()).absolutePath() + QLatin1Char('/') +
                        QFileInfo(cf::executablePath()).completeBaseName() + QStringLiteral(".ini");
    QFile::remove(ini);
    const QDateTime server = GetServerDate();
    if (kLibs) {
        EXPECT_EQ(server, QDateTime(QDate(2026, 3, 15), QTime(14, 30, 5)));
    } else {
        // The fallback is the local clock, read once by the call and once here, hence the
        // tolerance of a few seconds.
        EXPECT_LE(qAbs(server.secsTo(QDateTime::currentDateTime())), 5);
    }
    const QDate base = kLibs ? QDate(2026, 3, 15) : QDate::currentDate();
    EXPECT_EQ(GetAccountDate(), base); // no settings file: step 0
    // The step is added to the server's day: from 2026-03-15, "-1" gives 03-14 and "3" gives
    // 03-18. Text that is no number counts as step 0. The file changes between calls in one
    // process, so the step has to be read again on each call.
    for (const auto& [text, days] : QList<std::pair<QByteArray, int>>{{"-1", -1}, {"3", 3}, {"abc", 0}}) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[SysInfo]\nAccountDateStep=" + text + "\n");
        // Closing flushes the text to disk; GetAccountDate opens the file by itself and would
        // otherwise find it empty.
        f.close();
        EXPECT_EQ(GetAccountDate(), base.addDays(days)) << text.constData();
    }
    QFile::remove(ini);
}

namespace {
int g_callbackRuns = 0;
QByteArray g_targets;
// Counts through the context pointer rather than the global, which proves that the pointer arrives
// unchanged. The bytes are copied because they belong to the caller's local array. Returning 0 is
// what the stub turns into a true result.
int recordTargets(void* context, const QByteArray* targets)
{
    ++*static_cast<int*>(context);
    g_targets = *targets;
    return 0;
}
} // namespace

TEST(PubUtils, SelectFundsPassesEverythingInOrder)
{
    QString selection = QStringLiteral("3,3");
    const bool r = SelectFunds(selection, QStringLiteral("清算款结转复制到账套"), 1, QStringLiteral("用户账套"),
                               recordTargets, &g_callbackRuns, true);
    if (!kLibs) {
        EXPECT_FALSE(r);
        EXPECT_EQ(selection, QStringLiteral("3,3"));
        EXPECT_EQ(g_callbackRuns, 0);
        return;
    }
    EXPECT_TRUE(r);
    // The stub joins what it received with bars: the old selection, title, mode, book type and
    // flag, the last 1 being true. Two swapped arguments would change this string.
    EXPECT_EQ(selection, QStringLiteral("3,3|清算款结转复制到账套|1|用户账套|1"));
    EXPECT_EQ(g_callbackRuns, 1);
    EXPECT_EQ(g_targets, QByteArray("3,5"));
}

TEST(PubUtils, SharedSettingsBlockIsOwnerOnlyAndReadsTheHostsColours)
{
    const qint64 handle = TestBlockHandle(1);
    // The test spells out the name that AttachSharedSettings derives from the handle, so both
    // sides open the same object; shm_open wants the leading slash.
    const QByteArray name = "/GlobalMemoryVariantOf" + QByteArray::number(handle);
    ReleaseSharedSettings();
    // The host creates and writes the block first.
    int fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // A new shared memory object has length zero, and touching a mapping beyond its length raises
    // a bus error, so the size is set before the block is mapped.
    ASSERT_EQ(ftruncate(fd, 352), 0);
    auto* p = static_cast<quint32*>(mmap(nullptr, 352, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    // The offsets are in bytes but p counts 32-bit words: byte 256 is word 64.
    p[256 / 4] = 0x00FFEEDD;
    p[260 / 4] = 0x00F0F0F0;
    p[268 / 4] = 0x00C08040;
    p[308 / 4] = 0x000000FF;

    EXPECT_EQ(SharedSettingsValue(TSharedSettingsBlock::RowColorOffset), 0u); // not open yet
    AttachSharedSettings(handle);
    ASSERT_TRUE(SharedSettingsAttached());
    EXPECT_EQ(SharedSettingsValue(TSharedSettingsBlock::RowColorOffset), 0x00FFEEDDu);
    EXPECT_EQ(SharedSettingsValue(TSharedSettingsBlock::AltRowColorOffset), 0x00F0F0F0u);
    EXPECT_EQ(SharedSettingsValue(TSharedSettingsBlock::SelRowColorOffset), 0x00C08040u);
    EXPECT_EQ(SharedSettingsValue(TSharedSettingsBlock::UnverifiedFontColorOffset), 0x000000FFu);
    // Written through the test's own mapping while the module stays attached: the next read must
    // see it, so values may not be cached at attach time.
    p[256 / 4] = 0x00123456; // the host changes a colour at any time
    EXPECT_EQ(SharedSettingsValue(256), 0x00123456u);
    // A value takes four bytes, so one at offset 349 would end at 353, past the 352 bytes of the
    // block. Offsets out of range, negative ones included, give 0.
    EXPECT_EQ(SharedSettingsValue(349), 0u);
    EXPECT_EQ(SharedSettingsValue(-4), 0u);
    AttachSharedSettings(handle + 1); // already open: nothing happens
    EXPECT_EQ(SharedSettingsValue(256), 0x00123456u);
    ReleaseSharedSettings();
    EXPECT_FALSE(SharedSettingsAttached());
    munmap(p, 352);
    // With the name gone, the next attach finds no block and has to take the creating path.
    shm_unlink(name.constData());

    // First to ask: the module creates it, owner-only and zero-filled.
    AttachSharedSettings(handle);
    struct stat st {};
    fd = shm_open(name.constData(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    ::close(fd);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 352);
    EXPECT_EQ(SharedSettingsValue(256), 0u);
    ReleaseSharedSettings();
    // A block too small to hold the settings is an error with the system's words.
    fd = shm_open(name.constData(), O_RDWR | O_CREAT, 0600);
    // Cut to 16 bytes whether the object was just created or still existed, which is why it is
    // opened without O_EXCL.
    ASSERT_EQ(ftruncate(fd, 16), 0);
    ::close(fd);
    EXPECT_THROW(AttachSharedSettings(handle), std::runtime_error);
    shm_unlink(name.constData());
}

// A host killed before it could remove its block leaves it behind; the next host removes it. The block of a
// living process, and test blocks whose handle is no process id, stay.
TEST(PubUtils, StaleSettingsBlocksOfDeadHostsAreRemoved)
{
    // A child that ends at once supplies a process id that was real and is now known to be dead.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs none of the test program's exit handlers and does
    // not flush its copy of the output buffers.
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child); // reaped: no process with its id exists now
    // A prefix of this process's own: the test programs run side by side, and another one's sweep would
    // remove this one's block of a dead process first.
    const QString prefix = QStringLiteral("GlobalMemoryVariantOfTest%1_").arg(getpid());
    // Each pair is a handle and whether its block must survive the sweep.
    const QList<std::pair<qint64, bool>> blocks = {
        {qint64(child), false}, {qint64(getpid()), true}, {TestBlockHandle(9), true}};
    for (const auto& [handle, stays] : blocks) {
        const QByteArray name = "/" + (prefix + QString::number(handle)).toLatin1();
        const int fd = shm_open(name.constData(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Returns how many blocks were removed; the child's accounts for the one expected here.
    EXPECT_GE(cf::TSharedMemoryBlock::removeStaleBlocks(prefix), 1);
    for (const auto& [handle, stays] : blocks) {
        SCOPED_TRACE(handle);
        const QString name = prefix + QString::number(handle);
        // Linux shows POSIX shared memory objects as files in this directory, so existence can be
        // checked without opening them.
        EXPECT_EQ(QFileInfo::exists("/dev/shm/" + name), stays);
        cf::TSharedMemoryBlock::unlink(name);
    }
}

TEST(PubUtils, SkinDialogNeedsTheLibraryAndTheBlock)
{
    const qint64 handle = TestBlockHandle(2);
    QWidget form;
    ReleaseSharedSettings();
    // Even with the library present, an unmapped block keeps the form unskinned. The stub sets the
    // property to x + 1, so a valid property means that it was called.
    SkinDialog(&form, 0);
    EXPECT_FALSE(form.property("skinned").isValid()); // block not mapped
    AttachSharedSettings(handle);
    SkinDialog(&form, 0);
    EXPECT_EQ(form.property("skinned").isValid(), kLibs);
    ReleaseSharedSettings();
}

TEST(PubUtils, AccountParametersFromTheServer)
{
    cftest::TestDb db(QStringLiteral("sqlite"));
    QString error;
    ASSERT_TRUE(cfserver::InitDatabase(db.url(), true, 0, &error));
    ASSERT_TRUE(ConnectBusinessService(db.url(), QStringLiteral("admin"), &error));
    QStringList shown;
    // Takes the place of the real message boxes, which would wait for a user, and keeps each one
    // as text|title|flags.
    TMsgBoxResponder old = vqSetMsgBoxResponder([&](const QString& text, const QString& title, int flags) {
        shown.append(QStringLiteral("%1|%2|%3").arg(text, title).arg(flags));
        return 1;
    });
    // The stored value 15 differs from the default 10, so the result tells which of the two was
    // used. The lower-case name below must find the same entry.
    EXPECT_EQ(GetAccountParam(1, QStringLiteral("FYJS_GLRFXZBJBL"), QStringLiteral("10")), QStringLiteral("15"));
    EXPECT_EQ(GetAccountParam(1, QStringLiteral("fyjs_glrfxzbjbl"), QStringLiteral("10")), QStringLiteral("15"));
    // Account set 3 has no value of its own: the default comes back, and without a message.
    EXPECT_EQ(GetAccountParam(3, QStringLiteral("FYJS_GLRFXZBJBL"), QStringLiteral("10")), QStringLiteral("10"));
    // XML characters in the name or default do not break the document.
    EXPECT_EQ(GetAccountParam(3, QStringLiteral("A\"<&"), QStringLiteral("x\"y")), QStringLiteral("x\"y"));
    EXPECT_TRUE(shown.isEmpty());
    QString v;
    // A failed read differs from a missing value: the result is negative and one box is shown, yet
    // v still receives the default, so a caller can go on with it.
    EXPECT_LT(ReadAccountParam(99, QStringLiteral("FYJS_GLRFXZBJBL"), QStringLiteral("10"), v), 0);
    EXPECT_EQ(v, QStringLiteral("10"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("|获取参数|48"))) << shown[0].toStdString();
    vqSetMsgBoxResponder(old);
    DisconnectBusinessService();
}

TEST(PubUtils, DocumentsFromPatterns)
{
    // Each %s takes the next value, escaped for an attribute in double quotes: quotes, angle
    // brackets and ampersands become entities. Tab and newline become character references, since
    // an XML parser would turn raw ones into spaces. Other percent signs, %d included, stay as
    // they are, and a surplus value is dropped.
    const struct {
        const char* pattern;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"<param FundID=\"%s\" YWLB = \"%s\"/>", {"3", "3101"}, "<param FundID=\"3\" YWLB = \"3101\"/>"},
        // The deletion's pair list keeps its apostrophes: the server splits the list at them.
        {"<Param ztbh_ItemID=\"%s\"/>", {"'3_12','5_7'"}, "<Param ztbh_ItemID=\"'3_12','5_7'\"/>"},
        {"<Param FundID=\"%s\" VC_Code=\"%s\" />",
         {"1", "a\"/><x y=\"<&"},
         "<Param FundID=\"1\" VC_Code=\"a&quot;/&gt;&lt;x y=&quot;&lt;&amp;\" />"},
        {"<p v=\"%s\"/>", {"上交所\t1\n2"}, "<p v=\"上交所&#9;1&#10;2\"/>"},
        {"<p a=\"%s\" b=\"%s\"/>", {"1"}, "<p a=\"1\" b=\"\"/>"}, // a missing value is empty
        {"<p a=\"100%\" b=\"%d\"/>", {"x"}, "<p a=\"100%\" b=\"%d\"/>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDocument(QString::fromUtf8(c.pattern), c.values), QString::fromUtf8(c.expected)) << c.pattern;
}

namespace {
// Records what reaches the server and answers with a fixed rowset.
class RecordingTransport : public IBusinessTransport {
public:
    // The call is recorded before it is answered, so a refused one shows up in calls too. An empty
    // list therefore proves that nothing was sent.
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        calls.append(method + QLatin1Char('|') + document);
        data = answer;
        message = reply;
        return result;
    }
    QStringList calls;
    // Set by the test between calls: answer goes out as the data and reply as the message,
    // together with result.
    QString answer, reply;
    int result = 0;
};

// A rowset with one column and one row. The test below also cuts the row out of this text, so the
// z:row element must stay spelled as it is there.
const char* kOneRow =
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset' "
    "xmlns:z='#RowsetSchema'><s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
    "<s:AttributeType name='vc_mc'><s:datatype dt:type='string'/></s:AttributeType></s:ElementType>"
    "</s:Schema><rs:data><z:row vc_mc='目录'/></rs:data></xml>";
} // namespace

TEST(PubUtils, BusinessCallsInBothForms)
{
    // Ownership passes to the module with the unique_ptr; the raw pointer stays usable only until
    // the old transport is put back at the end.
    auto* rec = new RecordingTransport;
    auto old = SetBusinessTransport(std::unique_ptr<IBusinessTransport>(rec));
    QStringList shown;
    TMsgBoxResponder oldBox = vqSetMsgBoxResponder([&](const QString& text, const QString& title, int flags) {
        shown.append(QStringLiteral("%1|%2|%3").arg(text, title).arg(flags));
        return 1;
    });
    // Stale contents show that a call overwrites both outputs, even when it has no message to
    // give.
    QVariant data = QStringLiteral("stale");
    QString message = QStringLiteral("stale");
    rec->answer = QString::fromUtf8(kOneRow);
    EXPECT_EQ(CallBusinessGbk(QStringLiteral("Get_yecltj"), QStringLiteral("<param kmdm=\"上交所\"/>"), data, message),
              0);
    EXPECT_EQ(rec->calls, QStringList{QStringLiteral("Get_yecltj|<param kmdm=\"上交所\"/>")});
    EXPECT_TRUE(message.isEmpty());
    TRecordsetPtr rs = AnswerFirstRow(data);
    ASSERT_TRUE(rs);
    // The rowset spells the column vc_mc; fields are found without regard to case.
    EXPECT_EQ(rs->value(QStringLiteral("VC_MC")).toString(), QStringLiteral("目录"));

    // A document without a GBK form is not sent as an empty one: refused with a message.
    rec->calls.clear();
    data = QStringLiteral("stale");
    // The emoji has no GBK form. The refusal must empty data, leave the transport uncalled and
    // name both the method and the encoding in the message.
    EXPECT_EQ(CallBusinessGbk(QStringLiteral("QSKJZ_IFSAME"), QStringLiteral("<Param FundID=\"\U0001F600\"/>"), data,
                              message),
              -1);
    EXPECT_TRUE(rec->calls.isEmpty());
    EXPECT_FALSE(data.isValid());
    EXPECT_TRUE(message.contains(QStringLiteral("QSKJZ_IFSAME")) && message.contains(QStringLiteral("GBK")))
        << message.toStdString();

    // Now the server itself refuses: its result and message reach the caller unchanged, and the
    // empty answer yields no recordset.
    rec->result = -1;
    rec->reply = QStringLiteral("没有权限");
    rec->answer.clear();
    EXPECT_EQ(CallBusinessWide(QStringLiteral("QSKJZ_Item"), QStringLiteral("<Params/>"), data, message), -1);
    EXPECT_EQ(message, QStringLiteral("没有权限"));
    EXPECT_FALSE(AnswerRecordset(data));
    ShowCallFailure(message, QStringLiteral("获取清算款结转记录"), 48);
    ShowCallFailure(QString(), QStringLiteral("获取清算款结转记录"), 48); // nothing to say: no box
    EXPECT_EQ(shown, QStringList{QStringLiteral("没有权限|获取清算款结转记录|48")});

    // 8-bit answers convert as well; a rowset without rows has no first row.
    EXPECT_TRUE(AnswerFirstRow(QVariant(UnicodeToGbk(QString::fromUtf8(kOneRow)))));
    QString empty = QString::fromUtf8(kOneRow);
    // Without its row the text still has a schema, so AnswerRecordset gives a recordset while
    // AnswerFirstRow gives none.
    empty.replace(QStringLiteral("<z:row vc_mc='目录'/>"), QString());
    EXPECT_TRUE(AnswerRecordset(QVariant(empty)));
    EXPECT_FALSE(AnswerFirstRow(QVariant(empty)));

    vqSetMsgBoxResponder(oldBox);
    // Replacing the transport destroys the recording one, so rec must not be used after this.
    SetBusinessTransport(std::move(old));
}

TEST(PubUtils, SecurityTypesInTheirOrder)
{
    // The position is not the code: index 7 holds "11" and index 15 holds "16". Code that indexes
    // the table relies on this order.
    EXPECT_STREQ(SecurityTypes[0].code, "1");
    EXPECT_STREQ(SecurityTypes[7].code, "11");
    EXPECT_STREQ(SecurityTypes[7].name, "理财产品");
    EXPECT_STREQ(SecurityTypes[15].code, "16");
}
