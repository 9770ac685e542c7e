#include "playback/media_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <QPointer>

#include "base/main_thread.h"
#include "base/print.h"
#include "playback/frame_converter.h"
#include "playback/media_decoder.h"

namespace ox {

namespace {

std::atomic<uint64_t> gNextSerial{0};

int signOf(double rate) { return rate < 0 ? -1 : 1; }

// A seek whose frame never comes (a decoder stuck on a damaged file, a busy
// machine) still completes, so nothing waits on it for good.
constexpr double kSeekDeadline = 1.0;

// Pictures of one reverse span at most, whatever their size.
constexpr int kMaxReverseSpan = 120;
// Pictures readers may hold beyond the cache (screen, output, stream).
constexpr int kReaderPictures = 4;

}  // namespace

// State shared by the main thread, the decode thread and the tap's readers.
// One mutex guards all of it.
struct MediaPlayer::Core final : FrameTap {
  struct Entry {
    PicturePtr picture;
    uint64_t serial = 0;
    double end = 0;      // the next frame's time, or this one's time plus its length
    bool first = false;  // the first frame of the movie: it also covers anything before it
    bool last = false;   // the last frame: it covers everything after it
  };
  struct Waiter {
    bool preroll = false;
    double target = 0;  // a seek's time
    int dir = 1;        // a preroll's direction
    double issued = 0;  // host time the seek was asked for
    std::function<void()> done;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;
  // Play head: media time anchorMedia at host time anchorHost, moving at rate.
  double anchorMedia = 0;
  double anchorHost = 0;
  double rate = 0;
  int prerollDir = 1;
  double duration = 0;
  double frameDuration = 0.04;
  double eps = 0.001;
  uint64_t generation = 0;  // bumped when the play head jumps, so long decodes stop early
  std::map<double, Entry> cache;
  std::vector<Waiter> waiters;
  std::optional<double> deadNeed;  // a frame the decoder could not produce in this generation
  uint64_t deadGeneration = 0;
  bool stop = false;
  QSize sourceSize;
  // Readers' wishes for the picture size.
  mutable std::optional<std::chrono::steady_clock::time_point> fullWantedAt;
  mutable std::optional<std::chrono::steady_clock::time_point> shownAt;
  mutable QSize shownSize;
  std::chrono::steady_clock::duration readerLease{};

  void noteReader(QSize size) const override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (size.isEmpty()) {
      fullWantedAt = now;
    } else {
      shownSize = size;
      shownAt = now;
    }
  }

  // The size frames are converted at: the full picture while an output or
  // a stream reads (or before anyone read), else the size a view last asked
  // for, also once it stopped reading (hidden), since no one needs more.
  // Called with the lock held.
  QSize pictureSize() const {
    const auto now = std::chrono::steady_clock::now();
    if (!shownAt) return sourceSize;
    if (fullWantedAt && now - *fullWantedAt < readerLease) return sourceSize;
    return sizeForView(sourceSize, shownSize);
  }

  double mediaAt(double host) const {
    double t = anchorMedia;
    if (rate != 0) t += rate * std::max(0.0, host - anchorHost);
    return std::clamp(t, 0.0, duration);
  }

  const std::pair<const double, Entry>* covering(double t) const {
    auto it = cache.upper_bound(t + eps);
    if (it == cache.begin()) {
      if (it != cache.end() && it->second.first) return &*it;
      return nullptr;
    }
    --it;
    if (t + eps < it->second.end || it->second.last) return &*it;
    return nullptr;
  }

  std::optional<TapFrame> frameAt(double hostTime) const override {
    std::lock_guard lock(mutex);
    if (duration <= 0) return std::nullopt;
    const double t = mediaAt(hostTime);
    const auto* e = covering(t);
    if (!e && rate != 0) e = latestBehind(t);
    if (!e) return std::nullopt;
    return TapFrame{e->second.picture, e->second.serial, e->first};
  }

  // While the decoder runs late, the newest frame already passed in the play
  // direction stands in (frames are dropped, the picture keeps moving).
  const std::pair<const double, Entry>* latestBehind(double t) const {
    constexpr double kReach = 0.5;
    if (rate > 0) {
      auto it = cache.upper_bound(t);
      if (it == cache.begin()) return nullptr;
      --it;
      return t - it->first <= kReach ? &*it : nullptr;
    }
    auto it = cache.lower_bound(t);
    if (it == cache.end()) return nullptr;
    return it->first - t <= kReach ? &*it : nullptr;
  }

  // The first frame missing around `t` in direction `dir`, `ahead` frames deep.
  std::optional<double> missing(double t, int dir, int ahead) const {
    if (duration <= 0) return std::nullopt;
    const auto* e = covering(t);
    if (!e) return t;
    for (int i = 0; i < ahead; ++i) {
      double probe;
      if (dir > 0) {
        if (e->second.last || e->second.end >= duration - eps) break;
        probe = e->second.end;
      } else {
        if (e->second.first || e->first <= eps) break;
        probe = e->first - frameDuration * 0.5;
      }
      const auto* n = covering(probe);
      if (!n) return probe;
      e = n;
    }
    return std::nullopt;
  }

  bool isDead(double need) const { return deadNeed && *deadNeed == need && deadGeneration == generation; }

  // Where a step of `frames` from the frame at `t` goes. Along the decoded
  // frames where they are known, so a gap in the times (frames the take
  // missed) counts as no frame; by whole frame periods where they are not.
  double stepTarget(double t, int frames) const {
    const double fd = frameDuration;
    const auto* shown = covering(t);
    double pos = shown ? shown->first : std::round(t / fd) * fd;
    double lastStart = std::max(0.0, duration - fd);
    for (auto it = cache.rbegin(); it != cache.rend(); ++it) {
      if (it->second.last) {
        lastStart = it->first;
        break;
      }
    }
    for (int i = 0; i < std::abs(frames); ++i) {
      if (frames > 0) {
        const auto* e = covering(pos);
        if (e && e->second.last) break;
        pos = e && e->second.end > pos + eps ? e->second.end : (std::round(pos / fd) + 1) * fd;
      } else {
        if (pos <= eps) break;
        const auto* e = covering(pos - fd * 0.5);
        pos = e && e->first < pos - eps ? e->first : (std::round(pos / fd) - 1) * fd;
      }
    }
    return std::clamp(pos, 0.0, lastStart);
  }
};

class MediaPlayer::DecodeThread {
 public:
  DecodeThread(std::shared_ptr<Core> core, std::unique_ptr<MediaDecoder> decoder, PlaybackClock& clock,
               Options options, QObject* guard)
      : core_(std::move(core)), decoder_(std::move(decoder)), clock_(clock), options_(options), guard_(guard) {
    target_ = core_->sourceSize;
    decoder_->setPicturesKept(options_.cacheFrames + kReaderPictures);
    thread_ = std::thread([this] { run(); });
  }
  // Once asked to stop, the thread touches only what this object holds: it
  // may end after the player that made it has gone.
  void requestStop() {
    {
      std::lock_guard lock(core_->mutex);
      core_->stop = true;
    }
    core_->wake.notify_all();
  }
  ~DecodeThread() {
    requestStop();
    requireMayBlock("a media player's decode thread joined");
    thread_.join();
  }

  const MediaDecoder& decoder() const { return *decoder_; }

 private:
  void run() {
    std::unique_lock lock(core_->mutex);
    while (!core_->stop) {
      const double t = core_->mediaAt(clock_.now());
      const int dir = core_->rate != 0 ? signOf(core_->rate) : core_->prerollDir;
      refit();
      completeWaiters(t);
      // In reverse the next group is started early enough to be decoded
      // whole before the head reaches it.
      const int ahead = dir < 0 ? reverseAhead() : options_.framesAhead;
      auto need = core_->missing(t, dir, ahead);
      if (need && core_->isDead(*need)) need.reset();
      if (!need) {
        evict(t, dir);
        if (core_->rate != 0) {
          core_->wake.wait_for(lock, untilNextFrame(t));
        } else {
          core_->wake.wait_for(lock, std::chrono::milliseconds(50));
        }
        continue;
      }
      const uint64_t gen = core_->generation;
      const bool playing = core_->rate != 0;
      lock.unlock();
      const int made = dir < 0 ? decodeBackward(*need, gen) : decodeForward(*need, gen, playing);
      lock.lock();
      if (core_->stop) break;  // the clock and the guard may be gone
      if (made == 0 && core_->generation == gen) {
        core_->deadNeed = *need;
        core_->deadGeneration = gen;
      }
      // Waiters first: eviction may drop a frame a seek is waiting for.
      const double now = core_->mediaAt(clock_.now());
      completeWaiters(now);
      evict(now, dir);
    }
  }

  // While playing with the frames ahead decoded, nothing can be missing
  // before the head leaves the frame it is on; a seek, a turn or a pause
  // wakes the thread sooner. At most a frame period of real time, so a
  // reader's new size is followed soon at slow rates too. Called with the
  // lock held.
  std::chrono::microseconds untilNextFrame(double t) const {
    const double rate = std::abs(core_->rate);
    double media = core_->frameDuration;
    if (const auto* e = core_->covering(t)) media = core_->rate > 0 ? e->second.end - t : t - e->first;
    const double seconds = std::clamp(media / rate, 0.001, core_->frameDuration / std::max(rate, 1.0));
    return std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  }

  bool overtaken(uint64_t gen) {
    std::lock_guard lock(core_->mutex);
    return core_->stop || core_->generation != gen;
  }

  // Adds a decoded frame and links it to the one decoded before it.
  void insert(double time, double duration, const PicturePtr& picture, bool first, bool last) {
    std::lock_guard lock(core_->mutex);
    auto it = core_->cache.find(time);
    if (it == core_->cache.end() && picture) {
      Core::Entry e;
      e.picture = picture;
      e.serial = ++gNextSerial;
      e.end = time + duration;
      it = core_->cache.emplace(time, std::move(e)).first;
    }
    if (it != core_->cache.end()) {
      it->second.first = it->second.first || first;
      it->second.last = it->second.last || last;
      if (previous_ && *previous_ < time) {
        if (auto p = core_->cache.find(*previous_); p != core_->cache.end()) p->second.end = time;
      }
    }
    previous_ = time;
  }

  void markLast() {
    std::lock_guard lock(core_->mutex);
    if (!previous_) return;
    if (auto p = core_->cache.find(*previous_); p != core_->cache.end()) p->second.last = true;
  }

  PicturePtr cached(double time) {
    std::lock_guard lock(core_->mutex);
    auto it = core_->cache.find(time);
    return it == core_->cache.end() ? nullptr : it->second.picture;
  }

  // Frames from the one covering `from` up to the one covering `upTo`.
  // Returns the number of frames that cover the span.
  // `seekAt`: where the seek goes, when not to `from` itself. `purpose`:
  // what the frames after the seek are for.
  int decodeRun(double from, double upTo, uint64_t gen, bool seekFirst, std::optional<double> seekAt = {},
                MediaDecoder::SeekFor purpose = MediaDecoder::SeekFor::Play) {
    const double eps = core_->eps;
    bool atStart = false;
    if (seekFirst) {
      decoder_->seekTo(seekAt.value_or(from), from, purpose);
      atStart = seekAt.value_or(from) <= eps;
      previous_.reset();
    }
    int made = 0;
    int reached = 0;  // frames made that cover `from` or come after it
    bool firstOut = true;
    bool leftOut = seekFirst;  // the seek may have left out frames ending before `from`
    while (true) {
      if (overtaken(gen)) return made;
      auto f = decoder_->next();
      if (!f) {
        // The end: the frame before it covers everything after.
        if (made == 0 && decoder_->hasHeld()) {
          const auto held = decoder_->heldFrame();
          insert(held.time, held.duration, decoder_->heldPicture(target_), false, true);
          ++made;
        } else {
          markLast();
        }
        return made;
      }
      // A seek or turn since this frame was asked for: on intra-only media
      // its conversion would only delay the frame wanted now. A long-GOP
      // frame is kept: the next step may want it, and decoding on from it
      // spares a seek back to its group's key frame.
      if (decoder_->intraOnly() && overtaken(gen)) return made;
      const bool first = firstOut && (atStart || f->time <= eps);
      firstOut = false;
      if (!first && f->time < from - eps && f->time + f->duration <= from + eps) {
        decoder_->holdLast();  // before the span: kept unconverted in case the movie ends here
        previous_.reset();     // the next frame kept does not follow the one kept last
        continue;
      }
      if (reached == 0 && !first && f->time > from + eps && leftOut && startsAtOrBefore(seekAt.value_or(from), from)) {
        // No frame covers `from`, though decoding began before it: a gap
        // in the times (frames the take missed). The frame before the gap
        // covers `from`, but the seek may have left it out by its own length
        // (a B-frame), so the frame held may be an earlier one. Once more
        // from the key frame, leaving nothing out.
        leftOut = false;
        decoder_->seekTo(seekAt.value_or(from), 0.0, purpose);
        previous_.reset();
        firstOut = true;
        continue;
      }
      if (reached == 0 && !first && f->time > from + eps && decoder_->hasHeld()) {
        const auto held = decoder_->heldFrame();
        insert(held.time, held.duration, decoder_->heldPicture(target_), false, false);
        ++made;
        ++reached;
      }
      PicturePtr picture = cached(f->time);
      if (!picture) picture = decoder_->picture(target_);
      if (!picture) continue;
      insert(f->time, f->duration, picture, first, false);
      ++made;
      if (f->time + f->duration > from + eps || f->time >= from - eps) ++reached;
      // Done at the frame that covers `upTo`, in either direction: forward
      // that is the frame asked for (the frames ahead are asked for one by
      // one), in reverse the span's last. `upTo` may lie inside that frame,
      // and on long-GOP media the frame after it may be the next group's key
      // frame, decoded in vain.
      if (f->time >= upTo - eps || f->time + f->duration > upTo + eps) return made;
    }
  }

  // Whether a seek to `seekAt` starts decoding at or before `from` (a
  // reverse span's seek may land on a key frame after it).
  bool startsAtOrBefore(double seekAt, double from) const {
    const auto key = decoder_->keyFrameAtOrBefore(seekAt);
    return !key || *key <= from + core_->eps;
  }

  int decodeForward(double need, uint64_t gen, bool playing) {
    const auto purpose = playing ? MediaDecoder::SeekFor::Play : MediaDecoder::SeekFor::Still;
    const double last = decoder_->lastTime();
    bool continues = !decoder_->atEnd() && last >= 0 && last < need && previous_ && *previous_ == last &&
                     decoder_->suits(purpose);
    if (continues && need - last > 1.5 * core_->frameDuration) {
      // Decoding on beats a seek only while no key frame lies between the
      // decoder and the frame wanted; for intra-only media every frame is one.
      const auto key = decoder_->keyFrameAtOrBefore(need);
      continues = key ? *key <= last + core_->eps : need - last < 2.0;
    }
    return decodeRun(need, need, gen, !continues, {}, purpose);
  }

  // Long-GOP media: the key-frame group up to `need` is decoded once and
  // kept, so reverse play shows it backwards from the cache; a group longer
  // than the memory allows is decoded in parts. Intra-only media: a chunk.
  int decodeBackward(double need, uint64_t gen) {
    const double fd = core_->frameDuration;
    double from = std::max(0.0, need - (options_.reverseChunk - 1) * fd);
    double seekAt = from;
    int span = options_.reverseChunk;
    if (!decoder_->intraOnly()) {
      // The seek lands on the group's key frame; every frame from there on
      // is kept, up to the budget's worth before `need`.
      span = reverseSpan();
      from = std::max(0.0, need - (span - 1) * fd);
      seekAt = need;
    }
    // Room for the span and what is left of the one before it.
    const int ahead = reverseAhead() + 2;
    growReverseLimit(span + ahead);
    const int made = decodeRun(from, need, gen, true, seekAt, MediaDecoder::SeekFor::Reverse);
    if (!decoder_->intraOnly()) reverseGroup_ = std::max(reverseGroup_, made);
    reverseLimit_ = 0;
    growReverseLimit(made + reverseAhead() + 2);
    return made;
  }

  // Pictures of one long-GOP reverse span: the budget's worth at the size
  // pictures are converted at.
  int reverseSpan() const {
    const double bytes = std::max(1.0, 4.0 * target_.width() * target_.height());
    return std::clamp(static_cast<int>(double(options_.reverseBytes) / bytes), options_.reverseChunk, kMaxReverseSpan);
  }

  // Frames ahead of the head in reverse: at least two chunks, so a group has
  // about half a second to decode on a busy machine. A long-GOP group is
  // decoded as soon as the head enters the one after it, where both fit the
  // budget: its decode then has a whole group's play time, which one core
  // shared with the display needs.
  int reverseAhead() const {
    const int least = std::max(options_.framesAhead, 2 * options_.reverseChunk);
    if (reverseGroup_ <= 0) return least;
    return std::max(least, std::min(reverseGroup_ + options_.reverseChunk, reverseSpan() - reverseGroup_));
  }

  void growReverseLimit(int limit) {
    if (limit <= reverseLimit_) return;
    reverseLimit_ = limit;
    decoder_->setPicturesKept(limit + kReaderPictures);
  }

  // Follows the readers' picture size. A larger one drops the smaller
  // pictures, so a paused picture is decoded again at the new size.
  // Called with the lock held.
  void refit() {
    const QSize want = core_->pictureSize();
    if (want == target_) return;
    const bool grew = want.width() > target_.width() || want.height() > target_.height();
    target_ = want;
    if (!grew) return;
    std::erase_if(core_->cache, [&](const auto& kv) {
      const PicturePtr& p = kv.second.picture;
      return p && (p->width() < want.width() || p->height() < want.height());
    });
  }

  // Drops pictures behind the play head first, then the farthest ahead.
  void evict(double t, int dir) {
    auto& cache = core_->cache;
    const auto* current = core_->covering(t);
    const double keep = current ? current->first : std::numeric_limits<double>::quiet_NaN();
    int limit = options_.cacheFrames;
    if (dir < 0) {
      limit = std::max(limit, reverseLimit_);
    } else if (reverseLimit_ > 0) {
      reverseLimit_ = 0;
      decoder_->setPicturesKept(options_.cacheFrames + kReaderPictures);
    }
    while (static_cast<int>(cache.size()) > limit) {
      auto victim = cache.end();
      double worst = -1;
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == keep) continue;
        const double behind = (t - it->first) * dir;
        // Behind the head counts far more than ahead of it.
        const double score = behind > 0 ? 1e6 + behind : -behind;
        if (score > worst) {
          worst = score;
          victim = it;
        }
      }
      if (victim == cache.end()) break;
      cache.erase(victim);
    }
  }

  // While playing, the head may have left the target before the decoder got
  // there: the seek is done once the frame at the head, past the target, is.
  // Called with the lock held.
  bool playedPast(const Core::Waiter& w, double t) const {
    if (core_->rate == 0) return false;
    const bool past = core_->rate > 0 ? t >= w.target - core_->eps : t <= w.target + core_->eps;
    return past && core_->covering(t) != nullptr;
  }

  // Called with the lock held.
  void completeWaiters(double t) {
    auto& waiters = core_->waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
      bool ready;
      if (it->preroll) {
        auto need = core_->missing(t, it->dir, options_.framesAhead);
        ready = !need || core_->isDead(*need);
      } else {
        ready = core_->covering(it->target) || core_->isDead(it->target) || playedPast(*it, t) ||
                clock_.now() - it->issued > kSeekDeadline;
      }
      if (!ready) {
        ++it;
        continue;
      }
      if (it->done) postTo(guard_, std::move(it->done));
      it = waiters.erase(it);
    }
  }

  std::shared_ptr<Core> core_;
  std::unique_ptr<MediaDecoder> decoder_;
  PlaybackClock& clock_;
  Options options_;
  QObject* guard_;
  std::optional<double> previous_;  // time of the frame inserted last in the current run
  QSize target_;                    // the size pictures are converted at
  int reverseLimit_ = 0;            // pictures the cache holds in reverse
  int reverseGroup_ = 0;            // the most frames one long-GOP reverse span made
  std::thread thread_;
};

MediaPlayer::MediaPlayer(const std::filesystem::path& file, PlaybackClock& clock)
    : MediaPlayer(file, clock, Options{}) {}

MediaPlayer::MediaPlayer(const std::filesystem::path& file, PlaybackClock& clock, Options options)
    : clock_(clock), core_(std::make_shared<Core>()), guard_(std::make_unique<QObject>()) {
  std::string error;
  auto decoder = MediaDecoder::open(file, &error);
  start(std::move(decoder), file, error, options);
}

MediaPlayer::MediaPlayer(std::unique_ptr<MediaDecoder> decoder, const std::filesystem::path& file,
                         const std::string& error, PlaybackClock& clock, Options options)
    : clock_(clock), core_(std::make_shared<Core>()), guard_(std::make_unique<QObject>()) {
  start(std::move(decoder), file, error, options);
}

void MediaPlayer::start(std::unique_ptr<MediaDecoder> decoder, const std::filesystem::path& file,
                        const std::string& error, Options options) {
  if (!decoder) {
    error_ = error;
    printLine("[PLAYER] cannot play " + file.string() + ": " + error_);
    return;
  }
  core_->duration = decoder->duration();
  core_->frameDuration = decoder->frameDuration();
  core_->eps = std::min(0.001, core_->frameDuration / 4);
  core_->sourceSize = decoder->size();
  core_->readerLease = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, options.readerLease)));
  nominalRate_ = decoder->frameRate();
  size_ = decoder->size();
  options.cacheFrames = std::max(options.cacheFrames, options.reverseChunk + options.framesAhead + 2);
  thread_ = std::make_unique<DecodeThread>(core_, std::move(decoder), clock_, options, guard_.get());
}

MediaPlayer::~MediaPlayer() {
  *alive_ = false;
  if (periodicTimer_) periodicTimer_->stop();
  if (thread_) {
    // A decode under way can take long on a slow drive: its end is not waited for here.
    thread_->requestStop();
    endOffTheMainThread([ended = std::shared_ptr<DecodeThread>(std::move(thread_))] {});
  }
  std::lock_guard lock(core_->mutex);
  core_->waiters.clear();
}

bool MediaPlayer::isOpen() const { return thread_ != nullptr; }

double MediaPlayer::duration() const { return core_->duration; }
double MediaPlayer::nominalFrameRate() const { return nominalRate_; }
QSize MediaPlayer::size() const { return size_; }

double MediaPlayer::rate() const {
  std::lock_guard lock(core_->mutex);
  return core_->rate;
}

MediaPlayer::PlayHead MediaPlayer::playHead() const {
  std::lock_guard lock(core_->mutex);
  return {core_->rate, core_->anchorMedia, core_->anchorHost};
}

double MediaPlayer::currentTime() const {
  std::lock_guard lock(core_->mutex);
  return core_->mediaAt(clock_.now());
}

void MediaPlayer::playAt(double signedRate, double hostTime) {
  if (!isOpen()) return;
  {
    std::lock_guard lock(core_->mutex);
    const double now = clock_.now();
    core_->anchorMedia = core_->mediaAt(now);
    core_->anchorHost = hostTime;
    // A turn stops the decode under way; a start in the direction prerolled
    // keeps it (it is decoding what play needs next).
    const int decoding = core_->rate != 0 ? signOf(core_->rate) : core_->prerollDir;
    if (signOf(signedRate) != decoding) ++core_->generation;
    core_->rate = signedRate;
    if (signedRate != 0) core_->prerollDir = signOf(signedRate);
  }
  core_->wake.notify_all();
  passedBoundary_.reset();
  rearm();
}

void MediaPlayer::play(double signedRate) { playAt(signedRate, clock_.now()); }

void MediaPlayer::pause() {
  if (!isOpen()) return;
  {
    std::lock_guard lock(core_->mutex);
    const double now = clock_.now();
    core_->anchorMedia = core_->mediaAt(now);
    core_->anchorHost = now;
    core_->rate = 0;
  }
  core_->wake.notify_all();
  rearm();
}

void MediaPlayer::seek(double seconds, std::function<void()> done) {
  if (!isOpen()) {
    if (done) postTo(guard_.get(), std::move(done));
    return;
  }
  {
    std::lock_guard lock(core_->mutex);
    const double t = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, core_->duration);
    core_->anchorMedia = t;
    core_->anchorHost = clock_.now();
    ++core_->generation;
    // An earlier seek is overtaken: its completion runs now.
    for (auto& w : core_->waiters)
      if (!w.preroll && w.done) postTo(guard_.get(), std::move(w.done));
    std::erase_if(core_->waiters, [](const Core::Waiter& w) { return !w.preroll; });
    std::weak_ptr<bool> alive = alive_;
    core_->waiters.push_back(Core::Waiter{false, t, 1, clock_.now(), [this, alive, done = std::move(done)] {
                                            if (alive.expired()) return;
                                            if (done) done();
                                            // The completion may have deleted the player.
                                            if (!alive.expired()) reportTime();
                                          }});
  }
  core_->wake.notify_all();
  passedBoundary_.reset();
  rearm();
}

double MediaPlayer::stepFrames(int frames, std::function<void()> done) {
  pause();
  if (!isOpen()) {
    if (done) postTo(guard_.get(), std::move(done));
    return 0;
  }
  double target;
  {
    std::lock_guard lock(core_->mutex);
    target = core_->stepTarget(core_->mediaAt(clock_.now()), frames);
  }
  seekStep(target, frames >= 0 ? 1 : -1, std::move(done));
  return target;
}

// A step whose target was not decoded yet may land in a gap of the times:
// the frame shown there is the one before the gap. Backward that is the
// frame meant, and the head moves onto its start; forward the step goes on
// to the frame after the gap.
void MediaPlayer::seekStep(double target, int dir, std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  seek(target, [this, alive, target, dir, done = std::move(done)]() mutable {
    if (alive.expired()) return;
    std::optional<double> further;
    {
      std::lock_guard lock(core_->mutex);
      // Only while the head stands where the step put it.
      if (core_->rate == 0 && core_->anchorMedia == target) {
        if (const auto* e = core_->covering(target)) {
          if (dir > 0 && e->first < target - core_->eps && !e->second.last && e->second.end > target) {
            further = e->second.end;
          } else {
            core_->anchorMedia = std::clamp(e->first, 0.0, core_->duration);
          }
        }
      }
    }
    if (further) {
      seekStep(*further, dir, std::move(done));
      return;
    }
    if (done) done();
  });
}

void MediaPlayer::preroll(double signedRate, std::function<void()> done) {
  if (!isOpen()) {
    if (done) postTo(guard_.get(), std::move(done));
    return;
  }
  {
    std::lock_guard lock(core_->mutex);
    core_->prerollDir = signOf(signedRate);
    std::weak_ptr<bool> alive = alive_;
    core_->waiters.push_back(Core::Waiter{true, 0, signOf(signedRate), 0, [alive, done = std::move(done)] {
                                            if (!alive.expired() && done) done();
                                          }});
  }
  core_->wake.notify_all();
}

void MediaPlayer::setPeriodicObserver(double interval, std::function<void(double)> tick) {
  if (periodicTimer_) periodicTimer_->stop();
  periodicTimer_.reset();
  periodic_ = std::move(tick);
  lastReported_.reset();
  if (!periodic_) return;
  std::weak_ptr<bool> alive = alive_;
  periodicTimer_ = clock_.scheduleRepeating(interval, [this, alive] {
    if (!alive.expired()) reportTime();
  });
}

void MediaPlayer::reportTime() {
  if (!periodic_ || !isOpen()) return;
  const double t = currentTime();
  if (lastReported_ && *lastReported_ == t) return;
  lastReported_ = t;
  auto tick = periodic_;
  tick(t);
}

void MediaPlayer::setBoundaryObserver(std::vector<double> times, std::function<void()> fired) {
  boundaries_ = std::move(times);
  boundaryFired_ = std::move(fired);
  passedBoundary_.reset();
  rearm();
}

void MediaPlayer::setEdgeObserver(std::function<void(bool atEnd)> reached) {
  edge_ = std::move(reached);
  rearm();
}

// Schedules the next boundary and the edge of the movie on the clock; any
// change of the play head makes the earlier schedule void.
void MediaPlayer::rearm() {
  const uint64_t gen = ++armGeneration_;
  if (!isOpen()) return;
  double rate, t, wait;
  {
    std::lock_guard lock(core_->mutex);
    rate = core_->rate;
    const double now = clock_.now();
    t = core_->mediaAt(now);
    wait = std::max(0.0, core_->anchorHost - now);
  }
  if (rate == 0) return;
  std::weak_ptr<bool> alive = alive_;
  const double duration = core_->duration;
  // The edge of the movie: forward play ends there and pauses; reverse play
  // stops at the start.
  const double edge = rate > 0 ? duration : 0.0;
  clock_.scheduleOnce(wait + std::abs(edge - t) / std::abs(rate), [this, alive, gen, rate] {
    if (alive.expired() || gen != armGeneration_) return;
    finishAtEdge(rate > 0);
  });
  if (!boundaryFired_) return;
  std::optional<double> next;
  for (double b : boundaries_) {
    if (passedBoundary_ && std::abs(b - *passedBoundary_) < 1e-9) continue;
    if (rate > 0 ? b > t + 1e-9 && (!next || b < *next) : b < t - 1e-9 && (!next || b > *next)) next = b;
  }
  if (!next) return;
  const double b = *next;
  clock_.scheduleOnce(wait + std::abs(b - t) / std::abs(rate), [this, alive, gen, b] {
    if (alive.expired() || gen != armGeneration_) return;
    passedBoundary_ = b;
    rearm();
    auto fired = boundaryFired_;
    if (fired) fired();
  });
}

void MediaPlayer::finishAtEdge(bool atEnd) {
  {
    std::lock_guard lock(core_->mutex);
    const double now = clock_.now();
    core_->anchorMedia = atEnd ? core_->duration : 0.0;
    core_->anchorHost = now;
    core_->rate = 0;
    // A seek still decoding is overtaken by the head standing at the edge:
    // its completion runs now (paused here, its frame may never be decoded).
    for (auto& w : core_->waiters)
      if (!w.preroll && w.done) postTo(guard_.get(), std::move(w.done));
    std::erase_if(core_->waiters, [](const Core::Waiter& w) { return !w.preroll; });
  }
  core_->wake.notify_all();
  rearm();
  // Each observer may delete the player: nothing of it is read after one
  // returns unless it is still alive. The edge itself is told whatever the
  // position tick made of the time (it may be keeping quiet for a seek).
  std::weak_ptr<bool> alive = alive_;
  reportTime();
  if (alive.expired() || !edge_) return;
  auto reached = edge_;
  reached(atEnd);
}

std::shared_ptr<const FrameTap> MediaPlayer::tap() const { return core_; }

int64_t MediaPlayer::framesDecoded() const { return thread_ ? thread_->decoder().framesDecoded() : 0; }

int MediaPlayer::pictureBlocksMade() const { return thread_ ? thread_->decoder().pictureBlocksMade() : 0; }

std::optional<TapFrame> MediaPlayer::currentFrame() const {
  std::lock_guard lock(core_->mutex);
  if (core_->duration <= 0) return std::nullopt;
  const auto* e = core_->covering(core_->mediaAt(clock_.now()));
  if (!e) return std::nullopt;
  return TapFrame{e->second.picture, e->second.serial, e->first};
}

}  // namespace ox
