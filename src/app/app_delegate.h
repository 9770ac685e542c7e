#pragma once
// The program's answers to the life-cycle events of the desktop: SIGTERM
// becomes an orderly quit, the machine stays awake, the keyboard stays on
// English while we are in front, and every device session is stopped at the
// end.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

namespace ox {

class PowerInhibitor;
class EnglishInputKeeper;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // Blocks SIGTERM, SIGINT and SIGHUP for the calling thread and every
  // thread started after it, so the signals wait for the signalfd. Call
  // first thing in main().
  static void blockTerminationSignal();
  // For a run that ends without the delegate (a refused second start): the
  // signals then end it as they end any program, instead of waiting unread.
  static void unblockTerminationSignal();

  // Work to do when the application ends (stopping device sessions), run in
  // the order added.
  void addTerminationStep(std::function<void()> step);

  // Run when launching has finished, after the SIGTERM handler is in place
  // (the direct recorder self-test); also under a test host.
  void setLaunchEntry(std::function<void()> entry) { launchEntry_ = std::move(entry); }

  void applicationDidFinishLaunching();
  void applicationWillTerminate();

  void installGracefulTerminationHandler();
  void preventSleep();
  void keepEnglishInputWhileActive();

  PowerInhibitor* powerInhibitor() const { return power_; }

 private:
  void onTerminationSignal();

  int signalFd_ = -1;
  std::unique_ptr<QSocketNotifier> sigtermSource_;
  PowerInhibitor* power_ = nullptr;
  EnglishInputKeeper* inputKeeper_ = nullptr;
  std::vector<std::function<void()>> terminationSteps_;
  std::function<void()> launchEntry_;
  bool terminated_ = false;
};

}  // namespace ox
