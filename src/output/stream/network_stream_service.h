#pragma once
// The program's side of the network stream: owns the server and the two
// view streamers, describes every 0.1 s what each view shows, sends a status
// record every 0.25 s while viewers are connected, answers each new viewer
// with a hello, and publishes its running state, viewers and last error.
// Everything here belongs to the main thread unless said otherwise.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "output/output_state_source.h"
#include "output/stream/stream_server.h"
#include "output/stream/view_streamer.h"

namespace ox {

class NetworkStreamService : public QObject {
  Q_OBJECT
 public:
  struct Options {
    StreamServer::Options server;
    ViewStreamer::Options streamer;
    std::function<std::string()> hostName;  // null: the host's pretty name

    // The program's options. With OXBRILL_STREAM_LOOPBACK set the listener
    // takes loopback connections only and is not advertised (end-to-end
    // tests on a shared machine).
    static Options fromEnvironment();
  };

  explicit NetworkStreamService(QObject* parent = nullptr);
  NetworkStreamService(Options options, QObject* parent = nullptr);
  ~NetworkStreamService() override;

  bool isRunning() const { return isRunning_; }
  const QStringList& viewers() const { return viewers_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  StreamQuality quality() const { return quality_; }
  // The name the service is advertised under ("Oxbrill" when the host has none).
  QString advertisedName() const { return QString::fromStdString(hostName()); }
  // Whether viewers find the computer by itself: none until known (or while
  // stopped), false when nothing advertises it.
  const std::optional<bool>& isAdvertised() const { return isAdvertised_; }
  // The address a viewer can be pointed at by hand: the listener's own, or
  // for a listener on every interface the first network address of this
  // computer.
  QString reachableAddress() const;
  // A different value reconfigures both streamers, running or not.
  void setQuality(StreamQuality quality);

  // Starts serving for `source` (held weakly); when running already, only
  // the reference is renewed.
  void start(std::weak_ptr<const OutputStateSource> source);
  // Stops timers, streamers and server; nothing when not running.
  void stop();

  // The hello a new viewer gets; safe on any thread (the server's). Its
  // values are brought up to date on the main thread when a viewer is
  // admitted, not while nobody watches.
  StreamHello makeHello() const;
  // How often those values were read from the program, and how often the
  // scene timer fired (tests).
  int helloSnapshotsBuilt() const { return helloSnapshotsBuilt_; }
  int sceneTicks() const { return sceneTicks_; }
  // Rebuilds each view's panel / sends one status record (the timers' work).
  void updateScenes();
  void sendStatus();
  // The status record for the current state (sendStatus sends it).
  static StreamStatus makeStatus(const OutputStateSource& source);
  // What view 0 (input 1) or 1 (input 2) shows at the stream's size: one
  // panel over the whole frame; none for a view beyond the input count.
  static std::optional<OutputPanel> makePanel(const OutputStateSource& source, int view, QSize size);

  StreamServer& server() { return *server_; }
  ViewStreamer& streamer(int view) { return *streamers_[size_t(view)]; }

 signals:
  void isRunningChanged();
  void viewersChanged();
  void errorMessageChanged();
  void isAdvertisedChanged();
  void qualityChanged();

 private:
  void viewersChangedOnMain(std::vector<std::string> names);
  void setErrorMessage(std::optional<QString> message);
  void setAdvertised(std::optional<bool> advertised);
  void logViewers();
  void refreshHelloSnapshot();
  std::string hostName() const;

  Options options_;
  bool isRunning_ = false;
  QStringList viewers_;
  std::optional<QString> errorMessage_;
  std::optional<bool> isAdvertised_;
  double lastViewersLine_ = -1e300;
  int viewersLinesHeld_ = 0;
  bool viewersLineDue_ = false;
  StreamQuality quality_ = StreamQuality::standard;
  std::weak_ptr<const OutputStateSource> source_;
  std::unique_ptr<QTimer> sceneTimer_;
  std::unique_ptr<QTimer> statusTimer_;

  // What makeHello() reads on the server's thread; written on the main thread.
  struct HelloSnapshot {
    std::string serverName = "Oxbrill";
    std::string projectName;
    std::vector<std::string> inputNames{"Input 1", "Input 2"};
    QSize size{1280, 720};
  };
  mutable std::mutex helloLock_;
  HelloSnapshot hello_;
  std::string helloServerName_;  // read when the service is made and started, as advertised
  int helloSnapshotsBuilt_ = 0;
  int sceneTicks_ = 0;

  // Declared after the server so they are destroyed before it: they feed it.
  std::unique_ptr<StreamServer> server_;
  std::array<std::unique_ptr<ViewStreamer>, 2> streamers_;
};

}  // namespace ox
