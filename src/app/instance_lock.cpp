#include "app/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ox {

namespace {

// Notes are padded to one length, so a note written over a longer one leaves
// nothing of it behind and a reader never sees the file emptied.
constexpr std::size_t kLockNoteBytes = 32;

std::string lockNoteText(InstanceLock::Activity activity) {
  std::string text = activity == InstanceLock::Activity::finishingTake ? "finishing-take" : "running";
  text.resize(kLockNoteBytes - 1, ' ');
  return text + "\n";
}

std::string lockErrnoText(int error) { return std::strerror(error); }

}  // namespace

InstanceLock InstanceLock::take(const std::string& folder, bool makeFolder) {
  InstanceLock lock;
  std::error_code ec;
  if (makeFolder)
    std::filesystem::create_directories(folder, ec);
  else if (!std::filesystem::is_directory(folder, ec))
    return lock;
  const std::string path = folder + "/" + kFileName;
  // Close-on-exec: a program started from here must not hold the lock on
  // after this process has gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    lock.error_ = path + ": " + lockErrnoText(errno);
    return lock;
  }
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      char buffer[kLockNoteBytes] = {};
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
      const bool finishing = n > 0 && std::strncmp(buffer, "finishing-take", 14) == 0;
      lock.other_ = finishing ? Activity::finishingTake : Activity::running;
    } else {
      lock.error_ = path + ": " + lockErrnoText(error);
    }
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  lock.note(Activity::running);
  return lock;
}

void InstanceLock::note(Activity activity) const {
  if (fd_ < 0) return;
  const std::string text = lockNoteText(activity);
  // One write of a few bytes at the start: a reader sees the old note or the
  // new. A note that cannot be written leaves the old one, which is all a
  // second start would lose.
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

}  // namespace ox
