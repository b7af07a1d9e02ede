/*
 * Prepares a module's window and shows it; closing it then deletes it, so a pointer kept
 * afterwards must be a guarded one.
 */
#include "ModuleWindow.h"

namespace cfhost {

void openModuleWindow(QWidget* window)
{
    window->setWindowTitle(moduleFunctionName());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

} // namespace cfhost
