#pragma once
// Where a file dialog starts: the folder last used for the same purpose (kept per user in the host's
// settings), else the user's home folder; never the process's working directory.
#include <tuvolib/tuvolib_export.h>

#include <QString>

// The folder for purpose ("import", "export", ...): the last one used for it while it still exists,
// else the home folder.
TUVOLIB_EXPORT QString LastFolder(const QString& purpose);
// The path a dialog opens on: that folder with fileName, when one is given; the last file chosen for
// purpose while it is still there, when none is given and one was; else the folder alone.
TUVOLIB_EXPORT QString DialogStartPath(const QString& purpose, const QString& fileName = QString());
// Remembers the folder (and name) of a file the user chose for purpose.
TUVOLIB_EXPORT void RememberFile(const QString& purpose, const QString& file);
