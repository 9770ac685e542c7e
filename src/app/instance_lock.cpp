#include "app/instance_lock.h"

#include "base/main_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

namespace ox {

namespace {

// Answers are padded to one length and end in a newline.
constexpr std::size_t kNoteBytes = 32;
constexpr int kAnswerWaitMs = 1000;

std::string noteText(InstanceLock::Activity activity) {
  std::string text = activity == InstanceLock::Activity::finishingTake ? "finishing-take" : "running";
  text.resize(kNoteBytes - 1, ' ');
  return text + "\n";
}

std::string errnoText(int error) { return std::strerror(error); }

sockaddr_un addressOf(const std::string& name, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract: a NUL first, then the name, no file behind it.
  const std::size_t n = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), n);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

// What the holder answers; running when it says nothing in time.
InstanceLock::Activity askHolder(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return InstanceLock::Activity::running;
  socklen_t length = 0;
  const sockaddr_un address = addressOf(name, &length);
  char buffer[kNoteBytes] = {};
  std::size_t got = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    pollfd p{fd, POLLIN, 0};
    while (got < kNoteBytes && ::poll(&p, 1, kAnswerWaitMs) > 0) {
      const ssize_t n = ::recv(fd, buffer + got, kNoteBytes - got, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return got >= 14 && std::strncmp(buffer, "finishing-take", 14) == 0 ? InstanceLock::Activity::finishingTake
                                                                       : InstanceLock::Activity::running;
}

}  // namespace

// The bound socket and the thread that answers second starts on it.
struct InstanceLock::Holder {
  int listening = -1;
  int wake = -1;
  std::atomic<int> activity{static_cast<int>(Activity::running)};
  std::thread answerer;

  void answer() {
    pollfd fds[2] = {{listening, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (peer < 0) continue;
      const std::string text = noteText(static_cast<Activity>(activity.load()));
      // A few bytes into an empty socket buffer: never blocks.
      const ssize_t sent = ::send(peer, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)sent;
      ::close(peer);
    }
  }

  ~Holder() {
    if (answerer.joinable()) {
      const std::uint64_t one = 1;
      const ssize_t written = ::write(wake, &one, sizeof one);
      (void)written;
      requireMayBlock("the one-program answerer joined");
      answerer.join();
    }
    if (wake >= 0) ::close(wake);
    if (listening >= 0) ::close(listening);
  }
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

std::string InstanceLock::socketName(const std::string& folder) {
  // The folder as the kernel finds it: two paths to one folder (a link, a
  // changed XDG_DATA_HOME naming it) share one name.
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
  if (ec) real = std::filesystem::absolute(folder, ec).lexically_normal();
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(real.string()), QCryptographicHash::Sha256).toHex();
  return "oxbrill:" + std::to_string(::getuid()) + ":" + digest.toStdString();
}

InstanceLock InstanceLock::take(const std::string& folder, bool makeFolder) {
  InstanceLock lock;
  std::error_code ec;
  // Made so that its real path is the one every later start finds; the
  // lock itself needs nothing of it.
  if (makeFolder)
    std::filesystem::create_directories(folder, ec);
  else if (!std::filesystem::is_directory(folder, ec))
    return lock;
  const std::string name = socketName(folder);
  // Close-on-exec: a program started from here must not hold the name on
  // after this process has gone.
  auto holder = std::make_unique<Holder>();
  holder->listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (holder->listening < 0) {
    lock.error_ = "a socket: " + errnoText(errno);
    return lock;
  }
  socklen_t length = 0;
  const sockaddr_un address = addressOf(name, &length);
  if (::bind(holder->listening, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    if (error == EADDRINUSE)
      lock.other_ = askHolder(name);
    else
      lock.error_ = "the socket " + name + ": " + errnoText(error);
    return lock;
  }
  if (::listen(holder->listening, 8) != 0) {
    lock.error_ = "the socket " + name + ": " + errnoText(errno);
    return lock;
  }
  holder->wake = ::eventfd(0, EFD_CLOEXEC);
  // Without the answerer the name still guards: a second start then hears
  // nothing and counts the holder as running.
  if (holder->wake >= 0) holder->answerer = std::thread([h = holder.get()] { h->answer(); });
  lock.holder_ = std::move(holder);
  return lock;
}

void InstanceLock::note(Activity activity) const {
  if (holder_) holder_->activity.store(static_cast<int>(activity));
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
