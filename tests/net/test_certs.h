/*
 * Builds a small certificate setup in a temporary directory by running the openssl command. make()
 * creates two unrelated CAs, has makeServer() sign a server certificate with the first, and then
 * reads back its fingerprint and PEM text. makeServer() may be called again for more certificates,
 * but only after make(), whose CA certificate and key it signs with. Failures return false with
 * openssl's words in error. The files vanish with the object, so it must outlive whoever uses the
 * paths.
 */
#pragma once
// Throw-away certificate authorities and server certificates made with the openssl program.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

struct TestCerts {
    QTemporaryDir dir;
    QString caFile, certFile, keyFile, otherCaFile;
    QByteArray certPem, keyPem;
    QString fingerprint; // SHA-256 of the server certificate, "AB:CD:…"
    QString error;

    static bool openssl(const QStringList& args, QString* error, QByteArray* out = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            *error = QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        if (out)
            *out = p.readAllStandardOutput();
        return true;
    }

    // A CA, a server certificate it signed for 127.0.0.1 and localhost, and a second, unrelated CA.
    bool make()
    {
        const QString d = dir.path() + QLatin1Char('/');
        caFile = d + "ca.pem";
        certFile = d + "server.pem";
        keyFile = d + "server.key";
        otherCaFile = d + "other-ca.pem";
        // Ends with -subj on purpose: the first item each caller appends is the subject.
        const QStringList caArgs = {"req",    "-x509", "-newkey", "ec",   "-pkeyopt", "ec_paramgen_curve:P-256",
                                    "-nodes", "-days", "2",       "-subj"};
        QByteArray fp;
        if (!openssl(caArgs + QStringList{"/CN=Test CA", "-keyout", d + "ca.key", "-out", caFile}, &error) ||
            !openssl(caArgs + QStringList{"/CN=Other CA", "-keyout", d + "other.key", "-out", otherCaFile}, &error) ||
            !makeServer("server", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost") ||
            !openssl({"x509", "-in", certFile, "-noout", "-fingerprint", "-sha256"}, &error, &fp))
            return false;
        // openssl prints a label, an equals sign and the fingerprint; the part after the first
        // equals sign is kept, without the newline.
        fingerprint = QString::fromLatin1(fp).trimmed().section(QLatin1Char('='), 1);
        QFile c(certFile), k(keyFile);
        c.open(QIODevice::ReadOnly);
        k.open(QIODevice::ReadOnly);
        certPem = c.readAll();
        keyPem = k.readAll();
        return !fingerprint.isEmpty();
    }

    // Another server certificate of the CA, in NAME.pem and NAME.key; san empty for one with a CN only.
    bool makeServer(const QString& name, const QString& subject, const QString& san)
    {
        const QString d = dir.path() + QLatin1Char('/');
        // Written even without names, since -extfile below is passed in both cases and needs a
        // file to read; it is then empty and the certificate gets no subjectAltName.
        QFile ext(d + name + ".cnf");
        ext.open(QIODevice::WriteOnly);
        if (!san.isEmpty())
            ext.write("subjectAltName=" + san.toLatin1() + "\n");
        ext.close();
        return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", subject,
                        "-keyout", d + name + ".key", "-out", d + name + ".csr"},
                       &error) &&
               openssl({"x509", "-req", "-in", d + name + ".csr", "-CA", caFile, "-CAkey", d + "ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", d + name + ".cnf", "-out", d + name + ".pem"},
                       &error);
    }
};
