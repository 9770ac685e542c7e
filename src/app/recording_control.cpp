// Starting and stopping takes, choosing the recorder, and turning a finished
// recording into a take record at the top of the clip list; the record tick's
// health check and the camera's record signal.
#include "app/recording_control.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/when_done.h"
#include "app/app_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "app/capture_management.h"
#include "app/clip_library_operations.h"
#include "app/held_finish_writer.h"
#include "app/cut_take_recovery.h"
#include "app/project_saver.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_drive.h"
#include "app/recording_format_state.h"
#include "app/running_take_records.h"
#include "app/slate_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "app/tool_switching.h"
#include "base/host_clock.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/audio/external_audio_sink.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/frame_drop_counter.h"
#include "capture/system/system_capture_engine.h"
#include "model/json.h"
#include "playback/timecode.h"
#include "library/clip_times.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "app/system_monitor.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"

#include "capture/audio/mic_audio_source.h"


namespace ox {

namespace {

using Notice = NoticesState::Notice;

constexpr int kTickMilliseconds = 40;
constexpr int kHealthCheckEveryTicks = 12;
constexpr int64_t kStopAtFreeBytes = 999'999'999;

QString inputLabel(InputSource input) { return input == InputSource::input1 ? "Input 1" : "Input 2"; }

QString takeName(int number) { return QString::asprintf("Clip %03d", number); }

// "7", "+7" -> 7, "-1" -> -1; none for anything that is not a whole
// decimal number in the 64-bit range.
std::optional<long long> takeNumber(const QString& take) {
  std::string text = take.toStdString();
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long value = 0;
  std::string signedText = (negative ? "-" : "") + std::string(digits);
  auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// "7" -> "8", "-1" -> "0", "+5" -> "6"; none for a take that is no number
// (takeNumber), or whose successor is not.
std::optional<QString> advancedTake(const QString& take) {
  const auto value = takeNumber(take);
  // The largest take number has no successor; it stays.
  if (!value || *value == LLONG_MAX) return std::nullopt;
  return QString::number(*value + 1);
}

// Why a take's writer failed, by its error number (never by the text, which
// follows the language of the system): the drive named when it is the drive's.
QString writerFailureCause(const MovieWriterFailure& failure, const QString& drive) {
  const QString reason = QString::fromUtf8(std::strerror(failure.errorCode));
  switch (failure.errorCode) {
    case 0:
      return "the recorder failed (" + QString::fromStdString(failure.error) + ")";
    case ENOSPC:
      return "the recording drive at " + drive + " is full. Free up space or pick another destination in Project";
    case EDQUOT:
      return "the disk quota on the recording drive at " + drive +
             " is used up. Free up space or pick another destination in Project";
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ETIMEDOUT:
    case EREMOTEIO:
      return "the recording drive at " + drive + " failed or was disconnected (" + reason +
             "). Check the drive and its connection";
    default:
      return "the recording drive at " + drive + " can't be written (" + reason + ")";
  }
}

// The one notice of a take's failed writer, naming the drive its file is on.
QString writerFailureNotice(const QString& name, const std::string& path, const MovieWriterFailure& failure) {
  const QString drive = recordingDriveName(QFileInfo(QString::fromStdString(path)).absolutePath());
  return name + " stopped: " + writerFailureCause(failure, drive) + ".";
}

}  // namespace

// Everything a finished take needs, captured at stop, so a new take may
// start before the recorder reports.
struct RecordingControl::TakeEnd {
  // The take as its record beside the project file holds it since the stop.
  Clip take;
  QString messageName;
  // Read from the take's completion: its own counts, after its last queued frame.
  std::optional<TakeLosses> drops;
  std::optional<int64_t> lowSpaceBytes;
  std::optional<std::filesystem::path> runningTakeFile;
  MovieWriterFailure failure;  // the writer's, when it failed mid-take
  bool failureTold = false;    // the operator heard of it when it happened
  std::optional<double> fileSeconds;  // the file's length, as its writer read it back
};

RecordingControl::RecordingControl(AppState& app)
    : app_(app),
      records_(std::make_unique<RunningTakeRecords>()) {
  const AppEnvironment& env = app_.environment();
  const MovieWriterFactory writers = env.recorderWriters ? env.recorderWriters : heldFinishWritersFromEnvironment();
  if (writers) {
    fileRecorder_ = std::make_shared<AJAFileRecorder>(AJACaptureApi::device(), writers, deviceClock());
    blackmagicFileRecorder_ = std::make_shared<BlackmagicFileRecorder>(BlackmagicCaptureApi::device(), writers,
                                                                       deviceClock());
  } else {
    fileRecorder_ = std::make_shared<AJAFileRecorder>();
    blackmagicFileRecorder_ = std::make_shared<BlackmagicFileRecorder>();
  }
  fileRecorder_->setFailureHandler(takeFailureHandler());
  blackmagicFileRecorder_->setFailureHandler(takeFailureHandler());
  // The next take's frame copies and encoders, ready before R: whenever what
  // it would record from or to changes, and once the start-up has settled.
  for (auto changed : {&InputsState::activeInputChanged, &InputsState::input1CaptureDeviceIDChanged,
                       &InputsState::input2CaptureDeviceIDChanged})
    connect(&app_.inputs(), changed, this, &RecordingControl::prepareNextTake);
  for (auto changed : {&RecordingFormatState::videoCodecChanged, &RecordingFormatState::recordingScaleChanged})
    connect(&app_.recordingFormat(), changed, this, &RecordingControl::prepareNextTake);
  QTimer::singleShot(0, this, &RecordingControl::prepareNextTake);
  setMicrophoneSink_ = env.microphoneSink;
  if (!setMicrophoneSink_) {
    setMicrophoneSink_ = [this](std::weak_ptr<ExternalAudioSink> sink) {
      if (sink.expired()) {
        app_.micAudio().clearSink();
      } else {
        app_.micAudio().setSink(std::move(sink));
      }
    };
  }
}

RecordingControl::~RecordingControl() {
  // A take being recovered is left where its finish stands (each step of it
  // leaves a readable file) and taken up at the next start.
  *recoveryCancelled_ = true;
  if (recoveryQueue_ && !recoveryQueue_->stopWithin(5.0)) printLine("[REC] quitting while a cut-off take is being recovered");
}

AJAFileRecorder& RecordingControl::fileRecorder() {
  if (!fileRecorder_) {
    fileRecorder_ = std::make_shared<AJAFileRecorder>();
    fileRecorder_->setFailureHandler(takeFailureHandler());
  }
  return *fileRecorder_;
}

BlackmagicFileRecorder& RecordingControl::blackmagicFileRecorder() {
  if (!blackmagicFileRecorder_) {
    blackmagicFileRecorder_ = std::make_shared<BlackmagicFileRecorder>();
    blackmagicFileRecorder_->setFailureHandler(takeFailureHandler());
  }
  return *blackmagicFileRecorder_;
}

TakeFailureHandler RecordingControl::takeFailureHandler() {
  QPointer<RecordingControl> self(this);
  return [self](const std::string& path, const MovieWriterFailure& failure) {
    if (self) self->takeWriterFailed(path, failure);
  };
}

void RecordingControl::takeWriterFailed(const std::string& path, const MovieWriterFailure& failure) {
  const auto& running = app_.take().pendingRecordingURL();
  // A take stopped already hears of its failure with its completion.
  if (!app_.take().isRecording() || !running || running->toStdString() != path) return;
  const QString name = app_.take().pendingRecordingClipName().value_or("The take");
  printLine("[REC] " + name.toStdString() + " stopped: its writer failed mid-take: " + failure.error +
            " (errno " + std::to_string(failure.errorCode) + ")");
  app_.notices().postNotice(writerFailureNotice(name, path, failure), NoticesState::Notice::Level::critical);
  failureTold_ = true;  // its completion does not tell it again
  stopRecording();
  failureTold_ = false;
}

QString RecordingControl::nextFreeTakeName() {
  // A name (and file) of a take still in the library is never reused.
  const QString videos = app_.projectFolderPath() + "/Videos/";
  int number = std::max(1, app_.take().nextClipNumber());
  for (;; ++number) {
    const QString name = takeName(number);
    const bool inLibrary =
        std::any_of(app_.library().clips().begin(), app_.library().clips().end(), [&](const Clip& c) { return c.name == name.toStdString(); });
    bool onDisk = false;
    for (const char* ext : {"mov", "mp4", "mxf"}) onDisk = onDisk || QFileInfo::exists(videos + name + "." + ext);
    // A cut-off take's record may still be waiting for its recovery.
    std::error_code ec;
    onDisk = onDisk || std::filesystem::exists(
                           ProjectStore::runningTakeFile(app_.projectFolderPath().toStdString(), name.toStdString()), ec);
    if (!inLibrary && !onDisk) break;
  }
  app_.take().setNextClipNumber(number);
  return takeName(number);
}

std::function<std::optional<std::int64_t>(const QString&)> RecordingControl::freeSpaceReader(const AppState& app) {
  if (app.environment().freeSpaceReader) return app.environment().freeSpaceReader;
  return &SystemMonitor::readFreeSpace;
}

void RecordingControl::startRecording() {
  if (app_.take().isRecording()) return;
  // A take started now would be cut off by the devices stopping and get no record.
  if (quitting_) {
    printLine("[REC] refused to start — quitting");
    return;
  }
  if (startHolds_ > 0) {
    if (!startWaiting_) printLine("[REC] the start waits for the project operation under way");
    setStartWaiting(true);
    return;
  }

  const auto freeBytes = freeSpaceReader(app_)(app_.project().recordingDestinationPath());
  if (freeBytes && *freeBytes < kMinFreeBytesToStart) {
    app_.notices().postNotice("Not recording: only " + SystemMonitor::formatBytes(*freeBytes) +
                             " free on the recording drive. Free up space or pick another destination in Project.",
                         NoticesState::Notice::Level::critical, NoticesState::About::drive);
    printLine("[REC] refused to start — " + std::to_string(*freeBytes) + " bytes free");
    return;
  }

  app_.createProjectFolderStructure();
  const QString videos = app_.projectFolderPath() + "/Videos";
  if (!ProjectStore::isWritableFolder(videos.toStdString())) {
    app_.notices().postNotice(
        "Not recording: can't write to " + videos +
            ". The drive may be mounted read-only (NTFS — reformat it as exFAT or ext4), disconnected, "
            "or Oxbrill may need permission to write there (check the folder's owner and permissions).",
        NoticesState::Notice::Level::critical);
    printLine("[REC] refused to start — destination not writable: " + videos.toStdString());
    return;
  }

  const PlayerState& player = app_.inputs().activeInput() == InputSource::input1 ? app_.players().playerState(InputSource::input1) : app_.players().playerState(InputSource::input2);
  if (player.mode != ViewSourceMode::live) {
    printLine("[REC] active view " + inputLabel(app_.inputs().activeInput()).toStdString() + " was on Disk — switching to Live");
    app_.toolSwitching().setViewSourceMode(ViewSourceMode::live);
  }

  app_.take().setIsRecording(true);
  app_.take().setRecordingDrops(DropCount{});
  app_.take().setRecordingStartedAt(QDateTime::currentDateTimeUtc());
  app_.take().setTakeMarks(MarkSet{});

  app_.take().setPendingRecordingClipName(nextFreeTakeName());
  app_.take().setNextClipNumber(app_.take().nextClipNumber() + 1);

  // The take's one record, from here to the save that holds it.
  Clip take;
  take.name = app_.take().pendingRecordingClipName()->toStdString();
  take.timecodeIn = timecodeFromFrames(app_.frameCount);
  take.durationPlaceholder = timecodeFromFrames(0);
  take.thumbnailSystemImage = "film";
  take.recordedAt = Date::fromQDateTime(*app_.take().recordingStartedAt());
  runningTake_ = std::move(take);
  followEditsOfTheRunningTake();

  startTimer();
  beginRealRecordingIfPossible();
}

void RecordingControl::startTimer() {
  if (app_.take().recordTimer()) {
    app_.take().recordTimer()->stop();
    app_.take().recordTimer()->deleteLater();
  }
  auto* timer = new QTimer(this);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(kTickMilliseconds);
  connect(timer, &QTimer::timeout, this, &RecordingControl::recordingTickFired);
  timer->start();
  app_.take().setRecordTimer(timer);
}

void RecordingControl::stopTimer() {
  if (app_.take().recordTimer()) {
    app_.take().recordTimer()->stop();
    app_.take().recordTimer()->deleteLater();
  }
  app_.take().setRecordTimer(nullptr);
  const PlayerState& player = app_.inputs().activeInput() == InputSource::input1 ? app_.players().playerState(InputSource::input1) : app_.players().playerState(InputSource::input2);
  if (player.mode == ViewSourceMode::live) clearLiveViewMarks();
}

void RecordingControl::recordingTickFired() {
  ++app_.frameCount;
  if (app_.frameCount % kHealthCheckEveryTicks == 0) {
    app_.take().setRecordingTick(app_.take().recordingTick() + 1);
    checkRecordingHealth();
  }
}

void RecordingControl::clearLiveViewMarks() {
  PlayerState p = app_.players().playerState(app_.inputs().activeInput());
  if (!p.inPoint && !p.outPoint && p.markedRanges.empty()) return;
  p.inPoint.reset();
  p.outPoint.reset();
  p.markedRanges.clear();
  app_.players().setPlayerState(p, app_.inputs().activeInput());
}

void RecordingControl::prepareNextTake() {
  // Start-up work: none under a test host.
  if (AppState::isUnderTest() || app_.take().isRecording() || quitting_) return;
  const auto deviceID = app_.capture().captureDeviceID(app_.inputs().activeInput());
  if (!deviceID) return;
  const std::string id = deviceID->toStdString();
  const RecordingChoice choice =
      RecordingChoice::from(app_.recordingFormat().videoCodec(), app_.recordingFormat().recordingScale());
  if (auto aja = AJAInputEntry::parse(id)) {
    fileRecorder().prepare(aja->first, aja->second, choice);
  } else if (auto bmd = BlackmagicInputEntry::parse(id)) {
    blackmagicFileRecorder().prepare(*bmd, choice);
  }
}

void RecordingControl::beginRealRecordingIfPossible() {
  app_.take().setPendingRecordingURL(std::nullopt);
  activeRecorder_.reset();

  const auto deviceID = app_.capture().captureDeviceID(app_.inputs().activeInput());
  if (!app_.take().pendingRecordingClipName() || !deviceID) {
    printLine("[REC] no capture device assigned to " + inputLabel(app_.inputs().activeInput()).toStdString() +
              " — placeholder clip only");
    return;
  }

  app_.createProjectFolderStructure();
  const QString target = app_.projectFolderPath() + "/Videos/" + *app_.take().pendingRecordingClipName() + "." +
                         QString::fromStdString(fileExtension(app_.recordingFormat().containerFormat()));
  const std::string id = deviceID->toStdString();
  // The record is there before the recorder writes the file's first byte,
  // so a crash at any point of the take finds it.
  runningTake_->fileURL = fileUrlFromPath(target.toStdString());
  writeRunningTakeRecord();
  const RecordingChoice choice = RecordingChoice::from(app_.recordingFormat().videoCodec(), app_.recordingFormat().recordingScale());
  const bool audioFromSDI = app_.project().audioSourceID() == "sdi";
  std::shared_ptr<ExternalAudioSink> micSink;

  if (auto aja = AJAInputEntry::parse(id)) {
    if (fileRecorder().start(aja->first, aja->second, target.toStdString(), choice, app_.project().recordAudio(), audioFromSDI)) {
      app_.take().setPendingRecordingURL(target);
      activeRecorder_ = ActiveRecorder{ActiveRecorder::Kind::aja, nullptr};
      micSink = fileRecorder_;
    }
  } else if (auto bmd = BlackmagicInputEntry::parse(id)) {
    if (blackmagicFileRecorder().start(*bmd, target.toStdString(), choice, app_.project().recordAudio(), audioFromSDI)) {
      app_.take().setPendingRecordingURL(target);
      activeRecorder_ = ActiveRecorder{ActiveRecorder::Kind::blackmagic, nullptr};
      micSink = blackmagicFileRecorder_;
    }
  } else if (SystemCaptureEngine* engine = app_.capture().systemCaptureEngine(*deviceID)) {
    // Made on first use: a take may start before any live panel has shown the device.
    engine->setFailureHandler(takeFailureHandler());
    if (engine->startRecording(target.toStdString(), choice)) {
      app_.take().setPendingRecordingURL(target);
      activeRecorder_ = ActiveRecorder{ActiveRecorder::Kind::system, engine};
    }
  }

  // A system capture engine never takes microphone audio.
  if (micSink && app_.project().recordAudio() && !audioFromSDI) setMicrophoneSink_(micSink);

  if (!activeRecorder_) {
    // A placeholder take: no file, so nothing a record could bring back.
    runningTake_->fileURL.reset();
    closeRunningTakeRecord();
    if (runningTakeFile_) records_->remove(*std::exchange(runningTakeFile_, std::nullopt));
    app_.notices().postNotice(
        *app_.take().pendingRecordingClipName() +
            ": the take isn't being written to disk — the capture device didn't start recording. Check the "
            "input in Project ▸ Camera.",
        NoticesState::Notice::Level::critical);
  } else {
    app_.notices().logNotice("REC " + *app_.take().pendingRecordingClipName() + " — " + app_.project().inputName(app_.inputs().activeInput()),
                        NoticesState::Notice::Level::info);
  }
}

void RecordingControl::describeTake(Clip& take, const MarkSet& marks) const {
  const InputSource input = app_.inputs().activeInput();
  take.sourceLabel = inputLabel(input).toStdString();
  take.cameraLetter = input == InputSource::input1 ? "A" : "B";
  take.episode = app_.slate().slateEpisode().toStdString();
  take.scene = app_.slate().slateScene().toStdString();
  take.shot = app_.slate().slateShot().toStdString();
  take.take = app_.slate().slateTake().toStdString();
  take.rating = app_.slate().slateRating();
  take.comment = app_.slate().slateComment().toStdString();
  take.inPoint = marks.inPoint;
  take.outPoint = marks.outPoint;
  take.markedRanges = marks.markedRanges.empty() ? std::nullopt : std::optional(marks.markedRanges);
}

void RecordingControl::followEditsOfTheRunningTake() {
  if (recordRewrite_) return;
  // What the operator enters during a take reaches its record soon after,
  // a burst of keys in one write.
  recordRewrite_ = new QTimer(this);
  recordRewrite_->setSingleShot(true);
  recordRewrite_->setInterval(250);
  connect(recordRewrite_, &QTimer::timeout, this, [this] {
    if (app_.take().isRecording() && runningTakeFile_) writeRunningTakeRecord();
  });
  auto edited = [this] {
    if (app_.take().isRecording() && runningTakeFile_) recordRewrite_->start();
  };
  connect(&app_.take(), &TakeState::takeMarksChanged, this, edited);
  for (auto signal : {&SlateState::slateEpisodeChanged, &SlateState::slateSceneChanged, &SlateState::slateShotChanged,
                      &SlateState::slateTakeChanged, &SlateState::slateRatingChanged, &SlateState::slateCommentChanged})
    connect(&app_.slate(), signal, this, edited);
}

void RecordingControl::writeRunningTakeRecord() {
  if (!app_.files().savingAllowed() || !runningTake_ || !runningTake_->fileURL) return;
  // No length while it runs: the file is measured when the take is recovered.
  describeTake(*runningTake_, app_.take().takeMarks());
  const std::filesystem::path folder = app_.projectFolderPath().toStdString();
  const std::optional<int64_t> received = framesReceived();
  records_->write(folder, *runningTake_, received);
  framesInRecord_ = received;
  runningTakeFile_ = ProjectStore::runningTakeFile(folder, runningTake_->name);
}

void RecordingControl::writeFramesReceivedLater() {
  if (!app_.files().savingAllowed() || !runningTake_ || !runningTakeFile_) return;
  const std::optional<int64_t> received = framesReceived();
  if (!received || received == framesInRecord_) return;
  describeTake(*runningTake_, app_.take().takeMarks());
  framesInRecord_ = received;
  records_->write(runningTakeFile_->parent_path(), *runningTake_, received);
}

void RecordingControl::closeRunningTakeRecord() { framesInRecord_.reset(); }

std::optional<int64_t> RecordingControl::framesReceived() {
  if (FrameDropCounter* counter = activeDropCounter()) return counter->framesReceived();
  return std::nullopt;
}

void RecordingControl::countTake(const Clip& take) {
  if (auto next = advancedTake(QString::fromStdString(take.take))) app_.slate().setSlateTake(*next);
  // The counter stood at the take's start timecode when it stopped.
  if (const auto end = frameCountFromTimecode(take.timecodeIn); end && *end > app_.frameCount && *end <= INT_MAX)
    app_.frameCount = static_cast<int>(*end);
}

void RecordingControl::slateTakePastListedTakes() {
  const SlateState& slate = app_.slate();
  const std::string episode = slate.slateEpisode().toStdString(), scene = slate.slateScene().toStdString(),
                    shot = slate.slateShot().toStdString();
  std::optional<long long> highest;
  for (const Clip& c : app_.library().clips()) {
    if (c.episode != episode || c.scene != scene || c.shot != shot) continue;
    if (const auto n = takeNumber(QString::fromStdString(c.take)); n && (!highest || *n > *highest)) highest = n;
  }
  const auto shown = takeNumber(slate.slateTake());
  if (!highest || !shown || *shown > *highest) return;
  if (auto next = advancedTake(QString::number(*highest))) app_.slate().setSlateTake(*next);
}

void RecordingControl::recoverCutOffTakes(const std::optional<QString>& savedIn) {
  // A take of this run that is still being finished has its record there too.
  if (!app_.files().savingAllowed() || app_.take().isRecording() || takesFinishing_ > 0) return;
  const QString folder = app_.projectFolderPath();
  CutTakeRecovery::Request request;
  request.folder = folder.toStdString();
  request.savedIn = savedIn.value_or(folder).toStdString();
  request.budget = app_.environment().recoveryBudget;
  request.projectID = app_.project().projectID();
  std::vector<std::filesystem::path> awaited;
  for (const AwaitedRecord& a : awaitedRecords_) awaited.push_back(a.record);
  for (const Clip& c : app_.library().clips()) {
    request.knownIDs.insert(c.id.toString());
    if (c.fileURL) request.knownFiles.insert(ProjectFolders::standardized(c.fileURL->toLocalFile()).toStdString());
  }
  if (!recoveryQueue_) recoveryQueue_ = std::make_shared<SerialQueue>("com.oxbrill.AppState.recovery");
  ++recoveriesRunning_;
  QPointer<RecordingControl> self(this);
  // Listed on the records' worker after what this run asked of them: a record
  // whose removal is queued is gone, and a take started from here on writes
  // its record after the listing.
  records_->afterPending([self, folder, request = std::move(request), awaited = std::move(awaited),
                          recovery = recoveryQueue_, cancelled = recoveryCancelled_]() mutable {
    for (auto& record : ProjectStore::runningTakeRecords(request.folder))
      if (std::find(awaited.begin(), awaited.end(), record) == awaited.end()) request.records.push_back(std::move(record));
    if (request.records.empty()) {
      postToMain([self] {
        if (self) self->recoveryEnded();
      });
      return;
    }
    recovery->async([self, folder, request = std::move(request), cancelled] {
      auto outcomes = CutTakeRecovery::recover(request, *cancelled);
      postToMain([self, folder, outcomes = std::move(outcomes)] {
        if (self) self->applyRecovery(folder, outcomes);
      });
    });
  });
}

void RecordingControl::afterRecoveries(std::function<void()> fn) {
  if (recoveriesRunning_ == 0) return fn();
  afterRecoveries_.push_back(std::move(fn));
}

void RecordingControl::recoveryEnded() {
  if (--recoveriesRunning_ > 0) return;
  // After the caller has added what the recovery found.
  postTo(&app_, [this] {
    if (recoveriesRunning_ > 0) return;
    for (auto& fn : std::exchange(afterRecoveries_, {})) fn();
  });
}

void RecordingControl::applyRecovery(const QString& folder, const std::vector<CutTakeRecovery::Outcome>& outcomes) {
  using Kind = CutTakeRecovery::Outcome::Kind;
  recoveryEnded();
  if (app_.projectFolderPath() != folder) {
    // Their records stay: the takes are recovered when it opens again.
    if (std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.kind == Kind::recovered; }))
      printLine("[REC] another project was opened before the cut-off takes of " + folder.toStdString() +
                " were recovered; they are recovered when it opens again");
    return;
  }
  QList<Clip> list = app_.library().clips();
  std::vector<std::pair<Uuid, std::filesystem::path>> added;
  std::vector<Clip> listed;  // the takes this recovery adds
  for (const auto& o : outcomes) {
    const QString name = QString::fromStdString(o.name);
    // What the crash cost, as a sentence of its own.
    const QString cost = o.framesNeverWritten ? " " + QString::fromStdString(CutTakeRecovery::neverWrittenText(
                                                          *o.framesNeverWritten)).replace(0, 1, "A") + "."
                                              : QString();
    // What became of the file, said only as it is.
    const QString kept = o.tornPictureCut ? " Its torn last picture was cut off the file; the rest is kept as it is in "
                                            "the project's Videos folder."
                                          : " The file is kept as it is in the project's Videos folder.";
    const QString restKept = o.tornPictureCut ? "; its torn last picture was cut off, the rest is kept in the file as it is."
                                              : "; the rest is kept in the file as it is.";
    switch (o.kind) {
      case Kind::recovered: {
        const Clip& take = *o.take;
        added.emplace_back(take.id, o.record);
        const bool known = std::any_of(list.begin(), list.end(), [&](const Clip& c) {
          return c.id == take.id || (c.fileURL && take.fileURL && *c.fileURL == *take.fileURL);
        });
        if (known) break;  // a second recovery of the same record
        list.prepend(take);
        listed.push_back(take);
        if (o.finished) {
          // Stopped as always; only the save that would list it never landed.
          printLine("[REC] added " + take.name + ", recorded after the project file was last saved: " +
                    CutTakeRecovery::shownPath(take.fileURL->toLocalFile().toStdString()));
          app_.notices().postNotice(name + " was added to the project: it was recorded after the project file was "
                                           "last saved. Its file is whole.",
                                    NoticesState::Notice::Level::info);
          break;
        }
        printLine("[REC] recovered " + take.name + " from a take cut off while recording: " +
                  CutTakeRecovery::shownPath(take.fileURL->toLocalFile().toStdString()) +
                  (o.framesNeverWritten ? "; " + CutTakeRecovery::neverWrittenText(*o.framesNeverWritten)
                                        : std::string()));
        if (o.readsUpTo)
          app_.notices().postNotice(name + " was added to the project: Oxbrill stopped while recording it. Its file "
                                           "is damaged and plays only up to " +
                                        QString::fromStdString(*o.readsUpTo) + restKept + cost,
                                    NoticesState::Notice::Level::warning);
        else
          app_.notices().postNotice(name +
                                        " was added to the project: Oxbrill stopped while recording it. "
                                        "Its file holds the picture up to the moment it stopped." +
                                        cost,
                                    NoticesState::Notice::Level::info);
        break;
      }
      case Kind::lost:
        // An empty take in the list could not play: it stays out, and the operator hears why.
        if (o.damaged)
          app_.notices().postNotice(name +
                                        " could not be recovered: Oxbrill stopped while recording it, and its file "
                                        "is damaged." +
                                        kept + cost,
                                    NoticesState::Notice::Level::warning);
        else if (o.picturesKeptUnlisted)
          app_.notices().postNotice(name +
                                        " was lost: Oxbrill stopped while recording it, and its pictures could not "
                                        "be read back." +
                                        kept + cost,
                                    NoticesState::Notice::Level::warning);
        else
          app_.notices().postNotice(name +
                                        " was lost: Oxbrill stopped while recording it, before its first frames "
                                        "reached the disk." +
                                        cost,
                                    NoticesState::Notice::Level::warning);
        break;
      case Kind::known:
        if (o.recordStays) added.emplace_back(o.id, o.record);
        if (o.take) {
          // Its file was finished only now: the list takes the file's length.
          const auto listed = std::find_if(list.begin(), list.end(), [&](const Clip& c) {
            return c.id == o.take->id || (c.fileURL && o.take->fileURL && *c.fileURL == *o.take->fileURL);
          });
          if (listed != list.end()) {
            listed->durationFrames = o.take->durationFrames;
            listed->durationPlaceholder = o.take->durationPlaceholder;
          }
        }
        if (o.readsUpTo)
          app_.notices().postNotice(name + ": its file is damaged and plays only up to " +
                                        QString::fromStdString(*o.readsUpTo) + restKept,
                                    NoticesState::Notice::Level::warning);
        break;
      case Kind::setAside:
        app_.notices().postNotice(name +
                                      " could not be recovered: reading its file failed twice. The file is kept "
                                      "as it is in the project's Videos folder.",
                                  NoticesState::Notice::Level::warning);
        break;
      default:
        break;
    }
  }
  if (added.empty() && list == app_.library().clips()) return;
  const std::uint64_t before = app_.files().saver().lastTicket();
  if (list != app_.library().clips()) {
    app_.library().setClips(list);
    app_.take().setNextClipNumber(static_cast<int>(list.size()) + 1);
    app_.backfillClipTimes({});
  }
  // Each counts as it would have at its stop, in the order they were recorded.
  std::stable_sort(listed.begin(), listed.end(), [](const Clip& a, const Clip& b) {
    return a.recordedAt.value_or(Date{}).secondsSinceReferenceDate < b.recordedAt.value_or(Date{}).secondsSinceReferenceDate;
  });
  for (const Clip& take : listed) {
    countTake(take);
    // Its stop would have taken its comment off the slate; the saved slate may still hold it.
    if (!take.comment.empty() && app_.slate().slateComment().toStdString() == take.comment)
      app_.slate().setSlateComment(QString());
  }
  app_.saveProject();
  // The records stay until a save holds the takes: a project file on disk lists them.
  for (const auto& [id, record] : added) removeRecordOnceSaved(id, record, before);
}

void RecordingControl::projectFolderRenamed(const QString& from, const QString& to) {
  const std::filesystem::path oldFolder = from.toStdString(), newFolder = to.toStdString();
  const std::string standardizedOld = ProjectFolders::standardized(from).toStdString();
  for (AwaitedRecord& a : awaitedRecords_) {
    if (a.folder != standardizedOld) continue;
    a.record = newFolder / a.record.filename();
    a.folder = ProjectFolders::standardized(to).toStdString();
  }
  records_->folderMoved(oldFolder, newFolder);
}

std::vector<Uuid> RecordingControl::takesAwaitingSave(const QString& folder) const {
  const std::string standardized = ProjectFolders::standardized(folder).toStdString();
  std::vector<Uuid> takes;
  for (const AwaitedRecord& a : awaitedRecords_)
    if (a.folder == standardized) takes.push_back(a.take);
  return takes;
}

void RecordingControl::projectMovedTo(const QString& from, const QString& to, bool moveRecords) {
  const std::string standardizedFrom = ProjectFolders::standardized(from).toStdString();
  const std::string standardizedTo = ProjectFolders::standardized(to).toStdString();
  const QList<Clip> clips = app_.library().clips();
  std::vector<AwaitedRecord> kept;
  for (AwaitedRecord& a : awaitedRecords_) {
    if (a.folder != standardizedFrom) continue;
    // Its record here goes once a project file lists the take: `to`'s.
    a.folder = standardizedTo;
    if (!moveRecords) continue;
    const auto take = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id == a.take; });
    if (take == clips.end()) continue;
    records_->writeKept(standardizedTo, *take, app_.project().projectID());
    kept.push_back({a.take, ProjectStore::runningTakeFile(standardizedTo, take->name), standardizedTo, a.after});
  }
  awaitedRecords_.insert(awaitedRecords_.end(), kept.begin(), kept.end());
}

void RecordingControl::removeRecordOnceSaved(const Uuid& take, const std::filesystem::path& record,
                                             std::uint64_t after) {
  const std::string folder = ProjectFolders::standardized(QString::fromStdString(record.parent_path().string())).toStdString();
  awaitedRecords_.push_back({take, record, folder, after});
  if (listeningForSaves_) return;
  listeningForSaves_ = true;
  QPointer<RecordingControl> self(this);
  app_.files().saver().onLanded([self](const ProjectSaver::LandedSave& landed) {
    if (!self) return;
    const std::string folder = ProjectFolders::standardized(QString::fromStdString(landed.projectFolder)).toStdString();
    auto& awaited = self->awaitedRecords_;
    awaited.erase(std::remove_if(awaited.begin(), awaited.end(),
                                 [&](const AwaitedRecord& a) {
                                   if (a.folder != folder || landed.ticket <= a.after) return false;
                                   self->records_->remove(a.record);
                                   return true;
                                 }),
                  awaited.end());
  });
}

FrameDropCounter* RecordingControl::activeDropCounter() {
  if (!activeRecorder_) return nullptr;
  switch (activeRecorder_->kind) {
    case ActiveRecorder::Kind::aja:
      return &fileRecorder().drops();
    case ActiveRecorder::Kind::blackmagic:
      return &blackmagicFileRecorder().drops();
    case ActiveRecorder::Kind::system:
      return activeRecorder_->engine ? &activeRecorder_->engine->drops() : nullptr;
  }
  return nullptr;
}

void RecordingControl::toggleRecording() {
  if (app_.take().isRecording() || startWaiting_) stopRecording();
  else startRecording();
}

void RecordingControl::holdStarts() { ++startHolds_; }

void RecordingControl::releaseStarts() {
  if (startHolds_ == 0 || --startHolds_ > 0) return;
  if (!startWaiting_) return;
  setStartWaiting(false);
  startRecording();
}

void RecordingControl::setStartWaiting(bool waiting) {
  if (startWaiting_ == waiting) return;
  startWaiting_ = waiting;
  emit startWaitingChanged();
}

void RecordingControl::stopRecording() {
  if (startWaiting_) {
    setStartWaiting(false);
    printLine("[REC] the waiting start is called off");
  }
  if (!app_.take().isRecording()) return;
  setMicrophoneSink_({});

  MarkSet marks = app_.take().takeMarks();
  const std::int64_t frames = app_.marks().currentTakeFrames();
  if (marks.inPoint && !marks.outPoint) marks.outPoint = timecodeFromFrames(frames);
  const std::optional<QDateTime> startedAt = app_.take().recordingStartedAt();

  app_.take().setTakeMarks(MarkSet{});
  app_.take().setIsRecording(false);
  app_.take().setRecordingStartedAt(std::nullopt);

  stopTimer();
  finishRealRecordingAndCreateClip(marks, startedAt, static_cast<int>(frames));  // at most INT_MAX
}

void RecordingControl::finishRealRecordingAndCreateClip(const MarkSet& marks, const std::optional<QDateTime>& startedAt,
                                                 int frames) {
  auto end = std::make_shared<TakeEnd>();
  const QString name = app_.take().pendingRecordingClipName().value_or(takeName(app_.take().nextClipNumber()));
  Clip& take = end->take;
  if (runningTake_) take = *std::exchange(runningTake_, std::nullopt);
  take.name = name.toStdString();
  take.thumbnailSystemImage = "film";
  describeTake(take, marks);
  // The record counter after this take's ticks; its length by the take clock
  // until the file's is known.
  take.timecodeIn = timecodeFromFrames(app_.frameCount);
  take.durationFrames = frames;
  take.durationPlaceholder = timecodeFromFrames(frames);
  if (startedAt) take.recordedAt = Date::fromQDateTime(*startedAt);
  app_.clipLibrary().noteTakeStopped(take.id);
  end->lowSpaceBytes = lowSpaceStopBytes_;
  end->failureTold = failureTold_;
  end->runningTakeFile = std::exchange(runningTakeFile_, std::nullopt);
  const std::optional<int64_t> received = framesReceived();
  closeRunningTakeRecord();
  if (end->runningTakeFile) {
    // Rewritten before the take is handed to finishing: a crash from here on
    // brings it back as it was stopped, with its marks, slate and comment.
    if (recordRewrite_) recordRewrite_->stop();
    records_->write(end->runningTakeFile->parent_path(), take, received);
  }

  app_.slate().setSlateComment(QString());
  end->messageName = app_.take().pendingRecordingClipName().value_or("The take");
  // The comment now belongs to the take alone, in its record and not on the slate.
  if (end->runningTakeFile) app_.saveProject();

  const std::optional<ActiveRecorder> recorder = activeRecorder_;
  app_.take().setPendingRecordingClipName(std::nullopt);
  app_.take().setPendingRecordingURL(std::nullopt);
  activeRecorder_.reset();

  if (!recorder) {
    completeTake(end, std::nullopt);
    return;
  }
  ++takesFinishing_;
  QPointer<RecordingControl> self(this);
  auto completion = [self, end](std::optional<std::string> path, TakeLosses drops, MovieWriterFailure failure,
                                std::optional<double> seconds) {
    if (!self) return;
    --self->takesFinishing_;
    end->drops = drops;
    end->failure = std::move(failure);
    end->fileSeconds = seconds;
    std::optional<QString> url;
    if (path) url = QString::fromStdString(*path);
    self->completeTake(end, url ? url : std::optional<QString>(QString()));
    self->prepareNextTake();
  };
  switch (recorder->kind) {
    case ActiveRecorder::Kind::aja:
      fileRecorder().stop(completion);
      break;
    case ActiveRecorder::Kind::blackmagic:
      blackmagicFileRecorder().stop(completion);
      break;
    case ActiveRecorder::Kind::system:
      recorder->engine->stopRecording(completion);
      break;
  }
}

// `url` is none for a placeholder take; an empty text when a recorder
// reported no file.
void RecordingControl::completeTake(const std::shared_ptr<TakeEnd>& end, const std::optional<QString>& url) {
  const bool fromRecorder = url.has_value();
  const bool hasFile = fromRecorder && !url->isEmpty();
  const QString& name = end->messageName;
  using Level = NoticesState::Notice::Level;
  // A failure the operator heard of as it happened is not told twice: the
  // banner keeps the notice that names the drive, what follows from it goes
  // to the status log.
  auto tell = [&](const QString& text, Level level) {
    if (end->failureTold)
      app_.notices().logNotice(text, Level::info);
    else
      app_.notices().postNotice(text, level);
  };
  if (fromRecorder) {
    printLine("[REC] AppState received finishedURL=" + (hasFile ? url->toStdString() : std::string("nil")));
    if (!hasFile)
      tell(name +
               " wasn't saved: the recorder couldn't finish the file (no picture arrived, or the drive failed). "
               "Check the input signal and the recording drive.",
           Level::critical);
  }
  if (end->drops) {
    const int dropped = end->drops->dropped;
    const int missed = end->drops->missed;
    // Frames the drive failed to take are the drive's loss, not the encoder's.
    const int lost = end->drops->lostToDrive;
    // Sound the writer never took, however long it waited, is told with the frames.
    const QString sound = QString::number(end->drops->soundSeconds, 'f', 3);
    const bool soundLost = end->drops->soundSeconds > 0;
    printLine("[REC] " + end->take.name + " frame health: dropped by encoder=" + std::to_string(dropped) +
              " missed from input=" + std::to_string(missed) + (lost > 0 ? " lost to the drive=" + std::to_string(lost) : "") +
              (soundLost ? " sound lost=" + sound.toStdString() + "s" : ""));
    QString told;
    if (dropped + missed + lost > 0)
      told = name + ": " + QString::number(dropped + missed + lost) + " frames lost while recording (" +
             QString::number(dropped) + " dropped by the encoder, " + QString::number(missed) +
             " missing from the input" + (lost > 0 ? ", " + QString::number(lost) + " lost to the drive" : QString()) +
             ")" + (soundLost ? " and " + sound + " s of sound" : QString());
    else if (soundLost)
      told = name + ": " + sound + " s of sound lost while recording";
    if (!told.isEmpty()) tell(told + ".", Level::warning);
  }
  if (end->lowSpaceBytes) {
    // Told only now that the recorder has answered, so the notice is true.
    app_.notices().postNotice("Recording stopped: the recording drive is almost full (" +
                                  SystemMonitor::formatBytes(*end->lowSpaceBytes) + " left)." +
                                  (hasFile ? " The take was saved." : QString()),
                              Level::critical, NoticesState::About::drive);
  }
  if (fromRecorder && !hasFile) {
    // No frame reached a file: nothing to list or to play, and no record to keep.
    if (end->runningTakeFile) records_->remove(*end->runningTakeFile);
    // The comment typed for it was taken off the slate at the stop; with no
    // take to hold it, it goes back for the next one.
    if (!end->take.comment.empty() && app_.slate().slateComment().isEmpty()) {
      app_.slate().setSlateComment(QString::fromStdString(end->take.comment));
      app_.saveProject();
    }
    return;
  }

  Clip clip = end->take;
  // A take's length is its file's, in whole frames, wherever it is shown:
  // the take clock ran on past the last frame written until the recorder
  // stopped. Without a file (or a length its writer could read) it is the
  // take clock's. The writer reads the length, so nothing here opens the file.
  if (hasFile && end->fileSeconds && *end->fileSeconds > 0) {
    if (auto measured = ClipTimes::framesFromSeconds(*end->fileSeconds)) {
      clip.durationFrames = *measured;
      clip.durationPlaceholder = timecodeFromFrames(*measured);
    }
  }
  clip.fileURL.reset();
  if (hasFile) clip.fileURL = fileUrlFromPath(url->toStdString());
  if (end->drops) clip.droppedFrames = end->drops->dropped + end->drops->missed + end->drops->lostToDrive;
  if (clip.inPoint || clip.outPoint || clip.markedRanges) {
    printLine("[REC] take marks: IN=" + clip.inPoint.value_or("-") + " OUT=" + clip.outPoint.value_or("-") +
              " earlier ranges=" + std::to_string(clip.markedRanges ? clip.markedRanges->size() : 0));
  }

  app_.clipLibrary().addFinishedTake(clip);
  app_.notices().logNotice(QString::fromStdString(clip.name) + " saved — " + QString::fromStdString(clip.durationPlaceholder),
                           Level::info);
  if (hasFile) app_.backfillClipTimes({clip.id});
  countTake(clip);

  if (hasFile && !end->failure.empty() && !end->failureTold) {
    // The drive or the encoder gave out after the stop: the take keeps what reached its file.
    printLine("[REC] " + clip.name + " was cut short: " + end->failure.error);
    app_.notices().postNotice(writerFailureNotice(name, url->toStdString(), end->failure) +
                                  " The take keeps everything recorded up to then.",
                              Level::critical);
  }
  const std::uint64_t before = app_.files().saver().lastTicket();
  app_.saveProject();
  // Its record beside the project file goes once a save holding the take has
  // landed; a crash before that recovers the take from it. A take cut short
  // by its drive keeps it until a later load finds the take saved.
  if (end->runningTakeFile && end->failure.empty()) {
    // Whole now: a start before that save lands adds it as it is listed,
    // never as a take cut off.
    if (hasFile && app_.files().savingAllowed())
      records_->write(end->runningTakeFile->parent_path(), clip, std::nullopt, true);
    removeRecordOnceSaved(clip.id, *end->runningTakeFile, before);
  }
}

void RecordingControl::prepareForTermination(double maxWaitSeconds) {
  quitting_ = true;
  // A project operation still waiting never goes on: the run ends with the
  // project it had not yet left.
  app_.projects().abandonOperation();
  // A Duplicate's copy ends with the run: stopped, its partial folder removed.
  app_.projects().stopCopies();
  stopRecording();
  // The window's event loop has ended: served here. A folder rename under
  // way lands first, so the last save goes where the project now is.
  if (!serveEventsUntil(
          [this] {
            return takesFinishing_ == 0 && !app_.projects().movingFolders() && !app_.projects().copying() &&
                   !app_.clipLibrary().removingFiles();
          },
          maxWaitSeconds))
    printLine("[REC] quitting before the take's file was finished");
  app_.saveProject();
  // The window is gone; the saves are waited for serving events all the same.
  if (!app_.waitForSaves())
    printLine("[SESSION] quitting while the last save is still being written");
  else if (app_.files().lastSaveError())
    printLine("[SESSION] quitting without the latest changes on disk: " + app_.files().lastSaveError()->toStdString());
}

void RecordingControl::quitProblem(bool saveFirst, std::function<void(const std::optional<QString>&)> then) {
  // Every state of the program saves somewhere: a quit asks whenever the
  // project file does not hold the latest state.
  app_.projects().quitProblem(saveFirst, std::move(then));
}

std::optional<QString> RecordingControl::quitProblem(bool saveFirst) {
  auto result = std::make_shared<std::optional<std::optional<QString>>>();
  quitProblem(saveFirst, [result](const std::optional<QString>& problem) { *result = problem; });
  serveEventsUntil([result] { return result->has_value(); }, 2 * AppState::kSaveWaitSeconds);
  return result->value_or(QStringLiteral("the save is still being written"));
}

void RecordingControl::checkRecordingHealth() {
  if (FrameDropCounter* counter = activeDropCounter()) {
    const auto counts = counter->counts();
    app_.take().setRecordingDrops(DropCount{counts.dropped, counts.missed});
  }
  // What a crash would cost is known about a second later at most.
  if (++healthChecks_ % 2 == 0) writeFramesReceivedLater();
  const auto freeBytes = app_.systemMonitor()->diskFreeBytes();
  if (!freeBytes || *freeBytes > kStopAtFreeBytes) return;
  printLine("[REC] stopping — only " + std::to_string(*freeBytes) + " bytes free");
  // The notice waits for the recorder's answer (see completeTake), so it
  // never says "saved" about a file that was not finished.
  lowSpaceStopBytes_ = *freeBytes;
  stopRecording();
  lowSpaceStopBytes_.reset();
}

void RecordingControl::routeCameraRecordSignal(const QString& deviceID, bool cameraIsRecording) {
  const auto active = app_.capture().captureDeviceID(app_.inputs().activeInput());
  if (active && *active == deviceID) {
    receiveExternalRecordSignal(cameraIsRecording);
    return;
  }
  printLine("[REC] camera signal from " + deviceID.toStdString() + " ignored — active input uses " +
            active.value_or("none").toStdString());
}

void RecordingControl::receiveExternalRecordSignal(bool cameraIsRecording) {
  app_.inputs().setSimulatedCameraIsRecording(cameraIsRecording);
  const char* state = cameraIsRecording ? "true" : "false";
  if (!app_.inputs().autoRecUsesRecordFlag() && !app_.inputs().autoRecUsesTimecode()) {
    printLine(std::string("[REC] camera signal cameraIsRecording=") + state + " ignored — Auto-REC is off");
    return;
  }
  // A start waiting for a project operation is the take as asked: the
  // camera's stop calls it off, as it would stop the take.
  if (cameraIsRecording == (app_.take().isRecording() || startWaiting_)) return;
  printLine(std::string("[REC] auto-triggered by camera REC signal: cameraIsRecording=") + state);
  if (cameraIsRecording)
    startRecording();
  else
    stopRecording();
}

}  // namespace ox
