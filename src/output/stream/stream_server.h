#pragma once
// The network end of the stream: a TCP listener (advertised over DNS-SD),
// one connection per viewer, each viewer's inbound messages, and the fan-out
// of video and status to every viewer. Sockets live on the server's own
// thread "com.oxbrill.stream.server". start, stop, broadcast,
// broadcastStatus, port, pendingBytes, connections and sync may be called
// from any thread; the callbacks are set before start().
//
// A connection is a viewer from the moment it is accepted, named by its
// peer address until its optional ViewerHello names it. The port is open to
// the whole network, so viewer slots are shared out (StreamAdmission): a
// connection without a slot waits, unlisted and sent nothing, until one
// frees or the slot of a viewer that has long taken nothing of the stream is
// handed to it. Silence is no fault;
// a connection is closed for a message it cannot frame or one it leaves
// unfinished too long. Every time rule here runs on `Options::clock`.
#include <QHostAddress>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "output/stream/service_advertiser.h"
#include "shared/stream_protocol.h"
#include "shared/stream_records.h"

class QThread;

namespace ox {

class StreamServerWorker;

class StreamServer {
 public:
  static constexpr int kMaxViewers = 16;
  static constexpr int kMaxViewersPerAddress = 4;
  // Connections waiting for a viewer slot: per peer address, and in all.
  static constexpr int kMaxWaitingPerAddress = 4;
  static constexpr int kMaxWaiting = 64;
  // Viewers only send small JSON records and keyframe requests.
  static constexpr uint32_t kMaxInboundLength = 4096;
  static constexpr double kKeyframeRequestInterval = 0.5;
  static constexpr int kMaxDeviceNameLength = 64;
  // Lines about a peer's connections: at most one a second per peer address
  // and kind of line.
  static constexpr double kPeerLogInterval = 1.0;
  // A viewer whose peer has let us send no further for this long, bytes
  // waiting for it, is idle: on a full server its slot goes to a connection
  // that needs one.
  static constexpr double kIdleAfter = 30.0;
  // The same for one that has never read: whose window's edge never moved
  // beyond what its kernel could hold unread.
  static constexpr double kIdleAfterNothing = 5.0;
  // What the kernel may hold for a viewer that has not gone out yet: the
  // rest of a backlog waits in our queue, under the fan-out's limit.
  static constexpr int kKernelUnsentBytes = 128 * 1024;
  // How often the deadlines and what the viewers have taken are looked at.
  static constexpr double kCheckInterval = 0.25;

  struct Options {
    QHostAddress address = QHostAddress::Any;
    uint16_t port = 0;  // 0: the system picks one
    // Null: no advertisement (tests, loopback-only runs).
    std::function<std::unique_ptr<ServiceAdvertiser>()> makeAdvertiser = makeAvahiAdvertiser;
    const HostClock* clock = nullptr;  // null: the system clock
    // A message must be whole this long after its own first byte, else the
    // connection is closed.
    double messageTimeout = 5.0;
  };

  StreamServer();
  explicit StreamServer(Options options);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // Set these before start(); they are called on the server's thread, never
  // under a lock. Without `hello` no hello is sent.
  std::function<StreamHello()> hello;
  // Optional: asked before hellos go out, so the owner can bring what
  // `hello` gives up to date on its own thread; it calls `ready` (from any
  // thread, while the server exists) once it has. The viewers admitted
  // since get their hello then, and video and status after it. Without it
  // `hello` is called at once.
  std::function<void(std::function<void()> ready)> prepareHello;
  std::function<void()> onKeyframeNeeded;
  std::function<void(std::vector<std::string>)> onViewersChanged;
  std::function<void(std::string)> onError;
  // Whether viewers can find the service by itself: false without an
  // advertiser or when it reports failure, true once it is registered.
  std::function<void(bool)> onAdvertisingChanged;

  // Listens and advertises `name`; does nothing while a listener exists.
  void start(const std::string& name);
  // Closes the listener and every connection; reports an empty viewer list.
  void stop();
  // From any thread: the message is built here once and shared by all viewers.
  void broadcast(const VideoFrame& frame);
  void broadcastStatus(const StreamStatus& status);

  // The listening port, 0 when not listening.
  uint16_t port() const { return port_.load(); }
  // Each viewer's bytes queued in Qt's socket buffer, not yet taken by the
  // kernel, by viewer name (tests, the benchmark). Waits for the server.
  std::vector<std::pair<std::string, int64_t>> pendingBytes();
  // Connections holding a viewer slot and connections waiting for one
  // (tests, the benchmark). Waits for the server.
  struct Connections {
    int viewers = 0;
    int waiting = 0;
    bool operator==(const Connections&) const = default;
  };
  Connections connections();
  // Runs queued work of the server's thread and waits for it (tests).
  void sync();
  // Looks at the deadlines and what the viewers have taken now, as it does
  // every kCheckInterval, and waits for it (tests on a fake clock).
  void checkNow();

 private:
  friend class StreamServerWorker;
  Options options_;
  std::atomic<uint16_t> port_{0};
  std::unique_ptr<QThread> thread_;
  StreamServerWorker* worker_ = nullptr;  // lives on thread_
};

// The viewer's device name as shown: control characters, line and
// paragraph separators and the invisible format characters (zero-width
// characters, direction marks, overrides and isolates, which make a name
// read as other text) removed, at most 64 characters, surrounding white
// space trimmed.
std::string cleanDeviceName(const std::string& name);

}  // namespace ox
