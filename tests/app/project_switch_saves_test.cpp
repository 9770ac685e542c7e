// A project switch is one step: the old project is saved whole before it,
// nothing in between writes a half-switched state into either folder, and a
// take still being finished lands in the project it was recorded into.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QGuiApplication>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "../support/finish_gate.h"
#include "app/held_finish_writer.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/system/fake_movie_writer.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "capture/system/mov_finalize.h"
#include "library/project_store.h"
#include "project_file_support.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "recording/blackmagic_file_recorder.h"
#include "test_app.h"

namespace ox {
namespace {

Clip switchTestTake(const std::string& name, const QString& file) {
  Clip c;
  c.name = name;
  c.timecodeIn = "00:00:12:04";
  c.durationPlaceholder = "00:00:08:12";
  c.sourceLabel = "Input 1";
  c.thumbnailSystemImage = "film";
  c.cameraLetter = "A";
  c.fileURL = QUrl::fromLocalFile(file);
  return c;
}

class ProjectSwitchTest : public ::testing::Test {
 public:  // the table's steps reach in through a reference
  struct Save {
    QString folder;
    qsizetype clips = 0;
    QStringList names;
  };

  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    root_ = dir_.path() + "/Projects";
    first_ = root_ + "/First";
    AppEnvironment env;
    env.sessionFolder = dir_.path() + "/support";
    env.freeSpaceReader = [](const QString&) { return std::optional<int64_t>(int64_t{500'000'000'000}); };
    env.projectSaveHook = [this] { noteSave(); };
    auto gate = gate_;
    MovieWriterFactory fake = [](const std::string& path, MovieFileType type, std::string*) {
      auto s = std::make_shared<FakeMovieWriter::State>();
      s->path = path;
      s->type = type;
      return std::make_unique<FakeMovieWriter>(s);
    };
    // Real files where a test copies them.
    MovieWriterFactory real = [](const std::string& path, MovieFileType type, std::string* error) {
      return makeFfmpegMovieWriter(path, type, error);
    };
    env.recorderWriters = heldFinishWriters(realWriters_ ? real : fake, [gate] { gate->hold(); });
    state_ = std::make_unique<AppState>(std::move(env));
    // Spelled as the field may hold it, not as a new project sets it.
    state_->project().setRecordingDestinationPath(root_ + "/");
    state_->project().setProjectName("First");
    test::writeFile(first_ + "/Videos/Clip 001.mov");
    test::writeFile(first_ + "/Videos/Clip 002.mov");
    state_->library().setClips({switchTestTake("Clip 002", first_ + "/Videos/Clip 002.mov"),
                                switchTestTake("Clip 001", first_ + "/Videos/Clip 001.mov")});
    state_->take().setNextClipNumber(3);
    // A take recorded without a device: its record comes at once.
    state_->recording().startRecording();
    state_->recording().stopRecording();
    ASSERT_EQ(state_->library().clips().size(), 3);
    state_->waitForSaves();
    // Views that save on every change, as the settings window does on a new
    // name or destination and the footer on a committed note.
    auto save = [this] { state_->saveProject(); };
    QObject::connect(&state_->project(), &ProjectState::projectNameChanged, save);
    QObject::connect(&state_->project(), &ProjectState::recordingDestinationPathChanged, save);
    QObject::connect(&state_->library(), &LibraryState::clipsChanged, save);
    QObject::connect(&state_->slate(), &SlateState::slateTakeChanged, save);
    QObject::connect(&state_->players(), &PlayersState::playerStateChanged, save);
    saves_.clear();
  }
  void TearDown() override {
    gate_->release();
    if (state_) {
      if (state_->take().isRecording()) state_->recording().stopRecording();
      test::waitUntil([&] { return state_->recording().takesFinishing() == 0; });
    }
    state_.reset();
    qputenv("XDG_DATA_HOME", oldData_);
  }

  void noteSave() {
    Save s{QDir::cleanPath(state_->projectFolderPath()), state_->library().clips().size(), {}};
    for (const Clip& c : state_->library().clips()) s.names << QString::fromStdString(c.name);
    saves_.push_back(s);
  }
  ProjectSnapshot onDisk(const QString& folder) {
    state_->waitForSaves();
    return test::readProjectFile(folder);
  }
  static QStringList namesOf(const ProjectSnapshot& record) {
    QStringList names;
    for (const Clip& c : record.clips) names << QString::fromStdString(c.name);
    return names;
  }
  // A project beside the first one, holding one take of its own.
  QString makeOtherProject(const QString& folder) {
    ProjectSnapshot record = state_->makeSnapshot();
    record.projectName = QFileInfo(folder).fileName().toStdString();
    record.recordingDestinationPath = QFileInfo(folder).path().toStdString();
    record.clips = {switchTestTake("B001", folder + "/Videos/B001.mov")};
    test::writeFile(folder + "/Videos/B001.mov");
    test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
    return folder;
  }
  // Opens the first project and records take number `number` there, which
  // is still being finished (held by the gate) when this returns.
  std::string takeLeftFinishing(int number, int frames) {
    EXPECT_EQ(state_->projects().openProject(first_), std::nullopt);
    gate_->close();
    state_->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    state_->recording().startRecording();
    EXPECT_TRUE(state_->take().isRecording());
    EXPECT_TRUE(test::waitUntil(
        [&] { return state_->recording().blackmagicFileRecorder().appendedFrameCount() >= frames; }, 60000));
    state_->recording().stopRecording();
    EXPECT_EQ(state_->recording().takesFinishing(), 1);
    return QString::asprintf("Clip %03d", number).toStdString();
  }
  QString runningTakeRecords(const QString& folder) const {
    QStringList found;
    for (const auto& leftover : ProjectStore::leftoverRunningTakes(folder.toStdString()))
      found << QString::fromStdString(leftover.file.string());
    return found.join(", ");
  }

  bool realWriters_ = false;
  QTemporaryDir dir_;
  QByteArray oldData_;
  QString root_, first_;
  const std::shared_ptr<test::FinishGate> gate_ = std::make_shared<test::FinishGate>(false);
  std::vector<Save> saves_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ProjectSwitchTest, NoSaveWritesAHalfSwitchedProject) {
  const QStringList held{"Clip 003", "Clip 002", "Clip 001"};
  struct Case {
    const char* what;
    std::function<void(ProjectSwitchTest&)> act;
    QString to;              // the folder open afterwards
    QStringList toHolds;     // its takes
  };
  const QString other = root_ + "/Other";
  const Case cases[] = {
      {"create", [](ProjectSwitchTest& t) { EXPECT_EQ(t.state_->projects().createNewProject("Second"), std::nullopt); },
       root_ + "/Second", {}},
      {"open", [other](ProjectSwitchTest& t) { EXPECT_EQ(t.state_->projects().openProject(t.makeOtherProject(other)), std::nullopt); },
       other, {"B001"}},
      {"rename", [](ProjectSwitchTest& t) { EXPECT_EQ(t.state_->projects().renameProject(t.first_, "Renamed"), std::nullopt); },
       root_ + "/Renamed", held},
      {"import", [this](ProjectSwitchTest& t) {
         const QString source = t.makeOtherProject(dir_.path() + "/Elsewhere/Imported");
         bool done = false;
         t.state_->projects().importProject(source, [&](const std::optional<QString>&, const std::optional<QString>& e) {
           EXPECT_EQ(e, std::nullopt);
           done = true;
         });
         ASSERT_TRUE(test::waitUntil([&] { return done; }));
       },
       root_ + "/First", held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(state_->projects().openProject(first_), std::nullopt);  // a renamed First comes back first
    ASSERT_EQ(namesOf(onDisk(first_)), held);
    saves_.clear();
    c.act(*this);
    state_->waitForSaves();
    EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), c.to);
    for (const Save& s : saves_) {
      if (s.folder == first_) { EXPECT_EQ(s.names, held) << "a save of the first project lost takes"; }
      if (s.folder != first_ && s.folder != c.to) ADD_FAILURE() << "a save went to " << s.folder.toStdString();
      if (s.folder == c.to) { EXPECT_EQ(s.names, c.toHolds) << "a save of " << s.folder.toStdString(); }
    }
    if (c.to != first_ && QFileInfo::exists(first_)) { EXPECT_EQ(namesOf(onDisk(first_)), held); }
    EXPECT_EQ(namesOf(onDisk(c.to)), c.toHolds);
    if (std::string(c.what) == "rename") {
      ASSERT_EQ(state_->projects().renameProject(root_ + "/Renamed", "First"), std::nullopt);
    }
  }
}

TEST_F(ProjectSwitchTest, ASwitchWaitsForATakeStillBeingFinished) {
  struct Case {
    const char* what;
    std::function<std::optional<QString>(ProjectSwitchTest&)> act;
    QString recordedInto;  // where the project it was recorded into is afterwards
    bool stillOpen = false;
  };
  const Case cases[] = {
      {"create", [](ProjectSwitchTest& t) { return t.state_->projects().createNewProject("Second"); }, first_},
      {"open", [](ProjectSwitchTest& t) { return t.state_->projects().openProject(t.makeOtherProject(t.root_ + "/Other")); },
       first_},
      // Last: the first project's folder is gone afterwards.
      {"rename", [](ProjectSwitchTest& t) { return t.state_->projects().renameProject(t.first_, "Renamed"); },
       root_ + "/Renamed", true},
  };
  int number = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string take = takeLeftFinishing(++number, 1);
    ASSERT_EQ(state_->recording().takesFinishing(), 1);
    EXPECT_FALSE(runningTakeRecords(first_).isEmpty());
    // The file is finished once the switch is waiting for it.
    QTimer::singleShot(0, [gate = gate_] { gate->release(); });
    saves_.clear();
    EXPECT_EQ(c.act(*this), std::nullopt);
    const ProjectSnapshot recorded = onDisk(c.recordedInto);
    ASSERT_FALSE(recorded.clips.empty());
    EXPECT_EQ(recorded.clips.front().name, take);
    ASSERT_TRUE(recorded.clips.front().fileURL);
    EXPECT_TRUE(recorded.clips.front().fileURL->toLocalFile().startsWith(c.recordedInto + "/Videos/"));
    bool listed = false;
    for (const Clip& clip : state_->library().clips()) listed = listed || clip.name == take;
    EXPECT_EQ(listed, c.stillOpen);
    for (const Save& s : saves_)  // a renamed first project is the same project
      if (s.folder != first_ && s.folder != c.recordedInto) { EXPECT_FALSE(s.names.contains(QString::fromStdString(take))) << s.folder.toStdString(); }
    // Its record beside the project goes once the project's file holds it.
    EXPECT_TRUE(test::waitUntil([&] { return runningTakeRecords(c.recordedInto).isEmpty(); }))
        << runningTakeRecords(c.recordedInto).toStdString();
    state_->inputs().setInput1CaptureDeviceID(std::nullopt);
  }
}

TEST_F(ProjectSwitchTest, ASwitchRefusesWhileATakeIsStillBeingFinished) {
  state_->projects().setTakeFinishWait(0.2);
  state_->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state_->recording().startRecording();
  ASSERT_TRUE(test::waitUntil([&] { return state_->recording().blackmagicFileRecorder().appendedFrameCount() >= 1; }));
  state_->recording().stopRecording();
  ASSERT_EQ(state_->recording().takesFinishing(), 1);
  const QString other = makeOtherProject(root_ + "/Other");
  const QString wait = "Wait until the stopped take is written to disk before ";
  EXPECT_EQ(state_->projects().createNewProject("Second"), wait + "starting a new project.");
  EXPECT_EQ(state_->projects().openProject(other), wait + "switching projects.");
  EXPECT_EQ(state_->projects().renameProject(first_, "Renamed"), wait + "renaming a project.");
  EXPECT_EQ(state_->projects().setRecordingDestination(dir_.path() + "/Elsewhere"),
            wait + "changing the recording destination.");
  // Each completes once its wait is over, one operation at a time.
  std::optional<std::optional<QString>> exported, duplicated, imported;
  state_->projects().exportProject(first_, dir_.path() + "/First.zip", true,
                                   [&](const std::optional<QString>& e) { exported = e; });
  ASSERT_TRUE(test::waitUntil([&] { return exported.has_value(); }));
  state_->projects().duplicateProject(first_, [&](const std::optional<QString>& e) { duplicated = e; });
  ASSERT_TRUE(test::waitUntil([&] { return duplicated.has_value(); }));
  state_->projects().importProject(other, [&](const std::optional<QString>&, const std::optional<QString>& e) {
    imported = e;
  });
  ASSERT_TRUE(test::waitUntil([&] { return imported.has_value(); }));
  EXPECT_EQ(*exported, wait + "exporting a project.");
  EXPECT_EQ(*duplicated, wait + "duplicating a project.");
  EXPECT_EQ(*imported, wait + "importing a project.");
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/First.zip"));
  EXPECT_FALSE(QFileInfo::exists(root_ + "/First copy"));
  EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), first_);
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Second"));
  EXPECT_TRUE(QFileInfo::exists(first_));
  gate_->release();
  ASSERT_TRUE(test::waitUntil([&] { return state_->library().clips().size() == 4; }));
  EXPECT_EQ(onDisk(first_).clips.size(), 4u);
}

// Notices raised while a switch waits have not been seen yet: the switch
// leaves them up. A banner about the project left, up when the switch was
// asked for, goes; one about the drive holds in the next project too.
TEST_F(ProjectSwitchTest, TheSwitchClosesOnlyWhatWasUpAboutTheProjectItLeaves) {
  using Level = NoticesState::Notice::Level;
  NoticesState& notices = state_->notices();
  struct Case {
    const char* what;
    NoticesState::About about;
    bool postedDuringTheWait;
    bool staysUp;
  };
  const Case cases[] = {
      {"a take's warning up when asked", NoticesState::About::project, false, false},
      {"the drive, up when asked", NoticesState::About::drive, false, true},
      {"a take's warning raised during the wait", NoticesState::About::project, true, true},
  };
  // The newest banner raised while the switch runs (the take's own
  // completion may raise one too).
  bool switching = false;
  std::optional<NoticesState::Notice> raised;
  QObject::connect(&notices, &NoticesState::noticeChanged, [&] {
    if (switching && notices.notice()) raised = notices.notice();
  });
  int number = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    takeLeftFinishing(++number, 1);
    const QString text = QString::fromStdString(c.what);
    if (!c.postedDuringTheWait) notices.postNotice(text, Level::warning, c.about);
    QTimer::singleShot(0, [&, gate = gate_] {
      if (c.postedDuringTheWait) notices.postNotice(text, Level::warning, c.about);
      gate->release();
    });
    raised.reset();
    switching = true;
    ASSERT_EQ(state_->projects().openProject(makeOtherProject(root_ + "/Other")), std::nullopt);
    switching = false;
    if (raised) {
      ASSERT_TRUE(notices.notice());
      EXPECT_EQ(notices.notice()->id, raised->id) << notices.notice()->text.toStdString();
    } else {
      EXPECT_EQ(notices.notice().has_value(), c.staysUp);
      if (notices.notice()) { EXPECT_EQ(notices.notice()->text, text); }
    }
    EXPECT_TRUE(std::any_of(notices.noticeLog().begin(), notices.noticeLog().end(),
                            [&](const NoticesState::Notice& n) { return n.text == text; }))
        << "the status log keeps it";
    notices.setNotice(std::nullopt);
    state_->inputs().setInput1CaptureDeviceID(std::nullopt);
  }
}

// The operator's input while a switch waits reaches its window at once (no
// filter eats it), the pointer says the program is busy, a second switch is
// refused meanwhile, and the switch reports once, whatever else happens
// during its wait.
TEST_F(ProjectSwitchTest, InputWhileASwitchWaitsIsDeliveredAndTheSwitchReportsOnce) {
  struct Window final : QWindow {
    int presses = 0;
    void keyPressEvent(QKeyEvent*) override { ++presses; }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
  } window;
  takeLeftFinishing(4, 1);
  const QString other = makeOtherProject(root_ + "/Other");
  std::vector<std::optional<QString>> reports;
  state_->projects().openProject(other, [&](const std::optional<QString>& r) { reports.push_back(r); });
  ASSERT_EQ(state_->projects().operationInProgress(), QStringLiteral("switching projects"));
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r"));
  QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  ASSERT_TRUE(test::waitUntil([&] { return window.presses == 2; }, 10000)) << "input during the wait was dropped";
  EXPECT_TRUE(reports.empty()) << "the switch still waits for the take";
  std::optional<QString> second;
  state_->projects().openProject(first_, [&](const std::optional<QString>& r) { second = r; });
  EXPECT_EQ(second, QStringLiteral("Another project operation is still under way; try again once it is done."));
  // Saves and timers during the wait do not run the switch.
  state_->saveProject();
  ASSERT_TRUE(test::waitUntil([&] { return state_->savesSettled(); }));
  EXPECT_TRUE(reports.empty());
  gate_->release();
  ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, (std::vector<std::optional<QString>>{std::nullopt}));
  EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), other);
  EXPECT_EQ(state_->projects().operationInProgress(), std::nullopt);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  state_->waitForSaves();
  EXPECT_EQ(reports.size(), 1u) << "the switch reported twice";
}

// Takes are listed newest recording first, also when a later take is
// finished before an earlier one: here a take without a device, listed at its
// stop, while the take before it is still being finished.
TEST_F(ProjectSwitchTest, TakesAreListedInRecordingOrderWhateverOrderTheyFinishIn) {
  gate_->close();
  state_->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state_->recording().startRecording();
  ASSERT_TRUE(test::waitUntil([&] { return state_->recording().blackmagicFileRecorder().appendedFrameCount() >= 1; }));
  state_->recording().stopRecording();
  ASSERT_EQ(state_->recording().takesFinishing(), 1);
  state_->inputs().setInput1CaptureDeviceID(std::nullopt);
  state_->recording().startRecording();
  state_->recording().stopRecording();
  ASSERT_EQ(state_->library().clips().front().name, "Clip 005");
  gate_->release();
  ASSERT_TRUE(test::waitUntil([&] { return state_->recording().takesFinishing() == 0; }));
  QStringList names;
  for (const Clip& c : state_->library().clips()) names << QString::fromStdString(c.name);
  EXPECT_EQ(names, (QStringList{"Clip 005", "Clip 004", "Clip 003", "Clip 002", "Clip 001"}));
  EXPECT_EQ(namesOf(onDisk(first_)), names);
}

class ProjectCopyTest : public ProjectSwitchTest {
 public:
  ProjectCopyTest() { realWriters_ = true; }
};

// Names of running takes' records (and their side files) in a folder.
QStringList recordsIn(const QString& folder) {
  QStringList found;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    if (ProjectStore::isRunningTakeFileName(name.toStdString())) found << name;
  return found;
}

// Export, Duplicate and a change of destination wait for a take still being
// finished, as a switch does: the zip and the copy hold the whole take and
// list it, with no running take's record; the record stays with the take's
// own project until that project's file holds it.
TEST_F(ProjectCopyTest, EveryCopyOfAProjectWaitsForATakeStillBeingFinished) {
  struct Case {
    const char* what;
    // Acts and returns the folder of the copy (none when nothing is copied).
    std::function<std::optional<QString>(ProjectCopyTest&)> act;
  };
  auto waitFor = [](std::optional<std::optional<QString>>& done) {
    EXPECT_TRUE(test::waitUntil([&] { return done.has_value(); }, 60000));
    EXPECT_EQ(done.value_or(std::nullopt), std::nullopt);
  };
  const Case cases[] = {
      {"export",
       [&](ProjectCopyTest& t) -> std::optional<QString> {
         const QString zip = t.dir_.path() + "/First.zip";
         std::optional<std::optional<QString>> done;
         t.state_->projects().exportProject(t.first_, zip, true, [&](const std::optional<QString>& e) { done = e; });
         waitFor(done);
         // Opened by another program.
         const QString out = t.dir_.path() + "/unzipped";
         EXPECT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + out + "'").toUtf8().constData()), 0);
         return out + "/First";
       }},
      {"duplicate",
       [&](ProjectCopyTest& t) -> std::optional<QString> {
         std::optional<std::optional<QString>> done;
         t.state_->projects().duplicateProject(t.first_, [&](const std::optional<QString>& e) { done = e; });
         waitFor(done);
         return t.root_ + "/First copy";
       }},
      {"destination",
       [](ProjectCopyTest& t) -> std::optional<QString> {
         EXPECT_EQ(t.state_->projects().setRecordingDestination(t.dir_.path() + "/Elsewhere"), std::nullopt);
         return std::nullopt;
       }},
  };
  int number = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString take = QString::fromStdString(takeLeftFinishing(++number, 3));
    ASSERT_EQ(state_->recording().takesFinishing(), 1);
    // Its record is written on its worker, as asked.
    EXPECT_TRUE(test::waitUntil([&] { return !recordsIn(first_).isEmpty(); }));
    QTimer::singleShot(0, [gate = gate_] { gate->release(); });
    const std::optional<QString> copy = c.act(*this);
    const QString original = first_ + "/Videos/" + take + ".mov";
    ASSERT_TRUE(movieHoldsFrames(original.toStdString()));
    if (copy) {
      EXPECT_TRUE(namesOf(test::readProjectFile(*copy)).contains(take)) << copy->toStdString();
      EXPECT_EQ(test::readAll(*copy + "/Videos/" + take + ".mov"), test::readAll(original)) << "the whole take";
      EXPECT_EQ(recordsIn(*copy), QStringList());
    }
    EXPECT_TRUE(namesOf(onDisk(first_)).contains(take));
    EXPECT_TRUE(test::waitUntil([&] { return recordsIn(first_).isEmpty(); })) << recordsIn(first_).join(", ").toStdString();
    if (!copy) {
      EXPECT_EQ(recordsIn(dir_.path() + "/Elsewhere/First"), QStringList());
      state_->projects().setRecordingDestination(root_);
    }
    state_->inputs().setInput1CaptureDeviceID(std::nullopt);
  }
}

}  // namespace
}  // namespace ox
