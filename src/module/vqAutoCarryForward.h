#pragma once
// The plug-in's boundary: its two exports (declared in the public header) and what happens when
// the library is loaded and unloaded.
#include "../../include/vqAutoCarryForward.h" // the public interface

#include <QCoreApplication>
#include <QVariant>
#include <unistd.h>

// The handle that names the host's shared settings block: the application object's dynamic
// property "hostHandle" when the host set one, else the process id.
inline qint64 ModuleHostHandle()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        bool ok = false;
        const qint64 h = app->property("hostHandle").toLongLong(&ok);
        if (ok)
            return h;
    }
    return static_cast<qint64>(getpid());
}
