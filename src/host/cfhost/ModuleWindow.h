#pragma once
// The module's window as the host opens it: under the host's name of the function, not the form's class name.
#include <QString>
#include <QWidget>

namespace cfhost {

// The function as the host's users know it; the title of the window that opens it.
inline QString moduleFunctionName()
{
    return QStringLiteral("清算款结转");
}

// Titles the window the module created, lets closing it free it, and shows it.
void openModuleWindow(QWidget* window);

} // namespace cfhost
