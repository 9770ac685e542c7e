#pragma once
// Scripted scenarios that drive the running program when their environment
// variable is set. Every hook runs on the main thread, returns at once and
// does nothing unless its variable is present; a started scenario goes on by
// itself from the main event loop.
#include "model/recording_format.h"

namespace ox {

class AppState;

namespace SelfTest {

// The size the direct recorder test records at; set from
// OXBRILL_SELFTEST_SCALE by runIfRequested().
extern RecordingScale scale;

// The direct recorder test (OXBRILL_SELFTEST_RECORD), started when launching
// has finished; also under a test host.
void runIfRequested();

// The sixteen scenario hooks in the order the application object calls them.
void runTakeMarksIfRequested(AppState& appState);      // OXBRILL_SELFTEST_MARKS
void runProjectsIfRequested(AppState& appState);       // OXBRILL_SELFTEST_PROJECTS
void runStatusPanelIfRequested(AppState& appState);    // OXBRILL_SELFTEST_STATUS
void runRatingPickerIfRequested(AppState& appState);   // OXBRILL_SELFTEST_RATING
void runTransformIfRequested(AppState& appState);      // OXBRILL_SELFTEST_TRANSFORM
void runSpeedSyncIfRequested(AppState& appState);      // OXBRILL_SELFTEST_SPEED
void runKeysIfRequested(AppState& appState);           // OXBRILL_SELFTEST_KEYS
void runDocsTourIfRequested(AppState& appState);       // OXBRILL_SELFTEST_DOCS
void runFrameStepIfRequested(AppState& appState);      // OXBRILL_SELFTEST_STEP
void runColorDragIfRequested(AppState& appState);      // OXBRILL_SELFTEST_COLORDRAG
void runRangesIfRequested(AppState& appState);         // OXBRILL_SELFTEST_RANGES
void runTypingIfRequested(AppState& appState);         // OXBRILL_SELFTEST_TYPING
void runLongTakeIfRequested(AppState& appState);       // OXBRILL_SELFTEST_LONGTAKE
void runStallsIfRequested(AppState& appState);         // OXBRILL_SELFTEST_STALLS
void runExportIfRequested(AppState& appState);         // OXBRILL_SELFTEST_EXPORT
void runScreenshotTourIfRequested(AppState& appState); // OXBRILL_SELFTEST_SCREENSHOTS
void runStreamPlayIfRequested(AppState& appState);     // OXBRILL_SELFTEST_STREAM_PLAY
void runRangeLoopIfRequested(AppState& appState);      // OXBRILL_SELFTEST_RANGELOOP
void runEditSequenceIfRequested(AppState& appState);   // OXBRILL_SELFTEST_EDITSEQUENCE

// All sixteen, in order. The application object calls this (not under a
// test host).
void runScenarioHooks(AppState& appState);

}  // namespace SelfTest
}  // namespace ox
