#pragma once
// The message box of the maker's library: text, title and the usual message-box flag bits.
#include <vqlib/vqlib_export.h>

#include <QString>
#include <functional>

// Flag bits: buttons in the low nibble (0 OK, 1 OK+Cancel, 2 Abort+Retry+Ignore, 3 Yes+No+Cancel,
// 4 Yes+No, 5 Retry+Cancel), icon in 0xF0 (16 stop, 32 question, 48 exclamation, 64 information),
// default button in 0xF00 (0 first, 256 second, 512 third). 16, 48, 289 are the usual ones.
namespace vqmb {
constexpr int OK = 0, OKCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5;
constexpr int IconStop = 16, IconQuestion = 32, IconExclamation = 48, IconInformation = 64;
constexpr int DefButton2 = 256, DefButton3 = 512;
// Answers.
constexpr int IdOK = 1, IdCancel = 2, IdAbort = 3, IdRetry = 4, IdIgnore = 5, IdYes = 6, IdNo = 7;
} // namespace vqmb

// Shows a modal message box (window title = title) over the active window and returns the button
// pressed: 1 OK, 2 Cancel (also for closing the box with Escape), 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
VQLIB_EXPORT int vqMsgBox(const QString& text, const QString& title, int flags);

// A responder answers instead of the box (tests, scripted runs). Returns the previous one;
// an empty function restores the real box.
using TMsgBoxResponder = std::function<int(const QString& text, const QString& title, int flags)>;
VQLIB_EXPORT TMsgBoxResponder vqSetMsgBoxResponder(TMsgBoxResponder r);

class QMessageBox;
class QWidget;
// The box vqMsgBox would show, not yet run (icon, buttons, default button set from flags).
VQLIB_EXPORT QMessageBox* vqCreateMsgBox(const QString& text, const QString& title, int flags,
                                         QWidget* parent = nullptr);
// The answer code of a standard button of such a box.
VQLIB_EXPORT int vqMsgBoxAnswer(int standardButton);
