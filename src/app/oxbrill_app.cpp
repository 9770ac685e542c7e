#include "app/oxbrill_app.h"

#include "app/app_log.h"
#include "app/app_state.h"

namespace ox {

OxbrillApp::OxbrillApp() {
  AppLog::start();
  appState_ = std::make_unique<AppState>();
  if (!AppState::isUnderTest()) {
    // The sixteen self-test hooks are called here, in their order, once the
    // self-test harness is part of the program.
  }
}

OxbrillApp::~OxbrillApp() = default;

}  // namespace ox
