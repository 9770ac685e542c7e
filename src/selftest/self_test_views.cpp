// Status panel and rating picker scenarios: each brings one part of the
// window into a known state, prints a line, and leaves the program running.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/notices_state.h"
#include "selftest/self_test.h"
#include "selftest/self_test_support.h"

#include <QPointer>

#include <cstdio>

namespace ox::SelfTest {

namespace {

using Level = NoticesState::Notice::Level;

// Sets the room only when a different one is selected.
void toLiveShoot(AppState& state) {
  if (state.appearance().selectedRoom() != AppRoom::liveShoot) state.appearance().setSelectedRoom(AppRoom::liveShoot);
}

}  // namespace

// Does nothing unless the variable is set; two notices go through logNotice and two through
// postNotice before the count is printed.
void runStatusPanelIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_STATUS")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  schedule.at(2.0, [state] {
    if (!state) return;
    toLiveShoot(*state);
    state->notices().logNotice("REC Clip 082 \u2014 CAM_A", Level::info);
    state->notices().logNotice("Clip 082 saved \u2014 00:00:12:04", Level::info);
    state->notices().postNotice(
        "Clip 082: 3 frames lost while recording (3 dropped by the encoder, 0 missing from the input).",
        Level::warning);
    state->notices().postNotice(
        "Not recording: only 4.2 GB free on the recording drive. Free up space or pick another destination in "
        "Project.",
        Level::critical);
    // Counts whatever noticeLog holds at this moment, including any notices from before this step.
    line("status panel filled: " + std::to_string(state->notices().noticeLog().size()) + " lines");
    // Flushed at once so anything reading the output sees the line as soon as it is printed.
    std::fflush(stdout);
    // Opening the log is a separate step scheduled from inside this one, after the notices are in
    // place.
    Schedule::after(4.0, [state] {
      if (!state) return;
      state->appearance().setIsStatusLogOpen(true);
      line("log open");
      std::fflush(stdout);
    });
  });
}

// Does nothing unless the variable is set; it selects the live shoot room and opens the picker.
void runRatingPickerIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_RATING")) return;
  QPointer<AppState> state(&appState);
  Schedule().at(2.0, [state] {
    if (!state) return;
    toLiveShoot(*state);
    state->appearance().setIsRatingPickerOpen(true);
    line("rating picker open");
    std::fflush(stdout);
  });
}

}  // namespace ox::SelfTest
