#pragma once
// The wait window: a small modeless window with one line of text, shown during long operations.
#include <tuvolib/tuvolib_export.h>

#include <QString>
#include <QStringList>
#include <functional>

// Shows the window (or updates its text when it is open) and paints it at once.
TUVOLIB_EXPORT void ShowWaitForm(const QString& text);
// Closes it; nothing when it is not open.
TUVOLIB_EXPORT void CloseWaitForm();

// The wait window for the duration of one operation: shown with text when one is given, closed on every
// way out (beside vqlib's TWaitCursor for the cursor).
class TWaitFormGuard {
public:
    TWaitFormGuard() = default;
    explicit TWaitFormGuard(const QString& text) { ShowWaitForm(text); }
    ~TWaitFormGuard() { CloseWaitForm(); }
    TWaitFormGuard(const TWaitFormGuard&) = delete;
    TWaitFormGuard& operator=(const TWaitFormGuard&) = delete;
};

// State for callers and tests.
TUVOLIB_EXPORT bool WaitFormShowing();
TUVOLIB_EXPORT QString WaitFormText(); // text shown now; empty when closed
// Every text shown since the last clear, in order (each ShowWaitForm call adds one).
TUVOLIB_EXPORT QStringList WaitFormHistory();
TUVOLIB_EXPORT void ClearWaitFormHistory();
// Called on every show (text) and close (closed = true); returns the previous hook.
using TWaitFormHook = std::function<void(const QString& text, bool closed)>;
TUVOLIB_EXPORT TWaitFormHook SetWaitFormHook(TWaitFormHook hook);
