#include "app/cut_take_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cmath>
#include <exception>

#include "base/ffmpeg_handles.h"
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

int triesSoFar(const fs::path& record) {
  const auto bytes = ProjectStore::readWholeFile(triesFile(record));
  int n = 0;
  if (bytes) std::from_chars(bytes->data(), bytes->data() + bytes->size(), n);
  return std::max(0, n);
}

void forgetTries(const fs::path& record) {
  std::error_code ec;
  fs::remove(triesFile(record), ec);
}

void removeRecord(const fs::path& record) {
  ::unlink(record.c_str());
  forgetTries(record);
}

bool setAside(const fs::path& record) {
  const bool moved = ::rename(record.c_str(), setAsideFile(record).c_str()) == 0;
  forgetTries(record);
  return moved;
}

// The take's file, finished as a plain movie where it can be (an MXF keeps
// its own index), then read for its length: none when no frame in it can be
// read (`lost` says why), or when reading it ran out of its budget.
struct SettledFile {
  std::optional<double> seconds;
  std::string lost;
  std::string failure;  // the budget ran out: nothing is known yet
  bool damaged = false;
};

// One take's reading within the budget, from now.
MovieFinalizeOptions budgeted(const Budget& budget) {
  MovieFinalizeOptions options;
  options.maxSamples = budget.maxSamples;
  options.deadline = std::chrono::steady_clock::now() + budget.perTake;
  return options;
}

SettledFile settleCutTakeFile(const fs::path& file, const Budget& budget) {
  std::error_code ec;
  if (fs::file_size(file, ec) == 0 && !ec) return {std::nullopt, "its file is empty", {}};
  if (!keepsItsOwnIndex(file.string())) {
    const MovieFinalizeResult fin = finalizeFragmentedMovie(file.string(), budgeted(budget));
    if (fin.overBudget) return {std::nullopt, {}, fin.error};
    // A file that could not be finished (damaged, say) is read as it is,
    // unless reading it would cost a record per sample it falsely promises.
    if (!fin.ok()) printLine("[REC] " + shownPath(file) + " is left as it is: " + fin.error);
    if (fin.overPromised) return {std::nullopt, "its file is damaged past reading", {}, true};
  }
  MediaInput input = openMediaInput(file);
  if (!input) return {std::nullopt, "its file is not a movie that can be read", {}, true};
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  PacketPtr pkt(av_packet_alloc());
  bool frame = false;
  while (video >= 0 && pkt && !frame && av_read_frame(input.get(), pkt.get()) >= 0) {
    frame = pkt->stream_index == video;
    av_packet_unref(pkt.get());
  }
  if (!frame) return {std::nullopt, "no frame reached its file", {}};
  const double seconds = mediaInputDuration(input.get());
  return {std::isfinite(seconds) && seconds >= 0 ? seconds : 0.0, {}, {}};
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
// still waits for room or for its drive: its record stays for the next start.
bool finishListedTake(const Request& request, Clip take, const fs::path& videos, const fs::path& file, Outcome& out) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    if (fs::exists(fs::symlink_status(videos, ec))) return true;
    printLine("[REC] " + take.name + ": its folder is not there; tried again at the next start (" + shownPath(file) +
              ")");
    out.kind = Kind::failed;
    return false;
  }
  if (keepsItsOwnIndex(file.string()) || notOwnedWhy(videos, file)) return true;
  const MovieFinalizeOptions options = budgeted(request.budget);
  MovieFinalizeOptions look = options;
  look.readOnly = true;
  if (const MovieFinalizeResult held = finalizeFragmentedMovie(file.string(), look); !held.ok() || !held.hadFragments)
    return true;  // a plain movie already, or none this can finish
  const MovieFinalizeResult fin = finalizeFragmentedMovie(file.string(), options);
  if (!fin.ok()) {
    printLine("[REC] " + take.name + " stays a fragmented movie for now: " + fin.error + " (" + shownPath(file) + ")");
    if (fin.errorCode == 0) return true;
    // No room yet, or the drive is still failing.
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

Outcome recoverOne(const Request& request, const fs::path& recordFile) {
  Outcome out;
  out.record = recordFile;
  const std::string shownRecord = shownPath(recordFile);

  // A record whose reading failed twice (a crash in it, or its budget) is
  // not read a third time.
  const int tries = triesSoFar(recordFile);
  std::vector<std::string> cleaned;
  // The file on disk carries the name as the recorder had it, before the
  // name was cleaned for the list.
  std::string rawName;
  auto decoded = [&]() -> std::optional<Clip> {
    const auto bytes = ProjectStore::readWholeFile(recordFile);
    if (!bytes) return std::nullopt;
    auto take = RestoredFields::decode<Clip>(*bytes, frameCountFromTimecode, cleaned);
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
  if (!cleaned.empty())
    printLine("[REC] " + shownRecord + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(cleaned));
  out.name = take.name;
  if (tries >= 2) {
    setAside(recordFile);
    printLine("[REC] " + take.name + " is set aside: reading its file failed twice (" + shownRecord + ")");
    out.kind = Kind::setAside;
    return out;
  }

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
    if (!finishListedTake(request, std::move(take), videos, file, out)) return out;
    removeRecord(recordFile);  // added, but its record was not removed yet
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

  // Counted before the file is read, so a crash while reading it counts.
  (void)ProjectStore::writeFileAtomically(triesFile(recordFile), std::to_string(tries + 1));
  SettledFile settled;
  try {
    settled = settleCutTakeFile(file, request.budget);
  } catch (const std::exception& e) {
    settled.failure = e.what();
  }
  if (!settled.failure.empty()) {
    if (tries + 1 >= 2) {
      setAside(recordFile);
      printLine("[REC] " + take.name + " is set aside: reading its file failed twice, the last time: " +
                settled.failure + " (" + shownPath(file) + ")");
      out.kind = Kind::setAside;
    } else {
      printLine("[REC] " + take.name + " could not be recovered this time: " + settled.failure + " (" +
                shownPath(file) + "); tried again at the next start");
      out.kind = Kind::failed;
    }
    return out;
  }
  forgetTries(recordFile);
  if (!settled.seconds) {
    printLine("[REC] " + take.name + (settled.damaged ? " could not be recovered: " : " was lost: ") + settled.lost +
              " (" + shownPath(file) + "); the file is kept as it is");
    removeRecord(recordFile);
    out.kind = Kind::lost;
    out.damaged = settled.damaged;
    return out;
  }
  // Its start timecode is the record counter at its end, as any take's is:
  // the counter at its start plus its length.
  const int64_t frames = ClipTimes::framesFromSeconds(*settled.seconds).value_or(0);
  if (const auto start = frameCountFromTimecode(take.timecodeIn)) take.timecodeIn = timecodeFromFrames(*start + frames);
  take.durationPlaceholder = timecodeFromFrames(frames);
  out.take = std::move(take);
  out.kind = Kind::recovered;
  return out;
}

}  // namespace

std::string shownPath(const fs::path& path) {
  const std::string& p = path.string();
  const bool plain = p.size() <= 1024 && std::none_of(p.begin(), p.end(), [](char c) {
                       return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                     });
  return plain ? p : ProjectStore::quotedForLog(p, 300);
}

fs::path setAsideFile(const fs::path& record) { return fs::path(record.string() + ".set-aside"); }
fs::path triesFile(const fs::path& record) { return fs::path(record.string() + ".tries"); }

std::vector<Outcome> recover(const Request& request, const std::atomic<bool>& cancelled) {
  std::vector<Outcome> outcomes;
  for (const auto& record : request.records) {
    if (cancelled) break;
    try {
      outcomes.push_back(recoverOne(request, record));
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
