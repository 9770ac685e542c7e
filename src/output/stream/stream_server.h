#pragma once
// The network end of the stream: a TCP listener (advertised over DNS-SD),
// one connection per viewer, each viewer's inbound messages, and the fan-out
// of video and status to every viewer. Sockets live on the server's own
// thread "com.oxbrill.stream.server". start, stop, broadcast,
// broadcastStatus, port, pendingBytes, connections and sync may be called
// from any thread; the callbacks are set before start().
//
// A connection is a viewer from the moment it holds a slot, named by its
// peer address until its optional ViewerHello names it. The port is open to
// the whole network, so viewer slots are shared out (StreamAdmission):
// while slots are free every connection gets one; on a full server a
// connection without a slot waits, unlisted and sent nothing, until one
// frees, an address over its share of slots gives one up to it, or the
// slot of a viewer whose peer has long let us send no further is handed to
// it. Silence is no fault; a connection is closed for a message it cannot
// frame or one it leaves unfinished too long. Every time rule here runs on
// `Options::clock`.
#include <QHostAddress>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "output/stream/service_advertiser.h"
#include "output/stream/stream_admission.h"
#include "shared/stream_protocol.h"
#include "shared/stream_records.h"

class QThread;

namespace ox {

class StreamServerWorker;

class StreamServer {
 public:
  static constexpr int kMaxViewers = StreamAdmission::Limits{}.viewers;
  // How long a viewer's peer may let us send no further, bytes waiting for
  // it, before a full server gives its slot to a connection waiting.
  static constexpr double kStandingStill = StreamAdmission::Limits{}.standingStill;
  // Viewers only send small JSON records and keyframe requests.
  static constexpr uint32_t kMaxInboundLength = 4096;
  static constexpr double kKeyframeRequestInterval = 0.5;
  static constexpr int kMaxDeviceNameLength = 64;
  // Lines about a peer's connections: at most one a second per peer address
  // and kind of line.
  static constexpr double kPeerLogInterval = 1.0;
  // What the kernel may hold for a viewer that has not gone out yet: the
  // rest of a backlog waits in our queue, under the fan-out's limit.
  static constexpr int kKernelUnsentBytes = 128 * 1024;
  // Each connection's kernel send buffer, so that a full server costs
  // little: enough for the stream at its highest rate over a slow Wi-Fi.
  static constexpr int kKernelSendBuffer = 256 * 1024;

  struct Options {
    QHostAddress address = QHostAddress::Any;
    uint16_t port = 0;  // 0: the system picks one
    // Null: no advertisement (tests, loopback-only runs).
    std::function<std::unique_ptr<ServiceAdvertiser>()> makeAdvertiser = makeAvahiAdvertiser;
    const HostClock* clock = nullptr;  // null: the system clock
    // A message must be whole this long after its own first byte, else the
    // connection is closed.
    double messageTimeout = 5.0;
    // Viewer slots and the rule that hands them over.
    StreamAdmission::Limits admission;
    // How often the deadlines and what the viewers have taken are looked at.
    double checkInterval = 0.25;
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
  // Empty when the admission's slot holders are exactly the connections
  // listed and served (greeted, or waiting for the owner's hello) and its
  // waiting ones exactly the others; else what differs (tests). Waits for
  // the server.
  std::string auditSlots();
  // Runs queued work of the server's thread and waits for it (tests).
  void sync();
  // Looks at the deadlines and what the viewers have taken now, as it does
  // every check interval, and waits for it (tests on a fake clock).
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
