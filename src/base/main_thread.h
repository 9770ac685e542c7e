#pragma once
// Posting work to the main thread's event loop.
#include <functional>

class QObject;

namespace ox {

class SerialQueue;

// Runs `fn` on the main thread's event loop, after the caller returns.
// Does nothing when there is no application object.
void postToMain(std::function<void()> fn);

// Runs `fn` on `context`'s thread; dropped if `context` is destroyed first.
void postTo(QObject* context, std::function<void()> fn);

bool isMainThread();

// Runs `work` off the main thread (on `queue`, in order with what it holds,
// else on a pool thread); what it returns runs on the main thread, dropped
// once `owner` (an object of the main thread's) is gone.
void runInBackground(QObject* owner, std::function<std::function<void()>()> work, SerialQueue* queue = nullptr);

// The main thread never waits on another thread, a file or another process
// while the program runs: the window would stop drawing and answering for as
// long as the other side takes. Every blocking wait asks first. On the main
// thread, outside the end of the run: under the tests
// (OXBRILL_TEST_STOP_ON_MAIN_THREAD_WAIT=1) the program stops with a line
// naming `what`, a fault any test taking that path finds; otherwise the wait
// is logged once per `what` and goes on.
void requireMayBlock(const char* what);

// Whether requireMayBlock would object to a wait here and now.
bool waitsHereAreFaults();

// The end of something that waits for its thread (a join, a device released
// after its thread stopped). Asked on the main thread while the program
// runs, it is handed to a worker that ends such things in order, and the
// caller goes on; anywhere else it runs at once. `end` must not need what
// its caller owns.
void endOffTheMainThread(std::function<void()> end);
// Waits until every end handed over so far has run. For the run's end and
// for tests; a wait like any other (requireMayBlock).
void waitForEndsHandedOver();

// The program's run: from the making of the program's state to the start
// of its end. Only within it does requireMayBlock look (several may nest).
class ProgramRunScope {
 public:
  ProgramRunScope();
  ~ProgramRunScope();
  ProgramRunScope(const ProgramRunScope&) = delete;
  ProgramRunScope& operator=(const ProgramRunScope&) = delete;
};

// The run's end, after the event loop, and the start before it: what is left
// to write or read may be waited for there.
class EndOfRunScope {
 public:
  EndOfRunScope();
  ~EndOfRunScope();
  EndOfRunScope(const EndOfRunScope&) = delete;
  EndOfRunScope& operator=(const EndOfRunScope&) = delete;
  // An end that reaches past its caller (an object's members and children
  // go after its destructor's body): held until the main thread's event
  // loop next turns.
  static void holdUntilTheEventLoopTurns();
};

}  // namespace ox
