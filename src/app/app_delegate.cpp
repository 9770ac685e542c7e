#include "app/app_delegate.h"

#include <QCoreApplication>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

#include "app/keyboard_group.h"
#include "app/power_inhibit.h"

namespace ox {

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() {
  sigtermSource_.reset();
  if (signalFd_ >= 0) ::close(signalFd_);
}

namespace {

// SIGTERM, Ctrl-C in the terminal that started us, and that terminal
// closing: each ends the run the way a quit does, so the running take is
// finished and the project saved.
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void AppDelegate::blockTerminationSignal() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void AppDelegate::unblockTerminationSignal() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void AppDelegate::addTerminationStep(std::function<void()> step) { terminationSteps_.push_back(std::move(step)); }

void AppDelegate::applicationDidFinishLaunching() {
  installGracefulTerminationHandler();
  if (launchEntry_) launchEntry_();
  preventSleep();
  keepEnglishInputWhileActive();
}

void AppDelegate::installGracefulTerminationHandler() {
  // A blocked signal is only delivered through the signalfd; an ignored one
  // would never reach it, so block rather than ignore.
  blockTerminationSignal();
  const sigset_t set = terminationSignals();
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return;
  sigtermSource_.reset();
  if (signalFd_ >= 0) ::close(signalFd_);
  signalFd_ = fd;
  sigtermSource_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(sigtermSource_.get(), &QSocketNotifier::activated, this, &AppDelegate::onTerminationSignal);
}

void AppDelegate::onTerminationSignal() {
  signalfd_siginfo info{};
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  // The same path as a quit by the operator.
  QCoreApplication::quit();
}

void AppDelegate::preventSleep() {
  if (!power_) power_ = new PowerInhibitor(this);
  power_->preventSleep();
}

void AppDelegate::keepEnglishInputWhileActive() {
  if (inputKeeper_) return;
  auto backend = x11KeyboardGroupBackend();
  if (!backend) return;
  inputKeeper_ = new EnglishInputKeeper(std::move(*backend), this);
  inputKeeper_->followApplicationState();
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  for (auto& step : terminationSteps_) step();
}

}  // namespace ox
