#pragma once
// The root window on a state made under a test host, with a fake playback
// clock, and key presses sent where the platform sends them: to the window.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "base/x11_key_codes.h"
#include "bridges/sim/sim_hardware.h"
#include "playback/playback_clock.h"
#include "ui/window/root_window.h"
#include "../app/test_app.h"

namespace ox::window_test {

inline void ensureWidgetsApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  qputenv("XCTestConfigurationFilePath", "");  // no start-up work, no saving
  new QApplication(argc, argv);
}

constexpr quint32 kScanA = x11key::a;
constexpr quint32 kXLock = x11key::lockMask;

inline quint32 digitScan(int digit) { return x11key::digitRow(digit); }

struct Press {
  int key;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QString text{};
  quint32 scan = 0;
  bool capsLock = false;
  bool autoRepeat = false;
};

// A digit of the main row as X11 delivers it, with what Shift makes it type.
inline Press digitKey(int digit, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  static const int shifted[] = {Qt::Key_ParenRight, Qt::Key_Exclam, Qt::Key_At, Qt::Key_NumberSign, Qt::Key_Dollar,
                                Qt::Key_Percent, Qt::Key_AsciiCircum, Qt::Key_Ampersand, Qt::Key_Asterisk,
                                Qt::Key_ParenLeft};
  static const char* shiftedText = ")!@#$%^&*(";
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  const int key = shift ? shifted[digit] : Qt::Key_0 + digit;
  QString text = shift ? QString(QChar(shiftedText[digit])) : QString::number(digit);
  if (mods.testFlag(Qt::ControlModifier)) text.clear();
  return {key, mods, text, digitScan(digit)};
}

inline Press keypadKey(int digit, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  return {Qt::Key_0 + digit, mods | Qt::KeypadModifier, QString::number(digit), x11key::keypadDigits[digit]};
}

inline Press letterKey(char lower, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QString text = QString(QChar(mods.testFlag(Qt::ShiftModifier) ? QChar(lower).toUpper() : QChar(lower)));
  if (mods.testFlag(Qt::ControlModifier)) text = QString(QChar(char(lower - 'a' + 1)));
  return {Qt::Key_A + (lower - 'a'), mods, text, lower == 'a' ? kScanA : 0};
}

// Calls `act` with the next modal dialog of kind `Dialog` once it is up (and
// `ready` says so); one that never comes leaves `act` uncalled (the test's
// expectations fail, nothing hangs).
template <typename Dialog = QDialog>
void onNextModal(std::function<void(Dialog*)> act, std::function<bool(Dialog*)> ready = {}) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act), ready = std::move(ready), deadline] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || (ready && !ready(dialog))) {
      if (std::chrono::steady_clock::now() > deadline) poll->deleteLater();
      return;
    }
    poll->deleteLater();
    act(dialog);
  });
  poll->start();
}

// `whole`: once all its buttons can be chosen, so a question still being
// completed is read to its end.
inline void onNextBox(std::function<void(QMessageBox*)> act, bool whole = true) {
  onNextModal<QMessageBox>(std::move(act), [whole](QMessageBox* box) {
    const auto buttons = box->buttons();
    return !whole || std::all_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->isEnabled(); });
  });
}

class WindowFixture {
 public:
  WindowFixture() {
    ensureWidgetsApp();
    sim::setDeckLinkDevices({});
    AppEnvironment env;
    env.playbackClock = &clock;
    env.projectSaveHook = [this] { ++saves; };
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    state = std::make_unique<AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    state->library().setClips({});
    WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    wenv.room.confirmQuit = [this](QWidget*) {
      ++quitQuestions;
      return answerQuit;
    };
    wenv.room.quit = [this] { ++quits; };
    window = std::make_unique<RootWindow>(*state, std::move(wenv));
    window->show();
    window->activateWindow();
    test::waitUntil([&] { return QApplication::activeWindow() == window.get(); }, 5000);
    saves = 0;
  }
  ~WindowFixture() {
    window.reset();
    state.reset();
  }

  // Sends a key press to the window as the platform does; true when it
  // reached the focused widget (no monitor swallowed it).
  bool press(const Press& p) {
    QWidget* focus = QApplication::focusWidget();
    reached = 0;
    Probe probe(&reached);
    if (focus) focus->installEventFilter(&probe);
    QKeyEvent ev(QEvent::KeyPress, p.key, p.mods, p.scan, 0, p.capsLock ? kXLock : 0, p.text, p.autoRepeat);
    QWindow* target = QApplication::activeModalWidget() ? QApplication::activeModalWidget()->windowHandle()
                                                        : window->windowHandle();
    QApplication::sendEvent(target, &ev);
    if (focus) focus->removeEventFilter(&probe);
    return reached > 0;
  }

  // A text field in the window with the keyboard focus.
  QLineEdit* focusTextField() {
    field = new QLineEdit(window.get());
    field->setGeometry(0, 0, 100, 20);
    field->show();
    field->setFocus();
    test::waitUntil([&] { return QApplication::focusWidget() == field; }, 2000);
    return field;
  }

  Clip addTake(const QString& name) {
    Clip c;
    c.name = name.toStdString();
    auto list = state->library().clips();
    list.prepend(c);
    state->library().setClips(list);
    return c;
  }
  void loadTake(const Clip& c, InputSource input = InputSource::input1) {
    PlayerState p = state->players().playerState(input);
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = 10;
    state->players().setPlayerState(p, input);
  }

  QTemporaryDir dir;
  FakePlaybackClock clock;
  std::unique_ptr<AppState> state;
  std::unique_ptr<RootWindow> window;
  QLineEdit* field = nullptr;
  int saves = 0;
  int quitQuestions = 0;
  int quits = 0;
  bool answerQuit = false;
  int reached = 0;

 private:
  struct Probe : QObject {
    explicit Probe(int* count) : count_(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++*count_;
      return false;
    }
    int* count_;
  };
};

}  // namespace ox::window_test
