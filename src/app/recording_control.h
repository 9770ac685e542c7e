#pragma once
// Starting and stopping takes: the recorders, the record tick and its health
// check, the camera's record signal and the record kept beside the project
// file while a take runs.
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/take_state.h"
#include "capture/system/movie_writer.h"
#include "model/clip.h"

namespace ox {

class AppState;
class AJAFileRecorder;
class BlackmagicFileRecorder;
class ExternalAudioSink;
class FrameDropCounter;
class SystemCaptureEngine;
class SerialQueue;
class RunningTakeRecords;
namespace CutTakeRecovery {
struct Outcome;
}

class RecordingControl : public QObject {
  Q_OBJECT
 public:
  explicit RecordingControl(AppState& app);
  ~RecordingControl() override;

  // A take starts only with this much free on its drive: the reserve that
  // other writes to the drive (a Duplicate's copy) leave to takes.
  static constexpr std::int64_t kMinFreeBytesToStart = 3'000'000'000;
  // How the program reads the free bytes on a path's drive: the
  // environment's reader, else the system's. Callable on any thread.
  static std::function<std::optional<std::int64_t>(const QString&)> freeSpaceReader(const AppState& app);

  // Starts a take (refused with a critical notice on a nearly full drive or
  // an unwritable "Videos" folder); nothing while recording.
  void startRecording();
  // Ends the running take; its record arrives with the recorder's completion.
  // A start still waiting (holdStarts) is called off.
  void stopRecording();
  // While the open project's folder moves, a take's start waits: one started
  // into the old path would make that folder again. The start asked for
  // meanwhile runs once the last hold is let go, into the new path.
  // Every project operation that switches the project holds them from its
  // begin to its end, so the take records into the project open after it.
  void holdStarts();
  void releaseStarts();
  bool startIsWaiting() const { return startWaiting_; }
  // The record key and button: stops a take running or waiting, else starts one.
  void toggleRecording();
  // At quit: a running take is stopped and its completion awaited (at most
  // `maxWaitSeconds`, serving events) so it gets its record; then one save.
  // Finishing a long take's file on a busy machine takes many seconds; the
  // bound is for a drive that hangs, well inside a session's shutdown grace.
  void prepareForTermination(double maxWaitSeconds = 60.0);
  // Before the operator's quit ends the run: saves and, once the save has
  // landed, hands on none when the latest state is on disk (or nothing of
  // this run is to be saved), else the text of the "Quit anyway?" question.
  // `saveFirst` false: the caller saved just before.
  void quitProblem(bool saveFirst, std::function<void(const std::optional<QString>& problem)> then);
  // The same waited for serving events (tests only: serveEventsUntil).
  std::optional<QString> quitProblem(bool saveFirst = true);
  // Stopped takes whose files are still being finished: their records are
  // still to come and belong to the project that is open now.
  int takesFinishing() const { return takesFinishing_; }
  // The recorders owned for the whole run (made on first use).
  AJAFileRecorder& fileRecorder();
  BlackmagicFileRecorder& blackmagicFileRecorder();

  // A camera's REC state from an engine: used only when it comes from the
  // active input's device.
  void routeCameraRecordSignal(const QString& deviceID, bool cameraIsRecording);
  // With Auto-REC on, recording follows the camera.
  void receiveExternalRecordSignal(bool cameraIsRecording);

  // Takes whose records were left beside the project file by a run that
  // ended while recording: added with an info notice when their files exist.
  // The files are read and finished on a worker; the takes arrive on the
  // main thread. `savedIn`: the folder the opened project file says it was
  // saved in (a take's path is mapped from there), the project's own folder
  // when none.
  void recoverCutOffTakes(const std::optional<QString>& savedIn = std::nullopt);
  // The open project's folder was renamed: the records still to go are
  // looked for in its new place.
  void projectFolderRenamed(const QString& from, const QString& to);
  // True from a recovery's start until its takes have arrived.
  bool isRecovering() const { return recoveriesRunning_ > 0; }
  // Runs `fn` once no recovery runs (now when none does), after the takes
  // it adds are in the project.
  void afterRecoveries(std::function<void()> fn);
  // The takes whose records wait in `folder` for a save of its project file
  // to land: recorded there since that file was last written by this run.
  std::vector<Uuid> takesAwaitingSave(const QString& folder) const;
  // The open project went on in `to` (kept as a new project, a new
  // destination): the records still waiting in `from` go once a save of `to`
  // has landed. `moveRecords`: the takes' files have their places in `to`,
  // and their records move there with them.
  void projectMovedTo(const QString& from, const QString& to, bool moveRecords);
  // Takes the slate never counted were added to the project (the file on
  // disk opened with the takes recorded since): its take number goes one
  // past the highest the project lists for the slate shown. A higher
  // number, or a take that is no number, is the operator's and stays.
  void slateTakePastListedTakes();

 signals:
  // A start waits for a project operation, or no longer does.
  void startWaitingChanged();

 private:
  struct ActiveRecorder {
    enum class Kind { system, aja, blackmagic };
    Kind kind = Kind::aja;
    SystemCaptureEngine* engine = nullptr;  // for system
  };
  struct TakeEnd;
  // What each recorder calls on the main thread when a take's writer first fails.
  TakeFailureHandler takeFailureHandler();
  // A take's writer failed (its drive, its encoder): while that take runs,
  // the operator is told at once, naming the drive, and the take is stopped.
  void takeWriterFailed(const std::string& path, const MovieWriterFailure& failure);
  void startTimer();
  void stopTimer();
  void recordingTickFired();
  void beginRealRecordingIfPossible();
  // Between takes: the recorder of the active input makes ready what its
  // next take needs from its first frame, while the input's format is known.
  void prepareNextTake();
  void finishRealRecordingAndCreateClip(const MarkSet& marks, const std::optional<QDateTime>& startedAt, int frames);
  void completeTake(const std::shared_ptr<TakeEnd>& end, const std::optional<QString>& url);
  FrameDropCounter* activeDropCounter();
  QString nextFreeTakeName();
  void clearLiveViewMarks();
  // The slate, the input and the marks as the running take carries them.
  void describeTake(Clip& take, const MarkSet& marks) const;
  // Marks and slate edits during a take are written into its record.
  void followEditsOfTheRunningTake();
  // The record of the running take beside the project file (see
  // recoverCutOffTakes()), asked of records_; none while no take records.
  void writeRunningTakeRecord();
  // The record again with the frames the take has received so far (every
  // other health check, about once a second).
  void writeFramesReceivedLater();
  // The running take's record is asked for no more (its stop is written, or
  // it has none).
  void closeRunningTakeRecord();
  // Frames the running take's recorder has received; none without one.
  std::optional<int64_t> framesReceived();
  // A take listed (stopped or recovered) advances the slate's take number
  // and the record counter, as its stop did.
  void countTake(const Clip& take);
  // Every 12th record tick: frame losses and the drive's free space.
  void checkRecordingHealth();
  // Removes a take's running record once a save of its project asked for
  // after save number `after` has landed: only then is the take in the
  // project file on the disk.
  void removeRecordOnceSaved(const Uuid& take, const std::filesystem::path& record, std::uint64_t after);
  void applyRecovery(const QString& folder, const std::vector<CutTakeRecovery::Outcome>& outcomes);

  AppState& app_;
  // Sets the microphone source's audio sink under its lock (an empty
  // pointer detaches).
  std::function<void(std::weak_ptr<ExternalAudioSink>)> setMicrophoneSink_;
  std::optional<ActiveRecorder> activeRecorder_;
  std::shared_ptr<AJAFileRecorder> fileRecorder_;
  std::shared_ptr<BlackmagicFileRecorder> blackmagicFileRecorder_;
  std::optional<int64_t> lowSpaceStopBytes_;  // set while the health check stops a take
  int takesFinishing_ = 0;
  std::optional<std::filesystem::path> runningTakeFile_;
  // The running take's one record, from its start to its stop.
  std::optional<Clip> runningTake_;
  QTimer* recordRewrite_ = nullptr;
  std::optional<int64_t> framesInRecord_;  // as last asked for
  int healthChecks_ = 0;
  bool failureTold_ = false;  // set while a writer's failure, just told, stops its take
  bool quitting_ = false;  // no take starts once quitting has begun
  int startHolds_ = 0;
  bool startWaiting_ = false;
  void setStartWaiting(bool waiting);
  struct AwaitedRecord {
    Uuid take;
    std::filesystem::path record;
    std::string folder;  // standardized
    std::uint64_t after = 0;
  };
  std::vector<AwaitedRecord> awaitedRecords_;
  bool listeningForSaves_ = false;
  int recoveriesRunning_ = 0;
  std::vector<std::function<void()>> afterRecoveries_;
  void recoveryEnded();
  std::shared_ptr<std::atomic<bool>> recoveryCancelled_ = std::make_shared<std::atomic<bool>>(false);
  // Every write and removal of a take's record, off this thread.
  std::unique_ptr<RunningTakeRecords> records_;
  std::shared_ptr<SerialQueue> recoveryQueue_;  // last: stopped first
};

}  // namespace ox
