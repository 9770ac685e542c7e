#include "capture/system/mov_fragments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

#include "base/ffmpeg_handles.h"
#include "base/frame_memory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ox {

namespace {

// Sample flags: a sync sample that depends on no other, or one that does.
constexpr uint32_t kSyncSample = 0x02000000;
constexpr uint32_t kDependentSample = 0x01010000;

// However long a fragment, its media stays within reach of a run's 32-bit data offset.
constexpr int64_t kMaxFragmentBytes = int64_t{1} << 30;

// Big-endian boxes in memory.
class Boxes {
 public:
  size_t begin(const char type[4]) {
    const size_t at = bytes_.size();
    u32(0);
    bytes_.insert(bytes_.end(), type, type + 4);
    return at;
  }
  void end(size_t at) { put32(at, static_cast<uint32_t>(bytes_.size() - at)); }
  // A box header of a size known already (0: the box runs to the end of the file).
  void header(uint32_t size, const char type[4]) {
    u32(size);
    bytes_.insert(bytes_.end(), type, type + 4);
  }
  // A free box that fills the bytes up to `upTo` (at least 8 on).
  void freeUpTo(size_t upTo) {
    const size_t at = begin("free");
    bytes_.resize(upTo, 0);
    end(at);
  }
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes_.push_back(static_cast<uint8_t>(v >> s));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

// The held samples' media (the sound, and the pictures before the file's
// header is written), in blocks kept from one fragment to the next: a
// packet's own memory goes back to its encoder's heap at once and is reused
// for the next packet, where a fragment's worth of packets freed together
// would be handed back to the system and faulted in afresh every fragment.
// The writer's thread alone.
class MovFragments::Store {
 public:
  ~Store() {
    for (auto& b : blocks_) freeFrameMemory(b->data, b->size);
  }
  // A buffer of `size` bytes in a block, which is used again once every
  // buffer taken from it is let go; null when no memory is left.
  AVBufferRef* take(size_t size) {
    Block* block = current_ && current_->size - current_->used >= size ? current_ : nullptr;
    for (auto it = blocks_.begin(); !block && it != blocks_.end(); ++it) {
      if ((*it)->live == 0 && (*it)->size >= size) {
        block = it->get();
        block->used = 0;
      }
    }
    if (!block) {
      const size_t blockSize = std::max(kBlock, size);
      auto* data = static_cast<uint8_t*>(allocateFrameMemory(blockSize));
      if (!data) return nullptr;
      blocks_.push_back(std::make_unique<Block>(Block{data, blockSize, 0, 0}));
      block = blocks_.back().get();
    }
    AVBufferRef* ref = av_buffer_create(
        block->data + block->used, size, [](void* opaque, uint8_t*) { --static_cast<Block*>(opaque)->live; }, block,
        0);
    if (!ref) return nullptr;
    block->used += size;
    ++block->live;
    current_ = block;
    return ref;
  }
  // Gives back the blocks no buffer is taken from: the pictures held until
  // the header was written need none again.
  void dropIdle() {
    std::erase_if(blocks_, [&](const std::unique_ptr<Block>& b) {
      if (b->live > 0) return false;
      if (b.get() == current_) current_ = nullptr;
      freeFrameMemory(b->data, b->size);
      return true;
    });
  }

 private:
  // Two seconds of PCM sound are some 400 KB; the mapping is in 2 MB pages anyway.
  static constexpr size_t kBlock = size_t{2} << 20;
  struct Block {
    uint8_t* data;
    size_t size;
    size_t used;
    int live;  // buffers taken from it and not yet let go
  };
  std::vector<std::unique_ptr<Block>> blocks_;
  Block* current_ = nullptr;
};

struct MovFragments::Sample {
  PacketPtr pkt;  // the media while held; null once it is in the file
  int64_t dts = 0;
  int64_t pts = AV_NOPTS_VALUE;
  int64_t duration = -1;  // known once the next sample of its track comes
  int64_t ownDuration = 0;  // the packet's own, when it has one
  int size = 0;
  bool key = false;
};

struct MovFragments::Track {
  uint32_t id = 0;
  AVRational timeBase{1, 1};
  bool video = false;
  int64_t intervalTicks = 0;
  int64_t firstDts = AV_NOPTS_VALUE;  // the track's time zero in every fragment's base time
  int64_t lastDts = AV_NOPTS_VALUE;
  int64_t lastDuration = 0;
  std::deque<Sample> pending;
  struct Entry {
    int64_t time;
    int64_t moof;
    uint8_t traf;
  };
  std::vector<Entry> index;
};

struct MovFragments::Run {
  size_t track = 0;
  std::vector<Sample> samples;
};

namespace {

// A fragment's header at most: moof and mfhd, then per track traf, tfhd,
// tfdt and trun with up to 16 bytes a sample.
constexpr size_t kMaxRunSamples = 256;
size_t fragmentHeaderRoom(size_t tracks) { return 8 + 16 + tracks * (8 + 20 + 20 + 20 + 16 * kMaxRunSamples); }

}  // namespace

MovFragments::MovFragments(AVFormatContext* fmt, double intervalSeconds, int fd, int64_t pictureDuration)
    : fmt_(fmt),
      interval_(intervalSeconds),
      fd_(fd),
      pictureDuration_(pictureDuration > 0 && pictureDuration <= UINT32_MAX ? pictureDuration : 0),
      store_(std::make_unique<Store>()) {
  tracks_ = std::vector<Track>(fmt->nb_streams);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    Track& t = tracks_[i];
    t.id = i + 1;  // the muxer numbers its tracks so
    t.timeBase = st->time_base;
    t.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    t.intervalTicks = std::max<int64_t>(
        1, std::llround(interval_ * st->time_base.den / std::max(1, st->time_base.num)));
    if (t.video && direct_ < 0) direct_ = static_cast<int>(i);
  }
  // Always room for a free box after the header, however full.
  room_ = fragmentHeaderRoom(tracks_.size()) + 8;
}

MovFragments::~MovFragments() = default;

std::string MovFragments::add(AVPacket* pkt) {
  if (pkt->stream_index < 0 || static_cast<size_t>(pkt->stream_index) >= tracks_.size()) return "write: no such track";
  const auto index = static_cast<size_t>(pkt->stream_index);
  Track& t = tracks_[index];
  const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (dts == AV_NOPTS_VALUE) return "write: a packet without a time";
  if (t.lastDts != AV_NOPTS_VALUE && dts <= t.lastDts) return "write: packets out of order";
  if (fmt_->pb->error < 0) return ioError("write");
  if (!t.pending.empty()) t.pending.back().duration = dts - t.pending.back().dts;
  if (t.firstDts == AV_NOPTS_VALUE) t.firstDts = dts;
  t.lastDts = dts;

  if (!t.pending.empty()) {
    const int64_t span = dts - t.pending.front().dts;
    // Video closes a fragment; sound alone only when the pictures stall.
    const bool due = span >= (t.video ? t.intervalTicks : 2 * t.intervalTicks);
    if (due || bytes_ + pkt->size > kMaxFragmentBytes || t.pending.size() >= kMaxRunSamples) {
      std::string err = cut(dts, static_cast<int>(index), false);
      if (!err.empty()) return err;
    }
  }
  Sample s{nullptr, dts, pkt->pts, -1, pkt->duration, pkt->size, (pkt->flags & AV_PKT_FLAG_KEY) != 0};
  if (headerWritten_ && static_cast<int>(index) == direct_) {
    std::string err = writeHeldPictures();
    if (err.empty() && !open_) err = openFragment();
    if (!err.empty()) return err;
    AVIOContext* pb = fmt_->pb;
    // Straight from the packet to the file, not through the buffer.
    pb->direct = 1;
    avio_write(pb, pkt->data, pkt->size);
    pb->direct = 0;
    if (pb->error < 0) return ioError("write");
    written_ += pkt->size;
  } else {
    s.pkt.reset(av_packet_alloc());
    if (!s.pkt || av_packet_copy_props(s.pkt.get(), pkt) < 0) return "no memory";
    s.pkt->buf = store_->take(static_cast<size_t>(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!s.pkt->buf) return "no memory";
    s.pkt->data = s.pkt->buf->data;
    s.pkt->size = pkt->size;
    std::memcpy(s.pkt->data, pkt->data, static_cast<size_t>(pkt->size));
    std::memset(s.pkt->data + pkt->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  }
  av_packet_unref(pkt);
  bytes_ += s.size;
  t.pending.push_back(std::move(s));

  if (!headerWritten_ && static_cast<int>(index) == direct_) {
    // The header goes to the file with the first picture, and from then on
    // the pictures go to the file as they come: a crash in the take's first
    // seconds loses no more than the fragment being written. A track whose
    // first packet has not come (or whose length is not known yet) is
    // described without one: every track of a take starts at its time zero.
    std::vector<const Sample*> firsts(tracks_.size(), nullptr);
    for (size_t i = 0; i < tracks_.size(); ++i) {
      if (tracks_[i].pending.empty()) continue;
      const Sample& first = tracks_[i].pending.front();
      if (tracks_[i].video || first.duration >= 0 || first.ownDuration > 0) firsts[i] = &first;
    }
    std::string err = writeHeader(firsts);
    if (err.empty()) err = writeHeldPictures();
    store_->dropIdle();
    return err;
  }
  return {};
}

std::string MovFragments::finish() {
  std::string err = cut(0, 0, true);
  if (err.empty() && !headerWritten_) err = writeHeader({});  // a take without a frame still gets its header
  return err.empty() ? writeIndex() : err;
}

// Takes from each track the samples before `at` (in stream `atStream`'s time
// base), or all of them, and writes them as one fragment. Pictures already
// in the open fragment's media box belong to it whatever their time.
std::string MovFragments::cut(int64_t at, int atStream, bool all) {
  std::vector<Run> runs;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    Track& t = tracks_[i];
    Run run{i, {}};
    while (!t.pending.empty()) {
      Sample& s = t.pending.front();
      const bool inFile = !s.pkt;
      if (!all && !inFile && av_compare_ts(s.dts, t.timeBase, at, tracks_[static_cast<size_t>(atStream)].timeBase) >= 0)
        break;
      if (s.duration < 0) {
        // The track's last sample: its own duration, else its predecessor's.
        if (s.ownDuration > 0) {
          s.duration = s.ownDuration;
        } else if (all || inFile) {
          s.duration = t.lastDuration;
        } else {
          break;
        }
      }
      t.lastDuration = s.duration;
      bytes_ -= s.size;
      run.samples.push_back(std::move(s));
      t.pending.pop_front();
    }
    // The pictures first: their media leads the fragment's media box.
    if (!run.samples.empty()) runs.insert(static_cast<int>(i) == direct_ ? runs.begin() : runs.end(), std::move(run));
  }
  if (runs.empty()) return {};
  if (fmt_->pb->error < 0) return closeFailed(runs);
  const bool headerHere = !headerWritten_;
  if (headerHere) {
    // A track whose first packet has not come is described without one.
    std::vector<const Sample*> firsts(tracks_.size(), nullptr);
    for (const auto& run : runs) firsts[run.track] = &run.samples.front();
    std::string err = writeHeader(firsts);
    if (!err.empty()) return err;
  }
  std::string err = writeOwn(runs);
  if (headerHere) store_->dropIdle();
  return err;
}

// A run's first sample's presentation time, as the index gives it.
int64_t MovFragments::indexTime(const Run& run) const {
  const Sample& first = run.samples.front();
  return first.pts != AV_NOPTS_VALUE ? first.pts : first.dts;
}

// The muxer is given each track's first packet (`firsts`, by track; null for
// a track without one), to learn where the track starts, and writes the
// file's header boxes; it writes nothing after them.
std::string MovFragments::writeHeader(const std::vector<const Sample*>& firsts) {
  for (size_t i = 0; i < firsts.size(); ++i) {
    const Sample* first = firsts[i];
    if (!first) continue;
    // A copy of its own: the muxer may keep it beyond the store's next use.
    PacketPtr copy(av_packet_alloc());
    if (!copy || av_new_packet(copy.get(), first->size) < 0 || av_packet_copy_props(copy.get(), first->pkt.get()) < 0)
      return "no memory";
    std::memcpy(copy->data, first->pkt->data, static_cast<size_t>(first->size));
    copy->stream_index = static_cast<int>(i);
    copy->duration = first->duration >= 0 ? first->duration : first->ownDuration;
    const int r = av_write_frame(fmt_, copy.get());
    if (r < 0) return "write: " + avError(r);
  }
  // The muxer writes the header into its buffer and flushes it at once;
  // held there, the header reaches the file with the pictures' duration in
  // its defaults, where the muxer leaves none.
  AVIOContext* pb = fmt_->pb;
  const int flushPackets = fmt_->flush_packets;
  const int minPacket = pb->min_packet_size;
  if (pictureDuration_ > 0) {
    fmt_->flush_packets = 0;
    pb->min_packet_size = INT_MAX;
  }
  const int r = av_write_frame(fmt_, nullptr);
  fmt_->flush_packets = flushPackets;
  pb->min_packet_size = minPacket;
  if (r < 0) return "write: " + avError(r);
  bool noted = false;
  if (pictureDuration_ > 0) {
    if (const auto at = pictureDurationAt(pb->buffer, static_cast<size_t>(pb->buf_ptr - pb->buffer))) {
      putPictureDuration(pb->buffer + *at);
      noted = true;
    }
  }
  avio_flush(pb);
  if (pb->error < 0) return ioError("write");
  headerWritten_ = true;
  if (pictureDuration_ > 0 && !noted) notePictureDurationInFile();
  return {};
}

// Where the picture track's default duration lies in a header's bytes (its
// trex box: size, type, version and flags, track, description, duration,
// ...); none when they hold no such box.
std::optional<size_t> MovFragments::pictureDurationAt(const uint8_t* head, size_t size) const {
  if (direct_ < 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
  };
  for (size_t at = 4; at + 28 <= size; ++at) {
    if (std::memcmp(&head[at], "trex", 4) == 0 && be32(at - 4) == 32 && be32(at + 8) == tracks_[direct_].id)
      return at + 16;
  }
  return std::nullopt;
}

void MovFragments::putPictureDuration(uint8_t* to) const {
  const auto d = static_cast<uint32_t>(pictureDuration_);
  const uint8_t bytes[4] = {uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)};
  std::memcpy(to, bytes, 4);
}

// The same, in the file, where the muxer's buffer held less than the whole
// header. Best effort: the header is read back through a descriptor of its
// own (ours only writes).
void MovFragments::notePictureDurationInFile() {
  const int64_t end = avio_tell(fmt_->pb);
  if (fd_ < 0 || end <= 8 || end > (int64_t{1} << 20)) return;
  const int in = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  std::vector<uint8_t> head(static_cast<size_t>(end));
  const bool read = ::pread(in, head.data(), head.size(), 0) == end;
  ::close(in);
  if (!read) return;
  if (const auto at = pictureDurationAt(head.data(), head.size())) {
    uint8_t bytes[4];
    putPictureDuration(bytes);
    (void)!::pwrite(fd_, bytes, 4, static_cast<off_t>(*at));
  }
}

// The room for the fragment's header, as a free box, and a media box that
// runs to the end of the file until the fragment is cut.
std::string MovFragments::openFragment() {
  AVIOContext* pb = fmt_->pb;
  Boxes head;
  head.freeUpTo(room_);
  head.header(0, "mdat");
  moofAt_ = avio_tell(pb);
  avio_write(pb, head.data(), static_cast<int>(head.size()));
  if (pb->error < 0) return ioError("write");
  open_ = true;
  written_ = 0;
  return {};
}

// The pictures held until the header was written go to the file, ahead of
// any that come after.
std::string MovFragments::writeHeldPictures() {
  if (direct_ < 0) return {};
  AVIOContext* pb = fmt_->pb;
  for (auto& s : tracks_[static_cast<size_t>(direct_)].pending) {
    if (!s.pkt) continue;
    if (!open_) {
      std::string err = openFragment();
      if (!err.empty()) return err;
    }
    pb->direct = 1;
    avio_write(pb, s.pkt->data, s.size);
    pb->direct = 0;
    if (pb->error < 0) return ioError("write");
    written_ += s.size;
    s.pkt.reset();
  }
  return {};
}

std::string MovFragments::writeOwn(std::vector<Run>& runs) {
  AVIOContext* pb = fmt_->pb;
  if (!open_) {
    std::string err = openFragment();
    if (!err.empty()) return err;
  }
  // The held media after the pictures already in the media box.
  for (auto& run : runs) {
    for (auto& s : run.samples) {
      if (!s.pkt) continue;
      pb->direct = 1;
      avio_write(pb, s.pkt->data, s.size);
      pb->direct = 0;
      if (pb->error < 0) return closeFailed(runs);
      written_ += s.size;
      s.pkt.reset();
    }
  }
  const int64_t end = avio_tell(pb);
  std::string err = writeFragmentHeader(runs, true);
  if (!err.empty()) return err;
  if (avio_seek(pb, end, SEEK_SET) < 0) return ioError("write");
  avio_flush(pb);
  if (pb->error < 0) return ioError("write");
  // Only a start: a file system that cannot is synced in full at the end.
  if (fd_ >= 0) sync_file_range(fd_, moofAt_, end - moofAt_, SYNC_FILE_RANGE_WRITE);
  for (size_t k = 0; k < runs.size(); ++k) {
    tracks_[runs[k].track].index.push_back({indexTime(runs[k]), moofAt_, static_cast<uint8_t>(k + 1)});
  }
  return {};
}

// The file refused a write. The pictures whose media reached the open
// fragment's media box are listed in a header written into the room the
// fragment took when it opened, which a full drive has given already; the
// media box still runs to the end of the file, over whatever part of the
// refused write got there. The held media is left out, and the failure stands.
std::string MovFragments::closeFailed(std::vector<Run>& runs) {
  AVIOContext* pb = fmt_->pb;
  const int failure = pb->error;
  std::vector<Run> inFile;
  for (auto& run : runs) {
    if (static_cast<int>(run.track) != direct_) continue;
    Run whole{run.track, {}};
    for (auto& s : run.samples) {
      if (s.pkt) break;
      whole.samples.push_back(std::move(s));
    }
    if (!whole.samples.empty()) inFile.push_back(std::move(whole));
  }
  if (open_ && !inFile.empty()) {
    pb->error = 0;
    if (writeFragmentHeader(inFile, false).empty()) avio_flush(pb);
    pb->error = failure;
  }
  return ioError("write");
}

// Writes the open fragment's header for `runs`, whose media fills its media
// box in run order, into the room left for it, with a free box over the
// rest of the room; `closeMedia`: the media box gets its size too. The file
// is left where the header ends.
std::string MovFragments::writeFragmentHeader(const std::vector<Run>& runs, bool closeMedia) {
  Boxes b;
  const size_t moof = b.begin("moof");
  const size_t mfhd = b.begin("mfhd");
  b.u32(0);
  b.u32(++sequence_);
  b.end(mfhd);
  std::vector<size_t> offsetFields;
  int64_t payload = 0;
  for (const auto& run : runs) {
    const Track& t = tracks_[run.track];
    bool mixed = false;
    bool reordered = false;
    for (const auto& s : run.samples) {
      mixed |= s.key != run.samples.front().key;
      reordered |= s.pts != AV_NOPTS_VALUE && s.pts != s.dts;
      payload += s.size;
    }
    const size_t traf = b.begin("traf");
    const size_t tfhd = b.begin("tfhd");
    b.u32(0x020020);  // base is the moof; default sample flags
    b.u32(t.id);
    b.u32(run.samples.front().key ? kSyncSample : kDependentSample);
    b.end(tfhd);
    const size_t tfdt = b.begin("tfdt");
    b.u32(0x01000000);
    b.u64(static_cast<uint64_t>(run.samples.front().dts - t.firstDts));
    b.end(tfdt);
    const size_t trun = b.begin("trun");
    const uint32_t flags = 0x000001 | 0x000100 | 0x000200 | (mixed ? 0x000400 : 0) | (reordered ? 0x000800 : 0);
    b.u32((reordered ? 0x01000000u : 0u) | flags);
    b.u32(static_cast<uint32_t>(run.samples.size()));
    offsetFields.push_back(b.size());
    b.u32(0);
    for (const auto& s : run.samples) {
      b.u32(static_cast<uint32_t>(s.duration));
      b.u32(static_cast<uint32_t>(s.size));
      if (mixed) b.u32(s.key ? kSyncSample : kDependentSample);
      if (reordered) b.u32(static_cast<uint32_t>(static_cast<int32_t>(s.pts - s.dts)));
    }
    b.end(trun);
    b.end(traf);
  }
  b.end(moof);
  // The header fits its room, and closing, every byte in the media box is one of its samples'.
  if (b.size() + 8 > room_ || (closeMedia && payload != written_)) return "write: a fragment out of step";
  uint64_t offset = room_ + 8;
  for (size_t k = 0; k < runs.size(); ++k) {
    if (offset > INT32_MAX) return "write: fragment too large";
    b.put32(offsetFields[k], static_cast<uint32_t>(offset));
    for (const auto& s : runs[k].samples) offset += static_cast<uint64_t>(s.size);
  }

  b.freeUpTo(room_);
  if (closeMedia) b.header(static_cast<uint32_t>(payload + 8), "mdat");
  AVIOContext* pb = fmt_->pb;
  if (avio_seek(pb, moofAt_, SEEK_SET) < 0) return ioError("write");
  avio_write(pb, b.data(), static_cast<int>(b.size()));
  open_ = false;
  return {};
}

std::string MovFragments::writeIndex() {
  bool any = false;
  for (const auto& t : tracks_) any |= !t.index.empty();
  if (!any) return {};
  Boxes b;
  const size_t mfra = b.begin("mfra");
  for (const auto& t : tracks_) {
    if (t.index.empty()) continue;
    const size_t tfra = b.begin("tfra");
    b.u32(0x01000000);
    b.u32(t.id);
    b.u32(0);  // traf, trun and sample numbers in one byte each
    b.u32(static_cast<uint32_t>(t.index.size()));
    for (const auto& e : t.index) {
      b.u64(static_cast<uint64_t>(e.time));
      b.u64(static_cast<uint64_t>(e.moof));
      b.u8(e.traf);
      b.u8(1);
      b.u8(1);
    }
    b.end(tfra);
  }
  const size_t mfro = b.begin("mfro");
  b.u32(0);
  const size_t total = b.size();
  b.u32(0);
  b.end(mfro);
  b.end(mfra);
  b.put32(total, static_cast<uint32_t>(b.size()));
  avio_write(fmt_->pb, b.data(), static_cast<int>(b.size()));
  avio_flush(fmt_->pb);
  return fmt_->pb->error < 0 ? ioError("index") : std::string();
}

std::string MovFragments::ioError(const char* what) const { return std::string(what) + ": " + avError(fmt_->pb->error); }

}  // namespace ox
