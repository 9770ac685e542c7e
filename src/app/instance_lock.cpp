#include "app/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ox {

namespace {

// Notes are padded to one length and end in a newline.
constexpr std::size_t kNoteBytes = 32;

std::string noteText(InstanceLock::Activity activity) {
  std::string text = activity == InstanceLock::Activity::finishingTake ? "finishing-take" : "running";
  text.resize(kNoteBytes - 1, ' ');
  return text + "\n";
}

// What the holder's note says; running when it says nothing readable (a
// holder that has only just taken the lock).
InstanceLock::Activity readNote(int fd) {
  char buffer[kNoteBytes] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  const std::string finishing = noteText(InstanceLock::Activity::finishingTake);
  return n == static_cast<ssize_t>(kNoteBytes) && std::memcmp(buffer, finishing.data(), kNoteBytes) == 0
             ? InstanceLock::Activity::finishingTake
             : InstanceLock::Activity::running;
}

std::string errnoText(int error) { return std::strerror(error); }

// Whether the drive keeps a file's mode: 0600 set on `fd` sticks. exFAT and
// FAT mounted by the desktop, or a CIFS share with fixed modes, show modes
// they don't keep (a chmod there succeeds, or fails, and changes nothing).
// The file keeps the mode it had.
bool lockModeSticks(int fd, const struct stat& st) {
  if (::fchmod(fd, 0600) != 0) return false;
  struct stat now {};
  const bool sticks = ::fstat(fd, &now) == 0 && (now.st_mode & 07777) == 0600;
  if ((st.st_mode & 07777) != 0600) ::fchmod(fd, st.st_mode & 07777);
  return sticks;
}

// What stands at the lock's name, when it is not a lock file of this user's
// alone (another user could open it and hold the lock, or it leads
// elsewhere); none when it is one. `fd` is open on it when it could be
// opened: a mode counts only where the drive keeps it.
std::optional<std::string> oddity(const struct stat& st, int fd) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "a file of another user's";
  if (st.st_nlink != 1) return "a file with other names (hard links)";
  if ((st.st_mode & 077) != 0 && (fd < 0 || lockModeSticks(fd, st))) return "a file other users may open";
  return std::nullopt;
}

// What the operator can do about a file or folder that can't be made or
// opened for this reason.
std::string remedyFor(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "Free some space on its drive";
    case EROFS:
      return "Mount its drive writable";
    case EACCES:
    case EPERM:
      return "Make the folder writable for this user";
    default:
      return "Check the folder and its drive";
  }
}

// What the operator can do about a drive that takes no file locks.
const std::string kNoLocks = "Keep the data folder on a drive that takes them (XDG_DATA_HOME names the folder it is in)";

// One try at the lock at its name in the folder `dir`.
struct LockAttempt {
  int fd = -1;            // the flock is held on it: the file at the name
  bool writable = false;  // opened for writing
  std::optional<std::string> odd;  // what stands at the name, when not a lock file of this user's alone
  std::optional<InstanceLock::Activity> other;  // held by another, doing this
  std::optional<std::string> error;
  std::string remedy;
};

LockAttempt lockAtItsName(int dir, const std::string& path) {
  LockAttempt a;
  // A name replaced between the open and the check is tried again; one
  // replaced at every try is not waited for.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Close-on-exec: a program started from here must not hold the lock on
    // after this process has gone. Non-blocking: a FIFO at the name can't
    // hold the start. Never through a link.
    int fd = ::openat(dir, InstanceLock::kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    a.writable = fd >= 0;
    int openError = fd < 0 ? errno : 0;
    // What is already there is locked without writing to it: on a full or
    // read-only drive, a file of no write rights, a folder.
    if (fd < 0) {
      fd = ::openat(dir, InstanceLock::kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT) openError = errno;
    }
    struct stat st {};
    if (fd < 0) {
      // A link at the name, or a file that can't be made.
      if (::fstatat(dir, InstanceLock::kFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && oddity(st, -1)) {
        a.odd = oddity(st, -1);
      } else {
        a.error = "the lock file " + path + " can't be made or opened (" + errnoText(openError) + ")";
        a.remedy = remedyFor(openError);
      }
      return a;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        a.other = readNote(fd);
      } else if (::fstat(fd, &st) == 0 && oddity(st, -1)) {
        a.odd = oddity(st, -1);
      } else {
        a.error = "its drive takes no file locks (" + errnoText(error) + ")";
        a.remedy = kNoLocks;
      }
      ::close(fd);
      return a;
    }
    // Locked: only the file still at the name counts (one removed or renamed
    // since it was opened is no lock any later start sees).
    struct stat named {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      a.error = "the lock file " + path + " can't be looked at (" + errnoText(error) + ")";
      a.remedy = remedyFor(error);
      return a;
    }
    if (::fstatat(dir, InstanceLock::kFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    // Its names counted while the name still led to it: a count taken as it
    // was being removed or renamed says nothing.
    if (::fstat(fd, &st) != 0 || st.st_nlink != named.st_nlink) {
      ::close(fd);
      continue;
    }
    a.fd = fd;
    a.odd = oddity(st, fd);
    return a;
  }
  a.writable = false;
  a.error = "the lock file " + path + " was replaced at every try";
  a.remedy = "Stop what keeps replacing it";
  return a;
}

// The data folder, opened; made first when `make`.
int openLockFolder(const std::string& folder, bool make, std::error_code& ec) {
  if (make) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return -1;
  }
  // The folder itself is followed where a link names it: every path to it
  // meets at the one file inside.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) ec = std::error_code(errno, std::generic_category());
  return dir;
}

// The data folder's own flock on `dir`: 0, or the errno. The folder is
// what every start meets: a folder with files in it can't be removed, and
// renamed it takes the program's data along. Opening it for the flock takes
// read rights, so a folder of this user's is closed to others first (where
// the drive keeps modes): no other user can hold its lock.
int lockFolder(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::fchmod(dir, st.st_mode & 07700);
  return ::flock(dir, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// What the holder's note at the name says, read without writing and only
// from a regular file (never through a link, nor from a FIFO or device).
InstanceLock::Activity noteAtItsName(int dir) {
  struct stat st {};
  if (::fstatat(dir, InstanceLock::kFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return InstanceLock::Activity::running;
  const int fd = ::openat(dir, InstanceLock::kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return InstanceLock::Activity::running;
  const InstanceLock::Activity activity =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? readNote(fd) : InstanceLock::Activity::running;
  ::close(fd);
  return activity;
}

// Tells each cause at most once a minute: a tool that removes the lock's
// file in a loop would otherwise fill the log, a line per removal.
class OnceAMinute {
 public:
  void tell(const InstanceLock::Log& log, const std::string& cause, const std::string& line) {
    if (!log) return;
    const auto now = std::chrono::steady_clock::now();
    auto it = told_.find(cause);
    if (it != told_.end() && now - it->second.at < std::chrono::minutes(1)) {
      ++it->second.since;
      return;
    }
    const int more = it != told_.end() ? it->second.since : 0;
    told_[cause] = {now, 0};
    log(line + (more > 0 ? " (" + std::to_string(more) + " more time(s) since this was last logged)" : std::string()));
  }

 private:
  struct Told {
    std::chrono::steady_clock::time_point at;
    int since = 0;
  };
  std::map<std::string, Told> told_;
};

}  // namespace

// The lock as held: the data folder's flock, which keeps every other start
// out, and the file at its name whose flock this process has too, where its
// note goes, with what keeps both at their names.
struct InstanceLock::Held {
  std::string folder;
  std::string path;
  std::mutex mutex;  // the fields below
  int dir = -1;      // the data folder, flocked
  int fd = -1;
  bool writable = false;  // a lock file of this user's alone, open for writing: notes go in
  Activity activity = Activity::running;
  OnceAMinute told;
  Log log;
  int wake = -1;  // eventfd: the keeper stops
  std::thread keeper;

  void writeNote() {
    if (!writable) return;
    const std::string text = noteText(activity);
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    (void)written;
  }

  // The folder at its name is the one locked, else its lock is taken again
  // there (the folder made again where it went, as the start makes it).
  bool folderAtItsName() {
    struct stat ours {}, there {};
    if (::fstat(dir, &ours) == 0 && ::stat(folder.c_str(), &there) == 0 && there.st_dev == ours.st_dev &&
        there.st_ino == ours.st_ino)
      return true;
    std::error_code ec;
    const int again = openLockFolder(folder, true, ec);
    const int error = again < 0 ? ec.value() : lockFolder(again);
    if (error != 0) {
      if (again >= 0) ::close(again);
      const std::string why = error == EWOULDBLOCK ? std::string("another program holds the lock there")
                              : again < 0         ? "it can't be made or opened (" + ec.message() + ")"
                                                  : "its drive takes no file locks (" + errnoText(error) + ")";
      told.tell(log, "folder: " + why,
                "[APP] the data folder " + folder + " was moved or replaced, and its lock can't be taken again "
                "there: " + why + "; trying again");
      return false;
    }
    ::close(dir);
    dir = again;
    told.tell(log, "folder taken again",
              "[APP] the data folder " + folder + " was moved or replaced; took the lock again there");
    return true;
  }

  bool check() {
    std::lock_guard g(mutex);
    if (!folderAtItsName()) return false;
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino)
      return true;
    // Removed, renamed or replaced: the note's file is taken again at the
    // name, and the file no later start sees is let go once the new one is
    // held. The folder's lock keeps other starts out meanwhile.
    const LockAttempt a = lockAtItsName(dir, path);
    if (a.fd >= 0) {
      ::close(fd);
      fd = a.fd;
      writable = a.writable && !a.odd;
      writeNote();
      const std::string odd = a.odd ? " (it is " + *a.odd + ", held without writing to it)" : std::string();
      told.tell(log, "taken again" + odd,
                "[APP] the one-program lock file " + path + " was removed or replaced; took the lock again there" +
                    odd);
      return true;
    }
    const std::string why = a.other ? std::string("another program holds the lock there")
                            : a.odd ? path + " is " + *a.odd
                                    : a.error.value_or("");
    told.tell(log, "can't: " + why,
              "[APP] the one-program lock file " + path + " was removed or replaced, and the lock can't be taken "
              "again there: " + why + "; trying again");
    return false;
  }

  void stopKeeper() {
    if (!keeper.joinable()) return;
    const std::uint64_t one = 1;
    const ssize_t n = ::write(wake, &one, sizeof one);
    (void)n;
    keeper.join();
  }

  ~Held() {
    stopKeeper();
    if (wake >= 0) ::close(wake);
    if (fd >= 0) ::close(fd);
    if (dir >= 0) ::close(dir);
  }
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept = default;

// The file stays: removed, a start that opened it just before would hold
// a lock no later start sees.
InstanceLock::~InstanceLock() = default;

void InstanceLock::fail(std::string why, std::string remedy) {
  error_ = std::move(why);
  remedy_ = std::move(remedy);
}

InstanceLock InstanceLock::take(const std::string& folder, bool makeFolder) {
  InstanceLock lock;
  std::error_code ec;
  if (!makeFolder && !std::filesystem::is_directory(folder, ec)) return lock;
  const int dir = openLockFolder(folder, makeFolder, ec);
  if (dir < 0) {
    const int error = ec.value();
    if (makeFolder && !std::filesystem::is_directory(folder))
      lock.fail("the folder can't be made (" + ec.message() + ")",
                error == EACCES || error == EPERM ? "Make the folder above it writable for this user"
                                                  : remedyFor(error));
    else
      lock.fail("the folder can't be opened (" + ec.message() + ")", remedyFor(error));
    return lock;
  }
  lock.path_ = (std::filesystem::path(folder) / kFileName).string();
  // The folder first: whatever is done to the file at the name, a start
  // that finds the folder held is refused.
  if (const int error = lockFolder(dir)) {
    if (error == EWOULDBLOCK)
      lock.other_ = noteAtItsName(dir);
    else
      lock.fail("its drive takes no file locks (" + errnoText(error) + ")", kNoLocks);
    ::close(dir);
    return lock;
  }
  LockAttempt a = lockAtItsName(dir, lock.path_);
  if (a.fd < 0 || a.odd) ::close(dir);
  if (a.other) {
    lock.other_ = a.other;
    return lock;
  }
  if (a.odd) {
    if (a.fd >= 0) ::close(a.fd);
    lock.fail(lock.path_ + " is " + *a.odd + ", not a lock file of this user's alone", "Remove it");
    return lock;
  }
  if (a.error) {
    lock.fail(*a.error, a.remedy);
    return lock;
  }
  lock.held_ = std::make_unique<Held>();
  lock.held_->folder = folder;
  lock.held_->path = lock.path_;
  lock.held_->dir = dir;
  lock.held_->fd = a.fd;
  lock.held_->writable = a.writable;
  lock.note(Activity::running);
  return lock;
}

void InstanceLock::note(Activity activity) const {
  if (!held_) return;
  std::lock_guard g(held_->mutex);
  held_->activity = activity;
  held_->writeNote();
}

bool InstanceLock::checkItsName() const { return held_ && held_->check(); }

void InstanceLock::keepAtItsName(Log log, std::chrono::milliseconds every) const {
  if (!held_ || held_->keeper.joinable()) return;
  Held* held = held_.get();
  held->log = std::move(log);
  held->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (held->wake < 0) {
    if (held->log) held->log("[APP] can't keep the one-program lock at its name: " + errnoText(errno));
    return;
  }
  // A change of the folder's names is seen at once where the drive tells
  // (a local drive); the timer covers the others.
  const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (changes >= 0 && ::inotify_add_watch(changes, held->folder.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    ::close(changes);
  }
  held->keeper = std::thread([held, changes, every] {
    // A tool that changes the names in a loop gets a check at this pace, not
    // one per change.
    constexpr auto kLeast = std::chrono::milliseconds(100);
    auto last = std::chrono::steady_clock::now() - kLeast;
    for (;;) {
      pollfd fds[2] = {{held->wake, POLLIN, 0}, {changes, POLLIN, 0}};
      const int n = ::poll(fds, changes >= 0 ? 2 : 1, static_cast<int>(every.count()));
      if (n > 0 && fds[0].revents) break;
      if (n > 0 && changes >= 0 && fds[1].revents) {
        alignas(inotify_event) char events[4096];
        while (::read(changes, events, sizeof events) > 0) {
        }
      }
      const auto early = last + kLeast - std::chrono::steady_clock::now();
      if (early > std::chrono::steady_clock::duration::zero()) {
        pollfd stop{held->wake, POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(early).count();
        if (::poll(&stop, 1, static_cast<int>(ms)) > 0) break;
      }
      held->check();
      last = std::chrono::steady_clock::now();
    }
    if (changes >= 0) ::close(changes);
  });
}

const char* InstanceLock::refusalTitle(Activity holder) {
  return holder == Activity::finishingTake ? "Oxbrill is still finishing a take" : "Oxbrill is already running";
}

const char* InstanceLock::refusalText(Activity holder) {
  return holder == Activity::finishingTake
             ? "Oxbrill was quit and is still writing the end of a take's file. Start it again once that is done "
               "(within a minute)."
             : "Oxbrill is already running for this user. Use its open window, or quit it before starting Oxbrill "
               "again.";
}

std::string InstanceLock::refusalLine(Activity holder, const std::string& folder) {
  return std::string("[APP] ") +
         (holder == Activity::finishingTake ? "Oxbrill is still finishing a take after a quit"
                                            : "Oxbrill is already running") +
         " with the user data in " + folder + "; this start changes nothing and exits";
}

const char* InstanceLock::failureTitle() { return "Oxbrill can't start"; }

std::string InstanceLock::failureText(const std::string& folder) const {
  return "Oxbrill keeps a lock file in " + folder +
         " so that only one Oxbrill uses the data there at a time, and couldn't take it: " + error_.value_or("") +
         ". " + remedy_ + ", then start Oxbrill again.";
}

std::string InstanceLock::failureLine(const std::string& folder) const {
  return "[APP] couldn't take the one-program lock in " + folder + ": " + error_.value_or("") +
         "; this start changes nothing and exits";
}

}  // namespace ox
