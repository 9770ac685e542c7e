#include <QApplication>
#include <QTimer>

#include "app/app_delegate.h"
#include "app/recording_control.h"
#include "base/ffmpeg_log.h"
#include "app/app_log.h"
#include "app/device_sessions.h"
#include "app/app_state.h"
#include "app/oxbrill_app.h"
#include "selftest/self_test.h"
#include "tools/look_style.h"
#include "ui/window/root_window.h"

int main(int argc, char** argv) {
  // Before any thread exists, so every thread inherits the blocked SIGTERM
  // and the signal reaches only the delegate's signalfd.
  ox::AppDelegate::blockTerminationSignal();
  // The log file starts before Qt so that Qt's own start-up warnings reach it;
  // the application object's start of it then finds it running.
  ox::AppLog::start();
  ox::routeFfmpegLog();
  int status = 0;
  {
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
    status = app.exec();
    // A running take is finished and recorded before the devices stop.
    oxbrill.appState().recording().prepareForTermination();
    delegate.applicationWillTerminate();
  }
  ox::AppLog::finish();
  return status;
}
