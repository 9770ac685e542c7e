#include "app/cut_take_recovery.h"
#include "base/main_thread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/ffmpeg_handles.h"
#include "base/file_sync.h"
#include "base/media_input.h"
#include "base/print.h"
#include "capture/system/mov_finalize.h"
#include "library/clip_times.h"
#include "library/path_relocation.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "playback/timecode.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ox::CutTakeRecovery {

namespace fs = std::filesystem;

namespace {

using Kind = Outcome::Kind;

std::string standardizedPath(const std::string& p) {
  return ProjectFolders::standardized(QString::fromStdString(p)).toStdString();
}

// The lines of a tries file: a try that started (and the file it read),
// then how it failed, if it did. A try with no line after it ended from
// outside (a force-quit, the power, a crash elsewhere in the program) or is
// the one running now.
constexpr const char* kStarted = "started";
constexpr const char* kCrashed = "crashed";  // written by the crash handler below
constexpr const char* kStalled = "stalled";
constexpr const char* kTooBig = "too big";

std::string failureText(const std::string& line) {
  if (line == kCrashed) return "the program crashed while reading it";
  if (line == kStalled) return "its reading stopped advancing";
  return "it held more than the memory allowed";
}

struct Tries {
  int failures = 0;     // tries that started and failed
  int interrupted = 0;  // tries that started and ended from outside
  std::string last;     // the last failure's line
};

// The tries of `file` noted beside its record: only those whose start names
// the file as it is now (not another file of the same name, nor a line
// written by hand) count. A tries file that is no regular file holds none.
Tries triesSoFar(const fs::path& record, const fs::path& file) {
  Tries t;
  const std::string started = tryStartedLine(file);
  const auto bytes = ProjectStore::readWholeFile(triesFile(record));
  if (!bytes || started.empty()) return t;
  std::istringstream in(std::string(bytes->data(), bytes->size()));
  bool open = false;  // a try of this file started and nothing said how it ended
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kStarted, 0) == 0) {
      t.interrupted += open ? 1 : 0;
      open = line == started;
    } else if (open && (line == kCrashed || line == kStalled || line == kTooBig)) {
      ++t.failures;
      t.last = line;
      open = false;
    }
  }
  t.interrupted += open ? 1 : 0;
  return t;
}

// Adds a line to the record's tries file, on the disk before the reading it
// describes goes on; the file stays open (returned) when a crash may yet
// add to it, else -1. Opened as records are: a regular file only, and
// never waiting (a FIFO under its name); another kind is left alone.
int noteTry(const fs::path& record, const std::string& line, bool keepOpen) {
  const int fd = ::open(triesFile(record).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const std::string text = line + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && syncFileData(fd) == 0;
  if (keepOpen && written) return fd;
  ::close(fd);
  return -1;
}

// A crash of the thread that reads a take's file is noted in its tries
// file on the way down: the next start then knows the file, not the
// operator, ended it. A crash of any other thread meanwhile is no doing of
// the file's, and is not noted. The signal's earlier handler (the default,
// or a sanitizer's) takes over again.
std::atomic<int> crashNoteFd{-1};
std::atomic<pid_t> crashReader{0};  // the thread whose crash is noted
struct sigaction earlierHandlers[NSIG];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

pid_t threadID() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void noteCrash(int sig, siginfo_t*, void*) {
  const int fd = threadID() == crashReader.load() ? crashNoteFd.exchange(-1) : -1;
  if (fd >= 0) {
    static const char line[] = "crashed\n";
    (void)!::write(fd, line, sizeof line - 1);
    (void)::fdatasync(fd);
  }
  // Returning runs the failing instruction again (or abort() raises again) under the earlier handler.
  ::sigaction(sig, &earlierHandlers[sig], nullptr);
}

void watchForCrashes() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kCrashSignals) {
      struct sigaction sa {};
      sa.sa_sigaction = noteCrash;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, &earlierHandlers[sig]);
    }
  });
}

// Runs `work`, which reads a take's file through the `beforeRead` it is
// given, on a thread of its own, for as long as it advances: a read that
// comes back, however late, is a step. With no step for the budget's
// `stalledAfter` (a drive that stopped answering) the work is left behind,
// told to stop at its next read, and nothing is returned; so too once
// `cancelled`. `crashNote`: the tries file a crash meanwhile is noted in.
template <typename Result>
struct Advanced {
  std::optional<Result> result;
  bool cancelled = false;
};

template <typename Result>
Advanced<Result> whileAdvancing(const Budget& budget, int crashNote, const std::atomic<bool>& cancelled,
                                std::function<Result(const std::function<bool()>&)> work) {
  struct Shared {
    std::atomic<bool> named{false};  // the reader has named itself for the crash note
    std::atomic<int64_t> steps{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  const auto slowedBy = budget.everyReadSlowedBy;
  const auto seam = budget.beforeEveryRead;
  if (crashNote >= 0) watchForCrashes();
  std::thread reader([shared, slowedBy, seam, crashNote, work = std::move(work)] {
    if (crashNote >= 0) {
      crashReader = threadID();
      crashNoteFd = crashNote;
    }
    shared->named = true;
    shared->named.notify_all();
    const std::function<bool()> beforeRead = [&shared, slowedBy, seam] {
      if (shared->stop) return false;
      if (slowedBy.count() > 0) std::this_thread::sleep_for(slowedBy);
      if (seam) seam();
      ++shared->steps;
      return !shared->stop;
    };
    std::optional<Result> result;
    std::exception_ptr error;
    try {
      result = work(beforeRead);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->error = error;
    shared->done = true;
    shared->cv.notify_all();
  });
  requireMayBlock("a cut-off take's reader waited for");
  shared->named.wait(false);  // the reader names itself before it reads
  Advanced<Result> out;
  std::unique_lock lock(shared->mutex);
  int64_t seen = -1;
  auto since = std::chrono::steady_clock::now();
  bool leftBehind = false;
  while (!shared->done) {
    shared->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (shared->done) break;
    const auto now = std::chrono::steady_clock::now();
    if (cancelled && !shared->stop) {
      // Closing: it stops at its next read; a read that never comes back is left behind below.
      out.cancelled = true;
      shared->stop = true;
      since = now;
    }
    if (const int64_t steps = shared->steps; steps != seen) {
      seen = steps;
      since = now;
    } else if (now - since >= budget.stalledAfter) {
      shared->stop = true;
      leftBehind = true;
      break;
    }
  }
  lock.unlock();
  if (crashNote >= 0) crashReader = 0;
  if (const int fd = crashNoteFd.exchange(-1); fd >= 0) ::close(fd);
  if (leftBehind) {
    reader.detach();
    return out;
  }
  reader.join();
  if (shared->error) std::rethrow_exception(shared->error);
  if (!out.cancelled) out.result = std::move(shared->result);
  return out;
}

void forgetTries(const fs::path& record) {
  std::error_code ec;
  fs::remove(triesFile(record), ec);
}

bool setAside(const fs::path& record) {
  const bool moved = ::rename(record.c_str(), setAsideFile(record).c_str()) == 0;
  forgetTries(record);
  return moved;
}

// The take's file, finished as a plain movie where it can be (an MXF keeps
// its own index), then read for its length: none when no frame in it can be
// read (`lost` says why), or when it held more than the memory allowed.
struct SettledFile {
  std::optional<double> seconds;
  std::string lost;
  std::string tooBig;  // what it would have held: nothing is known yet
  std::string unread;  // why its file could not be read now: nothing is known yet
  bool damaged = false;
  bool picturesKeptUnlisted = false;
  std::optional<std::string> readsUpTo;  // where readers stop, as a timecode
  int64_t pictures = 0;  // the video frames readers get of it
  bool tornPictureCut = false;  // its torn last picture was cut off the file
};

// What readers get of a movie: its video frames and how long they last.
struct ReadersGet {
  int64_t pictures = 0;
  double seconds = 0;
};
// Reads every video packet, as a reader does: for a file whose sizes lie,
// only reading tells where a reader stops.
std::optional<ReadersGet> readersGet(const fs::path& file, const std::function<bool()>& beforeRead) {
  MediaInput input = openMediaInput(file, beforeRead);
  if (!input) return std::nullopt;
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return std::nullopt;
  const AVRational base = input->streams[video]->time_base;
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return std::nullopt;
  ReadersGet got;
  std::optional<int64_t> first, end;
  while (av_read_frame(input.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video) {
      ++got.pictures;
      const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (at != AV_NOPTS_VALUE) {
        first = std::min(first.value_or(at), at);
        end = std::max(end.value_or(at), at + std::max<int64_t>(pkt->duration, 0));
      }
    }
    av_packet_unref(pkt.get());
  }
  if (first && end) got.seconds = static_cast<double>(*end - *first) * av_q2d(base);
  return got;
}

// The video frames of a movie readers can open: as its index counts them,
// else as reading finds them.
int64_t picturesIn(AVFormatContext* input, const fs::path& file, const std::function<bool()>& beforeRead) {
  const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return 0;
  if (input->streams[video]->nb_frames > 0) return input->streams[video]->nb_frames;
  const auto got = readersGet(file, beforeRead);
  return got ? got->pictures : 0;
}

// What became of a cut take's file, for a log line or a notice: left as it
// was, or with its torn last picture cut off and the rest left.
std::string keptLine(bool tornPictureCut) {
  return tornPictureCut ? "its torn last picture was cut off the file; the rest is kept as it is"
                        : "the file is kept as it is";
}

// Where a file whose size lies stops its readers, for a log line and a
// notice: the timecode of what they read of it.
std::string unreadablePlace(double seconds) {
  return timecodeFromFrames(ClipTimes::framesFromSeconds(seconds).value_or(0));
}
std::string unreadableLine(const MovieFinalizeResult& fin, double seconds) {
  return "can't be read past " + unreadablePlace(seconds) + " (byte " + std::to_string(fin.unreadableFrom) +
         ": a box there says it runs past the end of the file)";
}

SettledFile settleCutTakeFile(const fs::path& file, const Budget& budget, const std::function<bool()>& beforeRead) {
  std::error_code ec;
  SettledFile settled;
  if (fs::file_size(file, ec) == 0 && !ec) {
    settled.lost = "its file is empty";
    return settled;
  }
  std::optional<double> readable;  // what readers get of a file whose size lies
  if (!keepsItsOwnIndex(file.string())) {
    MovieFinalizeOptions options;
    options.maxSamples = budget.maxSamples;
    options.beforeRead = beforeRead;
    options.failReadsWith = budget.everyReadFailsWith;
    const MovieFinalizeResult fin = finalizeFragmentedMovie(file.string(), options);
    if (fin.stoppedBeforeRead) return settled;  // left behind or closing: nobody reads the answer
    settled.tornPictureCut = fin.cutAt >= 0;
    if (fin.overBudget) {
      settled.tooBig = fin.error;
      return settled;
    }
    // A file that could not be read is not judged by what could not be read.
    if (fin.readFailed) {
      settled.unread = std::strerror(fin.errorCode);
      return settled;
    }
    // A file that could not be finished (damaged, say) is read as it is,
    // unless reading it would cost a record per sample it falsely promises.
    if (fin.lyingSize) {
      // Told as readers get it: they may read on past the box that lies.
      const auto got = readersGet(file, beforeRead);
      if (!got && !beforeRead()) return settled;
      readable = got ? got->seconds : fin.wholeSeconds;
      settled.pictures = got ? got->pictures : fin.videoSamples;
      printLine("[REC] " + shownPath(file) + " " + unreadableLine(fin, *readable) + "; the file is left as it is");
      settled.readsUpTo = unreadablePlace(*readable);
    } else if (!fin.ok()) {
      printLine("[REC] " + shownPath(file) + ": " + fin.error + "; " + keptLine(settled.tornPictureCut));
    }
    settled.damaged = fin.overPromised;
    if (fin.overPromised) {
      settled.lost = "its file is damaged past reading";
      return settled;
    }
    if (fin.openFragmentPictures > 0)
      printLine("[REC] " + shownPath(file) + ": kept " + std::to_string(fin.openFragmentPictures) +
                " pictures of the fragment being written when it stopped, found whole in its file" +
                (fin.openFragmentHadSound ? "; that fragment's sound could not be kept" : ""));
    if (fin.openFragmentBytesUnlisted > 0)
      printLine("[REC] " + shownPath(file) + ": " + std::to_string(fin.openFragmentBytesUnlisted) +
                " bytes of that fragment are no whole picture (damaged); they are left in the file, unlisted");
    if (fin.openFragmentBytesKept > 0) {
      printLine("[REC] " + shownPath(file) + ": the last fragment's pictures could not be kept (its header never "
                "reached the file and its pictures cannot be told apart without it); its " +
                std::to_string(fin.openFragmentBytesKept) + " bytes are left in the file");
      settled.picturesKeptUnlisted = true;
    }
  }
  MediaInput input = openMediaInput(file, beforeRead);
  if (!input) {
    settled.lost = "its file is not a movie that can be read";
    settled.damaged = true;
    return settled;
  }
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  PacketPtr pkt(av_packet_alloc());
  bool frame = false;
  while (video >= 0 && pkt && !frame && av_read_frame(input.get(), pkt.get()) >= 0) {
    frame = pkt->stream_index == video;
    av_packet_unref(pkt.get());
  }
  if (!frame) {
    settled.lost = settled.picturesKeptUnlisted ? "its pictures reached the file, but none could be kept"
                                                : "no whole frame reached its file";
    return settled;
  }
  const double seconds = readable.value_or(mediaInputDuration(input.get()));
  settled.seconds = std::isfinite(seconds) && seconds >= 0 ? seconds : 0.0;
  if (!readable) settled.pictures = picturesIn(input.get(), file, beforeRead);
  settled.picturesKeptUnlisted = false;
  return settled;
}

// A name a take file of this project can carry: one path component.
bool isFileNameOfATake(const std::string& name, const std::string& ext) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() + 1 + ext.size() <= 255;
}

// Opens nothing but looks: a regular file, not a link, in a "Videos" folder
// that is not a link either.
std::optional<std::string> notOwnedWhy(const fs::path& videos, const fs::path& file) {
  struct stat st {};
  if (::lstat(videos.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "the project's Videos folder is a link or missing";
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ELOOP ? std::string("its file is a link") : std::string(std::strerror(errno));
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return "its file is not a regular file";
  return std::nullopt;
}

// A listed take whose file a failing drive left fragmented (no room to
// finish it then): finished now where there is room, its torn end cut first,
// with the file's length in `out.take` for the list. False while the file
// still waits for room or for its drive, or its reading did not end: its
// record stays for the next start.
bool finishListedTake(const Request& request, Clip take, const fs::path& videos, const fs::path& file, Outcome& out,
                      const std::atomic<bool>& cancelled) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    if (fs::exists(fs::symlink_status(videos, ec))) return true;
    printLine("[REC] " + take.name + ": its folder is not there; tried again at the next start (" + shownPath(file) +
              ")");
    out.kind = Kind::failed;
    return false;
  }
  if (keepsItsOwnIndex(file.string()) || notOwnedWhy(videos, file)) return true;
  // Nothing to finish (a plain movie already): no result. A look that
  // could not read the file, or found it damaged, is the result.
  const auto done = whileAdvancing<std::optional<MovieFinalizeResult>>(
      request.budget, -1, cancelled,
      [path = file.string(), budget = request.budget](
          const std::function<bool()>& beforeRead) -> std::optional<MovieFinalizeResult> {
        MovieFinalizeOptions options;
        options.maxSamples = budget.maxSamples;
        options.beforeRead = beforeRead;
        options.failReadsWith = budget.everyReadFailsWith;
        MovieFinalizeOptions look = options;
        look.readOnly = true;
        const MovieFinalizeResult held = finalizeFragmentedMovie(path, look);
        if (!held.ok()) return held;
        if (!held.hadFragments) return std::nullopt;
        return finalizeFragmentedMovie(path, options);
      });
  if (!done.result) {
    printLine("[REC] " + take.name + " stays a fragmented movie for now: " +
              (done.cancelled ? std::string("Oxbrill was closing while its file was read")
                              : "reading its file made no step for " +
                                    std::to_string(request.budget.stalledAfter.count() / 1000) + " s") +
              "; finished at the next start (" + shownPath(file) + ")");
    out.kind = Kind::failed;
    return false;
  }
  if (!*done.result) return true;
  const MovieFinalizeResult& fin = **done.result;
  if (fin.readFailed) {
    // Not read is not known: the record stays, and the next start finishes it.
    printLine("[REC] " + take.name + " stays a fragmented movie for now: its file could not be read (" +
              std::strerror(fin.errorCode) + "); finished at the next start (" + shownPath(file) + ")");
    out.kind = Kind::failed;
    return false;
  }
  if (fin.lyingSize) {
    // No finish can mend it: it stays listed, at what its readers get, and the operator hears where they stop.
    const std::string name = take.name;
    const auto got = whileAdvancing<std::optional<ReadersGet>>(
        request.budget, -1, cancelled,
        [file](const std::function<bool()>& beforeRead) { return readersGet(file, beforeRead); });
    if (!got.result) {
      printLine("[REC] " + name + " stays as it is for now: " +
                (got.cancelled ? std::string("Oxbrill was closing while its file was read")
                               : "reading its file made no step for " +
                                     std::to_string(request.budget.stalledAfter.count() / 1000) + " s") +
                "; read again at the next start (" + shownPath(file) + ")");
      out.kind = Kind::failed;
      return false;
    }
    const double seconds = *got.result ? (*got.result)->seconds : fin.wholeSeconds;
    printLine("[REC] " + name + ": its file " + unreadableLine(fin, seconds) + "; it is left as it is (" +
              shownPath(file) + ")");
    out.readsUpTo = unreadablePlace(seconds);
    if (const auto frames = ClipTimes::framesFromSeconds(seconds)) {
      take.durationFrames = *frames;
      take.durationPlaceholder = timecodeFromFrames(*frames);
    }
    out.take = std::move(take);
    return true;
  }
  if (!fin.ok()) {
    printLine("[REC] " + take.name + " stays a fragmented movie for now: " + fin.error + " (" + shownPath(file) + ")");
    // A file no finish can mend (damaged) is listed as it reads; one whose
    // drive is full or failing, or that was not read to the end, waits.
    if (fin.errorCode == 0 && !fin.overBudget && !fin.stoppedBeforeRead) return true;
    out.kind = Kind::failed;
    return false;
  }
  MediaInput input = openMediaInput(file);
  const double seconds = input ? mediaInputDuration(input.get()) : NAN;
  const std::string name = take.name;
  if (const auto frames = ClipTimes::framesFromSeconds(seconds); frames && *frames >= 0) {
    take.durationFrames = *frames;
    take.durationPlaceholder = timecodeFromFrames(*frames);
    out.take = std::move(take);
  }
  printLine("[REC] finished the file of " + name + ", cut short by its drive: " + shownPath(file) +
            (out.take ? " (" + out.take->durationPlaceholder + ")" : std::string()));
  return true;
}

// The takes the project's file on disk lists, by identity and by file (as
// its paths follow the folder): a record goes only once they hold its take.
// During a conflict that file is another program's version, not the one
// the project in memory was saved from.
struct ListedOnDisk {
  std::set<std::string> ids;
  std::set<std::string> files;
  bool holds(const Clip& take, const fs::path& file) const {
    return ids.count(take.id.toString()) || files.count(standardizedPath(file.string()));
  }
};

ListedOnDisk listedOnDisk(const Request& request) {
  ListedOnDisk listed;
  const QString folder = QString::fromStdString(request.folder.string());
  for (const Clip& c : PathRelocation::clipsListedIn(folder, frameCountFromTimecode)) {
    listed.ids.insert(c.id.toString());
    if (c.fileURL) listed.files.insert(standardizedPath(c.fileURL->toLocalFile().toStdString()));
  }
  return listed;
}

// Whether the record was moved here with its take by a "Keep My Version" of
// the project that started it: its "project" key names another folder, and
// its identity is both this project's and the one that folder's project
// file holds. A record brought from elsewhere can't know the other
// project's (it is random), and an older record's drive numbers are none.
std::optional<fs::path> keptFrom(const Request& request, const std::optional<std::string>& project,
                                 const std::optional<std::string>& keptIn) {
  if (!project || !keptIn || !request.projectID) return std::nullopt;
  const auto id = Uuid::fromString(*keptIn);
  if (!id || *id != *request.projectID) return std::nullopt;
  const std::string from = standardizedPath(*project);
  if (from.empty() || from == standardizedPath(request.folder.string())) return std::nullopt;
  if (ProjectStore::projectIDIn(from) != id) return std::nullopt;
  return fs::path(from);
}

Outcome recoverOne(const Request& request, const ListedOnDisk& onDisk, const fs::path& recordFile,
                   const std::atomic<bool>& cancelled) {
  Outcome out;
  out.record = recordFile;
  const std::string shownRecord = shownPath(recordFile);

  std::vector<std::string> cleaned;
  // The file on disk carries the name as the recorder had it, before the
  // name was cleaned for the list.
  std::string rawName;
  // The frames the take had received when its record was last written.
  std::optional<int64_t> received;
  // Written once the take's file was whole: nothing of it was cut off.
  bool finished = false;
  // The project that started the take, and the kept folder it was moved into.
  std::optional<std::string> project, keptIn;
  auto decoded = [&]() -> std::optional<Clip> {
    const auto bytes = ProjectStore::readWholeFile(recordFile);
    if (!bytes) return std::nullopt;
    const RestoredFields::Record& table = RestoredFields::runningTakeRecord();
    auto doc = RestoredFields::parse(*bytes, table, cleaned);
    if (!doc) return std::nullopt;
    const auto changed = RestoredFields::check(doc.value(), table, frameCountFromTimecode);
    cleaned.insert(cleaned.end(), changed.begin(), changed.end());
    if (const auto it = doc.value().find(RestoredFields::kFramesReceivedKey);
        it != doc.value().end() && it->is_number_integer())
      received = it->get<int64_t>();
    if (const auto it = doc.value().find(RestoredFields::kRecordFinishedKey);
        it != doc.value().end() && it->is_boolean())
      finished = it->get<bool>();
    if (const auto it = doc.value().find(RestoredFields::kRecordProjectKey); it != doc.value().end() && it->is_string())
      project = it->get<std::string>();
    if (const auto it = doc.value().find(RestoredFields::kRecordKeptInKey); it != doc.value().end() && it->is_string())
      keptIn = it->get<std::string>();
    auto take = decodeJsonDocument<Clip>(doc.value());
    if (!take) return std::nullopt;
    if (auto raw = decodeJSON<Clip>(*bytes)) rawName = raw->name;
    return std::move(take).value();
  }();
  if (!decoded) {
    printLine("[REC] couldn't read the record of a take cut off at " + shownRecord + "; left as it is");
    forgetTries(recordFile);
    out.kind = Kind::unreadable;
    return out;
  }
  Clip take = std::move(*decoded);
  out.id = take.id;
  if (!cleaned.empty())
    printLine("[REC] " + shownRecord + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(cleaned));
  out.name = take.name;

  const fs::path recorded = take.fileURL ? pathFromFileUrl(*take.fileURL) : fs::path();
  if (recorded.empty()) {
    printLine("[REC] " + take.name + " was cut off before its file was written; nothing to recover");
    removeRecord(recordFile);
    out.kind = Kind::notWritten;
    return out;
  }
  // The file the take has in this project: "Videos", its name, the
  // record's container.
  const std::string ext = recorded.extension().string().empty() ? std::string() : recorded.extension().string().substr(1);
  const fs::path videos = request.folder / "Videos";
  const bool knownContainer = ext == "mov" || ext == "mp4" || ext == "mxf";
  if (!knownContainer || !isFileNameOfATake(rawName, ext)) {
    printLine("[REC] " + take.name + ": its record names " + shownPath(recorded) +
              ", not a take file of this project; set aside, the file is left as it is");
    setAside(recordFile);
    out.kind = Kind::refused;
    return out;
  }
  const fs::path file = videos / (rawName + "." + ext);
  // Follows the folder when the project was moved or copied since.
  const std::string mapped = standardizedPath(
      PathRelocation::relocatedPath(recorded.string(), QString::fromStdString(request.savedIn.string()),
                                    QString::fromStdString(request.folder.string()))
          .value_or(recorded.string()));
  std::error_code ec;
  const bool fileThere = fs::exists(fs::symlink_status(file, ec));
  if (finished) {
    // Stopped and whole when its record said so: nothing is read or
    // finished, it is listed as it was stopped. Its file is this project's
    // own of its name, or, in a project kept on a drive without links from
    // the one that started it, that project's (the kept project refers to
    // it); any other file the record names is none of this project's.
    const fs::path startedIn = keptFrom(request, project, keptIn).value_or(request.folder);
    const fs::path theirs = startedIn / "Videos" / file.filename();
    const bool inTheirs = startedIn != request.folder && mapped == standardizedPath(theirs.string()) &&
                          fs::exists(fs::symlink_status(theirs, ec));
    // A record that came with a copy of the project names the original's
    // file: the copy's own, of the same name, is the take's.
    const bool ownNamed = fs::path(mapped).filename() == file.filename();
    const fs::path at = fileThere && ownNamed ? file : inTheirs ? theirs : fs::path();
    if (at.empty() && mapped != standardizedPath(file.string()) && mapped != standardizedPath(theirs.string())) {
      printLine("[REC] " + take.name + ": its record names " + shownPath(recorded) +
                ", outside this project's Videos folder; set aside, that file is left as it is");
      setAside(recordFile);
      out.kind = Kind::refused;
      return out;
    }
    if (at.empty()) {
      printLine("[REC] " + take.name + " was recorded after the project file was last saved, but its file is gone; "
                "nothing to add");
      removeRecord(recordFile);
      out.kind = Kind::notWritten;
      return out;
    }
    if (const auto why = notOwnedWhy(at.parent_path(), at)) {
      printLine("[REC] " + take.name + ": " + *why + " (" + shownPath(at) + "); set aside, the file is left as it is");
      setAside(recordFile);
      out.kind = Kind::refused;
      return out;
    }
    if (at == file && mapped != standardizedPath(file.string()))
      printLine("[REC] " + take.name + ": its record names " + shownPath(recorded) +
                ", outside this project; that file is left as it is, " + shownPath(file) + " is the take's");
    take.fileURL = fileUrlFromPath(at);
    if (request.knownIDs.count(take.id.toString()) || request.knownFiles.count(standardizedPath(at.string()))) {
      if (onDisk.holds(take, at))
        removeRecord(recordFile);
      else
        out.recordStays = true;
      out.kind = Kind::known;
      return out;
    }
    out.take = std::move(take);
    out.finished = true;
    out.kind = Kind::recovered;
    return out;
  }
  if (mapped != standardizedPath(file.string())) {
    // A record that came with a copy of the project names the original's
    // file: the copy's own, of the same name, is the take's.
    if (fs::path(mapped).filename() != file.filename() || !fileThere) {
      printLine("[REC] " + take.name + ": its record names " + shownPath(recorded) +
                ", outside this project's Videos folder; set aside, that file is left as it is");
      setAside(recordFile);
      out.kind = Kind::refused;
      return out;
    }
    printLine("[REC] " + take.name + ": its record names " + shownPath(recorded) +
              ", outside this project; that file is left as it is, " + shownPath(file) + " is the take's");
  }
  take.fileURL = fileUrlFromPath(file);

  if (request.knownIDs.count(take.id.toString()) || request.knownFiles.count(standardizedPath(file.string()))) {
    // Added, but its record was not removed yet: it goes once the file on disk lists it.
    const bool listed = onDisk.holds(take, file);
    if (!finishListedTake(request, std::move(take), videos, file, out, cancelled)) return out;
    if (listed)
      removeRecord(recordFile);
    else
      out.recordStays = true;
    out.kind = Kind::known;
    return out;
  }
  if (!fileThere) {
    printLine("[REC] " + take.name + " was cut off before its file was written; nothing to recover");
    removeRecord(recordFile);
    out.kind = Kind::notWritten;
    return out;
  }
  if (const auto why = notOwnedWhy(videos, file)) {
    printLine("[REC] " + take.name + ": " + *why + " (" + shownPath(file) + "); set aside, the file is left as it is");
    setAside(recordFile);
    out.kind = Kind::refused;
    return out;
  }

  // A take whose reading failed twice (it crashed the program, it stopped
  // advancing or held too much) is not read a third time.
  const Tries tries = triesSoFar(recordFile, file);
  if (tries.failures >= 2) {
    setAside(recordFile);
    printLine("[REC] " + take.name + " is set aside: reading its file failed at two earlier starts (the last time " +
              failureText(tries.last) + "); it was not tried this time (" + shownRecord + ")");
    out.kind = Kind::setAside;
    return out;
  }
  if (tries.interrupted > 0)
    printLine("[REC] " + take.name + ": " + std::to_string(tries.interrupted) +
              " earlier start(s) ended from outside while reading its file; not counted against it, read again now");
  // Noted before the file is read; a crash while reading it is noted after.
  const int crashNote = noteTry(recordFile, tryStartedLine(file), true);
  const Budget budget = request.budget;
  auto read = whileAdvancing<SettledFile>(budget, crashNote, cancelled,
                                          [file, budget](const std::function<bool()>& beforeRead) {
                                            try {
                                              return settleCutTakeFile(file, budget, beforeRead);
                                            } catch (const std::bad_alloc&) {
                                              SettledFile s;
                                              s.tooBig = "out of memory";
                                              return s;
                                            }
                                          });
  if (read.cancelled) {
    printLine("[REC] " + take.name + " was not recovered: Oxbrill was closing while its file was read; tried again at "
              "the next start (" + shownPath(file) + ")");
    out.kind = Kind::failed;
    return out;
  }
  if (!read.result || !read.result->tooBig.empty()) {
    const char* line = read.result ? kTooBig : kStalled;
    noteTry(recordFile, line, false);
    const std::string why = read.result ? "it would hold " + read.result->tooBig
                                        : "reading its file made no step for " +
                                              std::to_string(budget.stalledAfter.count() / 1000) + " s";
    if (tries.failures + 1 >= 2) {
      setAside(recordFile);
      printLine("[REC] " + take.name + " is set aside: reading its file failed twice, the last time: " + why + " (" +
                shownPath(file) + ")");
      out.kind = Kind::setAside;
    } else {
      printLine("[REC] " + take.name + " could not be recovered this time: " + why + " (" + shownPath(file) +
                "); tried again at the next start");
      out.kind = Kind::failed;
    }
    return out;
  }
  const SettledFile settled = std::move(*read.result);
  forgetTries(recordFile);
  out.tornPictureCut = settled.tornPictureCut;
  // What the crash cost: frames the take had received that its file does not hold.
  if (received && *received > settled.pictures) out.framesNeverWritten = *received - settled.pictures;
  const std::string cost = out.framesNeverWritten ? "; " + neverWrittenText(*out.framesNeverWritten) : std::string();
  if (!settled.unread.empty()) {
    // Not read is not known: the record and the file stay as they are.
    printLine("[REC] " + take.name + " could not be recovered this time: its file could not be read (" +
              settled.unread + "); tried again at the next start (" + shownPath(file) + ")");
    out.kind = Kind::failed;
    return out;
  }
  if (!settled.seconds) {
    printLine("[REC] " + take.name + (settled.damaged ? " could not be recovered: " : " was lost: ") + settled.lost +
              " (" + shownPath(file) + "); " + keptLine(settled.tornPictureCut) + cost);
    removeRecord(recordFile);
    out.kind = Kind::lost;
    out.damaged = settled.damaged;
    out.picturesKeptUnlisted = settled.picturesKeptUnlisted;
    return out;
  }
  // Its start timecode is the record counter at its end, as any take's is.
  // A record rewritten at the stop holds it already (and a length); one from
  // the start holds the counter at the start, so its file's length is added.
  const int64_t frames = ClipTimes::framesFromSeconds(*settled.seconds).value_or(0);
  const bool stopped = take.durationFrames.has_value();
  if (const auto start = frameCountFromTimecode(take.timecodeIn); start && !stopped)
    take.timecodeIn = timecodeFromFrames(*start + frames);
  take.durationFrames = frames;
  take.durationPlaceholder = timecodeFromFrames(frames);
  out.take = std::move(take);
  out.readsUpTo = settled.readsUpTo;
  out.kind = Kind::recovered;
  return out;
}

}  // namespace

std::string neverWrittenText(int64_t frames) {
  return "at least " + std::to_string(frames) + " frames it had received never reached the file";
}

std::string shownPath(const fs::path& path) {
  const std::string& p = path.string();
  const bool plain = p.size() <= 1024 && std::none_of(p.begin(), p.end(), [](char c) {
                       return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                     });
  return plain ? p : ProjectStore::quotedForLog(p, 300);
}

fs::path setAsideFile(const fs::path& record) { return fs::path(record.string() + ".set-aside"); }

std::string tryStartedLine(const fs::path& takeFile) {
  struct stat st {};
  if (::lstat(takeFile.c_str(), &st) != 0) return {};
  return std::string(kStarted) + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}
fs::path triesFile(const fs::path& record) { return fs::path(record.string() + ".tries"); }

void removeRecord(const fs::path& record) {
  ::unlink(record.c_str());
  forgetTries(record);
}

std::vector<Outcome> recover(const Request& request, const std::atomic<bool>& cancelled) {
  std::vector<Outcome> outcomes;
  const ListedOnDisk onDisk = listedOnDisk(request);
  for (const auto& record : request.records) {
    if (cancelled) {
      printLine("[REC] the take of " + shownPath(record) +
                " was not tried: Oxbrill was closing; it is tried at the next start");
      continue;
    }
    try {
      outcomes.push_back(recoverOne(request, onDisk, record, cancelled));
    } catch (const std::exception& e) {
      // Out of memory, say: the record stays and is tried again.
      printLine("[REC] couldn't recover the take of " + shownPath(record) + ": " + e.what());
      Outcome failed;
      failed.record = record;
      outcomes.push_back(std::move(failed));
    }
  }
  return outcomes;
}

}  // namespace ox::CutTakeRecovery
