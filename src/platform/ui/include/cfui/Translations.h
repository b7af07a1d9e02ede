#pragma once
// Qt's own texts (file and print dialogs, standard buttons) in the program's language.
#include <cfui/cfui_export.h>

#include <QLocale>

// The locale whose translations the program loads: the system's when it is Chinese, otherwise
// Simplified Chinese, the language of the whole user interface.
CFUI_EXPORT QLocale ProgramLocale();
// Installs Qt's translations (qtbase, else the combined qt file) for locale on the running
// application; once per application. False when none was found (the dialogs stay in English).
CFUI_EXPORT bool InstallQtTranslations(const QLocale& locale = ProgramLocale());
