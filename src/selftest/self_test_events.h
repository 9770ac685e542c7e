#pragma once
// What scenarios wait for rather than for a fixed time: a take's first frame
// and its record in the clip list (listed only once its recorder has finished
// the file, and only when a frame reached it), and a view's take moving.
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/clip.h"
#include "model/enums.h"

namespace ox {
class AppState;
}

namespace ox::SelfTest {

class Schedule;

// How long a scenario waits for a take's first frame, or for its record once
// it is stopped, before it says what it saw: far beyond what a busy machine
// takes, short of the end-to-end tests' limits.
inline constexpr double kTakeDeadlineSeconds = 60;

class ScenarioTake {
 public:
  // Starts a take on the active input, as the record button does. Refused
  // (or another take already running): started() is false.
  static ScenarioTake start(AppState& state);

  bool started() const { return name_.has_value(); }
  const std::optional<QString>& name() const { return name_; }
  // A recorder took it on (none: a placeholder take without a file).
  bool writesAFile() const { return deviceID_.has_value(); }
  // Frames its recorder has written into its file so far.
  int framesWritten(AppState& state) const;
  // Its record, once listed.
  std::optional<Clip> record(const AppState& state) const;
  // Stopped and finished, yet not listed: no frame reached its file, or its
  // writer failed.
  bool lost(const AppState& state) const;
  // Being recorded now (a later take of the same name is not this one).
  bool recording(const AppState& state) const;
  // What was seen when it did not start: the refusal, or the take already
  // running.
  const std::string& notStartedBecause() const { return notStartedBecause_; }

 private:
  std::optional<QString> name_;
  std::optional<QString> deviceID_;
  std::string notStartedBecause_;
};

// "Clip 004 (Clip 004.mov)", or "Clip 004 (no file)" for a placeholder take.
std::string takeText(const Clip& take);

// The steps at `delaySeconds` of `schedule` that end a scenario's take: they
// wait until its first frame is in its file (a placeholder take has none to
// wait for), then stop it. Without a frame within the deadline, a FAILED line
// that starts with `who` says so, and the take is stopped all the same.
void stopTakeOnceItHasAFrame(const Schedule& schedule, double delaySeconds, QPointer<AppState> state,
                             std::shared_ptr<ScenarioTake> take, const std::string& who);

// The step at `delaySeconds` that waits until the stopped take is listed,
// then calls `then` with its record. A take that never started, was lost or
// was not listed within the deadline gets a FAILED line that starts with
// `who` and says what was seen, and `then` gets none: a scenario never
// falls back to another take.
void whenTakeIsListed(const Schedule& schedule, double delaySeconds, QPointer<AppState> state,
                      std::shared_ptr<ScenarioTake> take, const std::string& who,
                      std::function<void(const std::optional<Clip>&)> then);

// How long a scenario waits for a view's take to move once it was told to play.
inline constexpr double kPlayDeadlineSeconds = 30;

// Where views stood when a step told them to play: they play once each
// stands elsewhere. A view that shows no take (live) has nothing to play and
// counts at once.
class PlayStart {
 public:
  void note(const AppState& state, InputSource input);
  bool moved(const AppState& state) const;

 private:
  std::vector<std::pair<InputSource, double>> from_;
};

// The step at `delaySeconds` that waits until the views noted in `start`
// play. After the deadline, a FAILED line that starts with `who` says so
// (tours, which check nothing, pass an empty `who` and go on silently).
void waitForPlay(const Schedule& schedule, double delaySeconds, QPointer<AppState> state,
                 std::shared_ptr<const PlayStart> start, const std::string& who);

}  // namespace ox::SelfTest
