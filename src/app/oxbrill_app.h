#pragma once
// The application object: starts the log file, creates the one AppState and
// gives the self-test scenarios their chance to start.
#include <memory>

namespace ox {

class AppState;

class OxbrillApp {
 public:
  OxbrillApp();
  ~OxbrillApp();
  AppState& appState() const { return *appState_; }

 private:
  std::unique_ptr<AppState> appState_;
};

}  // namespace ox
