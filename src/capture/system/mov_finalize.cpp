#include "capture/system/mov_finalize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace ox {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) << 32 | rd32(p + 4); }
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void put64(Bytes& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v >> 32));
  put32(b, static_cast<uint32_t>(v));
}
void set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A cursor over a box's payload that refuses to read past its end.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool bad = false;
  bool has(size_t k) {
    if (at > n || n - at < k) bad = true;
    return !bad;
  }
  uint32_t u32() { return has(4) ? (at += 4, rd32(p + at - 4)) : 0; }
  uint64_t u64() { return has(8) ? (at += 8, rd64(p + at - 8)) : 0; }
};

class File {
 public:
  File(const std::string& path, bool readOnly)
      : fd_(::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool open() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  int64_t size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }
  bool read(uint64_t at, void* to, size_t n) const {
    if (beforeRead_ && !beforeRead_()) {
      stopped_ = true;
      errno = ECANCELED;
      return false;
    }
    return whole(at, static_cast<uint8_t*>(to), n, [this](uint8_t* p, size_t k, off_t o) { return ::pread(fd_, p, k, o); });
  }
  bool write(uint64_t at, const void* from, size_t n) {
    if (writeLimit_ >= 0 && at + n > static_cast<uint64_t>(writeLimit_)) {
      // As a full drive does: what fits is written, then the write fails.
      const uint64_t room = at < static_cast<uint64_t>(writeLimit_) ? static_cast<uint64_t>(writeLimit_) - at : 0;
      if (room > 0) (void)write(at, from, static_cast<size_t>(room));
      errno = ENOSPC;
      return false;
    }
    return whole(at, static_cast<const uint8_t*>(from), n,
                 [this](const uint8_t* p, size_t k, off_t o) { return ::pwrite(fd_, p, k, o); });
  }
  void setWriteLimit(int64_t bytes) { writeLimit_ = bytes; }
  void setBeforeRead(std::function<bool()> f) { beforeRead_ = std::move(f); }
  bool stopped() const { return stopped_; }
  bool writeType(uint64_t boxAt, uint32_t type) {
    uint8_t b[4];
    set32(b, type);
    return write(boxAt + 4, b, 4);
  }
  // A file system without sync (a pipe, some FUSE mounts) gets none.
  bool sync() { return ::fsync(fd_) == 0 || errno == EINVAL; }
  bool truncate(uint64_t to) { return ::ftruncate(fd_, static_cast<off_t>(to)) == 0; }

 private:
  // Repeats a positioned read or write until all n bytes went through; a short
  // transfer is not an error, an end of file or a failure is.
  template <typename Byte, typename Io>
  static bool whole(uint64_t at, Byte* p, size_t n, Io io) {
    while (n > 0) {
      const ssize_t r = io(p, n, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      at += static_cast<uint64_t>(r);
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_;
  int64_t writeLimit_ = -1;
  std::function<bool()> beforeRead_;
  mutable bool stopped_ = false;
};

struct TopBox {
  uint64_t at = 0;
  uint64_t size = 0;  // as it stands in the file
  uint32_t header = 8;
  uint32_t type = 0;
  bool torn = false;  // runs past the file's end
};

// A box of the movie header, parsed to the depth that is rewritten.
struct Node {
  uint32_t type = 0;
  Bytes payload;            // leaves
  std::vector<Node> kids;   // containers
  bool container = false;
};

bool isContainer(uint32_t t) {
  return t == fourcc("moov") || t == fourcc("trak") || t == fourcc("mdia") || t == fourcc("minf") ||
         t == fourcc("stbl") || t == fourcc("edts") || t == fourcc("mvex");
}

bool parseBoxes(const uint8_t* p, size_t n, std::vector<Node>& out, int depth) {
  size_t at = 0;
  while (n - at >= 8) {
    uint64_t size = rd32(p + at);
    const uint32_t type = rd32(p + at + 4);
    size_t header = 8;
    if (size == 1) {
      if (n - at < 16) return false;
      size = rd64(p + at + 8);
      header = 16;
    } else if (size == 0) {
      size = n - at;
    }
    if (size < header || size > n - at) return false;
    Node node;
    node.type = type;
    if (isContainer(type) && depth < 8) {
      node.container = true;
      if (!parseBoxes(p + at + header, static_cast<size_t>(size) - header, node.kids, depth + 1)) return false;
    } else {
      node.payload.assign(p + at + header, p + at + size);
    }
    out.push_back(std::move(node));
    at += static_cast<size_t>(size);
  }
  return at == n || n - at < 8;
}

void serialize(const Node& node, Bytes& out) {
  Bytes body;
  if (node.container) {
    for (const auto& k : node.kids) serialize(k, body);
  } else {
    body = node.payload;
  }
  const uint64_t size = body.size() + 8;
  if (size > UINT32_MAX) {
    put32(out, 1);
    put32(out, node.type);
    put64(out, size + 8);
  } else {
    put32(out, static_cast<uint32_t>(size));
    put32(out, node.type);
  }
  out.insert(out.end(), body.begin(), body.end());
}

Node* child(Node& n, uint32_t type) {
  for (auto& k : n.kids) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

// mvhd, tkhd and mdhd: times, then a 32-bit field (timescale or track id),
// [reserved for tkhd], the duration, and the rest. Rewritten in the smallest
// version the duration fits.
struct HeaderTimes {
  uint32_t flags = 0;
  uint64_t created = 0, modified = 0;
  uint32_t field = 0;  // timescale (mvhd, mdhd) or track id (tkhd)
  uint64_t duration = 0;
  Bytes rest;
};

std::optional<HeaderTimes> readTimes(const Bytes& b, bool tkhd) {
  if (b.size() < 4) return std::nullopt;
  HeaderTimes h;
  const bool v1 = b[0] == 1;
  h.flags = rd32(b.data()) & 0xffffff;
  Reader r{b.data(), b.size(), 4};
  h.created = v1 ? r.u64() : r.u32();
  h.modified = v1 ? r.u64() : r.u32();
  h.field = r.u32();
  if (tkhd) r.u32();
  h.duration = v1 ? r.u64() : r.u32();
  if (r.bad) return std::nullopt;
  h.rest.assign(b.begin() + static_cast<std::ptrdiff_t>(r.at), b.end());
  return h;
}

Bytes writeTimes(const HeaderTimes& h, bool tkhd) {
  const bool v1 = h.duration > UINT32_MAX || h.created > UINT32_MAX || h.modified > UINT32_MAX;
  Bytes b;
  put32(b, (v1 ? 0x01000000u : 0u) | h.flags);
  auto time = [&](uint64_t v) { v1 ? put64(b, v) : put32(b, static_cast<uint32_t>(v)); };
  time(h.created);
  time(h.modified);
  put32(b, h.field);
  if (tkhd) put32(b, 0);
  time(h.duration);
  b.insert(b.end(), h.rest.begin(), h.rest.end());
  return b;
}

struct Trex {
  uint32_t sdi = 1, duration = 0, size = 0, flags = 0;
};

struct Sample {
  uint64_t offset;
  uint32_t size;
  uint32_t duration;
  int32_t cto;
  uint32_t sdi;
  uint32_t chunk;  // the run it came in: one chunk in the finished tables
  bool sync;
};

struct Track {
  uint32_t id = 0;
  Node* trak = nullptr;
  uint32_t timescale = 0;
  bool video = false;
  uint32_t pcmFrameBytes = 0;  // sound stored frame by frame in the finished tables
  uint32_t format = 0;  // the first sample description's
  Trex trex;
  std::vector<Sample> samples;
  bool started = false;
  uint64_t nextDts = 0;  // where the next fragment's run should start
  uint64_t firstDts = 0;
};

// No take has this many top-level boxes (a fragment a second for a day is
// 172,800 with their media); a file that does is not read further.
constexpr size_t kMaxTopBoxes = size_t{1} << 20;
// A fragment's header lists tens of samples; one this big is not a fragment.
constexpr uint64_t kMaxFragmentHeader = uint64_t{16} << 20;

constexpr bool nonSync(uint32_t flags) { return (flags & 0x00010000) != 0; }

// Bytes per sound frame for uncompressed sound in a version 0 QuickTime sound
// description: written one frame a sample, as QuickTime lays such sound out.
uint32_t pcmFrameBytes(const Node& stsd) {
  const Bytes& b = stsd.payload;
  if (b.size() < 8 + 36 || rd32(b.data() + 4) < 1) return 0;
  const uint8_t* e = b.data() + 8;  // the first entry
  const uint32_t fmt = rd32(e + 4);
  const bool pcm = fmt == fourcc("sowt") || fmt == fourcc("twos") || fmt == fourcc("in24") ||
                   fmt == fourcc("in32") || fmt == fourcc("fl32") || fmt == fourcc("fl64") || fmt == fourcc("raw ");
  if (!pcm || rd16(e + 16) != 0) return 0;  // sound description version
  const uint32_t channels = rd16(e + 24);
  const uint32_t bits = rd16(e + 26);
  return channels > 0 && bits % 8 == 0 ? channels * bits / 8 : 0;
}

class Finalizer {
 public:
  Finalizer(const std::string& path, const MovieFinalizeOptions& options)
      : file_(path, options.readOnly), options_(options) {
    file_.setWriteLimit(options.failWritesPastByte);
    file_.setBeforeRead(options.beforeRead);
  }

  MovieFinalizeResult run() {
    MovieFinalizeResult res;
    res.error = go(res);
    if (!res.error.empty()) res.errorCode = errorCode_;
    if (file_.stopped()) {
      res.stoppedBeforeRead = true;
      res.error = "reading was stopped";
      res.errorCode = 0;
    }
    res.lyingSize = lyingSize_;
    res.overBudget = overBudget_;
    res.overPromised = overPromised_;
    return res;
  }

 private:
  bool step(FinalizeStep s) {
    if (!file_.sync()) {
      syncFailed_ = true;
      errorCode_ = errno;
      return false;
    }
    return !options_.afterStep || options_.afterStep(s);
  }
  std::string sysError(const char* what) {
    errorCode_ = errno;
    return std::string(what) + ": " + std::strerror(errno);
  }

  std::string go(MovieFinalizeResult& res) {
    if (!file_.open()) {
      if (errno == ELOOP) return "it is a link";
      return errno ? sysError("open") : "not a regular file";
    }
    const int64_t fileSize = file_.size();
    if (fileSize < 0) return sysError("size");
    fileSize_ = static_cast<uint64_t>(fileSize);
    std::string err = scan(static_cast<uint64_t>(fileSize));
    if (!err.empty()) return err;

    // A finished header already in force (a finish stopped after its third step, or a plain movie).
    const TopBox* plain = nullptr;
    const TopBox* fragmented = nullptr;
    int64_t plainVideoSamples = 0;
    for (const auto& b : boxes_) {
      if (b.type != fourcc("moov") || b.torn) continue;
      Bytes body;
      if (!loadBody(b, body)) return sysError("read");
      std::vector<Node> kids;
      const bool hasMvex = parseBoxes(body.data(), body.size(), kids, 1) &&
                           std::any_of(kids.begin(), kids.end(), [](const Node& n) { return n.type == fourcc("mvex"); });
      if (hasMvex && !fragmented) fragmented = &b;
      if (!hasMvex) {
        // A plain header after the fragmented one is a finish's own only at
        // the file's end, where a finish puts it. One among the fragments is
        // not the movie's, and readers would take it for the movie once the
        // fragments were set aside.
        if (fragmented && &b != &boxes_.back()) return "a second movie header among the fragments";
        plain = &b;
        plainVideoSamples = videoSampleCount(kids);
      }
    }
    bool anyMoof = false;
    for (const auto& b : boxes_) anyMoof |= b.type == fourcc("moof");
    res.hadFragments = anyMoof;
    if (plain && (!fragmented || plain->at < fragmented->at)) {
      // A plain movie, or a finish stopped after its third step: what is left is the fourth.
      res.videoSamples = plainVideoSamples;
      return options_.readOnly ? std::string() : uncover();
    }
    if (!fragmented) return "no movie header";
    if (plain) {
      // Stopped after the second step: the appended header is named already.
      res.videoSamples = plainVideoSamples;
      return options_.readOnly ? std::string() : cover(*fragmented, plain->at);
    }

    Bytes moovBody;
    if (!loadBody(*fragmented, moovBody)) return sysError("read");
    Node moov;
    moov.type = fourcc("moov");
    moov.container = true;
    if (!parseBoxes(moovBody.data(), moovBody.size(), moov.kids, 1)) return "unreadable movie header";
    err = readTracks(moov);
    if (!err.empty()) return err;
    err = readFragments();
    if (err.empty()) err = readOpenFragment();
    if (!err.empty()) return err;
    res.openFragmentPictures = openPictures_;
    res.openFragmentBytesKept = openBytesKept_;
    res.openFragmentHadSound = openSound_ && (openPictures_ > 0 || openBytesKept_ > 0);
    for (const auto& t : tracks_) {
      if (t.video) res.videoSamples += static_cast<int64_t>(t.samples.size());
      uint64_t ticks = 0;
      for (const auto& smp : t.samples) ticks += smp.duration;
      if (t.timescale > 0) res.wholeSeconds = std::max(res.wholeSeconds, static_cast<double>(ticks) / t.timescale);
    }
    if (options_.readOnly) return {};
    err = buildHeader(moov);
    if (!err.empty()) return err;

    // The torn end of the take is cut off first: a header appended after it
    // would sit inside it, and on a full drive its bytes are the room the
    // header needs. A torn last box that cannot be cut is mended instead.
    uint64_t end = static_cast<uint64_t>(fileSize);
    bool cut = false;
    err = cutTornTail(end, cut);
    if (!err.empty()) return err;
    if (cut) {
      if (!step(FinalizeStep::trailingMended)) return stopped();
    } else if (!boxes_.empty() && boxes_.back().torn) {
      TopBox& last = boxes_.back();
      const uint64_t have = end - last.at;
      if (last.type == fourcc("mdat") && have >= last.header) {
        uint8_t h[8];
        if (last.header == 16) {
          Bytes b;
          put64(b, have);
          if (!file_.write(last.at + 8, b.data(), 8)) return sysError("write");
        } else {
          set32(h, static_cast<uint32_t>(have));
          if (!file_.write(last.at, h, 4)) return sysError("write");
        }
      } else if (have >= 8 && have <= UINT32_MAX) {
        uint8_t h[8];
        set32(h, static_cast<uint32_t>(have));
        set32(h + 4, fourcc("free"));
        if (!file_.write(last.at, h, 8)) return sysError("write");
      } else {
        if (!file_.truncate(last.at)) return sysError("truncate");
        end = last.at;
      }
      if (!step(FinalizeStep::trailingMended)) return stopped();
    }

    // 1: the new header, as free space, at the end.
    Bytes box;
    serialize(moov, box);
    const uint64_t newAt = end;
    set32(box.data() + 4, fourcc("free"));
    if (!file_.write(newAt, box.data(), box.size())) {
      const int saved = errno;
      (void)file_.truncate(newAt);  // what did get written would read as a torn box
      errno = saved;
      return sysError("write");
    }
    if (!step(FinalizeStep::headerAppended)) return stopped();
    // 2: named; the first header still rules.
    if (!file_.writeType(newAt, fourcc("moov"))) return sysError("write");
    if (!step(FinalizeStep::headerNamed)) return stopped();
    return cover(*fragmented, newAt);
  }

  std::string stopped() const { return syncFailed_ ? "sync failed" : "stopped"; }

  // What follows the last whole sample, when it is only fragments, their
  // media and free space (a fragment cut off by a crash or a full drive, a
  // header a stopped finish appended), is cut off, and the media box the last
  // sample ends in is closed there. `cut`: the file was changed.
  std::string cutTornTail(uint64_t& end, bool& cut) {
    uint64_t keep = 0;
    for (const auto& t : tracks_) {
      for (const auto& smp : t.samples) keep = std::max(keep, smp.offset + smp.size);
    }
    auto tail = [](uint32_t t) {
      return t == fourcc("moof") || t == fourcc("mdat") || t == fourcc("free") || t == fourcc("skip");
    };
    for (const auto& b : boxes_) {
      if (!b.torn && !tail(b.type)) keep = std::max(keep, b.at + b.size);
    }
    if (keep > end) return {};  // a sample past the end is never whole; nothing to judge by
    const TopBox* in = nullptr;  // the box the kept part ends inside
    for (const auto& b : boxes_) {
      if (b.at < keep && keep < b.at + b.size) in = &b;
    }
    if (openBytesKept_ > 0) {
      // The open fragment's media stays: its box is closed at the file's
      // end, so the new header follows it.
      keep = end;
      in = &boxes_.back();
    }
    if (in && (in->type != fourcc("mdat") || keep < in->at + in->header)) return {};
    if (keep == end && !in) return {};
    if (keep < end) {
      // Torn first, then closed: stopped in between, the file is as a crash leaves it.
      if (!file_.truncate(keep)) return sysError("truncate");
      end = keep;
    }
    if (in) {
      const uint64_t size = keep - in->at;
      Bytes b;
      if (in->header == 16) {
        put64(b, size);
        if (!file_.write(in->at + 8, b.data(), b.size())) return sysError("write");
      } else {
        put32(b, static_cast<uint32_t>(size));
        if (!file_.write(in->at, b.data(), b.size())) return sysError("write");
      }
    }
    cut = true;
    return {};
  }

  // 3: one free box from the old header up to the new one hides the old
  // header and every fragment at once, so no reader ever meets a fragment
  // beside the plain header; the media stays where its tables point.
  std::string cover(const TopBox& old, uint64_t newAt) {
    const uint64_t span = newAt - old.at;
    Bytes h;
    if (span > UINT32_MAX) {
      put32(h, 1);
      put32(h, fourcc("free"));
      put64(h, span);
    } else {
      put32(h, static_cast<uint32_t>(span));
      put32(h, fourcc("free"));
    }
    if (!file_.write(old.at, h.data(), h.size())) return sysError("write");
    if (!step(FinalizeStep::oldHeaderFreed)) return stopped();
    return uncover();
  }

  // 4: inside each free box that begins as the old header did (its first
  // child a movie header box), the fragment boxes become free space, and then
  // the box shrinks back to the old header's size, leaving the media data
  // boxes in view again.
  std::string uncover() {
    const int64_t size = file_.size();
    std::vector<TopBox> top;
    top.swap(boxes_);
    const std::string err = size < 0 ? sysError("size") : scan(static_cast<uint64_t>(size));
    top.swap(boxes_);
    if (!err.empty()) return err;
    for (const auto& f : top) {
      if (f.type != fourcc("free") || f.torn || f.size < 24) continue;
      // The old header's boxes, up to the first that cannot be one of them.
      uint64_t at = f.at + f.header;
      uint8_t h[8];
      if (f.header == 16) {
        // A cover past 4 GiB: its 64-bit size took the place of the movie
        // header box's own header, whose body (fixed in size by its version)
        // follows; the old header's next box must be one a movie header holds.
        uint8_t v[1];
        if (!file_.read(at, v, 1)) return sysError("read");
        if (v[0] > 1) continue;
        at += v[0] == 1 ? 112 : 100;
        if (f.at + f.size - at < 8) continue;
        if (!file_.read(at, h, 8)) return sysError("read");
        const uint32_t next = rd32(h + 4);
        if (next != fourcc("trak") && next != fourcc("mvex") && next != fourcc("udta") && next != fourcc("iods") &&
            next != fourcc("meta"))
          continue;
      } else {
        if (!file_.read(at, h, 8)) return sysError("read");
        if (rd32(h + 4) != fourcc("mvhd")) continue;
      }
      const uint64_t end = f.at + f.size;
      std::vector<TopBox> inner;
      bool sound = true;
      while (at < end) {
        if (end - at < 8 || !file_.read(at, h, 8)) {
          sound = false;
          break;
        }
        const uint32_t type = rd32(h + 4);
        uint64_t size = rd32(h);
        uint32_t header = 8;
        if (size == 1) {
          uint8_t w[8];
          if (end - at < 16 || !file_.read(at + 8, w, 8)) {
            sound = false;
            break;
          }
          size = rd64(w);
          header = 16;
        }
        if (size < header || size > end - at) {
          sound = false;
          break;
        }
        inner.push_back(TopBox{at, size, header, type, false});
        at += size;
      }
      if (!sound) continue;  // a plain movie all the same; left so
      size_t firstOuter = 0;
      while (firstOuter < inner.size() && inner[firstOuter].type != fourcc("moof") &&
             inner[firstOuter].type != fourcc("mdat") && inner[firstOuter].type != fourcc("mfra") &&
             inner[firstOuter].type != fourcc("free"))
        ++firstOuter;
      if (firstOuter == inner.size()) continue;  // the old header alone: done already
      for (size_t i = firstOuter; i < inner.size(); ++i) {
        if (inner[i].type != fourcc("moof") && inner[i].type != fourcc("mfra")) continue;
        if (!file_.writeType(inner[i].at, fourcc("free"))) return sysError("write");
      }
      if (!step(FinalizeStep::fragmentsFreed)) return stopped();
      const uint64_t oldSize = inner[firstOuter].at - f.at;
      Bytes hd;
      put32(hd, static_cast<uint32_t>(oldSize));
      put32(hd, fourcc("free"));
      if (oldSize > UINT32_MAX || !file_.write(f.at, hd.data(), hd.size())) return sysError("write");
      if (!step(FinalizeStep::uncovered)) return stopped();
    }
    return {};
  }

  std::string scan(uint64_t fileSize) {
    uint64_t at = 0;
    while (at < fileSize) {
      TopBox b;
      b.at = at;
      uint8_t h[16];
      const uint64_t left = fileSize - at;
      if (left < 8) {
        b.torn = true;
        b.size = left;
        boxes_.push_back(b);
        break;
      }
      if (!file_.read(at, h, left >= 16 ? 16 : 8)) return sysError("read");
      b.size = rd32(h);
      b.type = rd32(h + 4);
      if (b.size == 1) {
        if (left < 16) {
          b.torn = true;
          b.size = left;
          boxes_.push_back(b);
          break;
        }
        b.size = rd64(h + 8);
        b.header = 16;
      } else if (b.size == 0) {
        b.size = left;
      }
      if (b.size < b.header) return "a box of no size at " + std::to_string(at);
      if (b.size > left) {
        b.torn = true;
        bool lies = false;
        std::string err = wholeBoxesFollow(b, fileSize, lies);
        if (!err.empty()) return err;
        if (lies) {
          lyingSize_ = true;
          return "the box at " + std::to_string(at) + " runs past the end of the file, and whole boxes follow it";
        }
      }
      if (boxes_.size() >= kMaxTopBoxes) return "more than " + std::to_string(kMaxTopBoxes) + " boxes";
      boxes_.push_back(b);
      if (b.torn) break;
      at += b.size;
    }
    return {};
  }

  static bool topLevel(uint32_t t) {
    return t == fourcc("moof") || t == fourcc("mdat") || t == fourcc("moov") || t == fourcc("free") ||
           t == fourcc("skip") || t == fourcc("mfra") || t == fourcc("wide") || t == fourcc("uuid");
  }

  // Whether whole top-level boxes run from `at` to the file's end, a
  // fragment's or a movie's header among them. False on a read that fails
  // too. `walked` counts the boxes read.
  bool chainsToEnd(uint64_t at, uint64_t fileSize, size_t& walked) const {
    bool header = false;
    for (; at < fileSize; ++walked) {
      const uint64_t left = fileSize - at;
      uint8_t h[16];
      if (left < 8 || walked >= kMaxTopBoxes || !file_.read(at, h, left >= 16 ? 16 : 8)) return false;
      const uint32_t type = rd32(h + 4);
      uint64_t size = rd32(h);
      uint64_t headerSize = 8;
      if (!topLevel(type)) return false;
      if (size == 1) {
        if (left < 16) return false;
        size = rd64(h + 8);
        headerSize = 16;
      } else if (size == 0) {
        size = left;
      }
      if (size < headerSize || size > left) return false;
      header |= type == fourcc("moof") || type == fourcc("moov") || type == fourcc("mfra");
      at += size;
    }
    return header;
  }

  // A box that runs past the end of the file is the torn end of a take cut
  // off only when nothing whole follows it: whole boxes that run from
  // anywhere after its start to the file's end (the next fragment, say)
  // make its size a lie, and cutting there would lose them.
  std::string wholeBoxesFollow(const TopBox& b, uint64_t fileSize, bool& follow) {
    constexpr uint64_t kBlock = uint64_t{1} << 20;
    Bytes buf;
    size_t walked = 0;  // over every start tried: a forged run of tiny boxes costs no more than a file of them
    for (uint64_t from = b.at + 1; from + 8 <= fileSize; from += kBlock) {
      const uint64_t n = std::min(kBlock + 7, fileSize - from);
      buf.resize(static_cast<size_t>(n));
      if (!file_.read(from, buf.data(), buf.size())) return sysError("read");
      for (uint64_t i = 0; i < std::min(kBlock, n - 7); ++i) {
        if (!topLevel(rd32(&buf[i + 4]))) continue;
        if (chainsToEnd(from + i, fileSize, walked)) {
          follow = true;
          return {};
        }
        if (file_.stopped()) return "stopped";
        if (walked >= kMaxTopBoxes)
          return "more than " + std::to_string(kMaxTopBoxes) + " boxes after a box that runs past the end";
      }
    }
    return {};
  }

  bool loadBody(const TopBox& b, Bytes& out) const {
    if (b.size > (uint64_t{256} << 20)) return false;  // no header is that big
    out.resize(static_cast<size_t>(b.size - b.header));
    return file_.read(b.at + b.header, out.data(), out.size());
  }

  std::string readTracks(Node& moov) {
    Node* mvex = child(moov, fourcc("mvex"));
    std::map<uint32_t, Trex> trex;
    if (mvex) {
      for (auto& k : mvex->kids) {
        if (k.type != fourcc("trex")) continue;
        Reader r{k.payload.data(), k.payload.size(), 4};
        const uint32_t id = r.u32();
        Trex t;
        t.sdi = r.u32();
        t.duration = r.u32();
        t.size = r.u32();
        t.flags = r.u32();
        // Defaults that cannot be read would give every sample of the track the wrong size.
        if (r.bad) return "unreadable fragment defaults";
        trex[id] = t;
      }
    }
    for (auto& k : moov.kids) {
      if (k.type != fourcc("trak")) continue;
      Track t;
      t.trak = &k;
      Node* tkhd = child(k, fourcc("tkhd"));
      Node* mdia = child(k, fourcc("mdia"));
      Node* mdhd = mdia ? child(*mdia, fourcc("mdhd")) : nullptr;
      Node* hdlr = mdia ? child(*mdia, fourcc("hdlr")) : nullptr;
      Node* minf = mdia ? child(*mdia, fourcc("minf")) : nullptr;
      Node* stbl = minf ? child(*minf, fourcc("stbl")) : nullptr;
      Node* stsd = stbl ? child(*stbl, fourcc("stsd")) : nullptr;
      if (!tkhd || !mdhd || !hdlr || !stbl || !stsd) return "a track without its headers";
      const auto th = readTimes(tkhd->payload, true);
      const auto mh = readTimes(mdhd->payload, false);
      if (!th || !mh || mh->field == 0 || hdlr->payload.size() < 12) return "unreadable track header";
      t.id = th->field;
      t.timescale = mh->field;
      const uint32_t handler = rd32(hdlr->payload.data() + 8);
      t.video = handler == fourcc("vide");
      if (handler == fourcc("soun")) t.pcmFrameBytes = pcmFrameBytes(*stsd);
      if (stsd->payload.size() >= 16) t.format = rd32(stsd->payload.data() + 12);
      if (auto it = trex.find(t.id); it != trex.end()) t.trex = it->second;
      tracks_.push_back(std::move(t));
    }
    if (tracks_.empty()) return "no track";
    return {};
  }

  Track* trackById(uint32_t id) {
    for (auto& t : tracks_) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  // Every fragment's samples, in file order. The fragments of a take cut off
  // by a crash end where the file does: samples whose media is not all there
  // are left out. Any other fragment that does not read whole is an error.
  std::string readFragments() {
    const uint64_t dataEnd = fileSize_;
    uint32_t chunk = 0;
    int64_t held = 0;
    size_t lastMoof = boxes_.size();
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (boxes_[i].type == fourcc("moof")) lastMoof = i;
    }
    for (size_t i = 0; i < boxes_.size(); ++i) {
      const TopBox& b = boxes_[i];
      if (b.type != fourcc("moof") || b.torn) continue;
      bool cutOff = false;
      const std::string err = readFragment(b, i == lastMoof, dataEnd, chunk, held, cutOff);
      if (!err.empty()) return "the fragment at " + std::to_string(b.at) + ": " + err;
      if (cutOff) break;
    }
    return {};
  }

  // One fragment. `last`: no fragment follows, so media that runs past the
  // file's end was cut off by a crash, not promised by a damaged header.
  std::string readFragment(const TopBox& b, bool last, uint64_t dataEnd, uint32_t& chunk, int64_t& held,
                           bool& cutOff) {
    if (b.size - b.header > kMaxFragmentHeader) return "too big for a fragment header";
    Bytes body;
    if (!loadBody(b, body)) return sysError("read");
    std::vector<Node> kids;
    if (!parseBoxes(body.data(), body.size(), kids, 8)) return "a box runs past its fragment";
    uint64_t runEnd = b.at;  // where a traf without a base of its own starts
    bool first = true;
    int64_t added = 0;
    for (auto& traf : kids) {
      if (traf.type != fourcc("traf")) continue;
      std::vector<Node> parts;
      if (!parseBoxes(traf.payload.data(), traf.payload.size(), parts, 8)) return "a box runs past its track fragment";
      const Node* tfhd = nullptr;
      const Node* tfdt = nullptr;
      for (const auto& p : parts) {
        if (p.type == fourcc("tfhd")) tfhd = &p;
        if (p.type == fourcc("tfdt")) tfdt = &p;
      }
      if (!tfhd) return "a track fragment without its header";
      Reader r{tfhd->payload.data(), tfhd->payload.size(), 0};
      const uint32_t flags = r.u32() & 0xffffff;
      Track* t = trackById(r.u32());
      if (r.bad) return "unreadable track fragment header";
      if (!t) continue;
      uint64_t base = (flags & 0x020000) || first ? b.at : runEnd;
      if (flags & 0x01) base = r.u64();
      uint32_t sdi = (flags & 0x02) ? r.u32() : t->trex.sdi;
      const uint32_t defDuration = (flags & 0x08) ? r.u32() : t->trex.duration;
      const uint32_t defSize = (flags & 0x10) ? r.u32() : t->trex.size;
      const uint32_t defFlags = (flags & 0x20) ? r.u32() : t->trex.flags;
      if (r.bad) return "unreadable track fragment header";
      first = false;
      if (tfdt) {
        Reader d{tfdt->payload.data(), tfdt->payload.size(), 0};
        const bool v1 = (d.u32() >> 24) == 1;
        const uint64_t dts = v1 ? d.u64() : d.u32();
        if (d.bad) return "unreadable fragment time";
        if (!t->started) {
          t->firstDts = dts;
        } else if (dts != t->nextDts && !t->samples.empty()) {
          // A gap or an overlap between fragments: the last sample takes it up.
          Sample& prev = t->samples.back();
          const int64_t d2 = static_cast<int64_t>(prev.duration) + static_cast<int64_t>(dts - t->nextDts);
          if (d2 <= 0 || d2 > UINT32_MAX) return "fragments out of order";
          prev.duration = static_cast<uint32_t>(d2);
        }
        t->nextDts = dts;
      }
      t->started = true;
      uint64_t dataAt = base;
      for (const auto& p : parts) {
        if (p.type != fourcc("trun")) continue;
        Reader tr{p.payload.data(), p.payload.size(), 0};
        const uint32_t vf = tr.u32();
        const uint32_t tf = vf & 0xffffff;
        const uint32_t count = tr.u32();
        if (tf & 0x01) dataAt = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(tr.u32())));
        const bool firstFlags = tf & 0x04;
        const uint32_t ff = firstFlags ? tr.u32() : 0;
        if (tr.bad) return "unreadable run";
        // Each sample takes at least a byte of media: a run of more samples
        // than there are bytes left is not whole, and in a fragment that is
        // not the last no crash cut it short.
        const uint64_t left = dataAt < dataEnd ? dataEnd - dataAt : 0;
        if (count > left && !last) {
          overPromised_ = true;
          return "a run of more samples than the file has bytes";
        }
        if (!(tf & 0x200) && defSize == 0 && count > 0) {
          overPromised_ = true;
          return "a run of samples of no size";
        }
        if (held + static_cast<int64_t>(std::min<uint64_t>(count, left)) > options_.maxSamples) {
          overBudget_ = true;
          return "more than " + std::to_string(options_.maxSamples) + " samples";
        }
        ++chunk;
        for (uint32_t k = 0; k < count; ++k) {
          Sample s{};
          s.duration = (tf & 0x100) ? tr.u32() : defDuration;
          s.size = (tf & 0x200) ? tr.u32() : defSize;
          const uint32_t sf = (tf & 0x400) ? tr.u32() : (k == 0 && firstFlags ? ff : defFlags);
          s.cto = (tf & 0x800) ? static_cast<int32_t>(tr.u32()) : 0;
          if (tr.bad) return "unreadable run";
          if (s.size == 0) return "a sample of no size";
          s.sync = !nonSync(sf);
          s.sdi = sdi;
          s.offset = dataAt;
          s.chunk = chunk;
          dataAt += s.size;
          if (dataAt > dataEnd) {
            // Media past the file's end: a take cut off mid-fragment, when no
            // fragment follows; a header that lies, when one does.
            if (!last) return "media past the end of the file";
            cutOff = true;
            break;
          }
          t->samples.push_back(s);
          t->nextDts += s.duration;
          ++held;
          ++added;
        }
        if (cutOff) break;
      }
      runEnd = dataAt;
      if (cutOff) break;
    }
    // A fragment of no sample of a known track (its boxes nested in an
    // unknown way, say) holds media that would be dropped.
    if (added == 0 && !cutOff) return "no sample of a known track";
    return {};
  }

  // The fragment the writer had open when the take was cut off: the room for
  // its header (a free box) and its media box running to the file's end,
  // the header never written. A ProRes picture opens with its size and
  // tag, and the fragment holds the same pictures at the same rate as the
  // one before (or as the track's defaults say): the whole ones are listed.
  // Media that cannot be told apart so (no rate known) stays in the file,
  // listed by no header.
  std::string readOpenFragment() {
    const size_t k = boxes_.size();
    if (k < 3) return {};
    const TopBox& media = boxes_[k - 1];
    if (media.type != fourcc("mdat") || boxes_[k - 2].type != fourcc("free") || boxes_[k - 3].type == fourcc("moof"))
      return {};
    const uint64_t from = media.at + media.header;
    if (fileSize_ <= from) return {};
    Track* video = nullptr;
    uint32_t chunk = 0;
    int64_t held = 0;
    for (auto& t : tracks_) {
      if (t.video && !video) video = &t;
      openSound_ |= !t.video;
      for (const auto& smp : t.samples) {
        if (smp.offset + smp.size > media.at) return {};  // a fragment's header lists it: not open
        chunk = std::max(chunk, smp.chunk);
        ++held;
      }
    }
    static const uint32_t prores[] = {fourcc("apch"), fourcc("apcn"), fourcc("apcs"), fourcc("apco"),
                                      fourcc("ap4h"), fourcc("ap4x")};
    const bool framed = video && std::find(std::begin(prores), std::end(prores), video->format) != std::end(prores);
    const uint32_t duration = !video ? 0 : video->samples.empty() ? video->trex.duration : video->samples.back().duration;
    if (!framed || duration == 0) {
      openBytesKept_ = static_cast<int64_t>(fileSize_ - from);
      return {};
    }
    ++chunk;
    for (uint64_t at = from; fileSize_ - at >= 8;) {
      uint8_t h[8];
      if (!file_.read(at, h, 8)) return sysError("read");
      const uint32_t size = rd32(h);
      if (rd32(h + 4) != fourcc("icpf") || size <= 8 || size > fileSize_ - at) break;
      if (held >= options_.maxSamples) {
        overBudget_ = true;
        return "more than " + std::to_string(options_.maxSamples) + " samples";
      }
      video->samples.push_back(Sample{at, size, duration, 0, video->trex.sdi, chunk, true});
      video->nextDts += duration;
      video->started = true;
      ++held;
      ++openPictures_;
      at += size;
    }
    return {};
  }

  // Replaces each track's tables and times; drops the fragment defaults.
  std::string buildHeader(Node& moov) {
    Node* mvhd = child(moov, fourcc("mvhd"));
    if (!mvhd) return "no movie header box";
    auto mv = readTimes(mvhd->payload, false);
    if (!mv || mv->field == 0) return "unreadable movie header box";
    const uint64_t movieScale = mv->field;
    uint64_t movieDuration = 0;
    for (auto& t : tracks_) {
      if (t.firstDts != 0) return "a track that does not start at zero";
      uint64_t mediaDuration = 0;
      for (const auto& s : t.samples) mediaDuration += s.duration;
      Node& trak = *t.trak;
      Node* mdia = child(trak, fourcc("mdia"));
      Node* mdhd = child(*mdia, fourcc("mdhd"));
      Node* stbl = child(*child(*mdia, fourcc("minf")), fourcc("stbl"));
      auto mh = readTimes(mdhd->payload, false);
      mh->duration = mediaDuration;
      mdhd->payload = writeTimes(*mh, false);

      // The edit keeps its start; its length becomes the media's from there.
      uint64_t trackDuration = mediaDuration * movieScale / t.timescale;
      if (Node* edts = child(trak, fourcc("edts"))) {
        if (Node* elst = child(*edts, fourcc("elst")); elst && elst->payload.size() >= 8) {
          std::string err = rewriteEdits(*elst, mediaDuration, t.timescale, movieScale, trackDuration);
          if (!err.empty()) return err;
        }
      }
      Node* tkhd = child(trak, fourcc("tkhd"));
      auto th = readTimes(tkhd->payload, true);
      th->duration = trackDuration;
      tkhd->payload = writeTimes(*th, true);
      movieDuration = std::max(movieDuration, trackDuration);

      std::vector<Node> kept;
      for (auto& k : stbl->kids) {
        static const uint32_t rebuilt[] = {fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsc"),
                                           fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64"),
                                           fourcc("sdtp"), fourcc("stps"), fourcc("cslg")};
        if (std::find(std::begin(rebuilt), std::end(rebuilt), k.type) == std::end(rebuilt)) kept.push_back(std::move(k));
      }
      stbl->kids = std::move(kept);
      buildTables(t, *stbl);
    }
    mv->duration = movieDuration;
    mvhd->payload = writeTimes(*mv, false);
    std::vector<Node> kept;
    for (auto& k : moov.kids) {
      if (k.type != fourcc("mvex")) kept.push_back(std::move(k));
    }
    moov.kids = std::move(kept);
    return {};
  }

  static std::string rewriteEdits(Node& elst, uint64_t mediaDuration, uint32_t mediaScale, uint64_t movieScale,
                                  uint64_t& trackDuration) {
    const Bytes& b = elst.payload;
    const bool v1 = b[0] == 1;
    Reader r{b.data(), b.size(), 4};
    const uint32_t count = r.u32();
    struct Edit {
      uint64_t duration;
      int64_t mediaTime;
      uint32_t rate;
    };
    std::vector<Edit> edits;
    for (uint32_t i = 0; i < count && !r.bad; ++i) {
      Edit e{};
      e.duration = v1 ? r.u64() : r.u32();
      e.mediaTime = v1 ? static_cast<int64_t>(r.u64()) : static_cast<int32_t>(r.u32());
      e.rate = r.u32();
      edits.push_back(e);
    }
    if (r.bad) return "unreadable edit list";
    // The media edit runs to the media's end, as a fragmented file's open-ended edit does.
    uint64_t total = 0;
    bool wide = false;
    for (auto& e : edits) {
      if (e.mediaTime >= 0 && &e == &edits.back()) {
        const uint64_t from = static_cast<uint64_t>(e.mediaTime);
        const uint64_t media = mediaDuration > from ? mediaDuration - from : 0;
        e.duration = media * movieScale / mediaScale;
      }
      total += e.duration;
      wide |= e.duration > UINT32_MAX || e.mediaTime > INT32_MAX || e.mediaTime < INT32_MIN;
    }
    Bytes out;
    put32(out, wide ? 0x01000000u : 0u);
    put32(out, static_cast<uint32_t>(edits.size()));
    for (const auto& e : edits) {
      if (wide) {
        put64(out, e.duration);
        put64(out, static_cast<uint64_t>(e.mediaTime));
      } else {
        put32(out, static_cast<uint32_t>(e.duration));
        put32(out, static_cast<uint32_t>(static_cast<int32_t>(e.mediaTime)));
      }
      put32(out, e.rate);
    }
    elst.payload = std::move(out);
    trackDuration = total;
    return {};
  }

  static Node leaf(uint32_t type, Bytes payload) {
    Node n;
    n.type = type;
    n.payload = std::move(payload);
    return n;
  }

  static void buildTables(const Track& t, Node& stbl) {
    const auto& ss = t.samples;
    // Uncompressed sound as QuickTime lays it out: a sample a frame.
    bool perFrame = t.pcmFrameBytes > 0;
    for (const auto& s : ss) perFrame = perFrame && s.size == uint64_t{s.duration} * t.pcmFrameBytes;

    // stts
    Bytes stts{0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t entries = 0;
    auto addTime = [&](uint32_t count, uint32_t delta) {
      if (entries > 0 && rd32(stts.data() + stts.size() - 4) == delta) {
        set32(stts.data() + stts.size() - 8, rd32(stts.data() + stts.size() - 8) + count);
        return;
      }
      put32(stts, count);
      put32(stts, delta);
      ++entries;
    };
    for (const auto& s : ss) {
      if (perFrame) {
        addTime(s.duration, 1);
      } else {
        addTime(1, s.duration);
      }
    }
    set32(stts.data() + 4, entries);

    // ctts, when any sample shows at another time than it decodes
    bool reordered = false;
    bool negative = false;
    for (const auto& s : ss) {
      reordered |= s.cto != 0;
      negative |= s.cto < 0;
    }
    Bytes ctts;
    if (reordered && !perFrame) {
      put32(ctts, negative ? 0x01000000u : 0u);
      put32(ctts, 0);
      uint32_t n = 0;
      for (const auto& s : ss) {
        if (n > 0 && static_cast<int32_t>(rd32(ctts.data() + ctts.size() - 4)) == s.cto) {
          set32(ctts.data() + ctts.size() - 8, rd32(ctts.data() + ctts.size() - 8) + 1);
          continue;
        }
        put32(ctts, 1);
        put32(ctts, static_cast<uint32_t>(s.cto));
        ++n;
      }
      set32(ctts.data() + 4, n);
    }

    // stss, unless every sample is a sync sample
    Bytes stss;
    const bool allSync = std::all_of(ss.begin(), ss.end(), [](const Sample& s) { return s.sync; });
    if (!allSync && !perFrame) {
      put32(stss, 0);
      put32(stss, 0);
      uint32_t n = 0;
      for (size_t i = 0; i < ss.size(); ++i) {
        if (!ss[i].sync) continue;
        put32(stss, static_cast<uint32_t>(i + 1));
        ++n;
      }
      set32(stss.data() + 4, n);
    }

    // stsc and the chunk offsets: a run of a fragment is one chunk
    Bytes stsc{0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint64_t> offsets;
    uint32_t stscEntries = 0;
    uint32_t lastPer = 0, lastSdi = 0;
    for (size_t i = 0; i < ss.size();) {
      size_t j = i;
      uint32_t per = 0;
      while (j < ss.size() && ss[j].chunk == ss[i].chunk) {
        per += perFrame ? ss[j].duration : 1;
        ++j;
      }
      offsets.push_back(ss[i].offset);
      if (stscEntries == 0 || per != lastPer || ss[i].sdi != lastSdi) {
        put32(stsc, static_cast<uint32_t>(offsets.size()));
        put32(stsc, per);
        put32(stsc, ss[i].sdi);
        ++stscEntries;
        lastPer = per;
        lastSdi = ss[i].sdi;
      }
      i = j;
    }
    set32(stsc.data() + 4, stscEntries);

    // stsz
    Bytes stsz;
    put32(stsz, 0);
    uint64_t frames = 0;
    for (const auto& s : ss) frames += s.duration;
    if (perFrame) {
      put32(stsz, t.pcmFrameBytes);
      put32(stsz, static_cast<uint32_t>(frames));
    } else {
      const bool same = !ss.empty() && std::all_of(ss.begin(), ss.end(), [&](const Sample& s) { return s.size == ss[0].size; });
      put32(stsz, same ? ss[0].size : 0);
      put32(stsz, static_cast<uint32_t>(ss.size()));
      if (!same) {
        for (const auto& s : ss) put32(stsz, s.size);
      }
    }

    // 64-bit offsets when any offset needs them (a run can lie past a later one).
    const bool wide = std::any_of(offsets.begin(), offsets.end(), [](uint64_t o) { return o > UINT32_MAX; });
    Bytes co;
    put32(co, 0);
    put32(co, static_cast<uint32_t>(offsets.size()));
    for (uint64_t o : offsets) wide ? put64(co, o) : put32(co, static_cast<uint32_t>(o));

    stbl.kids.push_back(leaf(fourcc("stts"), std::move(stts)));
    if (!ctts.empty()) stbl.kids.push_back(leaf(fourcc("ctts"), std::move(ctts)));
    if (!stss.empty()) stbl.kids.push_back(leaf(fourcc("stss"), std::move(stss)));
    stbl.kids.push_back(leaf(fourcc("stsc"), std::move(stsc)));
    stbl.kids.push_back(leaf(fourcc("stsz"), std::move(stsz)));
    stbl.kids.push_back(leaf(wide ? fourcc("co64") : fourcc("stco"), std::move(co)));
  }

  // The samples of the video tracks of a finished header.
  static int64_t videoSampleCount(std::vector<Node>& moovKids) {
    int64_t n = 0;
    for (auto& k : moovKids) {
      if (k.type != fourcc("trak")) continue;
      Node* mdia = child(k, fourcc("mdia"));
      Node* hdlr = mdia ? child(*mdia, fourcc("hdlr")) : nullptr;
      Node* minf = mdia ? child(*mdia, fourcc("minf")) : nullptr;
      Node* stbl = minf ? child(*minf, fourcc("stbl")) : nullptr;
      Node* stsz = stbl ? child(*stbl, fourcc("stsz")) : nullptr;
      if (!hdlr || hdlr->payload.size() < 12 || rd32(hdlr->payload.data() + 8) != fourcc("vide")) continue;
      if (stsz && stsz->payload.size() >= 12) n += rd32(stsz->payload.data() + 8);
    }
    return n;
  }

  File file_;
  const MovieFinalizeOptions& options_;
  uint64_t fileSize_ = 0;
  std::vector<TopBox> boxes_;
  std::vector<Track> tracks_;
  bool syncFailed_ = false;
  int errorCode_ = 0;  // errno of the call that failed
  bool overBudget_ = false;
  bool overPromised_ = false;
  bool lyingSize_ = false;
  int64_t openPictures_ = 0;
  int64_t openBytesKept_ = 0;
  bool openSound_ = false;
};

}  // namespace

MovieFinalizeResult finalizeFragmentedMovie(const std::string& path, const MovieFinalizeOptions& options) {
  return Finalizer(path, options).run();
}

bool keepsItsOwnIndex(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == "mxf";
}

bool movieHoldsFrames(const std::string& path) {
  MovieFinalizeOptions readOnly;
  readOnly.readOnly = true;
  const MovieFinalizeResult r = Finalizer(path, readOnly).run();
  return r.ok() && r.videoSamples > 0;
}

}  // namespace ox
