// The operator's quit (the room's quit key, the window's close button) with
// a project that can't be saved asks "Quit anyway?", naming why, with Cancel
// the default; answered Cancel, the program runs on with the work open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "app/notices_state.h"
#include "app/project_state.h"
#include "app/slate_state.h"
#include "library/project_store.h"
#include "ui/window/root_window.h"
#include "window_test_support.h"

namespace ox {
namespace {

// SetUp gives the app state a fixed free space and a project writer that fails on demand, and the
// window quit hooks that count quits and record each question; the window is shown and activated
// before every test.
class WindowQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ensureWidgetsApp();
    sim::setDeckLinkDevices({});
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    // Free space is always reported as plenty, so no save is refused for space.
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    // The writer holds copies of the shared flags, so the test can flip them after the environment
    // was moved into the state: full_ fails every write with ENOSPC, refused_ fails only the
    // project file with EACCES, and otherwise the real atomic write runs.
    env.projectFileWriter = [full = full_, refused = refused_](const std::string& path, std::string_view bytes, const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
      if (*full) return std::string(std::strerror(ENOSPC));
      if (*refused && path.ends_with(ProjectStore::kProjectFileName)) return std::string(std::strerror(EACCES));
      return ProjectStore::writeFileAtomically(path, bytes, rename);
    };
    state_ = std::make_unique<AppState>(std::move(env));
    state_->project().setRecordingDestinationPath(dir_.path() + "/dest");
    WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    // The room's own confirmation always agrees, so only the "Quit anyway?" question can stop a
    // quit.
    wenv.room.confirmQuit = [](QWidget*) { return true; };
    // Counts quits instead of ending the program.
    wenv.room.quit = [this] { ++quits_; };
    // Records each detail text; real_ shows the real question, otherwise answer_ is returned at
    // once.
    wenv.quitAnyway = [this](QWidget* parent, const QString& detail) {
      asked_.push_back(detail);
      if (real_) return askQuitAnyway(parent, detail);
      return answer_;
    };
    window_ = std::make_unique<RootWindow>(*state_, std::move(wenv));
    window_->show();
    window_->activateWindow();
    // Waits up to 5000 ms for the window to become active; the outcome is not checked.
    test::waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, 5000);
  }
  void TearDown() override {
    // The window is dropped before the state it was built from.
    window_.reset();
    state_.reset();
  }
  void pressQuit() {
    // Only a press is sent, to the QWindow rather than the widget, with the key's native scan code
    // and text.
    const window_test::Press p = window_test::letterKey('q');
    QKeyEvent ev(QEvent::KeyPress, p.key, p.mods, p.scan, 0, 0, p.text);
    QApplication::sendEvent(window_->windowHandle(), &ev);
  }
  // The window manager's close button: the platform's close of the window.
  bool closeFromOutside() { return window_->windowHandle()->close(); }

  QTemporaryDir dir_;
  std::shared_ptr<std::atomic<bool>> full_ = std::make_shared<std::atomic<bool>>(false);
  // The project's folder refuses its file; the last session is written.
  std::shared_ptr<std::atomic<bool>> refused_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<AppState> state_;
  std::unique_ptr<RootWindow> window_;
  std::vector<QString> asked_;
  // The canned answer: false stands for Cancel, true for Quit Anyway.
  bool answer_ = false;
  bool real_ = false;
  int quits_ = 0;
};

TEST_F(WindowQuit, AQuitThatWouldLoseWorkAsksFirst) {
  // Saves landing: no question; the quit goes once the save has landed.
  pressQuit();
  EXPECT_TRUE(test::waitUntil([&] { return quits_ == 1; }));
  EXPECT_TRUE(asked_.empty());

  *full_ = true;
  state_->slate().setSlateComment("typed since");
  const QString why = "Couldn't save the open project to " + state_->projectFolderPath() + ": " +
                      QString::fromLocal8Bit(std::strerror(ENOSPC)) +
                      ". Quitting now loses the changes since its last save. To keep them, free some space on the "
                      "drive, then quit again.";
  struct Case {
    const char* what;
    bool closeButton;
    bool answer;
  };
  for (const Case& c : {Case{"key, Cancel", false, false}, Case{"key, Quit Anyway", false, true},
                        Case{"close button, Cancel", true, false}, Case{"close button, Quit Anyway", true, true}}) {
    SCOPED_TRACE(c.what);
    asked_.clear();
    quits_ = 0;
    answer_ = c.answer;
    if (c.closeButton)
      closeFromOutside();
    else
      pressQuit();
    // Asked once the save has failed, not inside the close.
    ASSERT_TRUE(test::waitUntil([&] { return !window_->isQuitPending(); }));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], why);
    if (c.closeButton) {
      // With the close button, the window is hidden only after Quit Anyway, and it is shown again
      // for the next case.
      EXPECT_EQ(window_->isVisible(), !c.answer);
      window_->show();
    } else {
      EXPECT_EQ(quits_, c.answer ? 1 : 0);
    }
    // The unsaved comment stays in the state whatever the answer.
    EXPECT_EQ(state_->slate().slateComment(), "typed since");
  }
}

// Only the project file fails: the last session holds the changes, and the
// question says the next start keeps them, with the remedy for a refused
// folder.
TEST_F(WindowQuit, AQuitAfterARefusedProjectFileSaysTheNextStartKeepsTheChanges) {
  *refused_ = true;
  state_->slate().setSlateComment("typed since");
  pressQuit();
  ASSERT_TRUE(test::waitUntil([&] { return !window_->isQuitPending(); }));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "Couldn't save the open project to " + state_->projectFolderPath() + ": " +
                           QString::fromLocal8Bit(std::strerror(EACCES)) +
                           ". Quitting now leaves your changes only in Oxbrill's last session, which the next start "
                           "keeps. To keep them in a project now, make the folder writable, then quit again.");
  // The refused folder leaves exactly one standing condition, naming the remedy for later changes.
  const auto conditions = standingConditions(*state_);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_TRUE(conditions[0].text.contains(
      "make the folder writable, then change anything to save again. Your changes are kept while Oxbrill runs."))
      << conditions[0].text.toStdString();
  // The last session file in the session folder got through the writer, which refuses only the
  // project file.
  const auto session = ProjectStore::readWholeFile((dir_.path() + "/support/lastSession.json").toStdString());
  ASSERT_TRUE(session);
  EXPECT_NE(session->find("typed since"), std::string::npos) << "the next start has them";
}

TEST_F(WindowQuit, TheQuestionKeepsCancelTheDefault) {
  *full_ = true;
  real_ = true;
  QString text, detail, defaultButton, focused;
  QStringList buttons;
  // The poll timer deletes itself after reading the first visible question, or after the 30-second
  // deadline if none comes.
  auto* poll = new QTimer;
  poll->setInterval(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(poll, &QTimer::timeout, [&, poll, deadline] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      if (std::chrono::steady_clock::now() > deadline) poll->deleteLater();
      return;
    }
    poll->deleteLater();
    text = box->text();
    detail = box->informativeText();
    if (box->defaultButton()) defaultButton = box->defaultButton()->text();
    if (auto* b = qobject_cast<QAbstractButton*>(box->focusWidget())) focused = b->text();
    for (auto* b : box->buttons()) buttons << b->text();
    // Return, as typed in a hurry.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(box->windowHandle(), &press);
    if (box->isVisible()) box->reject();
  });
  poll->start();
  pressQuit();
  ASSERT_TRUE(test::waitUntil([&] { return !window_->isQuitPending(); }));
  EXPECT_EQ(text, "Quit anyway?");
  EXPECT_TRUE(detail.startsWith("Couldn't save the open project to ")) << detail.toStdString();
  EXPECT_TRUE(buttons.contains("Quit Anyway")) << buttons.join(", ").toStdString();
  EXPECT_EQ(defaultButton, "Cancel");
  EXPECT_EQ(focused, "Cancel");
  EXPECT_EQ(quits_, 0) << "Return answered Cancel";
}

}  // namespace
}  // namespace ox
