/*
 * Finds out how far a client gets with a server: name lookup and connect, a handshake of TLS 1.2
 * or newer, then the verdict on the certificate. ProbeServer takes these steps in order and
 * returns at the first that fails, leaving the kind of failure and a reason for the user in the
 * result. connectTcp hands it a connected socket whose read and write timeouts also bound the
 * waits of the handshake. The certificate check is recorded but does not abort the handshake, so a
 * certificate that fails it still yields its fingerprint and names.
 */
#include <cfbizclient/TlsProbe.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace cfnet {

namespace {

// Owns one socket descriptor.
struct Fd {
    // -1 means that no descriptor is held; 0 is a valid descriptor, hence the >= 0 test in the
    // destructor.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString sysError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The user reads these in the messages of the desktop and of cfbiz: in Chinese, OpenSSL's own
// English words left to its error queue.
QString tlsError()
{
    // The error queue belongs to the thread and outlives this call; entries left in it could be
    // taken for the failure of a later OpenSSL call.
    ERR_clear_error();
    return QStringLiteral("对方不是按 TLS 应答的服务，或不接受本程序的加密方式");
}

QString verifyText(long verify)
{
    switch (verify) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QStringLiteral("自签名证书");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("证书链中有不受信任的自签名证书");
    // These three codes differ only in where the chain breaks off; for the user the cause is the
    // same, an issuer that is not among the given authorities.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("找不到签发该证书的可信 CA");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("证书已过期");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("证书尚未生效");
    case X509_V_ERR_CERT_REVOKED:
        return QStringLiteral("证书已被吊销");
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QStringLiteral("证书签名无效");
    case X509_V_ERR_INVALID_CA:
        return QStringLiteral("签发者不是有效的 CA");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("证书不是为这个地址签发的");
    default:
        return QStringLiteral("证书校验失败，错误码 %1").arg(verify);
    }
}

// Connects with a deadline; the socket is left blocking with read/write timeouts.
bool connectTcp(const QString& host, int port, int timeoutMs, Fd& out, QString* detail)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray h = host.toUtf8();
    const QByteArray p = QByteArray::number(port);
    // getaddrinfo reports through its own codes, not errno, so the text comes from gai_strerror
    // and not from sysError. On this path there is no list to free.
    if (const int rc = getaddrinfo(h.constData(), p.constData(), &hints, &list); rc != 0) {
        *detail = QString::fromLocal8Bit(gai_strerror(rc));
        return false;
    }
    // Each failed address overwrites this, so the message tells why the last address tried did not
    // answer.
    int lastErr = ECONNREFUSED;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // Declared inside the loop so that every continue closes the descriptor of the failed
        // attempt.
        Fd s;
        s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s.fd < 0) {
            lastErr = errno;
            continue;
        }
        // Non-blocking for the connect only: a blocking connect would wait as long as the system
        // likes, while poll below keeps to timeoutMs.
        const int flags = fcntl(s.fd, F_GETFL);
        fcntl(s.fd, F_SETFL, flags | O_NONBLOCK);
        int rc = ::connect(s.fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd pfd{s.fd, POLLOUT, 0};
            rc = ::poll(&pfd, 1, timeoutMs);
            if (rc == 0) {
                lastErr = ETIMEDOUT;
                continue;
            }
            // A socket becomes writable when the connect fails as well as when it succeeds; only
            // SO_ERROR tells which of the two happened.
            int soErr = 0;
            socklen_t len = sizeof soErr;
            getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
            if (rc < 0 || soErr != 0) {
                lastErr = rc < 0 ? errno : soErr;
                continue;
            }
        } else if (rc < 0) {
            lastErr = errno;
            continue;
        }
        // Back to the original blocking mode, which SSL_connect relies on here: its result is
        // taken as final, with no retry loop for "want read".
        fcntl(s.fd, F_SETFL, flags);
        // Split into seconds and microseconds: 2500 ms gives {2, 500000}.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Hands the descriptor to the caller: s takes over the -1 of out and closes nothing. out
        // must come in empty, or the descriptor it held would be closed here.
        std::swap(out.fd, s.fd);
        freeaddrinfo(list);
        return true;
    }
    freeaddrinfo(list);
    *detail = sysError(lastErr);
    return false;
}

bool isIpAddress(const QByteArray& host)
{
    // Sized for the larger IPv6 address, so either family fits; the parsed bytes are not used,
    // only whether the text parses.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.constData(), buf) == 1 || inet_pton(AF_INET6, host.constData(), buf) == 1;
}

QString sha256Fingerprint(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!X509_digest(cert, EVP_sha256(), md, &len))
        return {};
    // The 32 digest bytes become 64 hex digits with 31 colons between them, 95 characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex(':').toUpper());
}

// DNS names and addresses of the subjectAltName; the common name when there is none (the name alone is no
// longer matched by clients, which is what the user must be told).
QStringList certificateNames(X509* cert)
{
    QStringList out;
    // Null when the certificate has no such extension; the loop condition and GENERAL_NAMES_free
    // both accept that.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            const ASN1_STRING* s = n->d.dNSName;
            // The length is passed along because an ASN.1 string is counted and need not end in a
            // zero byte.
            out << QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        } else if (n->type == GEN_IPADD) {
            const ASN1_STRING* s = n->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            // The entry holds raw address bytes: 4 for IPv4, 16 for IPv6. Entries of another
            // length are left out.
            const int family = ASN1_STRING_length(s) == 4 ? AF_INET : AF_INET6;
            if (ASN1_STRING_length(s) == 4 || ASN1_STRING_length(s) == 16)
                if (inet_ntop(family, ASN1_STRING_get0_data(s), text, sizeof text))
                    out << QString::fromLatin1(text);
        }
    }
    GENERAL_NAMES_free(names);
    // Also reached when the extension exists but lists neither DNS names nor addresses, for
    // example only mail addresses.
    if (out.isEmpty()) {
        char cn[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
            out << QString::fromUtf8(cn);
    }
    return out;
}

} // namespace

TlsProbeResult ProbeServer(const QString& host, int port, bool tls, const QByteArray& caPem, int timeoutMs)
{
    TlsProbeResult r;
    Fd sock;
    if (!connectTcp(host, port, timeoutMs, sock, &r.detail)) {
        r.kind = TlsProbeResult::TcpFailed;
        return r;
    }
    if (!tls) {
        // Without tls this says no more than that the port accepted a connection; no certificate
        // was looked at.
        r.kind = TlsProbeResult::Trusted;
        return r;
    }
    // Set ahead, so that each early return below already carries the right kind.
    r.kind = TlsProbeResult::HandshakeFailed;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) {
        r.detail = tlsError();
        return r;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Borrowed from the context, which frees it. The system's authorities are not loaded, so only
    // the certificates of caPem can vouch for the server.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(caPem.constData(), int(caPem.size())), BIO_free);
        while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            // The store takes its own reference, so the one from the PEM reader is released in
            // every round.
            X509_STORE_add_cert(store, ca);
            X509_free(ca);
        }
        ERR_clear_error(); // the end of the PEM text reads as an error
    }
    // The verdict is read after the handshake, so that the certificate is seen also when it fails.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // ALPN wire format: a length byte, then the name, here 2 and "h2".
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    const QByteArray h = host.toUtf8();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // An address is compared with the certificate's address entries and gets no SNI, which carries
    // DNS names only. For a name, SNI lets a server with several certificates choose the right one
    // before the name is checked.
    if (isIpAddress(h)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, h.constData());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), h.constData());
        X509_VERIFY_PARAM_set1_host(param, h.constData(), 0);
    }
    // The SSL object does not take over the descriptor; sock still closes it, after ssl is
    // destroyed, since ssl was declared later.
    SSL_set_fd(ssl.get(), sock.fd);
    if (SSL_connect(ssl.get()) != 1) {
        r.detail = tlsError();
        return r;
    }
    // Returns a reference of its own, released below once fingerprint and names are copied out.
    X509* peer = SSL_get1_peer_certificate(ssl.get());
    if (!peer) {
        r.detail = QStringLiteral("服务器没有出示证书");
        return r;
    }
    r.fingerprint = sha256Fingerprint(peer);
    r.names = certificateNames(peer);
    X509_free(peer);
    // The chain is checked before the name: a name mismatch means that the authority was right.
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        r.kind = TlsProbeResult::NameMismatch;
        r.detail = verifyText(verify);
    } else if (verify != X509_V_OK) {
        r.kind = TlsProbeResult::Untrusted;
        r.detail = verifyText(verify);
    } else {
        r.kind = TlsProbeResult::Trusted;
    }
    // Sends the closing notice without waiting for the server's answer; the verdict is already
    // settled.
    SSL_shutdown(ssl.get());
    return r;
}

} // namespace cfnet
