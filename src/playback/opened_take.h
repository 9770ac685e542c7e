#pragma once
// A take's movie file opened for play: its picture decoder and its sound
// track. Opening reads the file's headers, decodes a frame to learn its
// format and starts the decoders' threads: tens of milliseconds, far more on
// a busy machine or drive, so a view has it done on a worker (TakeOpener)
// and only starts the player on the main thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "playback/take_audio.h"

class QObject;

namespace ox {

class MediaDecoder;
class SerialQueue;

struct OpenedTake {
  std::filesystem::path file;
  std::unique_ptr<MediaDecoder> decoder;  // none: `error` says why the file does not play
  std::string error;
  TakeAudio::TrackPtr audio;              // none: a silent take

  OpenedTake();
  OpenedTake(OpenedTake&&) noexcept;
  OpenedTake& operator=(OpenedTake&&) noexcept;
  ~OpenedTake();

  // Blocks while it reads the file: on a worker, or where a view is made
  // with its file at once.
  static OpenedTake open(const std::filesystem::path& file);
};

// One view's opening of takes, of which only the newest choice counts: a
// request that a newer one (or cancel()) overtakes before it began is never
// opened, and one it overtakes later is dropped on the worker rather than
// handed over. All openers share one worker, so takes open one at a time
// and a burst of choices costs at most the one under way and the last.
// Used on the main thread.
class TakeOpener {
 public:
  TakeOpener();
  ~TakeOpener();  // drops what is asked for
  TakeOpener(const TakeOpener&) = delete;
  TakeOpener& operator=(const TakeOpener&) = delete;

  // `ready` gets the opened file on the main thread, unless a newer request
  // or cancel() came meanwhile or `owner` is gone; what is dropped there
  // ends off the main thread.
  void open(const std::filesystem::path& file, QObject* owner, std::function<void(OpenedTake)> ready);
  void cancel();

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> wanted_;  // the newest request's number
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace ox
