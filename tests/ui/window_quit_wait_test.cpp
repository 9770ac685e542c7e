// The window's close asked while a project operation waits (Open behind a
// take still being finished, New, Export, Rename, Duplicate) is answered once the operation is
// done, never inside it: the operation reports once, then "Quit anyway?" is
// asked and takes its answer from the keys, and what follows is the answer.
// The operator's other input stays alive during the wait.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "../support/finish_gate.h"
#include "app/app_state.h"
#include "app/held_finish_writer.h"
#include "app/inputs_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/take_state.h"
#include "capture/system/fake_movie_writer.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "recording/blackmagic_file_recorder.h"
#include "ui/window/root_window.h"
#include "window_test_support.h"

namespace ox {
namespace {

enum class Operation { open, create, exportIt, rename, duplicate };
enum class Answer { returnKey, escapeKey, quitAnywayByKeys };

class WindowQuitDuringOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ensureWidgetsApp();
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    root_ = dir_.path() + "/Projects";
    first_ = root_ + "/First";
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    // The project's folder made unwritable, as the writes find it.
    env.projectFileWriter = [unwritable = unwritable_](const std::string& path,
                                                       std::string_view bytes, const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
      if (*unwritable && path.find("/Projects/") != std::string::npos) return std::string(std::strerror(EACCES));
      return ProjectStore::writeFileAtomically(path, bytes, rename);
    };
    MovieWriterFactory fake = [](const std::string& path, MovieFileType type, std::string*) {
      auto s = std::make_shared<FakeMovieWriter::State>();
      s->path = path;
      s->type = type;
      return std::make_unique<FakeMovieWriter>(s);
    };
    env.recorderWriters = heldFinishWriters(fake, [gate = gate_] { gate->hold(); });
    state_ = std::make_unique<AppState>(std::move(env));
    state_->project().setRecordingDestinationPath(root_);
    state_->project().setProjectName("First");
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    wenv.room.confirmQuit = [this](QWidget*) {
      events_.push_back("confirm");
      return true;
    };
    wenv.room.quit = [this] { events_.push_back("quit"); };
    wenv.quitAnyway = [this](QWidget* parent, const QString& detail) {
      events_.push_back("asked");
      asked_.push_back(detail);
      return askQuitAnyway(parent, detail);
    };
    window_ = std::make_unique<RootWindow>(*state_, std::move(wenv));
    window_->show();
    window_->activateWindow();
    test::waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, 5000);
  }
  void TearDown() override {
    answerer_.reset();
    gate_->release();
    if (state_) test::waitUntil([&] { return state_->recording().takesFinishing() == 0; });
    window_.reset();
    state_.reset();
  }

  QString makeOtherProject() {
    const QString folder = root_ + "/Other";
    ProjectSnapshot record = state_->makeSnapshot();
    record.projectName = "Other";
    record.recordingDestinationPath = root_.toStdString();
    record.clips = {};
    test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
    return folder;
  }
  // A take stopped and left being finished (held by the gate).
  void leaveATakeFinishing() {
    gate_->close();
    state_->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    state_->recording().startRecording();
    ASSERT_TRUE(state_->take().isRecording());
    ASSERT_TRUE(test::waitUntil([&] { return state_->recording().blackmagicFileRecorder().appendedFrameCount() >= 1; }));
    state_->recording().stopRecording();
    ASSERT_EQ(state_->recording().takesFinishing(), 1);
  }
  void startOperation(Operation op) {
    auto done = [this](const std::optional<QString>& result) {
      events_.push_back("done");
      results_.push_back(result);
    };
    switch (op) {
      case Operation::open: state_->projects().openProject(other_, done); break;
      case Operation::create: state_->projects().createNewProject("Second", done); break;
      case Operation::exportIt:
        state_->projects().exportProject(first_, dir_.path() + "/First.zip", false, done);
        break;
      case Operation::rename: state_->projects().renameProject(first_, "Renamed", done); break;
      case Operation::duplicate: state_->projects().duplicateProject(first_, done); break;
    }
  }
  // Sends a key press and its release to the window on screen, as the
  // platform does.
  static void sendKey(QWindow* to, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
  }
  // Answers the question, once shown, with keys only.
  void answerWithKeys(Answer answer) {
    answerer_ = std::make_unique<QTimer>();
    QTimer* poll = answerer_.get();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [this, answer] {
      // Every question that comes: a wrong one must not hold the test.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || !box->windowHandle()) return;
      questionText_ = box->text();
      QWindow* at = box->windowHandle();
      switch (answer) {
        case Answer::returnKey: sendKey(at, Qt::Key_Return, "\r"); break;
        case Answer::escapeKey: sendKey(at, Qt::Key_Escape, "\x1b"); break;
        case Answer::quitAnywayByKeys:
          // Tab to "Quit Anyway", then Space.
          for (int i = 0; i < 4; ++i) {
            auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget());
            if (focused && focused->text() == "Quit Anyway") break;
            sendKey(at, Qt::Key_Tab, "\t");
          }
          sendKey(at, Qt::Key_Space, " ");
          break;
      }
      // A box the keys left up would hold the test: it fails, it doesn't hang.
      if (box->isVisible()) {
        keysLeftItUp_ = true;
        box->reject();
      }
    });
    poll->start();
  }
  std::unique_ptr<QTimer> answerer_;
  QString lastSessionProject() {
    state_->waitForSaves();
    const auto bytes = ProjectStore::readWholeFile((dir_.path() + "/support/lastSession.json").toStdString());
    if (!bytes) return {};
    const auto record = decodeJSON<ProjectSnapshot>(*bytes);
    return record ? QString::fromStdString(record->projectName) : QString();
  }

  QTemporaryDir dir_;
  QString root_, first_, other_;
  const std::shared_ptr<test::FinishGate> gate_ = std::make_shared<test::FinishGate>(true);
  const std::shared_ptr<std::atomic<bool>> unwritable_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<AppState> state_;
  std::unique_ptr<RootWindow> window_;
  std::vector<std::string> events_;
  std::vector<std::optional<QString>> results_;
  std::vector<QString> asked_;
  QString questionText_;
  bool keysLeftItUp_ = false;
};

TEST_F(WindowQuitDuringOperation, ACloseDuringTheWaitIsAnsweredAfterTheOperationByKeys) {
  struct Case {
    const char* what;
    Operation op;
    Answer answer;
    bool quits;
  };
  const Case cases[] = {
      {"open, Return", Operation::open, Answer::returnKey, false},
      {"new, Escape", Operation::create, Answer::escapeKey, false},
      {"export, Return", Operation::exportIt, Answer::returnKey, false},
      {"open, Quit Anyway", Operation::open, Answer::quitAnywayByKeys, true},
      {"new, Quit Anyway", Operation::create, Answer::quitAnywayByKeys, true},
      {"export, Quit Anyway", Operation::exportIt, Answer::quitAnywayByKeys, true},
      {"rename, Return", Operation::rename, Answer::returnKey, false},
      {"duplicate, Quit Anyway", Operation::duplicate, Answer::quitAnywayByKeys, true},
  };
  other_ = makeOtherProject();
  int keysSeen = 0;
  window_->keyMonitors().install(
      [&](const KeyChord& key) {
        if (key.key != Qt::Key_F13) return false;
        ++keysSeen;
        return true;
      },
      KeyMonitors::Reach::evenTyping);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    results_.clear();
    asked_.clear();
    questionText_.clear();
    keysSeen = 0;
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window_.get(); }, 10000));
    leaveATakeFinishing();
    unwritable_->store(true);
    startOperation(c.op);
    ASSERT_TRUE(state_->projects().operationInProgress().has_value());
    EXPECT_TRUE(events_.empty()) << "the operation waits for the take";

    // Whenever the question comes, keys answer it.
    answerWithKeys(c.answer);
    // The close button, twice: one quit, asked once, after the operation.
    EXPECT_FALSE(window_->windowHandle()->close());
    EXPECT_FALSE(window_->windowHandle()->close());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->isQuitPending());
    EXPECT_TRUE(asked_.empty()) << "asked inside the wait";
    // The operator's other keys still reach the window meanwhile.
    sendKey(window_->windowHandle(), Qt::Key_F13);
    EXPECT_EQ(keysSeen, 1) << "a key during the wait was eaten";
    // A second operation is refused while the first waits.
    std::optional<QString> second;
    state_->projects().openProject(other_, [&](const std::optional<QString>& r) { second = r; });
    EXPECT_EQ(second, QStringLiteral("Another project operation is still under way; try again once it is done."));

    gate_->release();  // the take's file is finished: the operation goes on
    ASSERT_TRUE(test::waitUntil([&] { return !window_->isQuitPending() && !events_.empty(); }));
    EXPECT_FALSE(keysLeftItUp_) << "the keys didn't answer the question";
    EXPECT_EQ(questionText_, "Quit anyway?");
    ASSERT_EQ(events_, (std::vector<std::string>{"done", "asked"})) << "reported once, then asked once";
    ASSERT_EQ(results_.size(), 1u);
    const QString refusal = "Couldn't save the open project to " + first_ + ": " + QString::fromLocal8Bit(std::strerror(EACCES)) +
                            ". It stays open with your changes; make the folder writable, then try again.";
    EXPECT_EQ(results_[0], refusal);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(asked_[0].startsWith("Couldn't save the open project to " + first_)) << asked_[0].toStdString();
    EXPECT_EQ(window_->isVisible(), !c.quits);
    // The operation's result holds whatever the answer.
    EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), first_);
    EXPECT_FALSE(QFileInfo::exists(root_ + "/Second"));
    EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/First.zip"));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/Renamed"));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/First copy"));
    // Nothing more comes of the operation or the close.
    unwritable_->store(false);
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_EQ(events_.size(), 2u);
    state_->inputs().setInput1CaptureDeviceID(std::nullopt);
  }
}

// A close during a switch whose project can be saved: the switch ends, then
// the quit goes through with the opened project saved, so the next start
// opens the project the switch went to.
TEST_F(WindowQuitDuringOperation, AQuitDuringASwitchEndsWithTheSwitchAndTheLastSessionNamesItsProject) {
  other_ = makeOtherProject();
  leaveATakeFinishing();
  startOperation(Operation::open);
  EXPECT_FALSE(window_->windowHandle()->close());
  EXPECT_TRUE(window_->isVisible());
  gate_->release();
  ASSERT_TRUE(test::waitUntil([&] { return !window_->isVisible(); }));
  EXPECT_EQ(events_, (std::vector<std::string>{"done"}));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], std::nullopt);
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), other_);
  EXPECT_EQ(lastSessionProject(), "Other");
}

// The room's quit key during a switch: its question comes once the switch
// is done, then the quit.
TEST_F(WindowQuitDuringOperation, TheQuitKeyDuringASwitchIsAskedAfterIt) {
  other_ = makeOtherProject();
  leaveATakeFinishing();
  startOperation(Operation::open);
  const window_test::Press q = window_test::letterKey('q');
  QKeyEvent press(QEvent::KeyPress, q.key, q.mods, q.scan, 0, 0, q.text);
  QApplication::sendEvent(window_->windowHandle(), &press);
  QApplication::sendEvent(window_->windowHandle(), &press);  // pressed again while it waits
  EXPECT_TRUE(events_.empty()) << "asked inside the switch";
  gate_->release();
  ASSERT_TRUE(test::waitUntil([&] { return !events_.empty() && events_.back() == "quit"; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"done", "confirm", "quit"}));
  EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), other_);
  EXPECT_EQ(lastSessionProject(), "Other");
}

}  // namespace
}  // namespace ox
