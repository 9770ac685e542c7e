#pragma once
// Posting work to the main thread's event loop.
#include <functional>

class QObject;

namespace ox {

// Runs `fn` on the main thread's event loop, after the caller returns.
// Does nothing when there is no application object.
void postToMain(std::function<void()> fn);

// Runs `fn` on `context`'s thread; dropped if `context` is destroyed first.
void postTo(QObject* context, std::function<void()> fn);

bool isMainThread();

// The main thread never waits on another thread while the program runs: the
// window would stop drawing and answering for as long as the other thread
// takes. A blocking wait asks first; on the main thread, outside the end of
// the run, the program stops with a line naming `what` (a fault, found by
// any test that takes that path).
void requireMayBlock(const char* what);

// The run's end, after the event loop: what is left to write may be waited
// for there.
class EndOfRunScope {
 public:
  EndOfRunScope();
  ~EndOfRunScope();
  EndOfRunScope(const EndOfRunScope&) = delete;
  EndOfRunScope& operator=(const EndOfRunScope&) = delete;
};

}  // namespace ox
