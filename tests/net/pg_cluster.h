#pragma once
// Throw-away PostgreSQL clusters of a test's own on 127.0.0.1: a primary made with initdb, a streaming standby
// made from it with pg_basebackup, stopped, restarted and promoted by the test. The role's password is made
// here and kept in a password file of the test's own (PGPASSFILE), which the servers the test starts inherit.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cftest {

// A loopback port nobody listens on now, chosen by the system (a test's servers on fixed ports would meet those
// of the same test run from another checkout).
inline int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline QString pgBin()
{
    for (const QString& v : {QStringLiteral("17"), QStringLiteral("16"), QStringLiteral("15")}) {
        const QString dir = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
        if (QFile::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    return {};
}

// The clusters' common folder, its password and the server programs; as root they run as user postgres.
class PgSite {
public:
    PgSite()
    {
        m_bin = pgBin();
        if (m_bin.isEmpty()) {
            m_why = QStringLiteral("PostgreSQL server programs not found");
            return;
        }
        if (::getuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) {
                m_why = QStringLiteral("no postgres user to run the servers as");
                return;
            }
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            if (::chown(QFile::encodeName(m_dir.path()).constData(), m_uid, m_gid) != 0) {
                m_why = QStringLiteral("cannot hand the cluster folder to postgres");
                return;
            }
        }
        QByteArray random(12, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 3);
        m_password = QString::fromLatin1(random.toHex());
        if (!write(QStringLiteral("pw"), m_password.toLatin1() + '\n') ||
            !write(QStringLiteral("pgpass"), "127.0.0.1:*:*:cf:" + m_password.toLatin1() + '\n'))
            return;
        qputenv("PGPASSFILE", QFile::encodeName(path(QStringLiteral("pgpass"))));
        m_ok = true;
    }
    bool ok() const { return m_ok; }
    const QString& why() const { return m_why; }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Runs a server program (as postgres when we are root); false with its output in *why.
    bool run(const QString& program, const QStringList& args, QString* why, int ms = 60000) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (m_uid != 0) {
            p.setProgram(QStringLiteral("runuser"));
            p.setArguments(QStringList{"-u", "postgres", "--", m_bin + '/' + program} + args);
        } else {
            p.setProgram(m_bin + '/' + program);
            p.setArguments(args);
        }
        p.start();
        const bool done = p.waitForFinished(ms);
        if (done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        if (!done)
            p.kill();
        if (why)
            *why = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }

private:
    bool write(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            m_why = QStringLiteral("cannot write ") + name;
            return false;
        }
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (m_uid != 0 && ::chown(QFile::encodeName(f.fileName()).constData(), m_uid, m_gid) != 0) {
            m_why = QStringLiteral("cannot hand ") + name + QStringLiteral(" to postgres");
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_bin, m_why, m_password;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_ok = false;
};

// One cluster of the site on 127.0.0.1:port; stopped (immediately) when it goes out of scope.
class PgCluster {
public:
    // On a port the system chooses.
    PgCluster(const PgSite& site, QString name) : m_site(site), m_name(std::move(name)), m_port(freeLoopbackPort()) {}
    ~PgCluster() { stop(QStringLiteral("immediate")); }

    int port() const { return m_port; }
    QString data() const { return m_site.path(m_name); }
    QString url(const QString& db = QStringLiteral("cf")) const
    {
        return QStringLiteral("postgresql://cf@127.0.0.1:%1/%2").arg(m_port).arg(db);
    }

    // A new primary with the role cf and its database cf.
    bool initPrimary(QString* why)
    {
        if (!m_site.run(QStringLiteral("initdb"),
                        {"-D", data(), "-U", "cf", "--pwfile", m_site.path(QStringLiteral("pw")), "-E", "UTF8",
                         "--locale=C.UTF-8", "--auth-local=trust", "--auth-host=scram-sha-256"},
                        why))
            return false;
        return start(why) && psql("postgres", QStringLiteral("CREATE DATABASE cf"), why);
    }
    // A streaming standby of primary (synchronous when the primary names it so), started.
    bool initStandby(const PgCluster& primary, QString* why)
    {
        return m_site.run(QStringLiteral("pg_basebackup"),
                          {"-h", "127.0.0.1", "-p", QString::number(primary.port()), "-U", "cf", "-D", data(), "-R",
                           "-X", "stream", "-c", "fast"},
                          why) &&
               start(why);
    }
    bool start(QString* why)
    {
        m_running = m_site.run(QStringLiteral("pg_ctl"),
                               {"-D", data(), "-l", data() + QStringLiteral(".log"), "-w", "-t", "60", "-o",
                                QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c cluster_name=%3 "
                                               "-c fsync=off -c max_connections=60")
                                    .arg(m_port)
                                    .arg(m_site.path(QString()), m_name),
                                "start"},
                               why);
        if (!m_running && why) {
            QFile log(data() + QStringLiteral(".log"));
            if (log.open(QIODevice::ReadOnly))
                *why += QString::fromLocal8Bit(log.readAll().right(2000));
        }
        return m_running;
    }
    // mode: fast or immediate.
    bool stop(const QString& mode, QString* why = nullptr)
    {
        if (!m_running)
            return true;
        m_running = !m_site.run(QStringLiteral("pg_ctl"), {"-D", data(), "-m", mode, "-w", "-t", "60", "stop"}, why);
        return !m_running;
    }
    bool promote(QString* why)
    {
        return m_site.run(QStringLiteral("pg_ctl"), {"-D", data(), "-w", "-t", "60", "promote"}, why);
    }
    // One statement through the local socket, as cf.
    bool psql(const char* db, const QString& sql, QString* why, QString* out = nullptr) const
    {
        QProcess p;
        const QString bin = pgBin() + QStringLiteral("/psql");
        p.setProgram(bin);
        p.setArguments({"-h", "127.0.0.1", "-p", QString::number(m_port), "-U", "cf", "-d", QString::fromLatin1(db),
                        "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sql});
        p.start();
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            if (why)
                *why = QStringLiteral("psql: ") + QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return true;
    }
    // Waits until the statement's answer is want; false after ms.
    bool waitFor(const QString& sql, const QString& want, int ms = 30000) const
    {
        QElapsedTimer t;
        t.start();
        QString out;
        while (t.elapsed() < ms) {
            if (psql("cf", sql, nullptr, &out) && out == want)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

private:
    const PgSite& m_site;
    QString m_name;
    int m_port;
    bool m_running = false;
};

} // namespace cftest
