#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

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

// A folder the lock may live in; `make`: a folder of the program's own,
// made when missing and never followed through a link.
struct Place {
  std::string path;
  bool make = false;
};

std::vector<Place> placesFor(const std::filesystem::path& dataFolder) {
  const std::string uid = std::to_string(::geteuid());
  std::vector<Place> places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') places.push_back({runtime});
  // What the login manager makes for the user's sessions: a start without
  // the variable (sudo -u, a cron job) finds the lock a session's start took.
  places.push_back({"/run/user/" + uid});
  // The user's own, so no one else can make it first.
  places.push_back({(dataFolder / ".locks").string(), true});
  // A read-only data folder; /tmp's sticky bit keeps the folder's name ours.
  places.push_back({"/tmp/oxbrill-" + uid, true});
  return places;
}

// The folder, opened, when only this user may enter it; else -1 and why.
int openPrivateFolder(const Place& place, std::string* why) {
  if (place.make && ::mkdir(place.path.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = errnoText(errno);
    return -1;
  }
  const int fd = ::open(place.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (place.make ? O_NOFOLLOW : 0));
  if (fd < 0) {
    *why = errnoText(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    *why = "not a folder of this user's alone";
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      other_(std::move(other.other_)),
      error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other_ = std::move(other.other_);
    error_ = std::move(other.error_);
  }
  return *this;
}

// The file stays: removed, a start that opened it just before would hold
// a lock no later start sees.
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock InstanceLock::take(const std::string& folder, bool makeFolder) {
  InstanceLock lock;
  std::error_code ec;
  // Made so that its real path is the one every later start finds.
  if (makeFolder)
    std::filesystem::create_directories(folder, ec);
  else if (!std::filesystem::is_directory(folder, ec))
    return lock;
  // The folder as the kernel finds it: two paths to one folder (a link, a
  // changed XDG_DATA_HOME naming it) share one lock.
  std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
  if (ec) real = std::filesystem::absolute(folder, ec).lexically_normal();
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(real.string()), QCryptographicHash::Sha256).toHex();
  const std::string name = "Oxbrill-" + digest.toStdString() + ".lock";

  std::string tried;
  for (const Place& place : placesFor(real)) {
    std::string why;
    const int dir = openPrivateFolder(place, &why);
    int fd = -1;
    if (dir >= 0) {
      // Close-on-exec: a program started from here must not hold the lock
      // on after this process has gone.
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0) why = errnoText(errno);
      ::close(dir);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                    st.st_nlink != 1 || (st.st_mode & 077) != 0)) {
      why = "its lock is not a file of this user's alone";
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      lock.path_ = place.path + "/" + name;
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
      lock.path_.clear();
      why = errnoText(error);
      ::close(fd);
    }
    tried += (tried.empty() ? "" : "; ") + place.path + ": " + why;
  }
  lock.error_ = "in any folder of this user's alone (" + tried + ")";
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

}  // namespace ox
