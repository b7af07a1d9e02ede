#pragma once
// A cfbizd child process on 127.0.0.1 (the system picks the port) and plain calls of its protocol, for the
// tests and the benchmarks; nothing here needs the test framework.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <cfbiz.grpc.pb.h>
#include <csignal>
#include <grpcpp/grpcpp.h>
#include <mutex>
#include <set>
#include <string>

namespace cftest {

class Daemon {
public:
    ~Daemon() { stop(); }

    // Starts cfbizd on dbUrl; false with *why (its error output) when it does not come up.
    bool start(const QString& dbUrl, const QStringList& extra = {}, QString* why = nullptr)
    {
        m_logPath = m_dir.filePath(QStringLiteral("cfbizd.log"));
        m_proc.setProgram(QStringLiteral(CF_CFBIZD_PATH));
        m_proc.setArguments(QStringList{"--db", dbUrl, "--listen", "127.0.0.1:0", "--log", m_logPath} + extra);
        m_proc.start();
        QElapsedTimer t;
        t.start();
        QByteArray out;
        static const QRegularExpression line(QStringLiteral("^cfbizd: listening on 127\\.0\\.0\\.1:([0-9]+)"));
        while (t.elapsed() < 30000) {
            m_proc.waitForReadyRead(100);
            out += m_proc.readAllStandardOutput();
            const auto m = line.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                m_port = m.captured(1).toInt();
                return true;
            }
            if (m_proc.state() == QProcess::NotRunning)
                break;
        }
        if (why)
            *why = QString::fromUtf8(out + m_proc.readAllStandardError());
        return false;
    }
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    qint64 pid() const { return m_proc.processId(); }
    bool running() const { return m_proc.state() != QProcess::NotRunning; }
    QString log() const
    {
        QFile f(m_logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // SIGTERM, then the exit code (-1 when it did not stop in time or crashed).
    int terminate(int ms = 30000)
    {
        if (!running())
            return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
        ::kill(pid_t(pid()), SIGTERM);
        if (!m_proc.waitForFinished(ms))
            return -1;
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1;
    }
    void stop()
    {
        if (!running())
            return;
        if (terminate(10000) < 0 && running()) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // Peak resident memory of the server in kB (VmHWM).
    qint64 peakKb() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& l : f.readAll().split('\n')) {
            if (l.startsWith("VmHWM:"))
                return l.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }
    std::unique_ptr<cfbiz::BusinessService::Stub> stub(std::shared_ptr<grpc::ChannelCredentials> credentials = {},
                                                       const grpc::ChannelArguments& args = {}) const
    {
        if (!credentials)
            credentials = grpc::InsecureChannelCredentials();
        grpc::ChannelArguments own = args;
        // Calls are repeated by the callers themselves, as the desktop does: gRPC's own retries only cost time.
        own.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
        return cfbiz::BusinessService::NewStub(grpc::CreateCustomChannel(address().toStdString(), credentials, own));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_logPath;
    int m_port = 0;
};

// Look at code before result: when no part arrives, chunks and result both stay 0, which by itself
// looks like success.
struct Reply {
    grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
    QString status; // the status message
    int result = 0;
    QString message;
    QString data;
    int chunks = 0;
};

inline std::chrono::system_clock::time_point deadline(int seconds = 30)
{
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
}

inline cfbiz::CallRequest callRequest(const QString& token, const QString& method, const QByteArray& document,
                                      const QString& requestId)
{
    cfbiz::CallRequest request;
    request.set_token(token.toStdString());
    request.set_method(method.toStdString());
    request.set_document(document.toStdString());
    request.set_request_id(requestId.toStdString());
    return request;
}

// The call as its stream answers it, part by part.
inline Reply callStream(cfbiz::BusinessService::Stub& stub, const cfbiz::CallRequest& request)
{
    grpc::ClientContext context;
    context.set_deadline(deadline(60));
    auto reader = stub.Call(&context, request);
    Reply out;
    cfbiz::CallReply part;
    // Decoded part by part as it arrives; a character cut between two parts is completed by the next.
    QStringDecoder decode(QStringDecoder::Utf8);
    while (reader->Read(&part)) {
        if (out.chunks++ == 0) {
            out.result = part.result();
            out.message = QString::fromStdString(part.message());
        }
        out.data += decode(QByteArrayView(part.data().data(), qsizetype(part.data().size())));
    }
    const grpc::Status status = reader->Finish();
    out.code = status.error_code();
    out.status = QString::fromStdString(status.error_message());
    return out;
}

// The call by Ask alone, its answer whole in one reply.
inline Reply ask(cfbiz::BusinessService::Stub& stub, const cfbiz::CallRequest& request, int seconds = 30)
{
    grpc::ClientContext context;
    context.set_deadline(deadline(seconds));
    cfbiz::CallReply reply;
    const grpc::Status status = stub.Ask(&context, request, &reply);
    Reply out;
    out.code = status.error_code();
    out.status = QString::fromStdString(status.error_message());
    if (status.ok()) {
        out.result = reply.result();
        out.message = QString::fromStdString(reply.message());
        out.data = QString::fromUtf8(reply.data().data(), qsizetype(reply.data().size()));
        out.chunks = 1;
    }
    return out;
}

// Methods whose answer was once too long for Ask: as the desktop, they go by the stream from then on.
struct LongAnswers {
    bool has(const std::string& method)
    {
        const std::lock_guard lock(mutex);
        return methods.count(method) > 0;
    }
    void add(const std::string& method)
    {
        const std::lock_guard lock(mutex);
        methods.insert(method);
    }
    std::mutex mutex;
    std::set<std::string> methods;
};

inline LongAnswers& longAnswers()
{
    static LongAnswers known;
    return known;
}

// As the desktop calls: asked whole in one reply, by the stream when the answer is longer than that or the server
// has no Ask. requestId: as a desktop sends it with every call, so that a write sent again is answered, not made
// twice.
inline Reply call(cfbiz::BusinessService::Stub& stub, const QString& token, const QString& method,
                  const QByteArray& document, const QString& requestId = {})
{
    const cfbiz::CallRequest request = callRequest(token, method, document, requestId);
    if (longAnswers().has(request.method()))
        return callStream(stub, request);
    Reply asked = ask(stub, request, 60);
    if (asked.code == grpc::StatusCode::OUT_OF_RANGE) {
        longAnswers().add(request.method());
        return callStream(stub, request);
    }
    if (asked.code == grpc::StatusCode::UNIMPLEMENTED)
        return callStream(stub, request);
    return asked;
}

inline Reply call(cfbiz::BusinessService::Stub& stub, const QString& token, const QString& method,
                  const QString& document, const QString& requestId = {})
{
    return call(stub, token, method, document.toUtf8(), requestId);
}

struct SignedIn {
    grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
    int result = -1;
    QString message, token, user;
    qint64 idle = 0;
    QString status; // the status message
};

inline SignedIn signIn(cfbiz::BusinessService::Stub& stub, const QString& user, const QString& password)
{
    grpc::ClientContext context;
    context.set_deadline(deadline());
    cfbiz::SignInRequest request;
    request.set_user(user.toStdString());
    request.set_password(password.toStdString());
    cfbiz::SignInReply reply;
    const grpc::Status status = stub.SignIn(&context, request, &reply);
    return {status.error_code(),
            reply.result(),
            QString::fromStdString(reply.message()),
            QString::fromStdString(reply.token()),
            QString::fromStdString(reply.user()),
            reply.idle_timeout_seconds(),
            QString::fromStdString(status.error_message())};
}

inline int signOut(cfbiz::BusinessService::Stub& stub, const QString& token)
{
    grpc::ClientContext context;
    context.set_deadline(deadline());
    cfbiz::SignOutRequest request;
    request.set_token(token.toStdString());
    cfbiz::SignOutReply reply;
    const grpc::Status status = stub.SignOut(&context, request, &reply);
    // -100 marks a call that failed on the way, apart from the result the server itself sends.
    return status.ok() ? reply.result() : -100;
}

} // namespace cftest
