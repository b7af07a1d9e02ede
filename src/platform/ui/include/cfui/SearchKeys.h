#pragma once
// Search dialogs: the list under a search field answers the navigation keys typed in the field,
// so a user can filter, move to an entry and press Enter without the mouse.
#include <cfui/cfui_export.h>

class QAbstractItemView;
class QDialog;
class QPushButton;
class QWidget;

CFUI_EXPORT void ForwardListKeys(QWidget* searchField, QAbstractItemView* list);

// Dialog keys: Enter on a focused push button presses it; Enter elsewhere presses defaultButton (none:
// nothing, where Enter must not start anything by accident); Tab leaves the dialog's lists and tables
// for the next control instead of moving between their cells, so the keyboard reaches every button.
CFUI_EXPORT void UseDialogKeys(QDialog* dialog, QPushButton* defaultButton);
