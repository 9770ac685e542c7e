/*
 * Gives the project-settings UI tests a fixture: each test gets its own temporary tree, a private
 * XDG_DATA_HOME, and an AppState that has already saved a project named "First" under root_. The
 * state's project writer can be made to fail on every write or under one folder.
 * ProjectSettingsView is built on the first view() call and wired to the Fakes, which record every
 * panel, alert, reveal and device request and answer from queues. TearDown drops the view before
 * the state, stops any recording, and restores the environment variable.
 */
#pragma once
// A Project room on a temporary project tree, with fake panels, alerts and
// device lists that the tests script.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <memory>

#include "app/app_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/take_state.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "ui/settings/project_settings_view.h"
#include "../app/test_app.h"

namespace ox::settings_test {

// A picker's entries, in order.
inline QStringList items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

inline QApplication& app() {
  // QApplication keeps references to argc and argv for its whole life, so they are statics and not
  // locals of this call.
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  // Another test of the program may have made it first: a second one would
  // orphan the first's state (a leak the whole program's run reports).
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  // The lambda runs once per process, and the instance is never deleted, so later calls return the
  // same object.
  static QApplication* a = [] {
    qputenv("XCTestConfigurationFilePath", "");  // no start-up work
    return new QApplication(argc, argv);
  }();
  return *a;
}

inline void writeFile(const QString& path, const QByteArray& bytes = "media") {
  // Creates the parent folders first, because QFile does not make missing directories.
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  // A fatal assertion here returns only from this helper; the calling test goes on running and
  // sees the missing file later.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// What the fakes were asked and what they answer next.
struct Fakes {
  // Each answer queue is used front first, one entry per call; an empty queue answers as a cancel.
  std::deque<std::optional<QString>> openAnswers;
  std::deque<std::optional<QString>> saveAnswers;
  std::deque<int> alertAnswers;
  std::deque<std::optional<QString>> textAnswers;
  // Every request is appended here whether or not an answer was queued, so tests can count the
  // prompts.
  std::vector<OpenPanelRequest> opened;
  std::vector<SavePanelRequest> saved;
  std::vector<AlertRequest> alerts;
  std::vector<TextAlertRequest> textAlerts;
  QStringList revealed;
  std::vector<AudioInputDevice> audioDevices;
  QString hostName = QStringLiteral("Stage Mac");
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    // Saved so TearDown can put the caller's value back.
    oldData_ = qgetenv("XDG_DATA_HOME");
    // Sends anything the app writes under the user data location into the temporary folder.
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    root_ = dir_.path() + "/Projects";
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    // Reports the same large free space for any path, so free-space checks never block a save.
    env.freeSpaceReader = [](const QString&) { return std::optional<int64_t>(int64_t{500'000'000'000}); };
    env.projectFileWriter = [this](const std::string& path, std::string_view bytes, const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
      // A non-empty string is the failure text; failWritesUnder matches any path that starts with
      // it.
      if (failWrites || (!failWritesUnder.isEmpty() && QString::fromStdString(path).startsWith(failWritesUnder)))
        return std::string("Permission denied");
      QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
      // Whole or not at all, as the real writer: the project list reads
      // these files on its worker while saves land.
      return ProjectStore::writeFileAtomically(path, bytes, rename);
    };
    state_ = std::make_unique<AppState>(std::move(env));
    state_->project().setRecordingDestinationPath(root_);
    state_->project().setProjectName("First");
    state_->library().setClips({});
    state_->createProjectFolderStructure();
    // Saves and then waits, so the project file is on disk before the test body runs.
    state_->saveProject();
    state_->waitForSaves();
  }
  void TearDown() override {
    // The view holds a reference to *state_, so it must go first.
    view_.reset();
    // A recording still running when the state is destroyed is stopped first, and the test waits
    // until it has ended.
    if (state_ && state_->take().isRecording()) {
      state_->recording().stopRecording();
      test::waitUntil([&] { return !state_->take().isRecording(); });
    }
    state_.reset();
    qputenv("XDG_DATA_HOME", oldData_);
  }

  SettingsEnvironment fakeEnvironment() {
    SettingsEnvironment env;
    // The lambdas keep a pointer to fakes, so answers queued after the view exists are still seen.
    Fakes* f = &fakes;
    env.openPanel = [f](QWidget*, const OpenPanelRequest& r) {
      f->opened.push_back(r);
      if (f->openAnswers.empty()) return std::optional<QString>();
      auto a = f->openAnswers.front();
      f->openAnswers.pop_front();
      return a;
    };
    env.savePanel = [f](QWidget*, const SavePanelRequest& r) {
      f->saved.push_back(r);
      if (f->saveAnswers.empty()) return std::optional<QString>();
      auto a = f->saveAnswers.front();
      f->saveAnswers.pop_front();
      return a;
    };
    env.alert = [f](QWidget*, const AlertRequest& r) {
      f->alerts.push_back(r);
      // -1 stands for no button chosen when no answer is queued.
      if (f->alertAnswers.empty()) return -1;
      const int a = f->alertAnswers.front();
      f->alertAnswers.pop_front();
      return a;
    };
    env.textAlert = [f](QWidget*, const TextAlertRequest& r) {
      f->textAlerts.push_back(r);
      if (f->textAnswers.empty()) return std::optional<QString>();
      auto a = f->textAnswers.front();
      f->textAnswers.pop_front();
      return a;
    };
    env.reveal = [f](const QString& path) { f->revealed << path; };
    env.audioDevices = [f] { return f->audioDevices; };
    // SetUp never creates this folder, so device lookups find nothing unless a test adds files
    // there.
    env.videoDeviceRoot = dir_.path() + "/dev";
    env.hostName = [f] { return f->hostName; };
    return env;
  }

  ProjectSettingsView& view() {
    // Built once; later calls return the same view, so state set before the first call is in place
    // when it is constructed.
    if (!view_) {
      view_ = std::make_unique<ProjectSettingsView>(*state_, fakeEnvironment());
      view_->resize(1100, 720);
      view_->show();
    }
    return *view_;
  }

  // A saved project folder next to the current one, with `clips` takes.
  QString makeProject(const QString& name, int clips = 0) {
    ProjectSnapshot s;
    s.projectName = name.toStdString();
    // The takes are default Clips; only their count matters.
    for (int i = 0; i < clips; ++i) s.clips.push_back(Clip{});
    const QString folder = root_ + "/" + name;
    // Written straight to disk, not through projectFileWriter, so failWrites does not affect these
    // files.
    writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(s).value()));
    return folder;
  }

  QStringList logTexts() const {
    QStringList out;
    for (const auto& n : state_->notices().noticeLog()) out << n.text;
    return out;
  }

  QTemporaryDir dir_;
  QByteArray oldData_;
  QString root_;
  bool failWrites = false;
  QString failWritesUnder;  // fails the writes into this folder only
  Fakes fakes;
  std::unique_ptr<AppState> state_;
  // Declared after state_, so default destruction also removes the view before the state.
  std::unique_ptr<ProjectSettingsView> view_;
};

}  // namespace ox::settings_test
