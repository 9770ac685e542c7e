#pragma once
// Small pictures of media files for the clip library: the picture at the
// middle of a take, at most 480 x 270. Pictures made are kept in a bounded
// cache, and a file whose picture is being made is never decoded twice at once.
#include "model/picture.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace ox {

class ClipThumbnails final : public QObject {
 public:
  using Completion = std::function<void(PicturePtr)>;
  // Makes one picture; runs on a worker thread, so it must not touch shared state.
  using Maker = std::function<PicturePtr(const std::filesystem::path&)>;

  static constexpr int kMaxWidth = 480;
  static constexpr int kMaxHeight = 270;
  static constexpr size_t kCacheLimit = 300;

  // The process-wide instance; main thread only.
  static ClipThumbnails& shared();

  explicit ClipThumbnails(Maker maker = makeImage, size_t cacheLimit = kCacheLimit);
  ~ClipThumbnails() override;

  // Calls `completion` on the main thread with the picture of `file`, or null
  // when the file has no picture. A cached picture is handed over at once,
  // before this returns.
  void image(const std::filesystem::path& file, Completion completion);
  // The same for a take's file URL; anything but a local file has no picture.
  void image(const QUrl& fileURL, Completion completion);

  // The picture at the middle of the file: the default maker.
  static PicturePtr makeImage(const std::filesystem::path& file);

  size_t cachedCount() const { return cache_.size(); }
  size_t inFlightCount() const { return inFlight_.size(); }
  bool isCached(const std::filesystem::path& file) const { return cache_.count(file.string()) != 0; }

 private:
  void finished(const std::string& key, PicturePtr picture);
  void remember(const std::string& key, PicturePtr picture);

  Maker maker_;
  size_t cacheLimit_;
  QThreadPool pool_;
  // Least recently used at the back.
  std::list<std::pair<std::string, PicturePtr>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, PicturePtr>>::iterator> cache_;
  std::unordered_map<std::string, std::vector<Completion>> inFlight_;
};

}  // namespace ox
