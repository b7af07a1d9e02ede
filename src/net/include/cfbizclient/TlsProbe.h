#pragma once
// A plain TCP connect and TLS handshake to the server, to tell why a channel failed: nothing
// listening, no TLS there, or a certificate we do not trust (and its fingerprint).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace cfnet {

struct TlsProbeResult {
    // NameMismatch: a certificate the authorities vouch for, issued for other names than the address.
    enum Kind { TcpFailed, HandshakeFailed, Untrusted, NameMismatch, Trusted } kind = TcpFailed;
    QString detail;      // the system's or the TLS library's reason
    QString fingerprint; // SHA-256 of the server's certificate, "AB:CD:…"; empty when none was seen
    QStringList names;   // the names the certificate holds (its subjectAltName, else its CN), when one was seen
};

// Connects to host:port within timeoutMs; with tls, also shakes hands verifying the certificate
// against caPem (PEM, one or more certificates) and the host name.
TlsProbeResult ProbeServer(const QString& host, int port, bool tls, const QByteArray& caPem, int timeoutMs);

} // namespace cfnet
