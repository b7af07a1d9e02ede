// cfbizd: serves every business method over gRPC to many users of one database.
#include "CallLog.h"
#include "ClientAddress.h"
#include "Health.h"
#include "HealthWatch.h"
#include "Service.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QFile>
#include <absl/synchronization/mutex.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <pthread.h>
#include <thread>

namespace {

void print(FILE* f, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), f);
    // Without the flush, a program reading stdout through a pipe would not see the listening line
    // while the server runs.
    std::fflush(f);
}

int usage()
{
    print(
        stderr,
        QStringLiteral(
            "用法: cfbizd --db URL --listen HOST:PORT [--tls-cert FILE --tls-key FILE]\n"
            "              [--workers N] [--session-idle SECONDS] [--log FILE] [--shutdown-grace SECONDS]\n"
            "              [--buffer-memory MB] [--gzip-loopback on|off] [--peer-failures N]\n"
            "              [--session-lifetime SECONDS] [--signin-parallel N]\n"
            "              [--answer-memory MB] [--write-timeout SECONDS]\n"
            "  等待调用方读取的回答合计最多占用 --answer-memory（默认 256 MB）；超出时边读边收的调用等待调用方读走，\n"
            "  等待的调用最多占一半工作线程，其余的以及要整个回答的调用答复“服务器繁忙”；\n"
            "  一次写出超过 --write-timeout（默认 30 秒）没有进展的调用被取消。请求不接受压缩。\n"
            "              [--trusted-proxy CIDR[,CIDR]] [--drain SECONDS]\n"
            "  URL 为 sqlite:路径 或 postgresql://用户@主机:端口[,主机:端口]/数据库[?target_session_attrs=read-write]\n"
            "  （多个主机时连接其中可写的主库，主库切换后自动找到新主库）。\n"
            "  会话空闲超过 --session-idle（默认 8 小时）或登录后超过 --session-lifetime（默认 7 天）即结束。\n"
            "  同时计算的密码散列最多 N 个（--signin-parallel，默认为处理器核数；每个约占 64 MB 内存）。\n"
            "  同一用户名 5 分钟内 5 次密码错误后暂停登录；同一来源地址（如办公室的 NAT 出口）\n"
            "  5 分钟内 N 次错误（默认 50）后暂停该地址的登录；IPv6 地址按 /64 计。\n"
            "  --trusted-proxy：来自这些地址段的连接（负载均衡器）以 X-Forwarded-For 中\n"
            "  最后一个不属于这些地址段的地址作为客户端地址。\n"
            "  收到 SIGTERM 后，新的调用得到 UNAVAILABLE，健康检查为 NOT_SERVING，进行中的调用继续完成；\n"
            "  端口至少再保持 --drain 秒（默认 1），最多等 --shutdown-grace 秒。\n"
            "  回答以 gzip 压缩传输；发往本机回环地址的回答默认不压缩（--gzip-loopback on 则压缩）。\n"
            "  没有证书时只在本机回环地址（127.0.0.1、::1、localhost）上以明文监听。\n"
            "  PORT 为 0 时由系统选择端口，实际地址打印为 \"cfbizd: listening on HOST:PORT\"。\n"));
    return 2;
}

struct Listen {
    QString host;
    int port = -1;
};

// "host:port", "[v6]:port".
bool parseListen(const QString& text, Listen& out)
{
    // The last colon separates the port, so an IPv6 host keeps its own colons: "[::1]:50051" gives
    // host "[::1]" and port 50051. A colon at position 0 means the host is empty and is rejected
    // with the missing colon.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    out.host = text.left(colon);
    bool ok = false;
    out.port = text.mid(colon + 1).toInt(&ok);
    // Port 0 is accepted here, since it asks the system to choose one.
    return ok && out.port >= 0 && out.port <= 65535 && !out.host.isEmpty();
}

bool isLoopback(const QString& host)
{
    // Compares the text as parseListen left it, brackets included; no name is looked up.
    return host == QLatin1String("localhost") || host == QLatin1String("[::1]") || host == QLatin1String("::1") ||
           host.startsWith(QLatin1String("127."));
}

// gRPC's own lines go into the server's log, not onto the terminal.
std::atomic<cfbizd::CallLog*> g_log{nullptr};

void logGrpc(gpr_log_func_args* args)
{
    cfbizd::CallLog* log = g_log.load();
    if (!log || !args || !args->message)
        return;
    const char* file = args->file ? std::strrchr(args->file, '/') : nullptr;
    log->note(QStringLiteral("grpc %1 %2:%3 %4")
                  .arg(QLatin1String(gpr_log_severity_string(args->severity)),
                       QString::fromUtf8(file ? file + 1 : (args->file ? args->file : "")))
                  .arg(args->line)
                  .arg(QString::fromUtf8(args->message)));
}

bool readFile(const QString& path, std::string& out, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取文件%1：%2").arg(path, f.errorString());
        return false;
    }
    out = f.readAll().toStdString();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // SIGTERM and SIGINT are taken by the main thread alone (sigwait); every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // gRPC's mutexes are abseil's, built here with lock-order tracking on: a graph under one global lock, updated
    // on every lock, that all calls queue for. It finds bugs in gRPC, not in this server.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);

    QCoreApplication app(argc, argv);
    QString db, listenText, certPath, keyPath, logPath, proxyList;
    int workers = 16;
    int drain = 1;
    qint64 idle = cfserver::kDefaultSessionIdleSeconds;
    int grace = 30;
    int peerFailures = cfserver::kDefaultMaxPeerFailures;
    int bufferMb = 64;
    qint64 lifetime = cfserver::kDefaultSessionLifetimeSeconds;
    int signinParallel = 0;
    int answerMb = 256;
    int writeTimeout = 30;
    bool compressLoopback = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size())
            return usage();
        const QString& v = args[++i];
        bool ok = true;
        if (a == QLatin1String("--db"))
            db = v;
        else if (a == QLatin1String("--listen"))
            listenText = v;
        else if (a == QLatin1String("--tls-cert"))
            certPath = v;
        else if (a == QLatin1String("--tls-key"))
            keyPath = v;
        else if (a == QLatin1String("--log"))
            logPath = v;
        else if (a == QLatin1String("--workers"))
            workers = v.toInt(&ok);
        else if (a == QLatin1String("--session-idle"))
            idle = v.toLongLong(&ok);
        else if (a == QLatin1String("--peer-failures"))
            peerFailures = v.toInt(&ok);
        else if (a == QLatin1String("--session-lifetime"))
            lifetime = v.toLongLong(&ok);
        else if (a == QLatin1String("--answer-memory")) {
            answerMb = v.toInt(&ok);
            ok = ok && answerMb >= 1 && answerMb <= 65536;
        } else if (a == QLatin1String("--write-timeout")) {
            writeTimeout = v.toInt(&ok);
            ok = ok && writeTimeout >= 1;
        } else if (a == QLatin1String("--signin-parallel")) {
            signinParallel = v.toInt(&ok);
            ok = ok && signinParallel >= 1 && signinParallel <= 1024;
        } else if (a == QLatin1String("--shutdown-grace"))
            grace = v.toInt(&ok);
        else if (a == QLatin1String("--trusted-proxy"))
            proxyList = v;
        else if (a == QLatin1String("--drain"))
            drain = v.toInt(&ok);
        else if (a == QLatin1String("--buffer-memory"))
            bufferMb = v.toInt(&ok);
        else if (a == QLatin1String("--gzip-loopback")) {
            ok = v == QLatin1String("on") || v == QLatin1String("off");
            compressLoopback = v == QLatin1String("on");
        } else
            return usage();
        if (!ok || workers < 1 || workers > 256 || idle < 1 || grace < 0 || bufferMb < 4 || bufferMb > 65536 ||
            peerFailures < 1 || lifetime < 1 || drain < 0 || drain > 3600)
            return usage();
    }
    Listen listen;
    if (db.isEmpty() || !parseListen(listenText, listen) || certPath.isEmpty() != keyPath.isEmpty())
        return usage();
    const bool tls = !certPath.isEmpty();
    if (!tls && !isLoopback(listen.host)) {
        print(stderr, QStringLiteral("cfbizd: 没有证书时不能在%1上监听：明文只允许本机回环地址（127.0.0.1、::1）。"
                                     "请用 --tls-cert 和 --tls-key 指定服务器证书和私钥。\n")
                          .arg(listen.host));
        return 2;
    }
    QString error;
    cfbizd::TrustedProxies proxies;
    if (!proxyList.isEmpty() && !proxies.parse(proxyList, &error)) {
        print(stderr, QStringLiteral("cfbizd: %1\n").arg(error));
        return 2;
    }
    cfbizd::CallLog log;
    if (!logPath.isEmpty() && !log.open(logPath, &error)) {
        print(stderr, QStringLiteral("cfbizd: %1\n").arg(error));
        return 1;
    }
    // Until the log is gone: gRPC's threads may still write while the process ends.
    g_log = &log;
    const std::unique_ptr<void, void (*)(void*)> detach(&log, [](void*) { g_log = nullptr; });
    gpr_set_log_function(logGrpc);
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (tls) {
        grpc::SslServerCredentialsOptions options(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
        grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
        if (!readFile(certPath, pair.cert_chain, error) || !readFile(keyPath, pair.private_key, error)) {
            print(stderr, QStringLiteral("cfbizd: %1\n").arg(error));
            return 1;
        }
        options.pem_key_cert_pairs.push_back(pair);
        credentials = grpc::SslServerCredentials(options);
    } else {
        credentials = grpc::InsecureServerCredentials();
    }
    {
        // Creates or migrates the schema once, before the workers connect.
        cfserver::BusinessServer first;
        if (!first.open(db, &error)) {
            print(stderr, QStringLiteral("cfbizd: %1\n").arg(error));
            return 1;
        }
        // Anyone who has read the README can sign in as these.
        if (!isLoopback(listen.host)) {
            if (const QStringList demo = first.demoUsersWithPublishedPasswords(); !demo.isEmpty()) {
                const QString warning =
                    QStringLiteral(
                        "cfbizd: 警告：演示用户 %1 仍使用公开的密码，而服务器在%2上监听，其他计算机可以用它们登录；"
                        "请用 cfbiz user passwd 修改密码或用 cfbiz user disable 停用这些用户")
                        .arg(demo.join(QStringLiteral("、")), listen.host);
                print(stderr, warning + QLatin1Char('\n'));
                log.note(warning);
            }
        }
    }
    cfserver::BusinessServer::setMaxParallelHashing(signinParallel);
    const auto notice = [&log](const QString& text) { log.note(QStringLiteral("cfbizd: ") + text); };
    cfbizd::WorkerPool pool(db, workers, idle, peerFailures, lifetime, notice);
    if (!pool.start(&error)) {
        print(stderr, QStringLiteral("cfbizd: %1\n").arg(error));
        return 1;
    }
    // Answers waiting for room hold a worker each: the other half serves everyone else meanwhile.
    cfbizd::AnswerMemory answers(qint64(answerMb) << 20, workers / 2);
    cfbizd::WriteWatch watch{std::chrono::seconds(writeTimeout)};
    cfbizd::Service service(pool, log, compressLoopback, answers, watch, proxies);
    cfbizd::Health healthService;
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(listenText.toStdString(), credentials, &port);
    // The port is this server's alone: with sharing on, a second server on it would take part of the calls,
    // maybe for another database.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.RegisterService(&service);
    builder.RegisterService(&healthService);
    // A request larger than a document may be is refused as it arrives, before it is held in memory.
    builder.SetMaxReceiveMessageSize(cfrules::kMaxDocumentBytes + 64 * 1024);
    // Clients never compress requests: a compressed one is not inflated (a few kB could inflate to gigabytes before
    // any limit is looked at) and fails as no request.
    builder.AddChannelArgument(GRPC_ARG_ENABLE_PER_MESSAGE_DECOMPRESSION, 0);
    // gRPC takes in a whole message before it compares its size with the limit: the buffers of all connections
    // together are capped, so that an oversized request is cut off at this much memory, not at its own size.
    grpc::ResourceQuota quota("cfbizd");
    quota.Resize(size_t(bufferMb) << 20);
    builder.SetResourceQuota(quota);
    builder.SetDefaultCompressionAlgorithm(GRPC_COMPRESS_GZIP);
    builder.SetDefaultCompressionLevel(GRPC_COMPRESS_LEVEL_LOW);
    // Polled by the workers alone: an Ask is answered by the thread that received it.
    const std::unique_ptr<grpc::ServerCompletionQueue> queue = builder.AddCompletionQueue();
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0) {
        print(stderr, QStringLiteral("cfbizd: 无法在%1上监听：该地址已被占用或不可用\n").arg(listenText));
        if (server)
            server->Shutdown();
        pool.stop();
        queue->Shutdown();
        void* tag = nullptr;
        bool ok = false;
        while (queue->Next(&tag, &ok)) {
        }
        return 1;
    }
    pool.serve(queue.get());
    service.startAsking(queue.get(), workers);
    cfbizd::HealthWatch health(db, &healthService, log);
    health.start();
    print(stdout, QStringLiteral("cfbizd: listening on %1:%2%3\n")
                      .arg(listen.host)
                      .arg(port)
                      .arg(tls ? QStringLiteral(" (TLS)") : QString()));
    log.note(QStringLiteral("cfbizd: started, %1 workers, session idle %2 s, lifetime %3 s, %4 sign-ins hashed at once")
                 .arg(workers)
                 .arg(idle)
                 .arg(lifetime)
                 .arg(cfserver::BusinessServer::maxParallelHashing()));

    int signal = 0;
    sigwait(&stopSignals, &signal);
    log.note(QStringLiteral("cfbizd: stopping (signal %1), finishing the calls in flight").arg(signal));
    // New calls are answered UNAVAILABLE (clients try again, through a balancer on another server) while the
    // port stays open for the drain time, so that a balancer's health check sees NOT_SERVING first.
    const auto stopped = std::chrono::steady_clock::now();
    service.stopAccepting();
    health.setDraining();
    const bool finished = service.waitForCallsInFlight(stopped + std::chrono::seconds(grace));
    std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now(), stopped + std::chrono::seconds(drain)));
    server->Shutdown(std::chrono::system_clock::now() + (finished ? std::chrono::seconds(1) : std::chrono::seconds(0)));
    server->Wait();
    // The queue is shut down once no Ask can start anything on it: none is requested, none is still being answered.
    service.stopAsking();
    service.waitForCallsInFlight(std::chrono::steady_clock::now() + std::chrono::hours(1));
    health.stop();
    pool.stop();
    log.note(QStringLiteral("cfbizd: stopped"));
    return 0;
}
