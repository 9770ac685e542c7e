// AppState: starting and stopping takes, choosing the recorder, and turning a
// finished recording into a take record at the top of the clip list.
#include "app/app_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <unistd.h>
#include <utility>

#include "base/host_clock.h"
#include "base/print.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/audio/external_audio_sink.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/frame_drop_counter.h"
#include "capture/system/system_capture_engine.h"
#include "playback/timecode.h"
#include "library/path_relocation.h"
#include "library/project_store.h"
#include "base/media_input.h"
#include "app/system_monitor.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"

namespace ox {

namespace {

// startRecording refuses a take when the drive reports less free space than this. A failed read
// (no value) skips the check, so the take still starts.
constexpr int64_t kMinFreeBytesToStart = 3'000'000'000;
// A 40 ms interval gives 25 ticks a second. Each tick advances frameCount by one.
constexpr int kTickMilliseconds = 40;
// At 40 ms a tick, every 12th tick is every 480 ms.
constexpr int kHealthCheckEveryTicks = 12;

// Any input other than input1 is labelled "Input 2".
QString inputLabel(InputSource input) { return input == InputSource::input1 ? "Input 1" : "Input 2"; }

// Pads to at least three digits: 7 gives "Clip 007", 1234 gives "Clip 1234".
QString takeName(int number) { return QString::asprintf("Clip %03d", number); }

// "7" -> "8", "-1" -> "0", "+5" -> "6"; none for anything that is not a
// whole decimal number in the 64-bit range, or whose successor is not.
std::optional<QString> advancedTake(const QString& take) {
  std::string text = take.toStdString();
  std::string_view digits = text;
  bool negative = false;
  // Only one leading sign is stripped. "--3" or "+-3" then fails the digit check below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Rejects "", "+", "1.5", " 3" and "7A", so a take such as "7A" is never advanced.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long value = 0;
  // The sign is rebuilt because from_chars does not accept a leading '+'. "-0" parses as 0 and
  // becomes "1".
  std::string signedText = (negative ? "-" : "") + std::string(digits);
  auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  // A value outside the long long range gives an error code, and the take is left unchanged.
  if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  // The largest take number has no successor; it stays.
  if (value == LLONG_MAX) return std::nullopt;
  // Cannot overflow: LLONG_MAX was excluded above.
  return QString::number(value + 1);
}

}  // namespace

// Everything a finished take needs, captured at stop, so a new take may
// start before the recorder reports.
struct AppState::TakeEnd {
  QString name;
  // Used only in the failure notice: the pending clip name, or "The take" when there is none.
  QString messageName;
  QString timecodeIn;
  QString cameraLetter;
  QString sourceLabel;
  // Slate fields are copied at stop, so editing the slate for the next take does not change this
  // record.
  QString episode, scene, shot, take, comment;
  int rating = 0;
  MarkSet marks;
  std::optional<QDateTime> startedAt;
  // Take length from the take clock, already capped at INT_MAX by currentTakeFrames.
  int frames = 0;
  // Read from the take's completion: its own counts, after its last queued frame.
  std::optional<FrameDropCounter::Counts> drops;
  // Copied from lowSpaceStopBytes_ at stop; when set, completeTake posts the low-space notice.
  std::optional<int64_t> lowSpaceBytes;
  // The crash-recovery record of this take. It is deleted once a save that holds the take
  // succeeds.
  std::optional<std::filesystem::path> runningTakeFile;
};

// Created on first use and kept for later takes. It is a shared_ptr so the same object can also be
// handed over as the microphone sink.
AJAFileRecorder& AppState::fileRecorder() {
  if (!fileRecorder_) fileRecorder_ = std::make_shared<AJAFileRecorder>();
  return *fileRecorder_;
}

BlackmagicFileRecorder& AppState::blackmagicFileRecorder() {
  if (!blackmagicFileRecorder_) blackmagicFileRecorder_ = std::make_shared<BlackmagicFileRecorder>();
  return *blackmagicFileRecorder_;
}

// Starts at the stored counter and skips every number whose name is in the library or has a file
// on disk. Example: counter 3, "Clip 003" in the library and "Clip 004.mov" on disk gives "Clip
// 005", and the counter becomes 5.
QString AppState::nextFreeTakeName() {
  // A name (and file) of a take still in the library is never reused.
  const QString videos = projectFolderPath() + "/Videos/";
  // A counter of zero or below starts the search at 1.
  int number = std::max(1, take().nextClipNumber());
  for (;; ++number) {
    const QString name = takeName(number);
    const bool inLibrary =
        std::any_of(library_->clips().begin(), library_->clips().end(), [&](const Clip& c) { return c.name == name.toStdString(); });
    bool onDisk = false;
    // All three container extensions are checked, whatever the current recording format is.
    for (const char* ext : {"mov", "mp4", "mxf"}) onDisk = onDisk || QFileInfo::exists(videos + name + "." + ext);
    if (!inLibrary && !onDisk) break;
  }
  // Stores the chosen number; startRecording then adds one so the next search begins past it.
  take().setNextClipNumber(number);
  return takeName(number);
}

void AppState::startRecording() {
  if (take().isRecording()) return;
  // A take started now would be cut off by the devices stopping and get no record.
  if (quitting_) {
    printLine("[REC] refused to start — quitting");
    return;
  }

  // env_.freeSpaceReader replaces the system query when it is set.
  const auto freeBytes =
      env_.freeSpaceReader ? env_.freeSpaceReader(project_->recordingDestinationPath()) : SystemMonitor::readFreeSpace(project_->recordingDestinationPath());
  if (freeBytes && *freeBytes < kMinFreeBytesToStart) {
    notices().postNotice("Not recording: only " + SystemMonitor::formatBytes(*freeBytes) +
                             " free on the recording drive. Free up space or pick another destination in Project.",
                         NoticesState::Notice::Level::critical);
    printLine("[REC] refused to start — " + std::to_string(*freeBytes) + " bytes free");
    return;
  }

  // The folders are created before the write test, so a new project's Videos folder exists to be
  // tested.
  createProjectFolderStructure();
  const QString videos = projectFolderPath() + "/Videos";
  if (!ProjectStore::isWritableFolder(videos.toStdString())) {
    notices().postNotice(
        "Not recording: can't write to " + videos +
            ". The drive may be mounted read-only (NTFS — reformat it as exFAT or ext4), disconnected, "
            "or Oxbrill may need permission to write there (check the folder's owner and permissions).",
        NoticesState::Notice::Level::critical);
    printLine("[REC] refused to start — destination not writable: " + videos.toStdString());
    return;
  }

  // The player of the active input; only that view is switched to Live.
  const PlayerState& player = inputs_->activeInput() == InputSource::input1 ? players().playerState(InputSource::input1) : players().playerState(InputSource::input2);
  if (player.mode != ViewSourceMode::live) {
    printLine("[REC] active view " + inputLabel(inputs_->activeInput()).toStdString() + " was on Disk — switching to Live");
    setViewSourceMode(ViewSourceMode::live);
  }

  // The take counts as recording from here on, even when no recorder starts below; it then ends as
  // a placeholder clip with no file.
  take().setIsRecording(true);
  take().setRecordingDrops(DropCount{});
  take().setRecordingStartedAt(QDateTime::currentDateTimeUtc());
  take().setTakeMarks(MarkSet{});

  // Example: counter 3 and no clashes gives "Clip 003". The next line moves the counter to 4.
  take().setPendingRecordingClipName(nextFreeTakeName());
  take().setNextClipNumber(take().nextClipNumber() + 1);

  // The tick timer runs for placeholder takes too, because they still get a length and timecode.
  startTimer();
  beginRealRecordingIfPossible();
}

void AppState::startTimer() {
  // A previous timer is stopped and handed to deleteLater, which defers the deletion to the event
  // loop instead of destroying the timer immediately.
  if (take().recordTimer()) {
    take().recordTimer()->stop();
    take().recordTimer()->deleteLater();
  }
  auto* timer = new QTimer(this);
  // PreciseTimer keeps the 40 ms ticks close to their interval.
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(kTickMilliseconds);
  connect(timer, &QTimer::timeout, this, &AppState::recordingTickFired);
  timer->start();
  take().setRecordTimer(timer);
}

void AppState::stopTimer() {
  if (take().recordTimer()) {
    take().recordTimer()->stop();
    take().recordTimer()->deleteLater();
  }
  take().setRecordTimer(nullptr);
  const PlayerState& player = inputs_->activeInput() == InputSource::input1 ? players().playerState(InputSource::input1) : players().playerState(InputSource::input2);
  // IN/OUT and ranges left in the live view are cleared once the take ends; a Disk view keeps its
  // marks.
  if (player.mode == ViewSourceMode::live) clearLiveViewMarks();
}

void AppState::recordingTickFired() {
  // frameCount counts timer ticks, not captured frames. It supplies the timecode-in of takes and
  // survives from take to take.
  ++frameCount;
  // Every 12th tick, for example ticks 12, 24 and 36, bumps recordingTick and runs the health
  // check.
  if (frameCount % kHealthCheckEveryTicks == 0) {
    take().setRecordingTick(take().recordingTick() + 1);
    checkRecordingHealth();
  }
}

void AppState::clearLiveViewMarks() {
  PlayerState p = players().playerState(inputs_->activeInput());
  // Returns early so a player with no marks is not written back needlessly.
  if (!p.inPoint && !p.outPoint && p.markedRanges.empty()) return;
  p.inPoint.reset();
  p.outPoint.reset();
  p.markedRanges.clear();
  players().setPlayerState(p, inputs_->activeInput());
}

void AppState::beginRealRecordingIfPossible() {
  // The URL and recorder are cleared first, so a failed start leaves neither set.
  take().setPendingRecordingURL(std::nullopt);
  activeRecorder_.reset();

  const auto deviceID = capture_->captureDeviceID(inputs_->activeInput());
  // With no device assigned, the take stays a placeholder and only a log line is written.
  if (!take().pendingRecordingClipName() || !deviceID) {
    printLine("[REC] no capture device assigned to " + inputLabel(inputs_->activeInput()).toStdString() +
              " — placeholder clip only");
    return;
  }

  createProjectFolderStructure();
  // Example: "<project>/Videos/Clip 003.mov" when the container's extension is mov.
  const QString target = projectFolderPath() + "/Videos/" + *take().pendingRecordingClipName() + "." +
                         QString::fromStdString(fileExtension(recordingFormat_->containerFormat()));
  const std::string id = deviceID->toStdString();
  const RecordingChoice choice = RecordingChoice::from(recordingFormat_->videoCodec(), recordingFormat_->recordingScale());
  const bool audioFromSDI = project_->audioSourceID() == "sdi";
  std::shared_ptr<ExternalAudioSink> micSink;

  // The device ID is tried as AJA, then Blackmagic, then a cached system engine. The first kind
  // that parses decides the path; if its start fails, no other kind is tried.
  if (auto aja = AJAInputEntry::parse(id)) {
    if (fileRecorder().start(aja->first, aja->second, target.toStdString(), choice, project_->recordAudio(), audioFromSDI)) {
      take().setPendingRecordingURL(target);
      activeRecorder_ = ActiveRecorder{ActiveRecorder::Kind::aja, nullptr};
      // Only a started hardware recorder becomes a candidate microphone sink.
      micSink = fileRecorder_;
    }
  } else if (auto bmd = BlackmagicInputEntry::parse(id)) {
    if (blackmagicFileRecorder().start(*bmd, target.toStdString(), choice, project_->recordAudio(), audioFromSDI)) {
      take().setPendingRecordingURL(target);
      activeRecorder_ = ActiveRecorder{ActiveRecorder::Kind::blackmagic, nullptr};
      micSink = blackmagicFileRecorder_;
    }
  } else if (SystemCaptureEngine* engine = capture_->cachedSystemCaptureEngine(*deviceID)) {
    if (engine->startRecording(target.toStdString(), choice)) {
      take().setPendingRecordingURL(target);
      activeRecorder_ = ActiveRecorder{ActiveRecorder::Kind::system, engine};
    }
  }

  // A system capture engine never takes microphone audio.
  if (micSink && project_->recordAudio() && !audioFromSDI) setMicrophoneSink_(micSink);

  // The crash-recovery record is written only once a file is actually being recorded.
  if (activeRecorder_) writeRunningTakeRecord(target);

  // The take keeps running as a placeholder after this notice; only stopRecording ends it.
  if (!activeRecorder_) {
    notices().postNotice(
        *take().pendingRecordingClipName() +
            ": the take isn't being written to disk — the capture device didn't start recording. Check the "
            "input in Project ▸ Camera.",
        NoticesState::Notice::Level::critical);
  } else {
    notices().logNotice("REC " + *take().pendingRecordingClipName() + " — " + project_->inputName(inputs_->activeInput()),
                        NoticesState::Notice::Level::info);
  }
}

// Writes the take as a Clip record beside the project before its file is finished, so
// recoverCutOffTakes can add it after an abrupt exit. The member is reset first, so a failed write
// leaves no path for completeTake to unlink.
void AppState::writeRunningTakeRecord(const QString& target) {
  runningTakeFile_.reset();
  if (!savingAllowed() || !this->take().pendingRecordingClipName()) return;
  Clip take;
  take.name = this->take().pendingRecordingClipName()->toStdString();
  // Timecode-in is taken from the tick count at the start of the take.
  take.timecodeIn = timecodeFromFrames(frameCount);
  take.durationPlaceholder = timecodeFromFrames(0);
  take.sourceLabel = inputLabel(inputs_->activeInput()).toStdString();
  take.thumbnailSystemImage = "film";
  take.cameraLetter = inputs_->activeInput() == InputSource::input1 ? "A" : "B";
  take.episode = slate_->slateEpisode().toStdString();
  take.scene = slate_->slateScene().toStdString();
  take.shot = slate_->slateShot().toStdString();
  take.take = slate_->slateTake().toStdString();
  take.rating = slate_->slateRating();
  take.comment = slate_->slateComment().toStdString();
  take.fileURL = fileUrlFromPath(target.toStdString());
  if (this->take().recordingStartedAt()) take.recordedAt = Date::fromQDateTime(*this->take().recordingStartedAt());
  // No length: the file is measured when the take is recovered.
  const std::filesystem::path folder = projectFolderPath().toStdString();
  if (auto error = ProjectStore::writeRunningTake(folder, take)) {
    printLine("[REC] couldn't write the record of the running take: " + *error);
    return;
  }
  // Remembered so finishRealRecordingAndCreateClip can pass it on, and completeTake can delete it
  // after a successful save.
  runningTakeFile_ = ProjectStore::runningTakeFile(folder, take.name);
}

void AppState::recoverCutOffTakes() {
  // A take of this run that is still being finished has its record there too.
  if (!savingAllowed() || take().isRecording() || takesFinishing_ > 0) return;
  // Each leftover record is either skipped (unreadable), retired because the library already has
  // it, retired because it has no usable file, or added at the top of the list and retired.
  const std::filesystem::path folder = projectFolderPath().toStdString();
  std::vector<std::filesystem::path> done;
  QList<Clip> list = library_->clips();
  for (auto& leftover : ProjectStore::leftoverRunningTakes(folder)) {
    if (!leftover.take) {
      printLine("[REC] couldn't read the record of a take cut off at " + leftover.file.string() + "; left as it is");
      continue;
    }
    const Clip& record = *leftover.take;
    // A record is "known" if a clip shares its ID or its file URL.
    const bool known = std::any_of(list.begin(), list.end(), [&](const Clip& c) {
      return c.id == record.id || (c.fileURL && record.fileURL && *c.fileURL == *record.fileURL);
    });
    // Queued for deletion before the checks below, so both known records and records without a
    // file are removed.
    done.push_back(leftover.file);
    if (known) continue;  // added, but its record was not removed yet
    // Follows the folder when the project was moved since.
    Clip take = PathRelocation::relocatedClips(std::vector<Clip>{record}, std::nullopt, QString::fromStdString(folder.string())).front();
    const std::filesystem::path file = take.fileURL ? pathFromFileUrl(*take.fileURL) : std::filesystem::path();
    // A missing URL, a missing file or a file that isn't plain media means there is nothing to
    // add.
    if (file.empty() || !isPlainMediaFile(file)) {
      printLine("[REC] " + take.name + " was cut off before its file was written; nothing to recover");
      continue;
    }
    list.prepend(take);
    printLine("[REC] recovered " + take.name + " from a take cut off while recording: " + file.string());
    notices().postNotice(QString::fromStdString(take.name) +
                             " was added to the project: Oxbrill stopped while recording it. "
                             "Its file holds the picture up to the moment it stopped.",
                         NoticesState::Notice::Level::info);
  }
  if (done.empty()) return;
  // The project is saved only if a take was added; otherwise the stale records are simply deleted.
  if (list.size() != library_->clips().size()) {
    library().setClips(list);
    // Example: four clips after recovery set the counter to 5; nextFreeTakeName still skips any
    // name already in use.
    take().setNextClipNumber(static_cast<int>(list.size()) + 1);
    saveProject();
    if (saveFailing_) return;  // the records stay until a save holds the takes
  }
  for (const auto& file : done) ::unlink(file.c_str());
}

FrameDropCounter* AppState::activeDropCounter() {
  // No recorder (a placeholder take, or no take) means no counter.
  if (!activeRecorder_) return nullptr;
  switch (activeRecorder_->kind) {
    case ActiveRecorder::Kind::aja:
      return &fileRecorder().drops();
    case ActiveRecorder::Kind::blackmagic:
      return &blackmagicFileRecorder().drops();
    case ActiveRecorder::Kind::system:
      // A system recorder without an engine pointer yields null.
      return activeRecorder_->engine ? &activeRecorder_->engine->drops() : nullptr;
  }
  return nullptr;
}

void AppState::stopRecording() {
  if (!take().isRecording()) return;
  // Microphone audio is detached before the recorder is told to stop.
  setMicrophoneSink_({});

  MarkSet marks = take().takeMarks();
  const std::int64_t frames = currentTakeFrames();
  // An open IN mark is closed at the take's end. Example: IN set, 250 frames recorded gives OUT =
  // timecodeFromFrames(250).
  if (marks.inPoint && !marks.outPoint) marks.outPoint = timecodeFromFrames(frames);
  const std::optional<QDateTime> startedAt = take().recordingStartedAt();

  // Take state is reset before the recorder finishes, so startRecording may begin a new take while
  // this one completes.
  take().setTakeMarks(MarkSet{});
  take().setIsRecording(false);
  take().setRecordingStartedAt(std::nullopt);

  stopTimer();
  finishRealRecordingAndCreateClip(marks, startedAt, static_cast<int>(frames));  // at most INT_MAX
}

void AppState::finishRealRecordingAndCreateClip(const MarkSet& marks, const std::optional<QDateTime>& startedAt,
                                                 int frames) {
  auto end = std::make_shared<TakeEnd>();
  // Without a pending name, the name is rebuilt from the current counter.
  end->name = take().pendingRecordingClipName().value_or(takeName(take().nextClipNumber()));
  end->timecodeIn = QString::fromStdString(timecodeFromFrames(frameCount));
  end->cameraLetter = inputs_->activeInput() == InputSource::input1 ? "A" : "B";
  end->sourceLabel = inputLabel(inputs_->activeInput());
  end->episode = slate_->slateEpisode();
  end->scene = slate_->slateScene();
  end->shot = slate_->slateShot();
  end->take = slate_->slateTake();
  end->rating = slate_->slateRating();
  end->comment = slate_->slateComment();
  end->marks = marks;
  end->startedAt = startedAt;
  end->frames = frames;
  end->lowSpaceBytes = lowSpaceStopBytes_;
  // std::exchange moves the path out and clears the member, so a new take's record cannot be
  // mistaken for this one.
  end->runningTakeFile = std::exchange(runningTakeFile_, std::nullopt);

  // The comment is cleared for the next take after it has been copied into the snapshot.
  slate_->setSlateComment(QString());
  end->messageName = take().pendingRecordingClipName().value_or("The take");

  // Copied before the reset, because the switch below needs the kind and engine.
  const std::optional<ActiveRecorder> recorder = activeRecorder_;
  take().setPendingRecordingClipName(std::nullopt);
  take().setPendingRecordingURL(std::nullopt);
  activeRecorder_.reset();

  // A placeholder take completes at once with no URL, so no "wasn't saved" notice is posted.
  if (!recorder) {
    completeTake(end, std::nullopt);
    return;
  }
  // Counts completions still outstanding. recoverCutOffTakes and prepareForTermination both wait
  // while it is above zero.
  ++takesFinishing_;
  // If AppState is destroyed before the recorder answers, the completion does nothing, not even
  // the decrement.
  QPointer<AppState> self(this);
  auto completion = [self, end](std::optional<std::string> path, FrameDropCounter::Counts drops) {
    if (!self) return;
    --self->takesFinishing_;
    end->drops = drops;
    std::optional<QString> url;
    if (path) url = QString::fromStdString(*path);
    // A recorder's missing path becomes an empty text, so completeTake can tell "no file" apart
    // from a placeholder take.
    self->completeTake(end, url ? url : std::optional<QString>(QString()));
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
void AppState::completeTake(const std::shared_ptr<TakeEnd>& end, const std::optional<QString>& url) {
  const bool fromRecorder = url.has_value();
  const bool hasFile = fromRecorder && !url->isEmpty();
  if (fromRecorder) {
    printLine("[REC] AppState received finishedURL=" + (hasFile ? url->toStdString() : std::string("nil")));
    if (!hasFile)
      notices().postNotice(
          end->messageName +
              " wasn't saved: the recorder couldn't finish the file (no picture arrived, or the drive failed). "
              "Check the input signal and the recording drive.",
          NoticesState::Notice::Level::critical);
  }

  Clip clip;
  clip.name = end->name.toStdString();
  clip.timecodeIn = end->timecodeIn.toStdString();
  clip.durationPlaceholder = timecodeFromFrames(end->frames);
  clip.sourceLabel = end->sourceLabel.toStdString();
  clip.thumbnailSystemImage = "film";
  clip.cameraLetter = end->cameraLetter.toStdString();
  clip.episode = end->episode.toStdString();
  clip.scene = end->scene.toStdString();
  clip.shot = end->shot.toStdString();
  clip.take = end->take.toStdString();
  clip.rating = end->rating;
  clip.comment = end->comment.toStdString();
  // The clip gets a file URL only when the recorder reported one.
  if (hasFile) clip.fileURL = fileUrlFromPath(url->toStdString());
  clip.inPoint = end->marks.inPoint;
  clip.outPoint = end->marks.outPoint;
  if (!end->marks.markedRanges.empty()) clip.markedRanges = end->marks.markedRanges;
  // droppedFrames counts encoder drops plus frames missing from the input, for example 2 + 3 = 5;
  // it is only set when a recorder answered.
  if (end->drops) clip.droppedFrames = end->drops->dropped + end->drops->missed;
  if (end->startedAt) clip.recordedAt = Date::fromQDateTime(*end->startedAt);
  clip.durationFrames = end->frames;

  if (end->drops) {
    const int dropped = end->drops->dropped;
    const int missed = end->drops->missed;
    printLine("[REC] " + end->name.toStdString() + " frame health: dropped by encoder=" + std::to_string(dropped) +
              " missed from input=" + std::to_string(missed));
    if (dropped + missed > 0)
      notices().postNotice(end->name + ": " + QString::number(dropped + missed) + " frames lost while recording (" +
                               QString::number(dropped) + " dropped by the encoder, " + QString::number(missed) +
                               " missing from the input).",
                           NoticesState::Notice::Level::warning);
  }
  if (clip.inPoint || clip.outPoint || !end->marks.markedRanges.empty()) {
    printLine("[REC] take marks: IN=" + clip.inPoint.value_or("-") + " OUT=" + clip.outPoint.value_or("-") +
              " earlier ranges=" + std::to_string(end->marks.markedRanges.size()));
  }

  QList<Clip> list = library_->clips();
  // Newest take first.
  list.prepend(clip);
  library().setClips(list);
  notices().logNotice(end->name + " saved — " + QString::fromStdString(clip.durationPlaceholder),
                      NoticesState::Notice::Level::info);
  // Times are backfilled only for takes that have a file.
  if (hasFile) backfillClipTimes({clip.id});
  // A numeric slate take moves on by one, for example "7" becomes "8". Other text stays as it is.
  if (auto next = advancedTake(end->take)) slate_->setSlateTake(*next);

  if (end->lowSpaceBytes) {
    // Told only now that the recorder has answered, so the notice is true.
    notices().postNotice("Recording stopped: the recording drive is almost full (" +
                             SystemMonitor::formatBytes(*end->lowSpaceBytes) + " left)." +
                             (hasFile ? " The take was saved." : QString()),
                         NoticesState::Notice::Level::critical);
  }
  saveProject();
  // The take is in the saved project now; its record beside it can go.
  if (end->runningTakeFile && !saveFailing_) ::unlink(end->runningTakeFile->c_str());
}

void AppState::prepareForTermination(double maxWaitSeconds) {
  // Set first, so startRecording refuses any take from here on.
  quitting_ = true;
  stopRecording();
  QElapsedTimer waited;
  waited.start();
  // Waits up to maxWaitSeconds, for example 2.5 s gives 2500 ms, letting events run so that
  // completions delivered through the event loop can decrement takesFinishing_.
  while (takesFinishing_ > 0 && waited.elapsed() < maxWaitSeconds * 1000.0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A short sleep keeps the loop from spinning while no events are pending.
    if (takesFinishing_ > 0) QThread::msleep(5);
  }
  if (takesFinishing_ > 0) printLine("[REC] quitting before the take's file was finished");
  // An unreadable last session stays as it was unless this run saved work of its own.
  if (!keepUnreadableSession_) saveProject();
  // Blocks until the saves started above have finished.
  waitForSaves();
}

}  // namespace ox
