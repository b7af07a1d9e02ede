#pragma once
// The client of the network business server: one channel (TLS, or plaintext to loopback when asked),
// sign-in, and business calls whose streamed answers are put back together. Failures carry the
// sentence the user reads.
#include <cfbizclient/cfbizclient_export.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace cfnet {

// A server address as the user writes it: "HOST:PORT", "[::1]:PORT", "cfbiz://HOST:PORT" (TLS) or
// "cfbiz+insecure://HOST:PORT" (plaintext, loopback only).
struct CFBIZCLIENT_EXPORT Endpoint {
    QString host;
    int port = 0;
    bool plaintext = false;
    // "host:port" (IPv6 in brackets), as gRPC and the messages want it.
    QString target() const;
};

// False with *error for a malformed address, or plaintext asked for a host that is not loopback.
CFBIZCLIENT_EXPORT bool ParseServerAddress(const QString& text, bool insecure, Endpoint* out, QString* error);
CFBIZCLIENT_EXPORT bool IsLoopbackHost(const QString& host);

struct ClientSettings {
    QString server;        // address, see ParseServerAddress
    QString caFile;        // PEM of the authority that signed the server's certificate; empty: the system store
    bool insecure = false; // plaintext to loopback (also when the address says cfbiz+insecure://)
    int callTimeoutMs = 60000;
    // gzip both ways; unset: over the network yes, inside this machine (loopback) no, where it only costs time.
    std::optional<bool> gzip;
    // Every answer by the stream, without asking for it whole first: for callers whose answers are mostly long and
    // who make a new client for few calls (a long answer asked whole first is made twice).
    bool streamOnly = false;
};
// The call deadline of the desktop and cfbiz when nothing else is said (milliseconds).
constexpr int kDefaultCallTimeoutMs = 60000;

// What went wrong with a call or a sign-in; None for an answer of the server (also a business refusal).
enum class Failure {
    None,
    SignInRefused,  // wrong password, unknown or disabled user: the server's message
    SessionExpired, // no longer signed in: sign in again and repeat the call
    Unreachable,    // no connection to the server
    Untrusted,      // the server's certificate is not trusted; the message holds its fingerprint
    Timeout,        // the call's deadline passed
    Refused,        // the server refused the request (over its limits)
    Unavailable,    // the server is stopping or cannot serve now
    Protocol,       // anything else the channel reported
};

// Every method is safe from any thread: the channel is gRPC's, the session is guarded here.
class CFBIZCLIENT_EXPORT BizClient {
public:
    // Null with *error when the address is malformed or the CA file cannot be read.
    static std::unique_ptr<BizClient> create(const ClientSettings& settings, QString* error);
    ~BizClient();
    BizClient(const BizClient&) = delete;
    BizClient& operator=(const BizClient&) = delete;

    // Signs in; on success later calls carry the session. False with *message otherwise.
    bool signIn(const QString& user, const QString& password, QString* message, Failure* failure = nullptr);
    // Ends the session on the server (best effort) and forgets it.
    void signOut();
    bool signedIn() const;
    QString user() const; // as the server named the signed-in user

    // A business method: the result (negative = failure), message and the whole answer's data.
    // Failures of the channel give -1 with the message and *failure set. Safe from any thread.
    int call(const QString& method, const QString& document, QString& data, QString& message,
             Failure* failure = nullptr) const;
    // The same with each chunk of the answer's UTF-8 data handed to sink as it arrives, on the calling
    // thread; a sink answering false cancels the call (-1, "已取消"). While the answer is awaited the
    // sink is also asked now and then with no bytes (size 0) whether it is still wanted. Chunks of a
    // failed call are no answer.
    using ChunkSink = std::function<bool(const char* bytes, size_t size)>;
    int callBytes(const QString& method, const QString& document, const ChunkSink& sink, QString& message,
                  Failure* failure = nullptr) const;

    void setCallTimeout(int ms);
    int callTimeout() const;
    const Endpoint& endpoint() const;
    const ClientSettings& settings() const;

private:
    struct Impl;
    explicit BizClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace cfnet
