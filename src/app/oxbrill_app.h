#pragma once
// The application object: starts the log file, creates the one AppState and
// gives the self-test scenarios their chance to start.
#include <functional>
#include <memory>

namespace ox {

class AppState;

class OxbrillApp {
 public:
  // `scenarioHooks` gives the self-test scenarios their chance to start
  // (not under a test host).
  explicit OxbrillApp(std::function<void(AppState&)> scenarioHooks = {});
  ~OxbrillApp();
  AppState& appState() const { return *appState_; }

 private:
  std::unique_ptr<AppState> appState_;
};

}  // namespace ox
