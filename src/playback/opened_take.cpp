#include "playback/opened_take.h"

#include <QObject>
#include <QPointer>

#include <utility>

#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "playback/media_decoder.h"

namespace ox {

namespace {

// The one worker of every opener, made with the first and ended with the
// last, off the main thread (its end waits for an open under way).
std::shared_ptr<SerialQueue> openQueue() {
  static std::weak_ptr<SerialQueue> shared;  // main thread only
  std::shared_ptr<SerialQueue> queue = shared.lock();
  if (!queue) {
    queue = std::shared_ptr<SerialQueue>(new SerialQueue("oxbrill.take.open"),
                                         [](SerialQueue* q) { endOffTheMainThread([q] { delete q; }); });
    shared = queue;
  }
  return queue;
}

}  // namespace

OpenedTake::OpenedTake() = default;
OpenedTake::OpenedTake(OpenedTake&&) noexcept = default;
OpenedTake& OpenedTake::operator=(OpenedTake&&) noexcept = default;
OpenedTake::~OpenedTake() = default;

OpenedTake OpenedTake::open(const std::filesystem::path& file) {
  OpenedTake take;
  take.file = file;
  take.decoder = MediaDecoder::open(file, &take.error);
  if (take.decoder) take.audio = TakeAudio::openTrack(file);
  return take;
}

TakeOpener::TakeOpener() : wanted_(std::make_shared<std::atomic<std::uint64_t>>(0)), queue_(openQueue()) {}

TakeOpener::~TakeOpener() { cancel(); }

void TakeOpener::cancel() { wanted_->fetch_add(1); }

void TakeOpener::open(const std::filesystem::path& file, QObject* owner, std::function<void(OpenedTake)> ready) {
  const std::uint64_t request = wanted_->fetch_add(1) + 1;
  QPointer<QObject> self(owner);
  queue_->async([wanted = wanted_, request, file, self, ready = std::move(ready)] {
    if (wanted->load() != request) return;
    auto taken = std::make_shared<OpenedTake>(OpenedTake::open(file));
    // Overtaken while it opened: it ends here, on the worker.
    if (wanted->load() != request) return;
    postToMain([wanted, request, self, ready, taken]() mutable {
      if (self && wanted->load() == request) {
        ready(std::move(*taken));
        return;
      }
      endOffTheMainThread([ended = std::move(taken)] {});
    });
  });
}

}  // namespace ox
