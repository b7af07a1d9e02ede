#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Discovery and ctest may run us without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Settings and files the programs keep go to a test location, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // Settings in a folder of this run alone: programs of parallel runs never share a file.
    QCoreApplication::setOrganizationName(QStringLiteral("CarryForwardTests"));
    QTemporaryDir settingsDir;
    for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(f, QSettings::UserScope, settingsDir.path());
    return RUN_ALL_TESTS();
}
