/*
 * Hands each requested file's middle-frame picture back on the main thread. Pictures come from a
 * least-recently-used cache or from a decode run on a low-priority pool. image() answers a cache
 * hit at once. Otherwise it records the completion under the file's path string in inFlight_, and
 * only the first request for a path starts a decode. The worker posts its result to the main
 * thread, where finished() stores a non-null picture and calls every recorded completion. The
 * cache and waiting lists are touched only on the main thread.
 */
#include "library/thumbnails/clip_thumbnails.h"

#include "base/main_thread.h"
#include "library/thumbnails/media_file.h"

#include <QPointer>
#include <QThread>

#include <cmath>

namespace ox {

ClipThumbnails& ClipThumbnails::shared() {
  // Kept for the life of the process.
  static ClipThumbnails* instance = new ClipThumbnails();
  return *instance;
}

ClipThumbnails::ClipThumbnails(Maker maker, size_t cacheLimit)
    : maker_(std::move(maker)), cacheLimit_(cacheLimit) {
  pool_.setObjectName(QStringLiteral("clip thumbnails"));
  // Decoding stays below interactive work.
  pool_.setThreadPriority(QThread::LowPriority);
}

// Blocks until every queued decode has run, so no worker is still using the copied maker once the
// object is gone.
ClipThumbnails::~ClipThumbnails() { pool_.waitForDone(); }

PicturePtr ClipThumbnails::makeImage(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return nullptr;
  auto info = probeMediaFile(file);
  // A file whose length is NaN, infinite, zero or negative gets no picture; a 10-second take is
  // pictured at 5 seconds.
  if (!info || !std::isfinite(info->durationSeconds) || info->durationSeconds <= 0) return nullptr;
  return mediaFramePicture(file, info->durationSeconds * 0.5, kMaxWidth, kMaxHeight);
}

void ClipThumbnails::image(const std::filesystem::path& file, Completion completion) {
  const std::string key = file.string();
  if (auto hit = cache_.find(key); hit != cache_.end()) {
    // The hit moves to the front as most recently used; splicing keeps the list node, so the
    // iterator stored in cache_ stays valid.
    order_.splice(order_.begin(), order_, hit->second);
    PicturePtr picture = hit->second->second;
    completion(picture);
    return;
  }
  // try_emplace creates the waiting list only for the first request of a key; later requests join
  // it and return, so one decode serves them all.
  auto [waiting, isNew] = inFlight_.try_emplace(key);
  waiting->second.push_back(std::move(completion));
  if (!isNew) return;
  QPointer<ClipThumbnails> self(this);
  // The worker gets its own copy of the maker and never reads members through this; the QPointer
  // is checked only on the main thread, after the post.
  Maker maker = maker_;
  pool_.start([self, maker, file, key] {
    PicturePtr picture = maker(file);
    postToMain([self, key, picture] {
      if (self) self->finished(key, picture);
    });
  });
}

void ClipThumbnails::image(const QUrl& fileURL, Completion completion) {
  if (!fileURL.isLocalFile()) {
    completion(nullptr);
    return;
  }
  image(std::filesystem::path(fileURL.toLocalFile().toStdString()), std::move(completion));
}

void ClipThumbnails::finished(const std::string& key, PicturePtr picture) {
  auto node = inFlight_.extract(key);
  // A failed attempt is not kept, so the next request tries again.
  if (picture) remember(key, picture);
  // With no waiting list under the key, the picture is only cached and no completion runs.
  if (node.empty()) return;
  for (auto& completion : node.mapped()) completion(picture);
}

void ClipThumbnails::remember(const std::string& key, PicturePtr picture) {
  // A limit of zero turns the cache off entirely.
  if (cacheLimit_ == 0) return;
  if (auto hit = cache_.find(key); hit != cache_.end()) {
    hit->second->second = std::move(picture);
    order_.splice(order_.begin(), order_, hit->second);
    return;
  }
  order_.emplace_front(key, std::move(picture));
  cache_[key] = order_.begin();
  // Evicts from the back, the least recently used end; with the limit 300, storing a 301st key
  // drops exactly one old entry.
  while (cache_.size() > cacheLimit_) {
    cache_.erase(order_.back().first);
    order_.pop_back();
  }
}

}  // namespace ox
