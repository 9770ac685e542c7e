#include "base/main_thread.h"

#include "base/print.h"
#include "base/serial_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>
#include <execinfo.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace ox {

namespace {

// The posted work travels in a box released by the poster and acquired by the
// receiver. Qt's own event queue already orders the two, but under a lock that
// ThreadSanitizer cannot see (Qt is not built with it); the atomic makes the
// order visible, so real races in posted work still get reported.
struct Handover {
  std::function<void()> fn;
  std::atomic<bool> posted{false};
};

}  // namespace

void postToMain(std::function<void()> fn) {
  if (auto* app = QCoreApplication::instance()) postTo(app, std::move(fn));
}

void postTo(QObject* context, std::function<void()> fn) {
  auto* box = new Handover{std::move(fn)};
  box->posted.store(true, std::memory_order_release);
  struct Owner {  // deletes the box if Qt drops the call (context gone)
    Handover* box;
    explicit Owner(Handover* b) : box(b) {}
    Owner(Owner&& o) noexcept : box(std::exchange(o.box, nullptr)) {}
    Owner(const Owner&) = delete;
    ~Owner() {
      if (box) {
        box->posted.load(std::memory_order_acquire);
        delete box;
      }
    }
    void operator()() {
      Handover* b = std::exchange(box, nullptr);
      b->posted.load(std::memory_order_acquire);
      auto work = std::move(b->fn);
      delete b;
      work();
    }
  };
  QMetaObject::invokeMethod(context, Owner(box), Qt::QueuedConnection);
}

void runInBackground(QObject* owner, std::function<std::function<void()>()> work, SerialQueue* queue) {
  // Watched from here: the owner may be gone by the time the work is done.
  QPointer<QObject> self(owner);
  auto run = [self, work = std::move(work)] {
    postToMain([self, deliver = work()] {
      if (self) deliver();
    });
  };
  if (queue) queue->async(std::move(run));
  else QThreadPool::globalInstance()->start(std::move(run));
}

bool isMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

namespace {
std::atomic<int> endOfRunScopes{0};
std::atomic<int> programRuns{0};
}  // namespace

ProgramRunScope::ProgramRunScope() { programRuns.fetch_add(1); }
ProgramRunScope::~ProgramRunScope() { programRuns.fetch_sub(1); }

EndOfRunScope::EndOfRunScope() { endOfRunScopes.fetch_add(1); }
EndOfRunScope::~EndOfRunScope() { endOfRunScopes.fetch_sub(1); }

void EndOfRunScope::holdUntilTheEventLoopTurns() {
  if (!QCoreApplication::instance()) return;
  endOfRunScopes.fetch_add(1);
  postToMain([] { endOfRunScopes.fetch_sub(1); });
}

bool stopsOnMainThreadWaits() {
  static const bool stops = qEnvironmentVariableIntValue("OXBRILL_TEST_STOP_ON_MAIN_THREAD_WAIT") != 0;
  return stops;
}

bool waitsHereAreFaults() { return programRuns.load() > 0 && endOfRunScopes.load() == 0 && isMainThread(); }

void requireMayBlock(const char* what) {
  if (!waitsHereAreFaults()) return;
  if (stopsOnMainThreadWaits()) {
    std::fprintf(stderr, "[APP] blocking wait on the main thread while the program runs: %s\n", what);
    std::fflush(stderr);
    // Where it was asked from: the test that finds it names the caller.
    void* frames[48];
    backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
    std::abort();
  }
  // A program that records never stops itself over a wait: it is told once
  // per kind of wait, and the wait goes on.
  static std::mutex toldMutex;
  static std::set<std::string> told;
  {
    std::lock_guard g(toldMutex);
    if (!told.insert(what).second) return;
  }
  printLine(std::string("[APP] blocking wait on the main thread while the program runs: ") + what);
}

namespace {
// Made on first use and never destroyed: ends handed over late in the
// process's exit still find it.
SerialQueue& endsQueue() {
  static auto* queue = new SerialQueue("oxbrill.ends");
  return *queue;
}
}  // namespace

void endOffTheMainThread(std::function<void()> end) {
  if (!end) return;
  if (!waitsHereAreFaults()) {
    end();
    return;
  }
  endsQueue().async(std::move(end));
}

void waitForEndsHandedOver() { endsQueue().sync([] {}); }

}  // namespace ox
