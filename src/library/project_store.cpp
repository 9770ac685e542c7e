#include "library/project_store.h"

#include <fstream>

#include "base/file_sync.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/text_limits.h"
#include "library/hard_links.h"
#include "library/restored_fields.h"
#include "library/restored_names.h"
#include "model/json.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ox::ProjectStore {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

std::string homeFolder() { return QDir::homePath().toStdString(); }

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

fs::path appSupportFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!data.isEmpty()) return fs::path(data.toStdString()) / "Oxbrill";
  return fs::path(homeFolder()) / "Oxbrill";
}

std::string expandTilde(const std::string& path) {
  if (path == "~") return homeFolder();
  if (path.rfind("~/", 0) == 0) return homeFolder() + path.substr(1);
  return path;
}

std::string standardizedPath(const std::string& path) {
  if (path.empty()) return path;
  std::string clean = fs::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::optional<std::string> createProjectFolderStructure(const fs::path& projectFolder) {
  std::optional<std::string> first;
  for (const char* sub : {"Videos", "Screenshots", "Extra"}) {
    std::error_code ec;
    fs::create_directories(projectFolder / sub, ec);
    if (ec && !first) first = ec.message();
  }
  return first;
}

bool isWritableFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool isTemporaryFileName(std::string_view name) {
  const std::string_view marker(kTemporaryFileMarker);
  if (name.size() < 1 + marker.size() + 6 || name.front() != '.') return false;
  const auto at = name.size() - 6 - marker.size();
  if (name.substr(at, marker.size()) != marker) return false;
  return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool staysOnItsMachine(std::string_view name) { return isTemporaryFileName(name) || isRunningTakeFileName(name); }

namespace {

// The temporary files this process is writing: each is named here before it
// is made and let go once it is renamed or removed, so a sweep for what a
// killed save left (on another thread) never takes one still being written.
// Known by file name alone, however a caller spells the folder: the names'
// random part keeps two folders' apart.
struct TemporaryFilesInUse {
  std::mutex mutex;
  std::set<std::string> names;
};
TemporaryFilesInUse& temporaryFilesInUse() {
  static auto* inUse = new TemporaryFilesInUse;
  return *inUse;
}

// A temporary file of ours, from its name to its rename or removal.
class OwnTemporaryFile {
 public:
  // Made, private, as `prefix` and six random letters or digits; false
  // with the system's error number when it could not be.
  bool make(const std::string& prefix, int* error) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string random6;
      for (int i = 0; i < 6; ++i) random6 += kChars[random() % (sizeof kChars - 1)];
      fs::path path = prefix + random6;
      {
        std::lock_guard g(temporaryFilesInUse().mutex);
        if (!temporaryFilesInUse().names.insert(path.filename().string()).second) continue;
      }
      path_ = std::move(path);
      fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) return true;
      *error = errno;
      letGo();
      if (*error != EEXIST) return false;
    }
    *error = EEXIST;
    return false;
  }
  const std::string& path() const { return path_.native(); }
  ~OwnTemporaryFile() {
    if (fd >= 0) ::close(fd);
    letGo();
  }
  int fd = -1;

 private:
  void letGo() {
    if (path_.empty()) return;
    std::lock_guard g(temporaryFilesInUse().mutex);
    temporaryFilesInUse().names.erase(path_.filename().string());
    path_.clear();
  }
  fs::path path_;
};

}  // namespace

namespace {

// Each temporary file of a save left in `folder` whose name `wanted` takes,
// while no save of this process writes it (under the lock of those in use).
void forEachLeftover(const fs::path& folder, const std::function<bool(const std::string& name)>& wanted,
                     const std::function<void(const fs::path&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isTemporaryFileName(name) || !wanted(name)) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    std::lock_guard g(temporaryFilesInUse().mutex);
    if (temporaryFilesInUse().names.count(name)) continue;  // being written now
    each(it->path());
  }
}

}  // namespace

int removeTemporaryFiles(const fs::path& folder, const std::function<bool(const fs::path&)>& spare) {
  int removed = 0;
  forEachLeftover(
      folder, [](const std::string&) { return true; },
      [&](const fs::path& file) {
        if (spare && spare(file)) return;
        if (::unlink(file.c_str()) == 0) ++removed;
      });
  return removed;
}

bool holdsAnotherVersion(const fs::path& leftover, const fs::path& projectFile, const fs::path& sessionFile) {
  const auto bytes = readWholeFile(leftover);
  if (!bytes) return true;
  if (bytes == readWholeFile(projectFile) || bytes == readWholeFile(sessionFile)) return false;
  return static_cast<bool>(parseJsonDocument(*bytes));
}

bool isTemporaryFileOf(std::string_view name, const fs::path& file) {
  const std::string prefix = "." + file.filename().string() + kTemporaryFileMarker;
  return isTemporaryFileName(name) && name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix;
}

std::vector<fs::path> leftoverTemporaryFilesOf(const fs::path& file) {
  std::vector<fs::path> found;
  forEachLeftover(
      file.has_parent_path() ? file.parent_path() : fs::path("."),
      [&](const std::string& name) { return isTemporaryFileOf(name, file); },
      [&](const fs::path& leftover) { found.push_back(leftover); });
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// The process's file mode mask, read without changing it: saves run on a
// worker, and setting the mask to read it would race with files other
// threads create meanwhile.
mode_t processUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) != 0) continue;
      char* end = nullptr;
      const unsigned long value = std::strtoul(line.c_str() + 6, &end, 8);
      if (end != line.c_str() + 6) return static_cast<mode_t>(value & 0777);
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

}  // namespace

const DriveCalls& systemDriveCalls() {
  static const DriveCalls calls{
      [](const char* from, const char* to, unsigned int flags) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
      },
      [](const char* from, const char* to) { return HardLinks::link(from, to); }};
  return calls;
}

namespace {

// A rename flag the drive doesn't know (or a kernel without the call).
bool renameFlagRefusedByDrive(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// True when `path` is a regular file (not followed through a link) holding
// exactly `bytes`.
bool holdsExactly(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  FdCloser in{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size())
    return false;
  char buffer[65536];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return at == bytes.size();
    if (at + static_cast<std::size_t>(n) > bytes.size() ||
        std::memcmp(buffer, bytes.data() + at, static_cast<std::size_t>(n)) != 0)
      return false;
    at += static_cast<std::size_t>(n);
  }
}

// One write's temporary file on its way to the file's place.
struct Placing {
  const std::string& temp;
  const fs::path& file;
  const DriveCalls& drive;

  std::optional<std::string> fail(int err) const {
    ::unlink(temp.c_str());
    return errnoText(err);
  }

  // In only where nothing is: atomically where the drive can.
  std::optional<std::string> whereNothingIs() const {
    if (drive.renameat2(temp.c_str(), file.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    if (!renameFlagRefusedByDrive(errno)) return fail(errno);
    // A drive without the flag: a hard link is made only where nothing is.
    if (drive.link(temp.c_str(), file.c_str()) == 0) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    if (!HardLinks::linkRefusedByDrive(errno)) return fail(errno);
    // Nor links (FAT, exFAT, some FUSE drives): looked at, then renamed; such
    // a drive has no call that does both in one step.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return fail(EEXIST);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
    return std::nullopt;
  }

  // Over what is there, judged as the exchange takes it out.
  std::optional<std::string> overJudged(const std::function<std::optional<std::string>(const std::string&)>& judge,
                                        std::string_view bytes) const {
    if (drive.renameat2(temp.c_str(), file.c_str(), RENAME_EXCHANGE) != 0) {
      const int err = errno;
      // Gone since the check: put back where nothing is, never over a file that came.
      if (err == ENOENT) return whereNothingIs();
      if (!renameFlagRefusedByDrive(err)) return fail(err);
      // A drive that can't exchange (exFAT, NFS, many FUSE drives): what is
      // at the file is judged right before this rename, the closest there
      // is; a write that lands between the two is replaced.
      if (auto refused = judge(file.string())) {
        ::unlink(temp.c_str());
        return refused;
      }
      if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
      return std::nullopt;
    }
    // The new file is in place and what was there is at the temporary name:
    // a write that landed at the file before the exchange is in it. (A
    // writer still holding that file open and writing after it was judged
    // writes into a file no longer in place, as after any rename.)
    auto refused = judge(temp);
    if (!refused) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
    if (drive.renameat2(temp.c_str(), file.c_str(), RENAME_EXCHANGE) != 0 &&
        ::rename(temp.c_str(), file.c_str()) != 0)
      return *refused + " (and it could not be put back: " + errnoText(errno) + "; it is at " + temp + ")";
    // What came out is the new file, unless a write landed at the file since
    // the exchange: that one is newer than what was put back, and goes back
    // in place over it.
    if (holdsExactly(temp, bytes))
      ::unlink(temp.c_str());
    else if (::rename(temp.c_str(), file.c_str()) != 0)
      return *refused + " (and a later write found there could not be put back: " + errnoText(errno) + "; it is at " +
             temp + ")";
    return refused;
  }
};

}  // namespace

std::optional<std::string> writeFileAtomically(const fs::path& file, std::string_view bytes,
                                               const RenameCheck& rename, const DriveCalls& drive) {
  requireMayBlock("a file written in place of its older self");
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string name = ".";
  name += file.filename().string();
  name += kTemporaryFileMarker;
  OwnTemporaryFile out;
  int makeError = 0;
  if (!out.make((folder / name).string(), &makeError)) return errnoText(makeError);
  const std::string tempPath = out.path();
  const Placing placing{tempPath, file, drive};
  // Made private; a project file is as readable as any other file the user makes.
  ::fchmod(out.fd, 0666 & ~processUmask());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return placing.fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (syncFile(out.fd) != 0) return placing.fail(errno);
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return placing.fail(errno);
  // What is at the file is judged now, with the new content on the drive:
  // a write that landed during the fsync is seen.
  const RenameVerdict verdict = rename ? rename(tempPath) : RenameVerdict{};
  if (verdict.refused) {
    ::unlink(tempPath.c_str());
    return verdict.refused;
  }
  if (!verdict.replace) return placing.whereNothingIs();
  if (verdict.judgeTakenOut) return placing.overJudged(verdict.judgeTakenOut, bytes);
  if (::rename(tempPath.c_str(), file.c_str()) != 0) return placing.fail(errno);
  return std::nullopt;
}

bool readWholeFileInPieces(const fs::path& file, const std::function<void(std::string_view piece)>& each,
                           std::string* error, bool* refused) {
  if (refused) *refused = false;
  const auto refuse = [&](std::string why) {
    if (error) *error = std::move(why);
    if (refused) *refused = true;
    return false;
  };
  // Non-blocking, so a FIFO or a device planted under the file's name
  // cannot hold the caller in open() or read().
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errnoText(errno);
    return false;
  }
  FdCloser in{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = errnoText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (error) *error = errnoText(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  const auto tooLarge = [&](std::uint64_t size) {
    return refuse("the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB (" + std::to_string(size) +
                  " bytes)");
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return tooLarge(static_cast<std::uint64_t>(st.st_size));
  std::size_t done = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN: a "regular" file of the kernel's that has nothing to give.
      if (error) *error = errnoText(errno);
      return false;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (done + static_cast<std::size_t>(n) > kMaxFileBytes) return tooLarge(done + n);
    done += static_cast<std::size_t>(n);
    each(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return true;
}

std::optional<std::string> readWholeFile(const fs::path& file, std::string* error, bool* refused) {
  std::string bytes;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (!ec && size <= kMaxFileBytes) bytes.reserve(static_cast<std::size_t>(size));
  if (!readWholeFileInPieces(file, [&](std::string_view piece) { bytes.append(piece); }, error, refused))
    return std::nullopt;
  return bytes;
}

fs::path runningTakeFile(const fs::path& projectFolder, const std::string& takeName) {
  return projectFolder / ("." + takeName + kRunningTakeSuffix);
}

std::optional<std::string> writeRunningTake(const fs::path& projectFolder, const Clip& take,
                                            std::optional<int64_t> framesReceived, bool finished,
                                            const std::optional<KeptRecord>& kept) {
  std::string encoded;
  try {
    Json j;
    writeJson(j, take);
    if (framesReceived) j[RestoredFields::kFramesReceivedKey] = *framesReceived;
    if (finished) j[RestoredFields::kRecordFinishedKey] = true;
    j[RestoredFields::kRecordProjectKey] = kept ? kept->startedIn.string() : projectFolder.string();
    if (kept) j[RestoredFields::kRecordKeptInKey] = kept->keptIn;
    encoded = dumpJson(j);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return writeFileAtomically(runningTakeFile(projectFolder, take.name), encoded);
}

std::vector<fs::path> runningTakeRecords(const fs::path& projectFolder) {
  const std::string suffix(kRunningTakeSuffix);
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(projectFolder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 1 + suffix.size() || name.front() != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<Uuid> projectIDIn(const fs::path& projectFolder) {
  const auto bytes = readWholeFile(projectFolder / kProjectFileName);
  if (!bytes) return std::nullopt;
  const auto doc = parseJsonDocument(*bytes);
  if (!doc || !doc.value().is_object()) return std::nullopt;
  const auto it = doc.value().find("projectID");
  if (it == doc.value().end() || !it->is_string()) return std::nullopt;
  return Uuid::fromString(it->get<std::string>());
}

void removeRunningTakeRecords(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> records;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (isRunningTakeFileName(it->path().filename().string())) records.push_back(it->path());
  for (const auto& record : records) fs::remove(record, ec);
}

std::vector<LeftoverTake> leftoverRunningTakes(const fs::path& projectFolder) {
  std::vector<LeftoverTake> found;
  for (auto& file : runningTakeRecords(projectFolder)) {
    LeftoverTake leftover{std::move(file), std::nullopt};
    std::vector<std::string> cut;
    if (auto bytes = readWholeFile(leftover.file))
      if (auto doc = RestoredFields::parse(*bytes, RestoredFields::takeRecord(), cut))
        if (auto take = decodeJsonDocument<Clip>(doc.value())) leftover.take = std::move(take).value();
    found.push_back(std::move(leftover));
  }
  return found;
}

bool isRunningTakeFileName(std::string_view name) {
  const std::string_view suffix(kRunningTakeSuffix);
  const auto at = name.find(suffix);
  return name.size() > 1 + suffix.size() && name.front() == '.' && at != std::string_view::npos && at > 1;
}

std::string quotedForLog(std::string_view value, std::size_t maxBytes) {
  std::string out = "\"";
  for (const char c : elidedMiddle(value, maxBytes)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> repairSessionPaths(std::string& projectName, std::string& destination,
                                              const std::string& defaultName, const std::string& defaultDestination) {
  std::string replaced;
  const auto note = [&](const char* key, const std::string& value, const std::string& problem, const std::string& now) {
    if (!replaced.empty()) replaced += "; ";
    replaced += std::string(key) + " " + quotedForLog(value, 120) + " " + problem + ", \"" + now + "\" is used instead";
  };
  const bool oneComponent = !projectName.empty() && projectName != "." && projectName != ".." &&
                            projectName.find('/') == std::string::npos &&
                            projectName.find('\0') == std::string::npos;
  if (!oneComponent) {
    note("projectName", projectName, "is not a folder name", defaultName);
    projectName = defaultName;
  } else {
    const std::string before = projectName;
    // The rule a typed name is held to.
    if (auto problem = RestoredNames::repairProjectName(projectName, defaultName))
      note("projectName", before, "is not a folder name (" + *problem + ")", defaultName);
  }
  const std::string expanded = expandTilde(destination);
  if (expanded.empty() || expanded.front() != '/' || destination.find('\0') != std::string::npos) {
    note("recordingDestinationPath", destination, "is not an absolute path", defaultDestination);
    destination = defaultDestination;
  } else if (destination.size() > 4096) {
    note("recordingDestinationPath", destination, "is longer than a path can be", defaultDestination);
    destination = defaultDestination;
  }
  if (replaced.empty()) return std::nullopt;
  return replaced;
}

namespace {

// Builds the first kRecentProjectsLimit elements of the top array only; a
// container where a path should be is built empty, for the decoder to refuse.
class RecentListBounds final : public JsonReadFilter {
 public:
  bool cut = false;
  Take enter(Kind kind) override {
    if (!rootSeen_) {
      rootSeen_ = true;
      return kind == Kind::object ? Take::empty : Take::build;
    }
    // An element of the top array: nothing deeper is ever built.
    if (++count_ > kRecentProjectsLimit) {
      cut = true;
      return Take::skip;
    }
    return kind == Kind::scalar ? Take::build : Take::empty;
  }
  bool key(std::string_view) override { return false; }
  void leave() override {}

 private:
  bool rootSeen_ = false;
  std::size_t count_ = 0;
};

}  // namespace

std::vector<std::string> decodeRecentList(std::string_view bytes, bool* cut) {
  if (cut) *cut = false;
  RecentListBounds bounds;
  auto doc = parseJsonDocument(bytes, bounds);
  if (!doc) return {};
  auto decoded = decodeJsonDocument<std::vector<std::string>>(doc.value());
  if (!decoded) return {};
  if (cut) *cut = bounds.cut;
  return std::move(decoded).value();
}

std::string encodeRecentList(const std::vector<std::string>& paths) {
  Json j = Json::array();
  for (const auto& p : paths) j.push_back(p);
  return dumpJson(j);
}

std::optional<std::vector<std::string>> listRemembering(const std::vector<std::string>& list, const std::string& path) {
  if (!list.empty() && list.front() == path) return std::nullopt;
  std::vector<std::string> next{path};
  for (const auto& entry : list) {
    if (next.size() >= kRecentProjectsLimit) break;
    if (entry != path) next.push_back(entry);
  }
  return next;
}

std::vector<std::string> listReplacing(const std::vector<std::string>& list, const std::string& oldPath,
                                       const std::string& newPath) {
  std::vector<std::string> next{newPath};
  for (const auto& entry : list)
    if (entry != oldPath && entry != newPath) next.push_back(entry);
  return next;
}

std::vector<ListedProject> listedProjects(const std::vector<std::string>& recentPaths, const fs::path& parentFolder) {
  std::vector<std::string> candidates = recentPaths;
  std::error_code ec;
  fs::directory_iterator it(parentFolder, ec);
  if (!ec) {
    std::vector<std::string> listed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      listed.push_back(it->path().string());
    }
    // The directory's own order is arbitrary; keep the browser stable.
    std::sort(listed.begin(), listed.end());
    candidates.insert(candidates.end(), listed.begin(), listed.end());
  }

  std::vector<ListedProject> rows;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    const std::string standardized = standardizedPath(candidate);
    if (standardized.empty() || !seen.insert(standardized).second) continue;
    const fs::path projectFile = fs::path(standardized) / kProjectFileName;
    // No project file (or no folder) is simply not a project.
    struct stat present {};
    if (::lstat(projectFile.c_str(), &present) != 0) continue;
    ProjectSummary row;
    row.folderURL = fileUrlFromPath(standardized);
    row.name = fs::path(candidate).lexically_normal().filename().string();
    if (row.name.empty()) row.name = fs::path(standardized).filename().string();
    struct stat st {};
    if (::stat(projectFile.c_str(), &st) == 0)
      row.modified = Date::fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    rows.push_back({std::move(row), standardized});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ListedProject& x, const ListedProject& y) {
    const auto& a = x.row;
    const auto& b = y.row;
    if (!b.modified) return a.modified.has_value();
    if (!a.modified) return false;
    return *a.modified > *b.modified;
  });
  return rows;
}

std::optional<std::vector<ProjectSummary>> countedProjects(std::vector<ListedProject> rows,
                                                           const ClipCounter& countClips, const SkipReporter& skipped,
                                                           const std::function<bool()>& stillWanted,
                                                           const CountedSoFar& soFar) {
  std::vector<ProjectSummary> counted;
  counted.reserve(rows.size());
  for (auto& [row, folder] : rows) {
    if (stillWanted && !stillWanted()) return std::nullopt;
    const fs::path projectFile = fs::path(folder) / kProjectFileName;
    std::string error;
    auto bytes = readWholeFile(projectFile, &error);
    if (!bytes) {
      if (skipped) skipped(folder, "its " + std::string(kProjectFileName) + " can't be read: " + error);
      continue;
    }
    auto count = countClips(*bytes);
    if (!count) {
      if (skipped) skipped(folder, "its " + std::string(kProjectFileName) + " isn't a project file this program can read");
      continue;
    }
    row.clipCount = *count;
    counted.push_back(std::move(row));
    if (soFar) soFar(counted);
  }
  return counted;
}

std::vector<ProjectSummary> knownProjects(const std::vector<std::string>& recentPaths, const fs::path& parentFolder,
                                          const ClipCounter& countClips, const SkipReporter& skipped) {
  return countedProjects(listedProjects(recentPaths, parentFolder), countClips, skipped, {}).value_or(
      std::vector<ProjectSummary>{});
}

}  // namespace ox::ProjectStore
