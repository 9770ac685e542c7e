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

#include "base/file_sync.h"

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
    if (failReadsWith_ != 0) {
      errno = failReadsWith_;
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
  void setFailReads(int code) { failReadsWith_ = code; }
  bool stopped() const { return stopped_; }
  bool writeType(uint64_t boxAt, uint32_t type) {
    uint8_t b[4];
    set32(b, type);
    return write(boxAt + 4, b, 4);
  }
  // A file system without sync (a pipe, some FUSE mounts) gets none.
  bool sync() { return syncFile(fd_) == 0 || errno == EINVAL; }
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
  int failReadsWith_ = 0;
  mutable bool stopped_ = false;
};

struct TopBox {
  uint64_t at = 0;
  uint64_t size = 0;  // as it stands in the file
  uint32_t header = 8;
  uint32_t type = 0;
  bool torn = false;  // runs past the file's end
  bool headerCut = false;  // torn within its own header
  bool toEnd = false;  // of size 0: runs to the file's end, whatever it is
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
  uint16_t width = 0, height = 0;  // a video track's first sample description's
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
    file_.setFailReads(options.failReadsWith);
  }

  MovieFinalizeResult run() {
    MovieFinalizeResult res;
    res.error = go(res);
    if (!res.error.empty()) {
      res.errorCode = errorCode_;
      res.readFailed = readFailed_;
    }
    if (file_.stopped()) {
      res.stoppedBeforeRead = true;
      res.error = "reading was stopped";
      res.errorCode = 0;
      res.readFailed = false;
    }
    res.lyingSize = lieAt_ >= 0;
    res.unreadableFrom = lieAt_;
    res.overBudget = overBudget_;
    res.overPromised = overPromised_;
    res.cutAt = cutAt_;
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
  // A read of the file failed (EIO, say): nothing can be told of what it holds.
  std::string readError() {
    readFailed_ = true;
    return sysError("read");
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
      if (err = loadBody(b, body); !err.empty()) return err;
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
    bool anyMoof = lieType_ == fourcc("moof");
    for (const auto& b : boxes_) anyMoof |= b.type == fourcc("moof");
    res.hadFragments = anyMoof;
    if (lieAt_ >= 0) return readableBeforeTheLie(fragmented, res);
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
    if (err = loadBody(*fragmented, moovBody); !err.empty()) return err;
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
    res.openFragmentBytesUnlisted = openBytesUnlisted_;
    res.openFragmentHadSound = openSound_ && (openPictures_ > 0 || openBytesKept_ > 0);
    countWhole(res);
    if (options_.readOnly) return {};
    err = buildHeader(moov);
    if (!err.empty()) return err;

    uint64_t end = fileSize_;
    err = closeEnd(end);
    if (!err.empty()) return err;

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

  // The samples of every track and what the longest lasts.
  void countWhole(MovieFinalizeResult& res) const {
    res.videoSamples = 0;
    for (const auto& t : tracks_) {
      if (t.video) res.videoSamples += static_cast<int64_t>(t.samples.size());
      uint64_t ticks = 0;
      for (const auto& smp : t.samples) ticks += smp.duration;
      if (t.timescale > 0) res.wholeSeconds = std::max(res.wholeSeconds, static_cast<double>(ticks) / t.timescale);
    }
  }

  // A size that lies leaves the file as it is. What the fragments before it
  // hold is what every reader gets; it is counted, nothing written.
  std::string readableBeforeTheLie(const TopBox* fragmented, MovieFinalizeResult& res) {
    const std::string lie = "the box at " + std::to_string(lieAt_) +
                            " runs past the end of the file, and whole boxes follow it";
    Bytes body;
    Node moov;
    moov.type = fourcc("moov");
    moov.container = true;
    if (!fragmented || !loadBody(*fragmented, body).empty() ||
        !parseBoxes(body.data(), body.size(), moov.kids, 1) || !readTracks(moov).empty() || !readFragments().empty())
      return lie;
    countWhole(res);
    return lie;
  }

  std::string stopped() const { return syncFailed_ ? "sync failed" : "stopped"; }

  // Whether a ProRes picture that fits the file (its tag, and a size that
  // ends within the file) has bytes past `tail`, looking from `from` on:
  // such bytes may be a whole picture's, so they are never cut, whatever a
  // fragment's header says of them. -1 on a failed read.
  int pictureOverTail(uint64_t from, uint64_t tail) {
    constexpr uint64_t kBlock = uint64_t{1} << 20;
    Bytes buf;
    for (uint64_t at = from; at + 8 <= fileSize_; at += kBlock) {
      const uint64_t n = std::min(kBlock + 7, fileSize_ - at);
      buf.resize(static_cast<size_t>(n));
      if (!file_.read(at, buf.data(), buf.size())) return -1;
      for (uint64_t i = 0; i + 8 <= n && i < kBlock; ++i) {
        if (rd32(&buf[i + 4]) != fourcc("icpf")) continue;
        const uint64_t size = rd32(&buf[i]);
        if (size >= 8 && size <= fileSize_ - (at + i) && at + i + size > tail) return 1;
      }
    }
    return 0;
  }

  // The end of a take cut off while writing: the sample the end cut short
  // (`tailAt_`, where its own header says it runs past the end) is cut off
  // when it lies in the last box and no bytes past its start may be another
  // whole picture's; a box header cut short is cut off too. Nothing else is
  // ever removed. The box the file then ends in is closed there (a media box
  // gets its size, any other torn box becomes free space), so the header
  // appended after it is in view.
  std::string closeEnd(uint64_t& end) {
    bool changed = false;
    const TopBox* last = boxes_.empty() ? nullptr : &boxes_.back();
    uint64_t cut = end;
    if (last && last->headerCut) {
      cut = last->at;
    } else if (last && tailAt_ < end && tailAt_ >= last->at + last->header && last->type == fourcc("mdat") &&
               last->at + last->size >= end) {
      const int over = pictureOverTail(last->at + last->header, tailAt_);
      if (over < 0) return readError();
      if (over == 0) cut = tailAt_;
    }
    if (cut < end) {
      // Cut first, then closed: stopped in between, the file is as a crash leaves it.
      if (!file_.truncate(cut)) return sysError("truncate");
      end = cut;
      cutAt_ = static_cast<int64_t>(cut);
      changed = true;
    }
    const TopBox* in = nullptr;  // the box the file now ends in
    for (const auto& b : boxes_) {
      if (b.at < end) in = &b;
    }
    if (in && (in->toEnd || in->torn || in->at + in->size != end)) {
      const uint64_t have = end - in->at;
      Bytes h;
      if (in->type == fourcc("mdat") && in->header == 16) {
        put64(h, have);
        if (!file_.write(in->at + 8, h.data(), h.size())) return sysError("write");
      } else if (have > UINT32_MAX) {
        return "a box too large to close at the end of the file";
      } else if (in->type == fourcc("mdat")) {
        put32(h, static_cast<uint32_t>(have));
        if (!file_.write(in->at, h.data(), h.size())) return sysError("write");
      } else {
        put32(h, static_cast<uint32_t>(have));
        put32(h, fourcc("free"));
        if (!file_.write(in->at, h.data(), h.size())) return sysError("write");
      }
      changed = true;
    }
    if (changed && !step(FinalizeStep::trailingMended)) return stopped();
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
    std::string err = size < 0 ? sysError("size") : scan(static_cast<uint64_t>(size));
    top.swap(boxes_);
    if (err.empty() && lieAt_ >= 0) err = "the box at " + std::to_string(lieAt_) + " runs past the end of the file";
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
        if (!file_.read(at, v, 1)) return readError();
        if (v[0] > 1) continue;
        at += v[0] == 1 ? 112 : 100;
        if (f.at + f.size - at < 8) continue;
        if (!file_.read(at, h, 8)) return readError();
        const uint32_t next = rd32(h + 4);
        if (next != fourcc("trak") && next != fourcc("mvex") && next != fourcc("udta") && next != fourcc("iods") &&
            next != fourcc("meta"))
          continue;
      } else {
        if (!file_.read(at, h, 8)) return readError();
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

  // The top-level boxes, up to the first that runs past the end of the
  // file. One that has whole boxes after it lies about its size: the scan
  // stops before it (`lieAt_`), and the file is not to be changed.
  std::string scan(uint64_t fileSize) {
    uint64_t at = 0;
    while (at < fileSize) {
      TopBox b;
      b.at = at;
      uint8_t h[16];
      const uint64_t left = fileSize - at;
      if (left < 8) {
        b.torn = b.headerCut = true;
        b.size = left;
        boxes_.push_back(b);
        break;
      }
      if (!file_.read(at, h, left >= 16 ? 16 : 8)) return readError();
      b.size = rd32(h);
      b.type = rd32(h + 4);
      if (b.size == 1) {
        if (left < 16) {
          b.torn = b.headerCut = true;
          b.size = left;
          boxes_.push_back(b);
          break;
        }
        b.size = rd64(h + 8);
        b.header = 16;
      } else if (b.size == 0) {
        b.size = left;
        b.toEnd = true;
      }
      if (b.size < b.header) return "a box of no size at " + std::to_string(at);
      if (b.size > left) {
        b.torn = true;
        bool lies = false;
        std::string err = wholeBoxesFollow(b, fileSize, lies);
        if (!err.empty()) return err;
        if (lies) {
          lieAt_ = static_cast<int64_t>(at);
          lieType_ = b.type;
          return {};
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

  // Whether whole top-level boxes run from `at` to the file's end: 1 yes, 0
  // no, -1 a read failed. `walked` counts the boxes read.
  int chainsToEnd(uint64_t at, uint64_t fileSize, size_t& walked) const {
    for (; at < fileSize; ++walked) {
      const uint64_t left = fileSize - at;
      uint8_t h[16];
      if (left < 8 || walked >= kMaxTopBoxes) return 0;
      if (!file_.read(at, h, left >= 16 ? 16 : 8)) return -1;
      const uint32_t type = rd32(h + 4);
      uint64_t size = rd32(h);
      uint64_t headerSize = 8;
      if (!topLevel(type)) return 0;
      if (size == 1) {
        if (left < 16) return 0;
        size = rd64(h + 8);
        headerSize = 16;
      } else if (size == 0) {
        size = left;
      }
      if (size < headerSize || size > left) return 0;
      at += size;
    }
    return 1;
  }

  // A box that runs past the end of the file is the torn end of a take cut
  // off only when nothing whole follows it: whole boxes that run from
  // anywhere after its start to the file's end (the next fragment, the
  // media of its own, the fragment being written) make its size a lie, and
  // cutting or closing it there would lose them.
  std::string wholeBoxesFollow(const TopBox& b, uint64_t fileSize, bool& follow) {
    constexpr uint64_t kBlock = uint64_t{1} << 20;
    Bytes buf;
    size_t walked = 0;  // over every start tried: a forged run of tiny boxes costs no more than a file of them
    for (uint64_t from = b.at + 1; from + 8 <= fileSize; from += kBlock) {
      const uint64_t n = std::min(kBlock + 7, fileSize - from);
      buf.resize(static_cast<size_t>(n));
      if (!file_.read(from, buf.data(), buf.size())) return readError();
      for (uint64_t i = 0; i < std::min(kBlock, n - 7); ++i) {
        if (!topLevel(rd32(&buf[i + 4]))) continue;
        const int chain = chainsToEnd(from + i, fileSize, walked);
        if (chain < 0) return readError();
        if (chain > 0) {
          follow = true;
          return {};
        }
        if (walked >= kMaxTopBoxes)
          return "more than " + std::to_string(kMaxTopBoxes) + " boxes after a box that runs past the end";
      }
    }
    return {};
  }

  std::string loadBody(const TopBox& b, Bytes& out) {
    if (b.size > (uint64_t{256} << 20)) return "a header too big to be one";
    out.resize(static_cast<size_t>(b.size - b.header));
    return file_.read(b.at + b.header, out.data(), out.size()) ? std::string() : readError();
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
      if (t.video && stsd->payload.size() >= 44) {
        t.width = rd16(stsd->payload.data() + 40);
        t.height = rd16(stsd->payload.data() + 42);
      }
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
    if (std::string err = loadBody(b, body); !err.empty()) return err;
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
            // fragment follows; a header that lies, when one does. The
            // sample the end cut short is the take's unfinished tail.
            if (!last) return "media past the end of the file";
            if (s.offset < dataEnd) tailAt_ = s.offset;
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

  // What the bytes at `at` hold of a ProRes picture of `video`'s size: a
  // whole one (its frame header, each field's picture header, slice table
  // and slice headers agree on its size to the byte), the start of one that
  // runs past the end of the file (as much as is there agrees, its first
  // slice table among it), or neither.
  enum class Fit { none, whole, cutShort };
  struct Picture {
    Fit fit = Fit::none;
    uint32_t size = 0;
  };
  std::string proResPictureAt(uint64_t at, const Track& video, Picture& out) {
    out = {};
    if (fileSize_ - at < 28) return {};
    uint8_t h[28];
    if (!file_.read(at, h, sizeof h)) return readError();
    const uint32_t size = rd32(h);
    const uint32_t frameHeader = rd16(h + 8);
    if (rd32(h + 4) != fourcc("icpf") || frameHeader < 20 || frameHeader > 512 || size < 8 + frameHeader + 8)
      return {};
    if ((video.width && rd16(h + 16) != video.width) || (video.height && rd16(h + 18) != video.height)) return {};
    const uint64_t have = std::min<uint64_t>(at + size, fileSize_) - at;
    constexpr uint64_t kMaxPicture = uint64_t{256} << 20;
    if (have > kMaxPicture) return {};
    Bytes& b = pictureBytes_;
    b.resize(static_cast<size_t>(have));
    if (!file_.read(at, b.data(), b.size())) return readError();
    const bool cut = size > have;  // the file's end comes first
    const int fields = ((b[20] >> 2) & 3) != 0 ? 2 : 1;  // interlaced: a picture a field
    uint64_t q = 8 + frameHeader;
    for (int k = 0; k < fields; ++k) {
      if (q >= have || have - q < 8) return cutShortPicture(cut && k > 0, size, out);
      const uint32_t headerSize = b[q] >> 3;
      const uint32_t pictureSize = rd32(&b[q + 1]);
      const uint32_t slices = rd16(&b[q + 5]);
      if (headerSize < 8 || slices == 0 || pictureSize < headerSize + 3 * slices || pictureSize > size - q) return {};
      const uint64_t table = q + headerSize;
      if (have - q < headerSize + 2 * uint64_t{slices}) return cutShortPicture(cut && k > 0, size, out);
      uint64_t s = table + 2 * uint64_t{slices};
      uint64_t sum = s - q;
      for (uint32_t i = 0; i < slices; ++i) sum += rd16(&b[table + 2 * i]);
      if (sum != pictureSize) return {};
      for (uint32_t i = 0; i < slices; ++i) {
        // Each slice: its header's size, its scale, its luma and first chroma sizes within it.
        const uint32_t sliceSize = rd16(&b[table + 2 * i]);
        if (s >= have || have - s < 6) return cutShortPicture(cut, size, out);
        const uint32_t sliceHeader = b[s] >> 3;
        if (sliceHeader < 6 || sliceHeader > sliceSize || b[s + 1] == 0 ||
            uint64_t{sliceHeader} + rd16(&b[s + 2]) + rd16(&b[s + 4]) > sliceSize)
          return {};
        s += sliceSize;
      }
      q += pictureSize;
    }
    if (q != size) return {};
    out = {cut ? Fit::cutShort : Fit::whole, size};
    return {};
  }
  static std::string cutShortPicture(bool cut, uint32_t size, Picture& out) {
    if (cut) out = {Fit::cutShort, size};
    return {};
  }

  // The first offset from `at` on where a ProRes picture of `video` starts,
  // whole or cut short by the end; the file's size when none does.
  std::string nextPicture(uint64_t at, const Track& video, uint64_t& found, Picture& pic) {
    constexpr uint64_t kBlock = uint64_t{1} << 20;
    Bytes buf;
    found = fileSize_;
    for (uint64_t from = at; from + 8 <= fileSize_; from += kBlock) {
      const uint64_t n = std::min(kBlock + 7, fileSize_ - from);
      buf.resize(static_cast<size_t>(n));
      if (!file_.read(from, buf.data(), buf.size())) return readError();
      for (uint64_t i = 0; i + 8 <= n && i < kBlock; ++i) {
        if (rd32(&buf[i + 4]) != fourcc("icpf")) continue;
        std::string err = proResPictureAt(from + i, video, pic);
        if (!err.empty()) return err;
        if (pic.fit != Fit::none) {
          found = from + i;
          return {};
        }
      }
    }
    return {};
  }

  // The fragment the writer had open when the take was cut off: the room for
  // its header (a free box) and its media box running to the file's end,
  // the header never written. Its pictures are ProRes pictures, each
  // carrying its size in headers of its own, of the input's own frame
  // duration (the track's default, written with the header at the take's
  // start): the whole ones are listed at that duration. A stretch that is
  // no whole picture (a damaged header, say) is passed over to the next
  // whole picture and stays in the file, listed by nothing; the last picture,
  // when the end cut it short, is the take's unfinished tail. Media that
  // cannot be told apart so (another codec, no duration known) stays in the
  // file, listed by no header.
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
    const uint32_t duration = video ? video->trex.duration : 0;
    if (!framed || duration == 0) {
      openBytesKept_ = static_cast<int64_t>(fileSize_ - from);
      return {};
    }
    bool adjacent = false;  // the next picture follows the last one listed: the same chunk
    for (uint64_t at = from; fileSize_ - at >= 8;) {
      Picture pic;
      std::string err = proResPictureAt(at, *video, pic);
      if (!err.empty()) return err;
      if (pic.fit == Fit::whole) {
        if (held >= options_.maxSamples) {
          overBudget_ = true;
          return "more than " + std::to_string(options_.maxSamples) + " samples";
        }
        if (!adjacent) ++chunk;
        video->samples.push_back(Sample{at, pic.size, duration, 0, video->trex.sdi, chunk, true});
        video->nextDts += duration;
        video->started = true;
        ++held;
        ++openPictures_;
        at += pic.size;
        adjacent = true;
        continue;
      }
      if (pic.fit == Fit::cutShort) {
        const int over = pictureOverTail(from, at);
        if (over < 0) return readError();
        if (over == 0) {
          tailAt_ = at;
          break;
        }
      }
      // No whole picture here: on to the next one.
      uint64_t next = fileSize_;
      err = nextPicture(at + 1, *video, next, pic);
      if (!err.empty()) return err;
      openBytesUnlisted_ += static_cast<int64_t>(next - at);
      at = next;
      adjacent = false;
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
  bool readFailed_ = false;
  int64_t lieAt_ = -1;  // the box whose size runs past the end with whole boxes after it
  uint32_t lieType_ = 0;
  uint64_t tailAt_ = UINT64_MAX;  // the sample the file's end cut short
  int64_t cutAt_ = -1;
  int64_t openPictures_ = 0;
  int64_t openBytesKept_ = 0;
  int64_t openBytesUnlisted_ = 0;
  bool openSound_ = false;
  Bytes pictureBytes_;  // the picture being looked at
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
