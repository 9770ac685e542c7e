/*
 * Starts the log, creates the AppState, then runs any given scenario hooks on it unless under
 * test.
 */
#include "app/oxbrill_app.h"

#include "app/app_log.h"
#include "app/app_state.h"

namespace ox {

OxbrillApp::OxbrillApp(std::function<void(AppState&)> scenarioHooks) {
  AppLog::start();
  appState_ = std::make_unique<AppState>();
  if (!AppState::isUnderTest() && scenarioHooks) scenarioHooks(*appState_);
}

OxbrillApp::~OxbrillApp() = default;

}  // namespace ox
