#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <optional>

#include "app/app_delegate.h"
#include "app/instance_lock.h"
#include "app/recording_control.h"
#include "app/take_state.h"
#include "base/ffmpeg_log.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "app/app_log.h"
#include "app/device_sessions.h"
#include "app/app_state.h"
#include "app/oxbrill_app.h"
#include "library/project_store.h"
#include "selftest/self_test.h"
#include "tools/look_style.h"
#include "ui/window/root_window.h"

namespace {

// A second start says who holds the user's data and leaves before anything
// reads or writes it: no log file, no session, no recovery, no save.
int refuseSecondStart(int argc, char** argv, ox::InstanceLock::Activity holder, const std::string& folder) {
  // No delegate reads the termination signals here (and none may come
  // blocked from whatever started this): a message box left up on a display
  // no one watches must still end on SIGTERM, Ctrl-C or a hang-up.
  ox::AppDelegate::unblockTerminationSignal();
  ox::printLine(ox::InstanceLock::refusalLine(holder, folder));
  // Headless runs (tests, scripts) have no one to close a message box, and
  // without a display Qt would not start at all.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool headless = platform.startsWith("offscreen") || platform.startsWith("minimal") ||
                        (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
  if (headless) return 1;
  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(ox::InstanceLock::refusalTitle(holder)),
                  QString::fromUtf8(ox::InstanceLock::refusalText(holder)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // One program per user: taken before anything reads or writes the user's
  // files, held until the process ends (a take finished after Quit included).
  // It starts no thread and never waits, and comes before the termination
  // signals are blocked: a start refused here ends on them at once.
  const std::string dataFolder = ox::ProjectStore::appSupportFolder().string();
  // A run from a test session doesn't make the folder, and writes nothing
  // there but its lock where the user has no runtime folder.
  const ox::InstanceLock lock = ox::InstanceLock::take(dataFolder, !qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION"));
  if (lock.otherHolder()) return refuseSecondStart(argc, argv, *lock.otherHolder(), dataFolder);
  // Before any thread exists, so every thread inherits the blocked SIGTERM
  // and the signal reaches only the delegate's signalfd.
  ox::AppDelegate::blockTerminationSignal();
  // The log file starts before Qt so that Qt's own start-up warnings reach it;
  // the application object's start of it then finds it running.
  ox::AppLog::start();
  if (lock.error()) ox::printLine("[APP] couldn't take the one-program lock " + *lock.error() + "; starting anyway");
  ox::routeFfmpegLog();
  int status = 0;
  {
    // The start before the event loop and the end after it may wait on
    // files and workers; the run between them never does.
    std::optional<ox::EndOfRunScope> outsideTheRun(std::in_place);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Oxbrill");
    ox::AppDelegate delegate;
    delegate.addTerminationStep(ox::stopAllDeviceSessions);
    delegate.setLaunchEntry(ox::SelfTest::runIfRequested);
    ox::OxbrillApp oxbrill(ox::SelfTest::runScenarioHooks);
    ox::look::applyAppearance();
    ox::RootWindow window(oxbrill.appState());
    window.show();
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    outsideTheRun.reset();
    status = app.exec();
    outsideTheRun.emplace();
    ox::AppState& state = oxbrill.appState();
    if (state.take().isRecording() || state.recording().takesFinishing() > 0) {
      lock.note(ox::InstanceLock::Activity::finishingTake);
      ox::printLine("[APP] finishing the take's file before quitting");
    }
    // A running take is finished and recorded before the devices stop.
    state.recording().prepareForTermination();
    delegate.applicationWillTerminate();
  }
  ox::AppLog::finish();
  return status;
}
