/*
 * Builds a demo database in a temporary directory and connects the business service to it for the
 * object's lifetime. Failures are recorded as test failures and do not stop the test.
 */
#pragma once
// A temporary demo database behind the business service, signed in as one of the demo users.
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

class DemoServer {
public:
    explicit DemoServer(const QString& user = QStringLiteral("admin"))
    {
        const QString url = QStringLiteral("sqlite:") + m_dir.path() + QStringLiteral("/demo.db");
        QString error;
        EXPECT_TRUE(cfserver::InitDatabase(url, true, 0, &error)) << error.toStdString();
        EXPECT_TRUE(ConnectBusinessService(url, user, &error)) << error.toStdString();
        m_url = url;
    }
    // Disconnects before m_dir is destroyed, so the database file is no longer in use when its
    // directory is deleted.
    ~DemoServer() { DisconnectBusinessService(); }
    void signIn(const QString& user)
    {
        QString error;
        DisconnectBusinessService();
        EXPECT_TRUE(ConnectBusinessService(m_url, user, &error)) << error.toStdString();
    }

private:
    QTemporaryDir m_dir;
    QString m_url;
};
