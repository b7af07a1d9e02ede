#pragma once
// Run-time libraries of the host, named the Windows way ("vqCommon.dll") and found by that name.
#include <cfdata/cfdata_export.h>

#include <QString>

namespace cf {

// "vqCommon.dll" -> "libvqCommon.so"; a name that already ends in ".so" stays. Empty for a name that
// carries a path or characters outside letters, digits, '_', '-' and '.'.
CFDATA_EXPORT QString platformLibraryName(const QString& windowsName);

// Entry of the library, looked up beside the executable first, then on the normal search path.
// Null when the library or entry is absent; never throws and writes no log. Libraries stay loaded.
CFDATA_EXPORT void* findLibraryEntry(const QString& libraryName, const QString& entryName) noexcept;

// Directory of the running executable.
CFDATA_EXPORT QString executableDir();
// Path of the running executable.
CFDATA_EXPORT QString executablePath();

} // namespace cf
