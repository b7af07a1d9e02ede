#pragma once
// The plug-in's boundary: its two exports (declared in the public header), the frame factory
// behind the first, and what happens when the library is loaded and unloaded.
#include "vqAutoCarryForwardApi.h" // the public interface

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

// The frame factory of the rule list (the export SHOW_CarryForward forwards to it).
QWidget* ShowCarryForwardFrame(QWidget* AOwner, int32_t AYwlbID, TParamProviderCode providerCode,
                               void* providerContext);
// Puts a frame into its owner's client area: a grid layout's cell named by the owner's dynamic
// property "clientCell" (a QPoint of row and column), else the owner's own layout, else a new one.
void AlignClient(QWidget* frame, QWidget* owner);
