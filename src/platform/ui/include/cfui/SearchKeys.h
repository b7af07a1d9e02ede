#pragma once
// Search dialogs: the list under a search field answers the navigation keys typed in the field,
// so a user can filter, move to an entry and press Enter without the mouse.
#include <cfui/cfui_export.h>

class QAbstractItemView;
class QWidget;

CFUI_EXPORT void ForwardListKeys(QWidget* searchField, QAbstractItemView* list);
