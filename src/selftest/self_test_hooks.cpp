// The sixteen scenario hooks. A hook reads only its own variable; the
// scenarios themselves join one by one, each behind its hook.
#include "selftest/self_test.h"
#include "selftest/self_test_support.h"

namespace ox::SelfTest {

namespace {

bool requested(const char* name) { return variable(name).has_value(); }

}  // namespace

void runStatusPanelIfRequested(AppState&) {
  if (!requested("OXBRILL_SELFTEST_STATUS")) return;
}

void runRatingPickerIfRequested(AppState&) {
  if (!requested("OXBRILL_SELFTEST_RATING")) return;
}

void runKeysIfRequested(AppState&) {
  if (!requested("OXBRILL_SELFTEST_KEYS")) return;
}

void runDocsTourIfRequested(AppState&) {
  if (!requested("OXBRILL_SELFTEST_DOCS")) return;
}

void runTypingIfRequested(AppState&) {
  if (!requested("OXBRILL_SELFTEST_TYPING")) return;
}

void runScreenshotTourIfRequested(AppState&) {
  if (!requested("OXBRILL_SELFTEST_SCREENSHOTS")) return;
}

void runScenarioHooks(AppState& appState) {
  runTakeMarksIfRequested(appState);
  runProjectsIfRequested(appState);
  runStatusPanelIfRequested(appState);
  runRatingPickerIfRequested(appState);
  runTransformIfRequested(appState);
  runSpeedSyncIfRequested(appState);
  runKeysIfRequested(appState);
  runDocsTourIfRequested(appState);
  runFrameStepIfRequested(appState);
  runColorDragIfRequested(appState);
  runRangesIfRequested(appState);
  runTypingIfRequested(appState);
  runLongTakeIfRequested(appState);
  runExportIfRequested(appState);
  runScreenshotTourIfRequested(appState);
  runStreamPlayIfRequested(appState);
}

}  // namespace ox::SelfTest
