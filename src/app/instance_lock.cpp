#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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

// What stands at the lock's name, when it is not a lock file of this user's
// alone (another user could open it and hold the lock, or it leads
// elsewhere); none when it is one.
std::optional<std::string> oddity(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "a file of another user's";
  if (st.st_nlink != 1) return "a file with other names (hard links)";
  if ((st.st_mode & 077) != 0) return "a file other users may open";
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

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      other_(std::move(other.other_)),
      error_(std::move(other.error_)),
      remedy_(std::move(other.remedy_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other_ = std::move(other.other_);
    error_ = std::move(other.error_);
    remedy_ = std::move(other.remedy_);
  }
  return *this;
}

// The file stays: removed, a start that opened it just before would hold
// a lock no later start sees.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

void InstanceLock::fail(std::string why, std::string remedy) {
  error_ = std::move(why);
  remedy_ = std::move(remedy);
}

InstanceLock InstanceLock::take(const std::string& folder, bool makeFolder) {
  InstanceLock lock;
  std::error_code ec;
  if (makeFolder) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      const int error = ec.value();
      lock.fail("the folder can't be made (" + ec.message() + ")",
                error == EACCES || error == EPERM ? "Make the folder above it writable for this user" : remedyFor(error));
      return lock;
    }
  } else if (!std::filesystem::is_directory(folder, ec)) {
    return lock;
  }
  // The folder itself is followed where a link names it: every path to it
  // meets at the one file inside.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    lock.fail("the folder can't be opened (" + errnoText(error) + ")", remedyFor(error));
    return lock;
  }
  lock.path_ = (std::filesystem::path(folder) / kFileName).string();
  // Close-on-exec: a program started from here must not hold the lock on
  // after this process has gone. Non-blocking: a FIFO at the name can't hold
  // the start.
  int fd = ::openat(dir, kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  int openError = fd < 0 ? errno : 0;
  // A lock file already there is locked without writing to it, on a full or
  // read-only drive too (the note then can't be kept).
  if (fd < 0 && (openError == EROFS || openError == EACCES || openError == EPERM || openError == ENOSPC ||
                 openError == EDQUOT)) {
    fd = ::openat(dir, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) openError = errno;
  }
  struct stat st {};
  if (fd < 0) {
    // A link, a folder or a device at the name, or a file that can't be made.
    if (::fstatat(dir, kFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && oddity(st)) {
      lock.fail(lock.path_ + " is " + *oddity(st) + ", not a lock file of this user's alone", "Remove it");
    } else {
      lock.fail("the lock file " + lock.path_ + " can't be made or opened (" + errnoText(openError) + ")",
                remedyFor(openError));
    }
    ::close(dir);
    return lock;
  }
  ::close(dir);
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    lock.fail("the lock file " + lock.path_ + " can't be looked at (" + errnoText(error) + ")", remedyFor(error));
    return lock;
  }
  if (const auto odd = oddity(st)) {
    ::close(fd);
    lock.fail(lock.path_ + " is " + *odd + ", not a lock file of this user's alone", "Remove it");
    return lock;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock.fd_ = fd;
    lock.note(Activity::running);
    return lock;
  }
  const int error = errno;
  if (error == EWOULDBLOCK) {
    lock.other_ = readNote(fd);
    ::close(fd);
    return lock;
  }
  ::close(fd);
  lock.fail("its drive takes no file locks (" + errnoText(error) + ")",
            "Keep the data folder on a drive that takes them (XDG_DATA_HOME names the folder it is in)");
  return lock;
}

void InstanceLock::note(Activity activity) const {
  if (fd_ < 0) return;
  const std::string text = noteText(activity);
  const ssize_t written = ::pwrite(fd_, text.data(), text.size(), 0);
  (void)written;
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
