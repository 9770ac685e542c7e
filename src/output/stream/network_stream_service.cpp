/*
 * Runs the network preview stream: a StreamServer for viewers and two ViewStreamers, one per
 * input, whose encoded frames go straight to the server. Server callbacks arrive on the server's
 * thread and are forwarded to the main thread as queued calls. The hello sent to viewers is built
 * from a snapshot that the main thread refreshes and the server side reads under helloLock_. While
 * running, a 100 ms timer rebuilds each view's panel and a 250 ms timer broadcasts status, both
 * only while someone watches; the streamers are started and stopped with the viewer list.
 */
#include "output/stream/network_stream_service.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cmath>

#include "base/print.h"
#include "output/stream/stream_quality.h"

namespace ox {

namespace {

constexpr int kSceneIntervalMs = 100;
constexpr int kStatusIntervalMs = 250;
constexpr double kViewersLineInterval = 1.0;

// View indices 0 and 1 map to these inputs everywhere: panels, hello views and status entries.
std::array<InputSource, 2> kInputs = {InputSource::input1, InputSource::input2};

}  // namespace

NetworkStreamService::Options NetworkStreamService::Options::fromEnvironment() {
  Options options;
  // Setting the variable binds the server to the loopback address and clears its advertiser
  // factory.
  if (qEnvironmentVariableIsSet("OXBRILL_STREAM_LOOPBACK")) {
    options.server.address = QHostAddress::LocalHost;
    options.server.makeAdvertiser = nullptr;
  }
  return options;
}

NetworkStreamService::NetworkStreamService(QObject* parent) : NetworkStreamService(Options{}, parent) {}

NetworkStreamService::NetworkStreamService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  server_ = std::make_unique<StreamServer>(options_.server);
  for (int view = 0; view < 2; ++view) {
    streamers_[size_t(view)] = std::make_unique<ViewStreamer>(uint8_t(view), options_.streamer);
    // Frames go from the encoder straight to the server.
    streamers_[size_t(view)]->onEncoded = [server = server_.get()](const VideoFrame& f) { server->broadcast(f); };
  }
  server_->onKeyframeNeeded = [this] {
    for (auto& s : streamers_) s->requestKeyframe();
  };
  server_->onViewersChanged = [this](std::vector<std::string> names) {
    QMetaObject::invokeMethod(this, [this, names = std::move(names)] { viewersChangedOnMain(names); },
                              Qt::QueuedConnection);
  };
  server_->onError = [this](std::string text) {
    QMetaObject::invokeMethod(this, [this, text] { setErrorMessage(QString::fromStdString(text)); },
                              Qt::QueuedConnection);
  };
  server_->onAdvertisingChanged = [this](bool advertised) {
    QMetaObject::invokeMethod(this, [this, advertised] { if (isRunning_) setAdvertised(advertised); },
                              Qt::QueuedConnection);
  };
  // This only copies the last snapshot, under helloLock_, so it needs nothing from the main
  // thread.
  server_->hello = [this] { return makeHello(); };
  // On the server's thread: the values are read on the main thread, and
  // the server holds the hello until they are.
  server_->prepareHello = [this](std::function<void()> ready) {
    QMetaObject::invokeMethod(this, [this, ready = std::move(ready)] {
      refreshHelloSnapshot();
      ready();
    }, Qt::QueuedConnection);
  };
  helloServerName_ = hostName();
  refreshHelloSnapshot();
}

NetworkStreamService::~NetworkStreamService() {
  // Timers go first so that no scene or status work starts. Streamers are stopped and drained
  // before the server is freed, because their onEncoded calls hold a raw pointer to it.
  sceneTimer_.reset();
  statusTimer_.reset();
  for (auto& s : streamers_) s->stop();
  for (auto& s : streamers_) s->sync();
  server_.reset();  // joins the server's thread: no callback runs after this
}

std::string NetworkStreamService::hostName() const {
  // A hostName hook, when set, overrides the machine-info name; an empty result from either falls
  // back to "Oxbrill".
  std::string name = options_.hostName ? options_.hostName() : hostDisplayName();
  return name.empty() ? std::string("Oxbrill") : name;
}

void NetworkStreamService::setAdvertised(std::optional<bool> advertised) {
  if (advertised == isAdvertised_) return;
  isAdvertised_ = advertised;
  emit isAdvertisedChanged();
}

QString NetworkStreamService::reachableAddress() const {
  // A specific bound address is returned as is. For a wildcard bind, the first IPv4 address of an
  // up, running, non-loopback interface wins; failing that, the first such IPv6 address that is
  // not link-local; failing both, 127.0.0.1.
  const QHostAddress& bound = options_.server.address;
  if (bound != QHostAddress::Any && bound != QHostAddress::AnyIPv4 && bound != QHostAddress::AnyIPv6)
    return bound.toString();
  QString v6;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& e : i.addressEntries()) {
      const QHostAddress a = e.ip();
      if (a.protocol() == QAbstractSocket::IPv4Protocol) return a.toString();
      if (v6.isEmpty() && a.protocol() == QAbstractSocket::IPv6Protocol && !a.isLinkLocal()) v6 = a.toString();
    }
  }
  return v6.isEmpty() ? QStringLiteral("127.0.0.1") : v6;
}

void NetworkStreamService::setQuality(StreamQuality quality) {
  if (quality == quality_) return;
  quality_ = quality;
  // Streamers are reconfigured and the hello snapshot is refreshed, so new viewers are told the
  // new picture size.
  for (auto& s : streamers_) s->configure(quality);
  refreshHelloSnapshot();
  emit qualityChanged();
}

void NetworkStreamService::start(std::weak_ptr<const OutputStateSource> source) {
  // The source is replaced even when already running, so a later start can hand over a new one
  // without restarting.
  source_ = std::move(source);
  if (isRunning_) return;
  setErrorMessage(std::nullopt);
  for (auto& s : streamers_) s->configure(quality_);
  const std::string name = hostName();
  helloServerName_ = name;
  refreshHelloSnapshot();
  // The hello snapshot is refreshed with this host name before the server starts, so the first
  // hello carries it.
  server_->start(name);
  isRunning_ = true;
  emit isRunningChanged();
  sceneTimer_ = std::make_unique<QTimer>();
  connect(sceneTimer_.get(), &QTimer::timeout, this, [this] {
    ++sceneTicks_;
    updateScenes();
  });
  sceneTimer_->start(kSceneIntervalMs);
  statusTimer_ = std::make_unique<QTimer>();
  connect(statusTimer_.get(), &QTimer::timeout, this, [this] { sendStatus(); });
  statusTimer_->start(kStatusIntervalMs);
  ox::printf("[STREAM] started (%s)", std::string(rawValue(quality_)).c_str());
}

void NetworkStreamService::stop() {
  if (!isRunning_) return;
  sceneTimer_.reset();
  statusTimer_.reset();
  for (auto& s : streamers_) s->stop();
  server_->stop();
  isRunning_ = false;
  // Advertising becomes unknown rather than false, and the isRunning_ check in
  // onAdvertisingChanged drops late reports until the next start.
  setAdvertised(std::nullopt);
  emit isRunningChanged();
  if (!viewers_.isEmpty()) {
    viewers_.clear();
    emit viewersChanged();
  }
  ox::printLine("[STREAM] stopped");
}

void NetworkStreamService::viewersChangedOnMain(std::vector<std::string> names) {
  QStringList list;
  for (const auto& n : names) list << QString::fromStdString(n);
  const bool changed = list != viewers_;
  // first records whether the list was empty before, so the scenes are built at once for the first
  // viewers instead of waiting up to 100 ms for the timer.
  const bool first = viewers_.isEmpty();
  viewers_ = list;
  if (!list.isEmpty()) {
    // The scene timer keeps the panels current while anyone watches; a list
    // that changes often (peers coming and going) does not redraw them.
    if (first) updateScenes();
    for (auto& s : streamers_) s->start();  // a running streamer keeps running
  } else {
    // With no viewers both streamers stop; the timers keep firing, but updateScenes and sendStatus
    // return early.
    for (auto& s : streamers_) s->stop();
  }
  logViewers();
  if (changed) emit viewersChanged();
}

// At most one list line a second: a peer that connects and leaves all the
// time would otherwise write a line of every name each time. The list a
// busy second ends with is written at its end, with the number of lists
// left out.
void NetworkStreamService::logViewers() {
  const double t = hostTimeNow();
  if (t - lastViewersLine_ < kViewersLineInterval) {
    ++viewersLinesHeld_;
    if (viewersLineDue_) return;
    viewersLineDue_ = true;
    // For example, a line at 10.0 s and a change at 10.3 s hold one list and set a 700 ms timer,
    // and a second change at 10.5 s only raises the count to 2. At 11.0 s the timer logs the
    // current list with "1 earlier lists not logged".
    const int wait = int(std::ceil((lastViewersLine_ + kViewersLineInterval - t) * 1000));
    QTimer::singleShot(std::max(wait, 1), this, [this] {
      viewersLineDue_ = false;
      // The count is zero when a direct call has already written the line after the interval
      // ended, and then the timer writes nothing.
      if (viewersLinesHeld_ > 0) logViewers();
    });
    return;
  }
  const QByteArray names = viewers_.isEmpty() ? QByteArray("none") : viewers_.join(QStringLiteral(", ")).toUtf8();
  if (viewersLinesHeld_ > 1) {
    ox::printf("[STREAM] viewers: %s (%d earlier lists not logged)", names.constData(), viewersLinesHeld_ - 1);
  } else {
    ox::printf("[STREAM] viewers: %s", names.constData());
  }
  lastViewersLine_ = t;
  viewersLinesHeld_ = 0;
}

void NetworkStreamService::setErrorMessage(std::optional<QString> message) {
  if (message == errorMessage_) return;
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}

void NetworkStreamService::refreshHelloSnapshot() {
  // The snapshot is built without the lock and only moved in under it, so a reader of hello_ waits
  // only for the move.
  ++helloSnapshotsBuilt_;
  HelloSnapshot snap;
  snap.serverName = helloServerName_;
  snap.size = streamQualitySize(quality_);
  if (auto source = source_.lock()) {
    snap.projectName = source->projectName ? source->projectName().toStdString() : std::string();
    // There are at most two input names, one per view, even when the source reports more inputs.
    const int count = std::clamp(inputCountOf(*source), 0, 2);
    snap.inputNames.clear();
    for (int i = 0; i < count; ++i) snap.inputNames.push_back(inputStateOf(*source, kInputs[size_t(i)]).name.toStdString());
  }
  std::lock_guard guard(helloLock_);
  hello_ = std::move(snap);
}

StreamHello NetworkStreamService::makeHello() const {
  std::lock_guard guard(helloLock_);
  StreamHello hello;
  hello.version = 1;
  hello.serverName = hello_.serverName;
  hello.projectName = hello_.projectName;
  for (size_t i = 0; i < hello_.inputNames.size(); ++i)
    hello.views.push_back({int64_t(i), hello_.inputNames[i], hello_.size.width(), hello_.size.height()});
  return hello;
}

std::optional<OutputPanel> NetworkStreamService::makePanel(const OutputStateSource& source, int view, QSize size) {
  // Only views 0 and 1 exist, and a view beyond the source's input count gets no panel.
  if (view < 0 || view > 1 || view >= inputCountOf(source)) return std::nullopt;
  const InputSource input = kInputs[size_t(view)];
  const PanelInputState state = inputStateOf(source, input);
  // The preview panel as overlay, drawn at the stream's width.
  const QSizeF panelSize = state.overlayPanelSize();
  // The scale maps the overlay panel's width onto the stream's, so a 640-wide panel on a 1280-wide
  // stream draws at 2.
  return inputPanel(source, input, state, QRectF(QPointF(0, 0), QSizeF(size)), panelSize,
                    size.width() / panelSize.width(), PreviewPanelUse::stream());
}

void NetworkStreamService::updateScenes() {
  auto source = source_.lock();
  if (!source || viewers_.isEmpty()) return;
  const QSize size = streamQualitySize(quality_);
  for (int view = 0; view < 2; ++view) streamers_[size_t(view)]->setPanel(makePanel(*source, view, size));
}

StreamStatus NetworkStreamService::makeStatus(const OutputStateSource& source) {
  StreamStatus status;
  status.recording = source.isRecording && source.isRecording();
  if (status.recording && source.takeTime) status.takeTime = source.takeTime().toStdString();
  // Status always carries two entries per list, in kInputs order, and a live input gets an empty
  // clip name.
  for (InputSource input : kInputs) {
    const PanelInputState state = inputStateOf(source, input);
    status.clipNames.push_back(state.showsDisk ? state.loadedClipName.toStdString() : std::string());
    status.modes.push_back(state.showsDisk ? "Disk" : "Live");
  }
  if (source.slateFields) {
    // Each non-empty slate field gets the prefix at its index, and the parts are joined with a
    // middle dot. For example, fields "1", "", "3", "" give "EP 1 · SH 3".
    static const char* prefixes[4] = {"EP ", "SC ", "SH ", "TK "};
    const auto fields = source.slateFields();
    QStringList parts;
    for (size_t i = 0; i < 4; ++i)
      if (!fields[i].isEmpty()) parts << QLatin1String(prefixes[i]) + fields[i];
    status.slate = parts.join(QStringLiteral(" \u00B7 ")).toStdString();
  }
  status.activeView = activeInputOf(source) == InputSource::input2 ? 1 : 0;
  return status;
}

void NetworkStreamService::sendStatus() {
  auto source = source_.lock();
  if (!source || viewers_.isEmpty()) return;
  server_->broadcastStatus(makeStatus(*source));
}

}  // namespace ox
