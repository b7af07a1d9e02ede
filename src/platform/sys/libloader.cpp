/*
 * Finds functions in shared libraries by library and entry name at run time. A Windows-style
 * library name is first mapped to a Linux file name, which is looked for beside the executable and
 * then on the system's search path. Loaded handles are kept in a table guarded by a mutex and
 * shared by later lookups.
 */
#include <cfdata/libloader.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <dlfcn.h>

namespace cf {

QString platformLibraryName(const QString& windowsName)
{
    // The pattern admits no slash, so the argument names a file and not a path.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (!safe.match(windowsName).hasMatch() || windowsName.contains(QLatin1String("..")))
        return {};
    if (windowsName.endsWith(QLatin1String(".so")) || windowsName.contains(QLatin1String(".so.")))
        return windowsName;
    QString base = windowsName;
    // "Foo.DLL" becomes "libFoo.so" and "libbar" becomes "libbar.so"; the existing prefix is not
    // doubled.
    if (base.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        base.chop(4);
    if (base.isEmpty())
        return {};
    if (!base.startsWith(QLatin1String("lib")))
        base.prepend(QLatin1String("lib"));
    return base + QLatin1String(".so");
}

QString executablePath()
{
    // Without an application object Qt would warn; /proc gives the same answer quietly.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(executablePath()).absolutePath();
}

void* findLibraryEntry(const QString& libraryName, const QString& entryName) noexcept
{
    try {
        const QString file = platformLibraryName(libraryName);
        if (file.isEmpty() || entryName.isEmpty())
            return nullptr;
        static QMutex mutex;
        static QHash<QString, void*> handles;
        // Held during dlopen as well, so two threads do not load the same file at once. The mutex
        // is not recursive: a library whose initializer calls back into this function would block.
        QMutexLocker lock(&mutex);
        void* handle = handles.value(file, nullptr);
        if (!handle) {
            const QString beside = executableDir() + QLatin1Char('/') + file;
            if (QFileInfo::exists(beside))
                handle = dlopen(QFile::encodeName(beside).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                dlerror(); // clear the pending text; absence is an ordinary answer here
                return nullptr;
            }
            // Successful loads alone are remembered, so a library that appears later is found by a
            // later call. The handles are not closed here, which keeps returned entry pointers
            // valid.
            handles.insert(file, handle);
        }
        void* entry = dlsym(handle, entryName.toLatin1().constData());
        if (!entry)
            dlerror();
        return entry;
    } catch (...) {
        return nullptr;
    }
}

} // namespace cf
