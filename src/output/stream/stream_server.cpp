#include "output/stream/stream_server.h"
#include "base/main_thread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/print.h"
#include "output/stream/stream_admission.h"
#include "output/stream/stream_fanout.h"
#include "output/stream/tcp_peer_state.h"

namespace ox {

namespace {

QByteArray toByteArray(const StreamBytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

// A viewer that reads slowly, or not at all for a while (weak Wi-Fi, an app
// in the background), keeps its connection and loses frames instead; only a
// peer that has vanished is dropped, when keepalive probes go unanswered
// for about two minutes. The kernel holds little unsent, so a viewer's
// backlog waits in our queue, where the fan-out's limit sees it; and its
// send buffer is bounded, so a full server of peers that take nothing costs
// little.
void setSocketOptions(QTcpSocket* socket) {
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
  const int fd = int(socket->socketDescriptor());
  if (fd < 0) return;
  int idle = 60, interval = 10, count = 6;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  int unsent = StreamServer::kKernelUnsentBytes;
  setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
  int sendBuffer = StreamServer::kKernelSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

// Whether the peer is on one of our own links, where every host has an
// address of its own in the link's prefix.
bool onOurLink(const QHostAddress& peer) {
  bool isV4 = false;
  peer.toIPv4Address(&isV4);
  if (isV4 || peer.isLoopback() || peer.isLinkLocal()) return true;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& entry : interface.addressEntries())
      if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol && entry.prefixLength() > 0 &&
          peer.isInSubnet(entry.ip(), entry.prefixLength()))
        return true;
  return false;
}

// Closing a connection we drop resets it: the peer learns at once, and the
// kernel does not keep the stream's unsent bytes for a peer that may never
// take them.
void resetOnClose(QTcpSocket* socket) {
  const int fd = int(socket->socketDescriptor());
  if (fd < 0) return;
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

std::string peerName(const QTcpSocket* socket) {
  QHostAddress address = socket->peerAddress();
  if (address.isNull()) return "Viewer";
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
  if (isV4) address = QHostAddress(v4);
  return address.toString().toStdString();
}

}  // namespace

std::string cleanDeviceName(const std::string& name) {
  const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
  QString out;
  int count = 0;
  for (char32_t c : text.toUcs4()) {
    if (count == StreamServer::kMaxDeviceNameLength) break;
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph)
      continue;
    out += QString::fromUcs4(&c, 1);
    ++count;
  }
  return out.trimmed().toStdString();
}

class StreamServerWorker : public QObject {
 public:
  explicit StreamServerWorker(StreamServer& server)
      : server_(server), admission_(server.options_.admission) {}
  ~StreamServerWorker() override { stop(false); }

  void start(const std::string& name) {
    if (listener_) return;
    listener_ = new QTcpServer(this);
    QObject::connect(listener_, &QTcpServer::newConnection, this, [this] { acceptPending(); });
    QObject::connect(listener_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
      if (server_.onError) server_.onError("Network stream failed: " + listener_->errorString().toStdString());
    });
    if (!listener_->listen(server_.options_.address, server_.options_.port)) {
      const std::string error = listener_->errorString().toStdString();
      // A failed listener stays until stop(), so a second start does not retry.
      if (server_.onError) server_.onError("Network stream couldn't start: " + error);
      return;
    }
    const uint16_t port = listener_->serverPort();
    server_.port_.store(port);
    checkTimer_ = new QTimer(this);
    checkTimer_->setInterval(int(server_.options_.checkInterval * 1000));
    QObject::connect(checkTimer_, &QTimer::timeout, this, [this] { checkConnections(); });
    checkTimer_->start();
    ox::printf("[STREAM] listening on port %u as \"%s\"", unsigned(port), name.c_str());
    if (server_.options_.makeAdvertiser) advertiser_ = server_.options_.makeAdvertiser();
    if (!advertiser_) {
      if (server_.onAdvertisingChanged) server_.onAdvertisingChanged(false);
      return;
    }
    // The advertiser reports on its own thread; the report comes here, and
    // one from an advertiser stopped since is dropped.
    const uint64_t generation = ++advertiseGeneration_;
    advertiser_->onAvailabilityChanged = [this, generation](bool available) {
      QMetaObject::invokeMethod(this, [this, generation, available] {
        if (generation == advertiseGeneration_ && advertiser_ && server_.onAdvertisingChanged)
          server_.onAdvertisingChanged(available);
      }, Qt::QueuedConnection);
    };
    advertiser_->advertise(name, port);
  }

  void stop(bool report = true) {
    advertiser_.reset();
    ++advertiseGeneration_;
    for (auto& [id, client] : clients_) closeSocket(client.socket, false);
    clients_.clear();
    admission_.clear();
    helloAsked_ = 0;  // a preparation still under way finds no one waiting
    delete checkTimer_;
    checkTimer_ = nullptr;
    if (listener_) {
      listener_->close();
      delete listener_;
      listener_ = nullptr;
    }
    server_.port_.store(0);
    if (report && server_.onViewersChanged) server_.onViewersChanged({});
  }

  void fanVideo(const QByteArray& message, uint8_t viewID, bool isKeyframe) {
    bool requestKeyframe = false;
    for (auto& [id, client] : clients_) {
      if (!client.greeted) continue;
      client.fan.pendingBytes = client.socket->bytesToWrite();
      const FanoutDecision d = fanoutVideo(client.fan, viewID, isKeyframe);
      if (d.send) send(id, client, message);
      requestKeyframe = requestKeyframe || d.requestKeyframe;
    }
    if (requestKeyframe && server_.onKeyframeNeeded) server_.onKeyframeNeeded();
  }

  void fanStatus(const QByteArray& message) {
    for (auto& [id, client] : clients_) {
      if (!client.greeted) continue;
      client.fan.pendingBytes = client.socket->bytesToWrite();
      if (fanoutStatus(client.fan)) send(id, client, message);
    }
  }

  // The owner's hello is up to date for the viewers that asked in `round`.
  void helloReady(uint64_t round) {
    if (round == 0 || round != helloAsked_) return;  // from before a stop
    helloAsked_ = 0;
    bool later = false;
    std::vector<uint64_t> due;
    for (const auto& [id, client] : clients_) {
      if (!client.isViewer || client.greeted) continue;
      if (client.helloRound <= round) {
        due.push_back(id);
      } else {
        later = true;
      }
    }
    for (uint64_t id : due) greet(id);
    if (later) askForHello();
  }

  // Closes connections whose message is overdue, notes what each viewer
  // has taken, and hands the slots of viewers that stood still to waiting
  // connections.
  void checkConnections() {
    const double t = now();
    std::vector<uint64_t> overdue;
    for (auto& [id, client] : clients_) {
      if (client.unfinishedSince && t - *client.unfinishedSince >= server_.options_.messageTimeout) overdue.push_back(id);
      if (client.isViewer) noteProgress(id, client);
    }
    // Waiting ones first, so a freed slot never goes to one about to close.
    std::stable_partition(overdue.begin(), overdue.end(), [&](uint64_t id) { return !clients_.at(id).isViewer; });
    for (uint64_t id : overdue) {
      const auto it = clients_.find(id);
      if (it == clients_.end()) continue;
      logPeer(it->second.address, PeerLine::unfinished,
              "[STREAM] closed connection from " + it->second.address + ": a message unfinished after " +
                  std::to_string(int(server_.options_.messageTimeout)) + " s");
      drop(id);
    }
    apply(admission_.check(t));
  }

  std::string auditSlots() const {
    std::string out;
    const auto holders = admission_.slotHolders();
    const auto waiting = admission_.waitingConnections();
    std::vector<uint64_t> listed, unlisted;
    for (const auto& [id, client] : clients_) {
      (client.isViewer ? listed : unlisted).push_back(id);
      if (client.greeted && !client.isViewer) out += "connection " + std::to_string(id) + " greeted but not listed; ";
      if (client.isViewer && !client.greeted && !(server_.hello && server_.prepareHello))
        out += "viewer " + std::to_string(id) + " not greeted; ";
    }
    auto text = [](const std::vector<uint64_t>& ids) {
      std::string t;
      for (uint64_t id : ids) t += " " + std::to_string(id);
      return t;
    };
    if (holders != listed) out += "slot holders" + text(holders) + ", listed" + text(listed) + "; ";
    if (waiting != unlisted) out += "waiting" + text(waiting) + ", unlisted" + text(unlisted) + "; ";
    return out;
  }

 private:
  // The kinds of lines about a peer's connections, each limited on its own.
  enum class PeerLine { connected, waiting, droppedWaiting, slotTaken, unfinished, badLength };

  struct Client {
    QTcpSocket* socket = nullptr;
    std::string address;  // the peer's host address as text
    std::string name;
    bool isViewer = false;  // holds a viewer slot: listed
    bool greeted = false;   // its hello has gone out: sent video and status
    uint64_t helloRound = 0;
    // When the first byte of the message it has begun and not finished came.
    std::optional<double> unfinishedSince;
    int64_t written = 0;  // bytes handed to the socket
    FanoutViewer fan;
    StreamMessageParser parser{StreamServer::kMaxInboundLength};
    double lastKeyframeRequest = -1e300;
  };

  double now() const { return server_.options_.clock ? server_.options_.clock->now() : hostTimeNow(); }

  void acceptPending() {
    while (listener_ && listener_->hasPendingConnections()) {
      QTcpSocket* socket = listener_->nextPendingConnection();
      if (!socket) break;
      socket->setParent(this);  // outlives the listener until closed
      accept(socket);
    }
  }

  void accept(QTcpSocket* socket) {
    setSocketOptions(socket);
    socket->setReadBufferSize(65536);
    const uint64_t id = nextID_++;
    const std::string address = peerName(socket);
    Client& client = clients_[id];
    client.socket = socket;
    client.address = address;
    client.name = address;
    // Queued, so a socket that fails inside a write never changes the
    // client list while a fan-out walks it.
    QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, id] { drop(id); }, Qt::QueuedConnection);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError) { drop(id); },
                     Qt::QueuedConnection);
    QObject::connect(socket, &QIODevice::readyRead, this, [this, id] { receive(id); }, Qt::QueuedConnection);
    // Judged on what each viewer has taken up to now.
    for (auto& [other, viewer] : clients_)
      if (viewer.isViewer) noteProgress(other, viewer);
    const QHostAddress peer = socket->peerAddress();
    apply(admission_.arrive(id, PeerAddress::of(peer, onOurLink(peer)), now()), id);
  }

  // Applies whole what the admission decided on one event: the viewers
  // that stood still are closed, the newcomer refused, the promoted greeted
  // (once the hello is ready), and the viewer list reported once.
  void apply(const StreamAdmission::Decision& d, std::optional<uint64_t> newcomer = std::nullopt,
             bool listChanged = false) {
    for (const auto& handover : d.closed) {
      const auto to = clients_.find(handover.to);
      listChanged =
          closeForSlot(handover.from, to != clients_.end() ? to->second.address : "?", handover.overShare) || listChanged;
    }
    if (newcomer && d.refused) {
      const auto it = clients_.find(*newcomer);
      if (it != clients_.end())
        logPeer(it->second.address, PeerLine::droppedWaiting,
                "[STREAM] closed connection from " + it->second.address + ": too many connections waiting");
      forget(*newcomer);
    }
    for (uint64_t id : d.promoted) {
      if (!clients_.contains(id)) continue;
      admit(id);
      listChanged = true;
    }
    if (newcomer && admission_.isWaiting(*newcomer)) {
      // Told once, on arrival: a connection waits only on a full server.
      const std::string& address = clients_.at(*newcomer).address;
      const std::string why = admission_.atItsShare(*newcomer)
                                  ? "the server is full and its address holds its share of " +
                                        std::to_string(admission_.limits().viewersPerAddress) + " slots"
                                  : "the server is full";
      logPeer(address, PeerLine::waiting, "[STREAM] viewer " + address + " waiting for a viewer slot: " + why);
    }
    if (d.floodBegan)
      ox::printf("[STREAM] %d connections waiting for a viewer slot: the port is flooded, so a viewer that has taken "
                 "nothing since it got its slot gives up its slot to one of them once its peer has let us send no "
                 "further for %g s",
                 admission_.waitingCount(), admission_.limits().standingStillFlooded);
    if (listChanged) reportViewers();
  }

  // A viewer slot is the connection's: listed now, greeted once the hello
  // is ready.
  void admit(uint64_t id) {
    Client& client = clients_.at(id);
    client.isViewer = true;
    noteProgress(id, client);  // the window its peer offers before any byte
    logPeer(client.address, PeerLine::connected, "[STREAM] viewer " + client.address + " connected");
    if (server_.hello && server_.prepareHello) {
      client.helloRound = helloRounds_ + 1;  // the round under way may have read its values already
      if (!helloAsked_) askForHello();
      return;
    }
    greet(id);
  }

  void askForHello() {
    helloAsked_ = ++helloRounds_;
    const uint64_t round = helloAsked_;
    server_.prepareHello([w = this, round] {
      QMetaObject::invokeMethod(w, [w, round] { w->helloReady(round); }, Qt::QueuedConnection);
    });
  }

  void greet(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = it->second;
    client.greeted = true;
    if (server_.hello) {
      const auto helloMessage = StreamProtocol::message(StreamProtocol::MessageType::hello, server_.hello().toJson());
      if (!helloMessage.empty()) send(id, client, toByteArray(helloMessage));
    }
    // Every encoder starts the new viewer's views with a keyframe (the
    // encoders keep such requests apart).
    if (server_.onKeyframeNeeded) server_.onKeyframeNeeded();
  }

  // One line per peer address, kind of line and second at most; the lines
  // held back are counted into the next one of their kind.
  void logPeer(const std::string& address, PeerLine kind, const std::string& line) {
    const double t = now();
    PeerLog& log = peerLogs_[{address, kind}];
    if (log.last > -1e300 && t - log.last < StreamServer::kPeerLogInterval) {
      ++log.skipped;
      return;
    }
    if (log.skipped > 0) {
      ox::printf("%s (%d more such lines from %s held back)", line.c_str(), log.skipped, address.c_str());
    } else {
      ox::printf("%s", line.c_str());
    }
    log.last = t;
    log.skipped = 0;
    if (peerLogs_.size() > 1024) {  // forget quiet addresses
      for (auto it = peerLogs_.begin(); it != peerLogs_.end();)
        it = (t - it->second.last > 60 && it->second.skipped == 0) ? peerLogs_.erase(it) : std::next(it);
    }
  }

  void send(uint64_t id, Client& client, const QByteArray& message) {
    client.written += message.size();
    client.socket->write(message);
    client.socket->flush();
    noteProgress(id, client);
  }

  // The stream's progress to the viewer as its TCP state shows it: what
  // went out to it (not what waits in our queue or the kernel's), what its
  // peer acknowledged and the window it offers.
  void noteProgress(uint64_t id, Client& client) {
    const auto tcp = tcpPeerState(int(client.socket->socketDescriptor()));
    if (!tcp) return;
    const int64_t queued = client.socket->bytesToWrite();
    StreamAdmission::Progress p;
    p.wentOut = client.written - queued - tcp->notSent;
    p.acked = tcp->acked;
    p.window = tcp->window;
    p.segment = tcp->segment;
    p.waiting = queued > 0 || tcp->notSent > 0;
    admission_.progress(id, p, now());
  }

  void receive(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = it->second;
    while (client.socket->bytesAvailable() > 0) {
      const QByteArray chunk = client.socket->read(65536);
      if (chunk.isEmpty()) break;
      std::vector<StreamMessage> messages;
      try {
        messages = client.parser.feed(std::span(reinterpret_cast<const uint8_t*>(chunk.constData()), size_t(chunk.size())));
      } catch (const StreamError& e) {
        logPeer(client.address, PeerLine::badLength,
                "[STREAM] viewer " + client.name + " sent a message of length " + std::to_string(e.length()) +
                    "; connection closed");
        drop(id);
        return;
      }
      // Silence is no fault, a message never finished is. Each message is
      // timed from its own first byte: one left unfinished after another
      // was completed began in this read.
      const bool unfinished = client.parser.bufferedBytes() > 0;
      if (!unfinished) {
        client.unfinishedSince.reset();
      } else if (!messages.empty() || !client.unfinishedSince) {
        client.unfinishedSince = now();
      }
      admission_.received(id, unfinished);
      for (const auto& m : messages) {
        if (!handle(id, m)) return;
      }
    }
  }

  // False when the client is gone.
  bool handle(uint64_t id, const StreamMessage& m) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return false;
    Client& client = it->second;
    if (m.type == StreamProtocol::MessageType::keyframeRequest) {
      if (!client.greeted) return true;  // it gets keyframes first anyway
      const double t = now();
      if (t - client.lastKeyframeRequest < StreamServer::kKeyframeRequestInterval) return true;
      client.lastKeyframeRequest = t;
      client.fan.needsKeyframe = {0, 1};
      if (server_.onKeyframeNeeded) server_.onKeyframeNeeded();
    } else if (m.type == StreamProtocol::MessageType::viewerHello) {
      const auto hello = ViewerHello::fromJson(std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
      if (!hello) return true;
      const std::string name = cleanDeviceName(hello->deviceName);
      if (name.empty() || name == client.name) return true;
      client.name = name;
      if (client.isViewer) reportViewers();
    }
    return true;
  }

  // Closes the connection and lets the slots move on; the list is reported
  // when it changed.
  void drop(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    const bool wasViewer = it->second.isViewer;
    forget(id);
    apply(admission_.leave(id, now()), std::nullopt, wasViewer);
  }

  // Closes a viewer whose slot went to a connection from `to`; the
  // admission has let it go. False when it was gone already.
  bool closeForSlot(uint64_t id, const std::string& to, bool overShare) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return false;
    const std::string why = overShare ? "its address held more than its share of " +
                                            std::to_string(admission_.limits().viewersPerAddress) +
                                            " slots on a full server, and its viewer slot went to "
                                      : "its viewer slot went to ";
    logPeer(it->second.address, PeerLine::slotTaken,
            "[STREAM] closed connection from " + it->second.address + ": " + why + to);
    forget(id);
    return true;
  }

  // Closes the connection and removes it; the admission has let it go.
  void forget(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    closeSocket(it->second.socket);
    clients_.erase(it);
  }

 public:
  StreamServer::Connections connections() const {
    return {admission_.viewerCount(), admission_.waitingCount()};
  }

  std::vector<std::pair<std::string, int64_t>> pendingBytes() const {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& [id, client] : clients_)
      if (client.isViewer) out.emplace_back(client.name, client.socket->bytesToWrite());
    return out;
  }

 private:

  // `reset`: dropped by us rather than by the stream's end.
  void closeSocket(QTcpSocket* socket, bool reset = true) {
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (reset) resetOnClose(socket);
    socket->abort();
    socket->deleteLater();
  }

  void reportViewers() {
    if (!server_.onViewersChanged) return;
    std::vector<std::string> names;
    for (const auto& [id, client] : clients_)
      if (client.isViewer) names.push_back(client.name);
    std::sort(names.begin(), names.end());
    server_.onViewersChanged(std::move(names));
  }

  StreamServer& server_;
  QTcpServer* listener_ = nullptr;
  QTimer* checkTimer_ = nullptr;  // runs checkConnections while listening
  std::unique_ptr<ServiceAdvertiser> advertiser_;
  uint64_t advertiseGeneration_ = 0;
  std::map<uint64_t, Client> clients_;  // viewers and waiting connections
  StreamAdmission admission_;
  uint64_t helloRounds_ = 0;  // preparations of the owner's hello asked for
  uint64_t helloAsked_ = 0;   // the one under way, 0: none
  struct PeerLog {
    double last = -1e300;
    int skipped = 0;
  };
  std::map<std::pair<std::string, PeerLine>, PeerLog> peerLogs_;
  uint64_t nextID_ = 1;
};

StreamServer::StreamServer() : StreamServer(Options{}) {}

StreamServer::StreamServer(Options options) : options_(std::move(options)) {
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QStringLiteral("com.oxbrill.stream.server"));
  worker_ = new StreamServerWorker(*this);
  worker_->moveToThread(thread_.get());
  thread_->start();
}

StreamServer::~StreamServer() {
  requireMayBlock("the stream server's thread stopped");
  QMetaObject::invokeMethod(worker_, [w = worker_] { delete w; }, Qt::BlockingQueuedConnection);
  worker_ = nullptr;
  thread_->quit();
  thread_->wait();
}

void StreamServer::start(const std::string& name) {
  QMetaObject::invokeMethod(worker_, [w = worker_, name] { w->start(name); }, Qt::QueuedConnection);
}

void StreamServer::stop() {
  QMetaObject::invokeMethod(worker_, [w = worker_] { w->stop(); }, Qt::QueuedConnection);
}

void StreamServer::broadcast(const VideoFrame& frame) {
  const auto message = StreamProtocol::message(StreamProtocol::MessageType::video, frame.payload());
  if (message.empty()) return;
  QMetaObject::invokeMethod(
      worker_, [w = worker_, m = toByteArray(message), id = frame.viewID, key = frame.isKeyframe] { w->fanVideo(m, id, key); },
      Qt::QueuedConnection);
}

void StreamServer::broadcastStatus(const StreamStatus& status) {
  const auto message = StreamProtocol::message(StreamProtocol::MessageType::status, status.toJson());
  QMetaObject::invokeMethod(worker_, [w = worker_, m = toByteArray(message)] { w->fanStatus(m); },
                            Qt::QueuedConnection);
}

std::string StreamServer::auditSlots() {
  std::string out;
  if (QThread::currentThread() == thread_.get()) return worker_->auditSlots();
  requireMayBlock("the stream server's thread asked to audit its slots");
  QMetaObject::invokeMethod(worker_, [&] { out = worker_->auditSlots(); }, Qt::BlockingQueuedConnection);
  return out;
}

std::vector<std::pair<std::string, int64_t>> StreamServer::pendingBytes() {
  std::vector<std::pair<std::string, int64_t>> out;
  if (QThread::currentThread() == thread_.get()) return worker_->pendingBytes();
  requireMayBlock("the stream server's thread asked for its pending bytes");
  QMetaObject::invokeMethod(worker_, [&] { out = worker_->pendingBytes(); }, Qt::BlockingQueuedConnection);
  return out;
}

StreamServer::Connections StreamServer::connections() {
  Connections out;
  if (QThread::currentThread() == thread_.get()) return worker_->connections();
  requireMayBlock("the stream server's thread asked for its connections");
  QMetaObject::invokeMethod(worker_, [&] { out = worker_->connections(); }, Qt::BlockingQueuedConnection);
  return out;
}

void StreamServer::sync() {
  if (QThread::currentThread() == thread_.get()) return;
  requireMayBlock("the stream server's thread waited for");
  QMetaObject::invokeMethod(worker_, [] {}, Qt::BlockingQueuedConnection);
}

void StreamServer::checkNow() {
  if (QThread::currentThread() == thread_.get()) return worker_->checkConnections();
  requireMayBlock("the stream server's thread asked to check its connections");
  QMetaObject::invokeMethod(worker_, [w = worker_] { w->checkConnections(); }, Qt::BlockingQueuedConnection);
}

}  // namespace ox
