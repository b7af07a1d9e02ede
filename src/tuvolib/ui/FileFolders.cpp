/*
 * Remembers, per purpose, the folder and name of the last file used and works out where the next
 * file dialog opens. RememberFile stores the two apart, so the folder still serves once the file
 * itself is gone.
 */
#include <tuvolib/FileFolders.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// The host's settings; a host that named no organisation or program gets the module's own file.
QSettings& settings()
{
    // Built on the first call and never deleted: the host must set its organisation and
    // application names before that, as later changes go unnoticed.
    static QSettings* s = [] {
        const QString org = QCoreApplication::organizationName();
        const QString app = QCoreApplication::applicationName();
        return new QSettings(QSettings::UserScope, org.isEmpty() ? QStringLiteral("CarryForward") : org,
                             app.isEmpty() ? QStringLiteral("vqAutoCarryForward") : app);
    }();
    return *s;
}

QString key(const QString& purpose, const char* what)
{
    return QStringLiteral("FileDialogs/") + purpose + QLatin1Char('/') + QLatin1String(what);
}

} // namespace

QString LastFolder(const QString& purpose)
{
    const QString folder = settings().value(key(purpose, "folder")).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

QString DialogStartPath(const QString& purpose, const QString& fileName)
{
    const QDir folder(LastFolder(purpose));
    // A given name is joined to the folder without looking whether it exists; a remembered one
    // counts only while it is still a file there.
    if (!fileName.isEmpty())
        return folder.filePath(fileName);
    const QString last = settings().value(key(purpose, "file")).toString();
    if (!last.isEmpty() && QFileInfo(folder.filePath(last)).isFile())
        return folder.filePath(last);
    return folder.path();
}

void RememberFile(const QString& purpose, const QString& file)
{
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    settings().setValue(key(purpose, "folder"), info.absolutePath());
    settings().setValue(key(purpose, "file"), info.fileName());
}
