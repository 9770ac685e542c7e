#pragma once
// Waits that never hold the window. What must wait for a take's file, a
// save or another project's file continues from the event loop once it can:
// the window draws and answers its input meanwhile, and nothing is run
// inside a nested event loop.
#include <functional>

class QObject;

namespace ox {

// Calls `then(true)` once `done()` holds (at once when it already does), or
// `then(false)` after `maxSeconds`; once, on the main thread. `done` is asked
// from the event loop every few milliseconds. Dropped, uncalled, once
// `context` is gone.
void whenDone(QObject* context, std::function<bool()> done, double maxSeconds, std::function<void(bool done)> then);

// Serves events until `done()` holds or `maxSeconds` have passed; true when
// done. Only outside the running event loop (tests, the run's end after the
// window): inside it, a wait like this would run timers, save reports and
// the operator's input in the middle of whatever waits, so it is a fault
// there (requireMayBlock).
bool serveEventsUntil(const std::function<bool()>& done, double maxSeconds);

}  // namespace ox
