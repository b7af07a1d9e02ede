// The desktop's network transport to a cfbizd on loopback beside the embedded transport, on one
// SQLite file: the list of 100k rules (as bytes, and read into rows on a worker thread as the list
// window does), and one rule's round trip. The embedded list hands its rows over as values; the network's
// answer is rowset text, so the embedded list is also loaded through its text, as the network's is.
#include <cfdata/rowsetxml.h>
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>
#include <tuvolib/RowsetLoader.h>

#include "BenchRatios.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Times the same calls through two transports over one database and prints the remote to embedded
// ratio of three benchmark pairs. The shared Fixture is built on first use: it fills the database,
// starts the daemon, connects twice and keeps both transports detached. run() calls a detached
// transport directly and counts the bytes, while load() must install its transport for the loader
// and take it back afterwards. Both leave the fixture as they found it for the next benchmark.
constexpr int kRules = 100000;
const QString kListAll = QStringLiteral("<param FundID=\"<全部>\"/>");

// The embedded transport as it was before it handed rows over as values: the answer's text, read by the loader.
class TextOnly final : public IBusinessTransport {
public:
    explicit TextOnly(IBusinessTransport& inner) : m_inner(inner) {}
    explicit TextOnly(std::unique_ptr<IBusinessTransport> own) : m_own(std::move(own)), m_inner(*m_own) {}
    int call(const QString& method, const QString& document, QString& data, QString& message) override
    {
        return m_inner.call(method, document, data, message);
    }
    int callBytes(const QString& method, const QString& document, const TDataSink& sink, QString& message) override
    {
        return m_inner.callBytes(method, document, sink, message);
    }
    std::unique_ptr<IBusinessTransport> forWorkerThread() override
    {
        std::unique_ptr<IBusinessTransport> own = m_inner.forWorkerThread();
        return own ? std::make_unique<TextOnly>(std::move(own)) : nullptr;
    }

private:
    std::unique_ptr<IBusinessTransport> m_own; // the worker thread's, or none
    IBusinessTransport& m_inner;
};

struct Fixture {
    QTemporaryDir dir;
    QProcess daemon;
    std::unique_ptr<IBusinessTransport> embedded, remote;
    QString itemDoc;
    QByteArray listText; // the list's answer as every transport but the embedded one carries it
    bool ok = false;

    Fixture()
    {
        const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.db"));
        QString error;
        if (!cfserver::InitDatabase(url, true, kRules, &error)) {
            fail(error);
            return;
        }
        daemon.start(QStringLiteral(CF_CFBIZD_PATH),
                     {"--db", url, "--listen", "127.0.0.1:0", "--log", dir.filePath(QStringLiteral("cfbizd.log"))});
        static const QRegularExpression line(QStringLiteral("listening on (127\\.0\\.0\\.1:[0-9]+)"));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        QString address;
        while (address.isEmpty() && t.elapsed() < 30000 && daemon.state() != QProcess::NotRunning) {
            daemon.waitForReadyRead(100);
            out += daemon.readAllStandardOutput();
            address = line.match(QString::fromUtf8(out)).captured(1);
        }
        if (address.isEmpty()) {
            fail(QStringLiteral("cfbizd did not start: ") + QString::fromUtf8(out + daemon.readAllStandardError()));
            return;
        }
        if (!ConnectBusinessService(url, QStringLiteral("admin"), &error)) {
            fail(error);
            return;
        }
        embedded = SetBusinessTransport(nullptr);
        if (embedded->callBytes(
                QStringLiteral("QSKZDJZ_List"), kListAll,
                [this](QByteArrayView piece) {
                    listText += piece;
                    return true;
                },
                error) < kRules) {
            fail(error);
            return;
        }
        BusinessConnectOptions o;
        o.password = QStringLiteral("admin-demo");
        if (!ConnectBusinessService(QStringLiteral("cfbiz+insecure://") + address, QStringLiteral("admin"), o,
                                    &error)) {
            fail(error);
            return;
        }
        remote = SetBusinessTransport(nullptr);
        itemDoc = QStringLiteral("<Params FundID=\"1\" ItemID=\"1\"/>");
        ok = true;
    }
    ~Fixture()
    {
        remote.reset(); // signs out while the server still runs
        daemon.terminate();
        daemon.waitForFinished(30000);
    }
    void fail(const QString& why) { std::fprintf(stderr, "set-up failed: %s\n", why.toUtf8().constData()); }
};

// The first caller pays for the whole set-up, before its timing loop starts. A failed set-up is
// not tried again.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Calls method on one transport, the answer taken as UTF-8 bytes, as the list reads it.
void run(benchmark::State& state, bool remote, const QString& method, const QString& doc, bool wantRows)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    IBusinessTransport* t = remote ? f.remote.get() : f.embedded.get();
    size_t bytes = 0;
    for (auto _ : state) {
        // Reset in each round, so the MB counter is the size of one answer, not a sum: 25,000,000
        // bytes give 25.
        bytes = 0;
        QString message;
        const int r = t->callBytes(
            method, doc,
            [&bytes](QByteArrayView piece) {
                bytes += size_t(piece.size());
                return true;
            },
            message);
        // A negative result is a failure for both kinds of call. The list must also report at
        // least 100000 rows, so a short answer is not timed as a fast one.
        if (r < 0 || (wantRows && r < kRules)) {
            state.SkipWithError(message.toUtf8().constData());
            return;
        }
    }
    state.counters["MB"] = double(bytes) / 1e6;
}

enum class Path { Remote, Embedded, EmbeddedText };

// The list read into rows by the window's loader, on the worker thread's transport; the time to its
// first rows as a counter.
void load(benchmark::State& state, Path path)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::unique_ptr<IBusinessTransport>& own = path == Path::Remote ? f.remote : f.embedded;
    IBusinessTransport& inner = *own;
    if (path == Path::EmbeddedText)
        SetBusinessTransport(std::make_unique<TextOnly>(inner));
    else
        SetBusinessTransport(std::move(own));
    double firstMs = 0;
    for (auto _ : state) {
        TRowsetLoader loader(QStringLiteral("QSKZDJZ_List"), kListAll);
        QElapsedTimer t;
        QEventLoop loop;
        QObject::connect(
            &loader, &TRowsetLoader::firstRowsArrived, &loader, [&] { firstMs = double(t.nsecsElapsed()) / 1e6; },
            Qt::DirectConnection);
        QObject::connect(&loader, &TRowsetLoader::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        t.start();
        loader.start();
        if (loader.isRunning())
            loop.exec();
        if (loader.result() < kRules || !loader.recordset()) {
            state.SkipWithError(loader.message().toUtf8().constData());
            break;
        }
    }
    if (path == Path::EmbeddedText)
        SetBusinessTransport(nullptr);
    else
        own = SetBusinessTransport(nullptr);
    state.counters["first_ms"] = firstMs;
}

void BM_LoadAll_Remote(benchmark::State& s)
{
    load(s, Path::Remote);
}
void BM_LoadAll_Embedded(benchmark::State& s)
{
    load(s, Path::Embedded);
}
void BM_LoadAll_EmbeddedText(benchmark::State& s)
{
    load(s, Path::EmbeddedText);
}

// The floor of any transport that carries the list as text: reading that text into rows, on one thread, in the
// pieces it arrives in.
void BM_ReadTextOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    constexpr qsizetype kPiece = qsizetype{256} << 10;
    for (auto _ : state) {
        RowsetXml::StreamReader reader;
        for (qsizetype at = 0; at < f.listText.size(); at += kPiece)
            reader.feed(QByteArrayView(f.listText).sliced(at, std::min(kPiece, f.listText.size() - at)));
        QString error;
        const TRecordsetPtr rs = reader.finish(&error);
        if (!rs || rs->recordCount() < kRules) {
            state.SkipWithError("the text did not read");
            return;
        }
    }
}

void BM_ListAll_Remote(benchmark::State& s)
{
    run(s, true, QStringLiteral("QSKZDJZ_List"), kListAll, true);
}
void BM_ListAll_Embedded(benchmark::State& s)
{
    run(s, false, QStringLiteral("QSKZDJZ_List"), kListAll, true);
}
// This and the other benchmark names are repeated as strings in main(), where the ratios look them
// up; rename both together.
void BM_Item_Remote(benchmark::State& s)
{
    run(s, true, QStringLiteral("QSKJZ_Item"), fixture().itemDoc, false);
}
void BM_Item_Embedded(benchmark::State& s)
{
    run(s, false, QStringLiteral("QSKJZ_Item"), fixture().itemDoc, false);
}

// Real time: the remote call's work is in another process.
BENCHMARK(BM_ListAll_Remote)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ListAll_Embedded)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LoadAll_Remote)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LoadAll_Embedded)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LoadAll_EmbeddedText)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadTextOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Item_Remote)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Item_Embedded)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    cfbench::runAndReport({
        {"QSKZDJZ_List <全部> 100k, network transport to cfbizd / embedded", "BM_ListAll_Remote", "BM_ListAll_Embedded",
         1.5},
        {"100k rules read into rows by the list's loader, network transport to cfbizd / embedded", "BM_LoadAll_Remote",
         "BM_LoadAll_Embedded", 1.3},
        {"100k rules read into rows, network transport / embedded through its rowset text (as the network's)",
         "BM_LoadAll_Remote", "BM_LoadAll_EmbeddedText", 1.3},
        {"100k rules read into rows, embedded through its rowset text / embedded as values", "BM_LoadAll_EmbeddedText",
         "BM_LoadAll_Embedded", 0},
        {"100k rules read into rows, network transport / reading the answer's text alone, one thread",
         "BM_LoadAll_Remote", "BM_ReadTextOnly", 0},
        {"reading the answer's text alone / embedded as values (the text's own floor against the goal)",
         "BM_ReadTextOnly", "BM_LoadAll_Embedded", 0},
        {"QSKJZ_Item round trip, network transport to cfbizd / embedded", "BM_Item_Remote", "BM_Item_Embedded", 0},
    });
    return 0;
}
