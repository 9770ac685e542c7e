// The sixteen scenario hooks in the order the application object calls them;
// each scenario lives in its own file behind its hook.
#include "selftest/self_test.h"
#include "selftest/self_test_support.h"

namespace ox::SelfTest {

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
  runStallsIfRequested(appState);
  runExportIfRequested(appState);
  runScreenshotTourIfRequested(appState);
  runStreamPlayIfRequested(appState);
  runRangeLoopIfRequested(appState);
  runEditSequenceIfRequested(appState);
}

}  // namespace ox::SelfTest
