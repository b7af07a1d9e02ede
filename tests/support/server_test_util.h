/*
 * Gives a server test a database of its own and reads the XML answers without any client code.
 * TestDb settles the URL in its constructor and clears up in its destructor; rawExec goes to the
 * same database over a short-lived connection. DemoServerTest ties the parts together in SetUp:
 * make the TestDb, check that it is available, fill it with InitDatabase, then open the server on
 * the same URL, each step needing the one before. Answers go through parseRowset into Rows, which
 * a test reads by row number and field name.
 */
#pragma once
// Test databases on SQLite (temporary file) and PostgreSQL (a private schema), and a plain
// reader of rowset answers so that server tests need nothing but the server.
#include "QtPrinters.h"
#include <cfserver/ServerApi.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <pugixml.hpp>

namespace cftest {

struct Rows {
    bool ok = false;
    QStringList fields;
    QList<QHash<QString, QString>> rows; // keys in lower case; a null value is absent
    // A row out of range, an unknown field and a null value all give an empty string; has() tells
    // a null from an empty text.
    QString at(int row, const QString& field) const { return rows.value(row).value(field.toLower()); }
    bool has(int row, const QString& field) const { return rows.value(row).contains(field.toLower()); }
};

// pugixml does not resolve namespaces, so the prefixes s:, rs: and z: are matched as plain text;
// other prefixes would give no fields and no rows.
inline Rows parseRowset(const QString& xml)
{
    Rows out;
    const QByteArray utf8 = xml.toUtf8();
    pugi::xml_document doc;
    if (!doc.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8))
        return out;
    pugi::xml_node root = doc.child("xml");
    pugi::xml_node type = root.child("s:Schema").child("s:ElementType");
    for (pugi::xml_node a = type.child("s:AttributeType"); a; a = a.next_sibling("s:AttributeType"))
        out.fields.append(QString::fromUtf8(a.attribute("name").value()));
    for (pugi::xml_node r = root.child("rs:data").child("z:row"); r; r = r.next_sibling("z:row")) {
        QHash<QString, QString> row;
        for (pugi::xml_attribute a = r.first_attribute(); a; a = a.next_attribute())
            row.insert(QString::fromUtf8(a.name()).toLower(), QString::fromUtf8(a.value()));
        out.rows.append(row);
    }
    // Says only that the root element is there: an answer without rows is ok too, so a test must
    // check the row count itself.
    out.ok = bool(root);
    return out;
}

// Exactly "true" counts; CI=1 is taken as a run outside CI.
inline bool inCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

// A fresh database for one test: "sqlite" or "postgresql".
class TestDb {
public:
    explicit TestDb(const QString& backend) : m_backend(backend)
    {
        static QAtomicInt serial;
        if (backend == QLatin1String("sqlite")) {
            m_url = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("test.db"));
            m_available = true;
            return;
        }
        const QString base = qEnvironmentVariable("CF_TEST_PG_URL");
        if (base.isEmpty()) {
            m_why = QStringLiteral("CF_TEST_PG_URL is not set (scripts/start-pg.sh starts a server)");
            return;
        }
        // Process id and counter keep the names apart: process 812 gets t_812_0, then t_812_1.
        m_schema = QStringLiteral("t_%1_%2").arg(QCoreApplication::applicationPid()).arg(serial.fetchAndAddRelaxed(1));
        // The variable's URL must have no query part of its own. No connection is tried here, so
        // available() means configured, not reachable.
        m_url = base + QStringLiteral("?schema=") + m_schema;
        m_available = true;
    }
    ~TestDb()
    {
        // The schema name is empty for SQLite, where m_dir removes its folder with the file.
        if (m_schema.isEmpty())
            return;
        // Drop the private schema with a connection of our own.
        const QUrl u(qEnvironmentVariable("CF_TEST_PG_URL"));
        {
            // The inner block destroys db before removeDatabase, as Qt requires: no copy of a
            // connection may be alive when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("cftest_drop"));
            db.setHostName(u.host());
            db.setPort(u.port(5432));
            db.setUserName(u.userName());
            db.setDatabaseName(u.path().mid(1));
            if (db.open()) {
                QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO WARNING"));
                QSqlQuery(db).exec(QStringLiteral("DROP SCHEMA IF EXISTS ") + m_schema + QStringLiteral(" CASCADE"));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cftest_drop"));
    }
    // Runs one statement on the database past the server (to set up what no business method does).
    bool rawExec(const QString& sql, QString* error = nullptr) const
    {
        const QString name = QStringLiteral("cftest_raw");
        bool ok = false;
        {
            QSqlDatabase db;
            if (m_schema.isEmpty()) {
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                // Cuts the seven characters of "sqlite:" off and leaves the file path.
                db.setDatabaseName(m_url.mid(7));
            } else {
                const QUrl u(qEnvironmentVariable("CF_TEST_PG_URL"));
                db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
                db.setHostName(u.host());
                db.setPort(u.port(5432));
                db.setUserName(u.userName());
                db.setDatabaseName(u.path().mid(1));
            }
            if (db.open()) {
                QSqlQuery q(db);
                // The search path belongs to this connection and must be set first, or plain table
                // names would miss the private schema. If that fails, sql is not run.
                ok = (m_schema.isEmpty() || q.exec(QStringLiteral("SET search_path TO ") + m_schema)) && q.exec(sql);
                if (!ok && error)
                    *error = q.lastError().text();
            } else if (error) {
                *error = db.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }
    bool available() const { return m_available; }
    QString why() const { return m_why; }
    const QString& url() const { return m_url; }

private:
    QString m_backend, m_url, m_schema, m_why;
    QTemporaryDir m_dir;
    bool m_available = false;
};

// Skips (outside CI) or fails (in CI) when the backend cannot be reached.
#define CF_REQUIRE_DB(db)                                                                                              \
    do {                                                                                                               \
        if (!(db).available()) {                                                                                       \
            if (cftest::inCi())                                                                                        \
                FAIL() << "PostgreSQL is required in CI: " << (db).why().toStdString();                                \
            GTEST_SKIP() << "NOTICE: PostgreSQL tests skipped: " << (db).why().toStdString();                          \
        }                                                                                                              \
    } while (0)

// A server on a fresh demo database of the parameter's kind ("sqlite" or "postgresql").
class DemoServerTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDb>(GetParam());
        // FAIL and GTEST_SKIP return from the function they stand in, so this has to be a macro
        // for SetUp itself to end here.
        CF_REQUIRE_DB(*db);
        QString error;
        if (!cfserver::InitDatabase(db->url(), true, 0, &error)) {
            // An unreachable server is known only by how the message begins, so this text must
            // stay in step with InitDatabase's wording. Other errors fail the test.
            if (GetParam() != QLatin1String("sqlite") && !inCi() && error.startsWith(QStringLiteral("无法连接")))
                GTEST_SKIP() << "NOTICE: PostgreSQL tests skipped: " << error.toStdString();
            FAIL() << error.toStdString();
        }
        ASSERT_TRUE(server.open(db->url(), &error)) << error.toStdString();
    }

    // Declared before server and so destroyed after it: the server is gone when TestDb drops the
    // schema or removes the file.
    std::unique_ptr<TestDb> db;
    cfserver::BusinessServer server;
};

} // namespace cftest
