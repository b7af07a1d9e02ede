#pragma once
// A new demo database in dir, the business service signed in to it (screenshot programs).
#include <cfserver/ServerApi.h>
#include <tuvolib/BusinessService.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

inline bool OpenDemoSession(const QTemporaryDir& dir, const QString& user, QString* error)
{
    const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("screens.db"));
    return cfserver::InitDatabase(url, true, 0, error) && ConnectBusinessService(url, user, error);
}

// A screenshot program's start: the output directory (argv[1], else the current one) made and the
// demo session opened as admin; false with the reason printed.
inline bool StartScreenshots(int argc, char** argv, const QTemporaryDir& dir, QString* out)
{
    *out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(*out);
    QString error;
    if (OpenDemoSession(dir, QStringLiteral("admin"), &error))
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return false;
}
