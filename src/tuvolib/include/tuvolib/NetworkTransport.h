#pragma once
// The service's transport to the network business server, and the way the desktop waits for it.
#include <tuvolib/BusinessService.h>
#include <tuvolib/tuvolib_export.h>

#include <functional>
#include <memory>

namespace cfnet {

class BizClient;

// Runs work on a thread of its own while this (GUI) thread keeps painting and serving timers, user
// input held back; the wait cursor shows once it takes longer than kWaitCursorAfterMs. Without a GUI
// application, or off its thread, work simply runs here.
TUVOLIB_EXPORT void RunWithoutBlocking(const std::function<void()>& work);
constexpr int kWaitCursorAfterMs = 300;

// A transport over a signed-in client; a call whose session expired shows the sign-in dialog (with a
// line saying so) and runs again once signed in. Its worker threads' transports (forWorkerThread) share
// the session: they hand each piece of an answer over as it arrives, and their prompt runs on the GUI
// thread, one at a time for all.
TUVOLIB_EXPORT std::unique_ptr<IBusinessTransport> MakeNetworkTransport(std::shared_ptr<BizClient> client);

} // namespace cfnet
