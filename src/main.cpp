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

// A start refused by the one-program lock (held by another, or not to be
// had) says why and leaves before anything reads or writes the user's data:
// no log file, no session, no recovery, no save.
int refuseStart(int argc, char** argv, const char* title, const std::string& text, const std::string& line) {
  // No delegate reads the termination signals here (and none may come
  // blocked from whatever started this): a message box left up on a display
  // no one watches must still end on SIGTERM, Ctrl-C or a hang-up.
  ox::AppDelegate::unblockTerminationSignal();
  ox::printLine(line);
  // Headless runs (tests, scripts) have no one to close a message box, and
  // without a display Qt would not start at all.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool headless = platform.startsWith("offscreen") || platform.startsWith("minimal") ||
                        (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
  if (headless) return 1;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Oxbrill");
  // In the program's own look, as every other box of it.
  ox::look::applyAppearance();
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(title), QString::fromStdString(text), QMessageBox::Ok);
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
  // there but its lock.
  const ox::InstanceLock lock = ox::InstanceLock::take(dataFolder, !qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION"));
  if (const auto holder = lock.otherHolder())
    return refuseStart(argc, argv, ox::InstanceLock::refusalTitle(*holder), ox::InstanceLock::refusalText(*holder),
                       ox::InstanceLock::refusalLine(*holder, dataFolder));
  // Never run without it: a second start could not see this one.
  if (lock.error())
    return refuseStart(argc, argv, ox::InstanceLock::failureTitle(), lock.failureText(dataFolder),
                       lock.failureLine(dataFolder));
  // Before any thread exists, so every thread inherits the blocked SIGTERM
  // and the signal reaches only the delegate's signalfd.
  ox::AppDelegate::blockTerminationSignal();
  // The log file starts before Qt so that Qt's own start-up warnings reach it;
  // the application object's start of it then finds it running.
  ox::AppLog::start();
  ox::routeFfmpegLog();
  // Held at its name for the whole run: a tidy-up script or a sync tool that
  // removes or replaces the file must not let a second start in.
  lock.keepAtItsName([](const std::string& line) { ox::printLine(line); });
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
