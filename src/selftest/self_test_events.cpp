/*
 * Tracks one scenario's take from start to its place in the clip list. ScenarioTake::start begins
 * recording as the record button does and keeps the pending clip name and the capture device of
 * the active input, or the reason it did not start. framesWritten picks the recorder by the form
 * of that device id: the AJA recorder, the Blackmagic recorder, or otherwise the cached system
 * capture engine. record, lost and recording compare the state's current take and clip list with
 * the kept name. The three helpers register polling steps on a Schedule, reach the AppState
 * through a QPointer, and stop acting once it is gone.
 */
#include "selftest/self_test_events.h"

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/recording_control.h"
#include "app/take_state.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/system_capture_engine.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"
#include "selftest/self_test_support.h"

namespace ox::SelfTest {

ScenarioTake ScenarioTake::start(AppState& state) {
  ScenarioTake take;
  // A take that is already running is refused and named, so a scenario never adopts a take it did
  // not start.
  if (state.take().isRecording()) {
    take.notStartedBecause_ = "another take was being recorded (" +
                             state.take().pendingRecordingClipName().value_or(QString()).toStdString() + ")";
    return take;
  }
  // The notice from before the start call is kept so that a refusal is explained only by a notice
  // that appeared during this call.
  const auto noticeBefore = state.notices().notice();
  state.recording().startRecording();
  if (!state.take().isRecording()) {
    const auto& notice = state.notices().notice();
    // A notice is the reason only if there was none before or its id changed; an older notice left
    // on screen says nothing about this refusal.
    const bool told = notice && (!noticeBefore || notice->id != noticeBefore->id);
    take.notStartedBecause_ = "recording was refused" + (told ? ": " + notice->text.toStdString() : std::string());
    return take;
  }
  // started() reports whether this name is set, and record, lost and recording all match takes by
  // it.
  take.name_ = state.take().pendingRecordingClipName();
  // The recorder is chosen by the device of the input active now.
  if (state.take().pendingRecordingURL()) take.deviceID_ = state.capture().captureDeviceID(state.inputs().activeInput());
  return take;
}

int ScenarioTake::framesWritten(AppState& state) const {
  // A placeholder take has no recorder to ask, so it reports 0; stopTakeOnceItHasAFrame skips
  // waiting for such takes through writesAFile.
  if (!deviceID_) return 0;
  const std::string id = deviceID_->toStdString();
  // AJA ids are tried first, then Blackmagic ids; any other id falls back to a system engine, and
  // an id with no cached engine reports 0, so a wait for a frame runs until its deadline.
  if (AJAInputEntry::parse(id)) return state.recording().fileRecorder().appendedFrameCount();
  if (BlackmagicInputEntry::parse(id)) return state.recording().blackmagicFileRecorder().appendedFrameCount();
  const SystemCaptureEngine* engine = state.capture().cachedSystemCaptureEngine(*deviceID_);
  return engine ? engine->appendedFrameCount() : 0;
}

std::optional<Clip> ScenarioTake::record(const AppState& state) const {
  if (!name_) return std::nullopt;
  // The first clip whose name equals the kept name wins; the list is scanned again on every poll.
  for (const Clip& c : state.library().clips())
    if (QString::fromStdString(c.name) == *name_) return c;
  return std::nullopt;
}

bool ScenarioTake::lost(const AppState& state) const {
  const bool running = state.take().isRecording() && state.take().pendingRecordingClipName() == name_;
  // While any take is still being finished, no take counts as lost, so a slow writer is waited for
  // instead of being reported as a loss.
  return started() && !running && state.recording().takesFinishing() == 0 && !record(state);
}

bool ScenarioTake::recording(const AppState& state) const {
  return started() && state.take().isRecording() && state.take().pendingRecordingClipName() == name_;
}

std::string takeText(const Clip& take) {
  return take.name + " (" + (take.fileURL ? take.fileURL->fileName().toStdString() : std::string("no file")) + ")";
}

void stopTakeOnceItHasAFrame(const Schedule& schedule, double delaySeconds, QPointer<AppState> state,
                             std::shared_ptr<ScenarioTake> take, const std::string& who) {
  // The condition holds at once when the state is gone or the take writes no file, so a
  // placeholder take is stopped without waiting; otherwise it polls until a frame has been
  // written.
  schedule.waitFor(
      delaySeconds,
      [state, take] { return !state || !take->writesAFile() || take->framesWritten(*state) > 0; },
      kTakeDeadlineSeconds,
      [state, take, who](bool held) {
        if (!state) return;
        if (!held)
          failed(who + ": no frame reached the file of " + take->name()->toStdString() + " in " +
                 plainDecimal(kTakeDeadlineSeconds) + " s");
        // The stop happens only for a take this scenario started, so a refused start never stops a
        // take that was already running.
        if (take->started()) state->recording().stopRecording();
      });
}

void whenTakeIsListed(const Schedule& schedule, double delaySeconds, QPointer<AppState> state,
                      std::shared_ptr<ScenarioTake> take, const std::string& who,
                      std::function<void(const std::optional<Clip>&)> then) {
  // Any outcome ends the wait early (state gone, never started, listed, or lost); only a take that
  // is still unlisted and not lost runs on until the deadline. The callback then works out which
  // case applies, which is why it ignores the flag.
  schedule.waitFor(
      delaySeconds,
      [state, take] { return !state || !take->started() || take->record(*state) || take->lost(*state); },
      kTakeDeadlineSeconds,
      [state, take, who, then](bool) {
        if (!state) return;
        std::optional<Clip> listed = take->record(*state);
        if (!take->started()) {
          failed(who + ": its take never started, " + take->notStartedBecause());
        } else if (!listed) {
          const std::string name = take->name()->toStdString();
          if (take->lost(*state))
            failed(who + ": " + name + " was not saved (no frame reached its file, or its writer failed)");
          else
            failed(who + ": " + name + " was not listed within " + plainDecimal(kTakeDeadlineSeconds) +
                   " s of its stop (" + std::to_string(state->recording().takesFinishing()) +
                   " take(s) still being finished)");
        }
        // then also runs after a failure, with no clip, so the scenario can still report or quit.
        if (then) then(listed);
      });
}

void PlayStart::note(const AppState& state, InputSource input) {
  // The position is kept as a fraction of the clip, per input, as it stands at the moment of the
  // call.
  from_.emplace_back(input, state.players().playerState(input).playbackProgress);
}

bool PlayStart::moved(const AppState& state) const {
  for (const auto& [input, progress] : from_) {
    const PlayerState& p = state.players().playerState(input);
    // A view counts as still only while it shows a loaded disk take at exactly the noted progress;
    // a live view or a view with nothing loaded counts as having moved.
    if (p.mode == ViewSourceMode::disk && p.loadedClipID && p.playbackProgress == progress) return false;
  }
  return true;
}

void waitForPlay(const Schedule& schedule, double delaySeconds, QPointer<AppState> state,
                 std::shared_ptr<const PlayStart> start, const std::string& who) {
  schedule.waitFor(
      delaySeconds, [state, start] { return !state || start->moved(*state); }, kPlayDeadlineSeconds,
      [who](bool held) {
        // An empty who skips the failure, so a tour goes on silently.
        if (!held && !who.empty())
          failed(who + ": a view told to play stood still for " + plainDecimal(kPlayDeadlineSeconds) + " s");
      });
}

}  // namespace ox::SelfTest
