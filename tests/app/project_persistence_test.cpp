// Saving the project and the last session, restoring them, and the recent
// projects, through the state object.
#include "app/app_state.h"
#include "app/project_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/appearance_state.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "base/main_thread.h"
#include "library/own_saves.h"
#include "library/project_store.h"

#include "base/host_clock.h"
#include "bridges/sim/sim_hardware.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"
#include "test_app.h"

namespace ox {
namespace {

using test::waitUntil;

// Each test gets its own temporary folder, and `state` is made in SetUp on it. A test that needs a
// second run, such as a restart or a start elsewhere, builds it with make(), so both runs share
// the same session folder and project files on disk.
class ProjectPersistence : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    // The test-session variable is cleared before the state is made. A value left over would point
    // loadLastSession at that scenario file instead of this folder's session.
    qunsetenv("OXBRILL_TEST_SESSION");
    state = make();
  }
  // Stepping is turned off again here, so the stepped mode one test switches on does not carry
  // into the next test.
  void TearDown() override {
    qunsetenv("OXBRILL_TEST_SESSION");
    sim::setStepped(false);
  }

  // `env` with this fixture's session folder and a roomy drive.
  std::unique_ptr<AppState> make(AppEnvironment env = {}) {
    // The session folder is always this fixture's, whatever `env` held; a caller's `env` only adds
    // other fields, such as a projectFileWriter. The free-space reader reports the same large
    // figure for every path, so no save or recording depends on the test machine's disk.
    env.sessionFolder = session();
    env.freeSpaceReader = [](const QString&) { return std::optional<int64_t>(int64_t{500'000'000'000}); };
    auto s = std::make_unique<AppState>(std::move(env));
    // With this destination and name, projectFolderPath() is `<dir>/dest/Day 1`, the folder the
    // tests below expect.
    s->project().setRecordingDestinationPath(dir.path() + "/dest");
    s->project().setProjectName("Day 1");
    return s;
  }
  // projectFile() follows the project `state` is on now, so it moves when a test renames the
  // project or replaces `state`.
  QString session() const { return dir.path() + "/session"; }
  QString projectFile() const { return state->projectFolderPath() + "/project.oxproj.json"; }
  QString lastSession() const { return session() + "/lastSession.json"; }
  QString recentFile() const { return session() + "/recentProjects.json"; }

  QTemporaryDir dir;
  std::unique_ptr<AppState> state;
};

TEST_F(ProjectPersistence, SaveWritesTheProjectTheLastSessionAndTheRecentList) {
  // The first save creates the project folder and its three subfolders. It writes the same bytes
  // to the project file and to the last session.
  state->saveProject();
  state->waitForSaves();
  for (const char* sub : {"Videos", "Screenshots", "Extra"})
    EXPECT_TRUE(QDir(state->projectFolderPath() + "/" + sub).exists()) << sub;
  const QByteArray bytes = test::readAll(projectFile());
  ASSERT_FALSE(bytes.isEmpty());
  EXPECT_EQ(test::readAll(lastSession()), bytes);
  // The JSON rules of project files: compact, "/" escaped, 2001-based dates.
  EXPECT_FALSE(bytes.contains('\n'));
  EXPECT_FALSE(bytes.contains("\": "));
  EXPECT_TRUE(bytes.contains(R"("recordingDestinationPath":")"));
  // The encoder writes "/" as "\/", so the destination path ends in `\/dest` inside the JSON.
  EXPECT_TRUE(bytes.contains("\\/dest")) << bytes.toStdString();
  for (const char* key : {"\"projectName\":\"Day 1\"", "\"clips\":[", "\"recordedFrameCount\":",
                          "\"autoRecordFollowsCameraTimecode\":false", "\"toolEnabled\":", "\"streamQuality\":\"Standard\""})
    EXPECT_TRUE(bytes.contains(key)) << key;
  const QString folder = QDir::cleanPath(dir.path() + "/dest/Day 1");
  // The recent list is a JSON array holding the one cleaned folder path, with its slashes escaped
  // the same way, for example `["<dir>\/dest\/Day 1"]`.
  EXPECT_EQ(test::readAll(recentFile()), "[\"" + folder.toUtf8().replace("/", "\\/") + "\"]");
  EXPECT_FALSE(state->notices().notice());
}

TEST_F(ProjectPersistence, ThreeTakesComeBackFromTheLastSession) {
  // The simulated DeckLink devices run stepped, so each take below gets frames only through
  // advanceFrames.
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  sim::setStepped(true);
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  // An empty library, clip number 1 and slate take "1" make the three takes Clip 001 to Clip 003.
  state->library().setClips({});
  state->take().setNextClipNumber(1);
  state->slate().setSlateTake("1");
  for (int i = 0; i < 3; ++i) {
    // The last take lets go of the device on its recorder's worker: the one
    // subscribed next is this take's.
    ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 0; }));
    state->recording().startRecording();
    ASSERT_TRUE(state->take().isRecording());
    // Ten frames, however long a loaded machine takes to deliver them.
    ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 1; }));
    ASSERT_TRUE(sim::advanceFrames(10));
    state->recording().stopRecording();
    // A stop adds its clip later, so each round waits until the library holds i + 1 clips.
    ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == i + 1; }));
  }
  // Each take's length is measured again from its file; wait for the three.
  ASSERT_TRUE(waitUntil([&] {
    const QByteArray b = test::readAll(lastSession());
    auto snap = decodeJSON<ProjectSnapshot>(std::string_view(b.constData(), b.size()));
    if (!snap || snap->clips.size() != 3) return false;
    for (const auto& c : snap->clips)
      if (c.durationFrames.value_or(0) <= 0 || c.durationFrames.value_or(0) > 60) return false;
    return true;
  }, 60000));
  const QList<Clip> recorded = state->library().clips();
  // frameCount is set after the takes, so this save carries 1234. `state` is dropped right after,
  // and the next run sees only what the session file holds.
  state->frameCount = 1234;
  state->saveProject();
  state.reset();

  state = make();
  // A next clip number of 10 set before the load shows that the loaded session decides it. Three
  // clips give 4, and the slate take follows as "4".
  state->take().setNextClipNumber(10);
  ASSERT_TRUE(state->loadLastSession());
  ASSERT_EQ(state->library().clips().size(), 3);
  EXPECT_EQ(state->library().clips(), recorded);
  // Clips are kept newest first, so the last take recorded is at index 0.
  EXPECT_EQ(state->library().clips()[0].name, "Clip 003");
  EXPECT_EQ(state->library().clips()[2].name, "Clip 001");
  for (const Clip& c : state->library().clips()) {
    ASSERT_TRUE(c.fileURL);
    EXPECT_TRUE(QFile::exists(c.fileURL->toLocalFile()));
    ASSERT_TRUE(c.recordedAt);
    EXPECT_GT(c.recordedAt->secondsSinceReferenceDate, 8e8) << "dates count from 2001";
    EXPECT_LT(c.recordedAt->secondsSinceReferenceDate, 1e9);
  }
  EXPECT_EQ(state->take().nextClipNumber(), 4);
  EXPECT_EQ(state->frameCount, 1234);
  EXPECT_EQ(state->slate().slateTake(), "4");
  EXPECT_EQ(state->inputs().input1CaptureDeviceID(), QString("bmd:0"));
  EXPECT_FALSE(state->take().isRecording());
}

TEST_F(ProjectPersistence, OlderFilesTakeTheFallbacks) {
  // The snapshot is made to look like an older file: the newer optional keys are removed and only
  // the old autoRecordFollowsCameraTimecode key is set.
  ProjectSnapshot old = state->makeSnapshot();
  old.autoRecordFollowsCameraTimecode = true;
  old.autoRecUsesRecordFlag.reset();
  old.autoRecUsesTimecode.reset();
  old.recordingScale.reset();
  old.audioSourceID.reset();
  old.showStatusPanel.reset();
  old.slateComment.reset();
  old.sequences.reset();
  // The focused edit clip is expected to be the last of the three loaded IDs.
  old.editLoadedClipIDs = std::vector<Uuid>{Uuid::random(), Uuid::random(), Uuid::random()};
  // "Telepathy" is not a known tool, so only crop and speed remain after the load.
  old.toolEnabled = {{"Crop", true}, {"Telepathy", true}, {"Speed", false}};
  // A player saved as playing comes back paused, and its progress of 0.4 is kept.
  old.input1PlayerState.playbackState = PlaybackState::playing;
  old.input1PlayerState.playbackProgress = 0.4;
  old.clips = std::vector<Clip>(3);
  const auto bytes = encodeJSON(old);
  ASSERT_TRUE(bytes);
  QDir().mkpath(session());
  QFile f(lastSession());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.value().data(), static_cast<qint64>(bytes.value().size()));
  f.close();

  // Each value set here differs from the fallback, so every check below proves the load overwrote
  // it. Quarter scale must become full, a hidden panel shown, a comment emptied and recording off.
  state->recordingFormat().setRecordingScale(RecordingScale::quarter);
  state->appearance().setShowStatusPanel(false);
  state->slate().setSlateComment("left over");
  state->take().setNextClipNumber(10);
  state->take().setIsRecording(true);
  ASSERT_TRUE(state->loadLastSession());
  EXPECT_TRUE(state->inputs().autoRecUsesRecordFlag());
  EXPECT_TRUE(state->inputs().autoRecUsesTimecode());
  EXPECT_EQ(state->recordingFormat().recordingScale(), RecordingScale::full);
  // With no audio source in the file, the fallback is "sdi".
  EXPECT_EQ(state->project().audioSourceID(), "sdi");
  EXPECT_TRUE(state->appearance().showStatusPanel());
  EXPECT_EQ(state->slate().slateComment(), "");
  EXPECT_EQ(state->tools().toolEnabled(), (std::map<MonitorTool, bool>{{MonitorTool::crop, true}, {MonitorTool::speed, false}}));
  EXPECT_EQ(state->edit().editFocusedClipID(), old.editLoadedClipIDs->back());
  EXPECT_EQ(state->players().playerState(InputSource::input1).playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input1).playbackProgress, 0.4);
  EXPECT_EQ(state->take().nextClipNumber(), 4);
  EXPECT_FALSE(state->take().isRecording());

  // Saved again, either flag on gives the old key true.
  state->inputs().setAutoRecUsesRecordFlag(false);
  // The old key is written as the OR of the two new flags. With the record flag off and timecode
  // still on it is true; with both off it is false.
  EXPECT_TRUE(state->makeSnapshot().autoRecordFollowsCameraTimecode);
  state->inputs().setAutoRecUsesTimecode(false);
  EXPECT_FALSE(state->makeSnapshot().autoRecordFollowsCameraTimecode);
}

TEST_F(ProjectPersistence, UnreadableSessionsChangeNothing) {
  // With no session file yet, the load fails without a log line being checked.
  EXPECT_FALSE(state->loadLastSession()) << "no file yet";
  QDir().mkpath(session());
  struct Case {
    QByteArray bytes;
  } cases[] = {{"{not json"}, {"{}"}, {"[]"}};
  for (const auto& c : cases) {
    QFile f(lastSession());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    state->project().setProjectName("Kept");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(state->loadLastSession());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SESSION] couldn't read " + lastSession().toStdString() + ": "), std::string::npos)
        << c.bytes.toStdString();
    EXPECT_EQ(state->project().projectName(), "Kept");
  }
}

// The file kept aside for a refused session, none when there is none.
std::optional<QString> keptSession(const QString& sessionFolder) {
  // QDir::System is in the filter as well as plain files. Zero matches or more than one both give
  // none, so a caller asserting a result also asserts exactly one kept copy.
  const QStringList kept = QDir(sessionFolder).entryList({"lastSession.json.damaged-*"}, QDir::Files | QDir::System);
  if (kept.size() != 1) return std::nullopt;
  return sessionFolder + "/" + kept[0];
}

// Only the name and comment are set; every other clip field keeps its default.
Clip commentedTake(const std::string& name, const std::string& comment) {
  Clip c;
  c.name = name;
  c.comment = comment;
  return c;
}

// A last session refused for damage costs nothing of the project it names:
// the program starts on that project from its own file, keeps the session
// under another name and says so, and the next save keeps both takes.
TEST_F(ProjectPersistence, ARefusedSessionOpensItsProjectFromItsOwnFile) {
  // The good project holds two takes, newest first, each with its own note, so the check after the
  // later save can tell them apart.
  ProjectSnapshot good = state->makeSnapshot();
  good.clips = {commentedTake("Clip 002", "second note"), commentedTake("Clip 001", "first note")};
  const std::string bytes = encodeJSON(good).value();
  // Only the first occurrence is replaced. When the marker is not found, a failure is recorded and
  // the bytes come back unchanged, so a case cannot quietly run on the good encoding.
  const auto replaced = [](std::string b, const std::string& from, const std::string& to) {
    const auto at = b.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? b : b.replace(at, from.size(), to);
  };
  struct Case {
    const char* label;
    std::string session;
  } cases[] = {
      {"a bad byte", replaced(bytes, "second note", "second \xff note")},
      {"cut", bytes.substr(0, bytes.size() / 2)},
      {"nesting 65", replaced(bytes, "\"clips\":", "\"deep\":" + std::string(64, '[') + std::string(64, ']') + ",\"clips\":")},
      {"a number past its range", replaced(bytes, "\"recordedFrameCount\":0", "\"recordedFrameCount\":1e400")},
  };
  // The folder is taken from the fixture's state, which is `<dir>/dest/Day 1`.
  const QString folder = state->projectFolderPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts from nothing: the project file holds the good bytes and the session holds
    // the damaged copy.
    QDir(dir.path() + "/dest").removeRecursively();
    QDir(session()).removeRecursively();
    test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(bytes));
    test::writeFile(lastSession(), QByteArray::fromStdString(c.session));
    // The program starts elsewhere: the session names the project.
    auto next = make();
    next->project().setProjectName("Untitled Project");
    next->project().setRecordingDestinationPath(dir.path() + "/elsewhere");
    ::testing::internal::CaptureStdout();
    const bool loaded = next->loadLastSession();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SESSION] couldn't read " + lastSession().toStdString() + ": "), std::string::npos) << out;
    ASSERT_TRUE(loaded) << out;
    EXPECT_FALSE(next->files().isSessionWriteHeld());
    EXPECT_EQ(next->projectFolderPath(), folder);
    ASSERT_EQ(next->library().clips().size(), 2);
    EXPECT_EQ(next->library().clips()[0].comment, "second note");
    // Exactly one kept copy must exist, byte for byte the damaged session, and the notice must
    // name its path.
    const auto kept = keptSession(session());
    ASSERT_TRUE(kept) << out;
    EXPECT_EQ(test::readAll(*kept).toStdString(), c.session) << "kept as it was";
    ASSERT_TRUE(next->notices().notice());
    EXPECT_TRUE(next->notices().notice()->text.contains("was opened from its own project file")) 
        << next->notices().notice()->text.toStdString();
    EXPECT_TRUE(next->notices().notice()->text.contains(*kept));

    // A take recorded, then saved.
    QList<Clip> clips = next->library().clips();
    // The new take goes first. The saved file then lists it, followed by the two takes read from
    // the project file, in their order.
    clips.prepend(commentedTake("Clip 003", ""));
    next->library().setClips(clips);
    next->saveProject();
    next->waitForSaves();
    const QByteArray saved = test::readAll(folder + "/project.oxproj.json");
    const auto record = decodeJSON<ProjectSnapshot>(std::string_view(saved.constData(), saved.size()));
    ASSERT_TRUE(record) << record.error();
    ASSERT_EQ(record->clips.size(), 3u);
    EXPECT_EQ(record->clips[1].comment, "second note");
    EXPECT_EQ(record->clips[2].comment, "first note");
    // After the save the session matches the project file again, while the kept copy is left as it
    // was.
    EXPECT_EQ(test::readAll(lastSession()), saved);
    EXPECT_EQ(test::readAll(*kept).toStdString(), c.session) << "never written over";
  }
}

// Without a project file it can read, a refused session starts a new
// project in a folder whose name is not in use: nothing goes over the file
// it could not read, and a take recorded then is in a project that opens at
// the next start.
// A damaged session that names no project: the most recent project of the
// list opens from its own file, not a new project beside the default one.
TEST_F(ProjectPersistence, ADamagedSessionNamingNoProjectOpensTheMostRecentOne) {
  // The session is cut so early that it names no project. The recent list's single entry,
  // `<dir>/drive/Recent`, holds a project that reads.
  ProjectSnapshot recent = state->makeSnapshot();
  recent.projectName = "Recent";
  recent.clips = {commentedTake("Clip 007", "from the recent one")};
  const QString folder = dir.path() + "/drive/Recent";
  test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(recent).value()));
  test::writeFile(recentFile(), QByteArray::fromStdString(ProjectStore::encodeRecentList({folder.toStdString()})));
  test::writeFile(lastSession(), "{\"proj");
  auto next = make();
  next->project().setProjectName("Untitled Project");
  next->project().setRecordingDestinationPath(dir.path() + "/elsewhere");
  EXPECT_TRUE(next->loadLastSession());
  EXPECT_EQ(next->projectFolderPath(), folder);
  ASSERT_EQ(next->library().clips().size(), 1);
  EXPECT_EQ(next->library().clips()[0].comment, "from the recent one");
  // The destination the run was started on is never created.
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/elsewhere")) << "no new project";
}

TEST_F(ProjectPersistence, ARefusedSessionWithoutAReadableProjectStartsANewOne) {
  // The folder is `<dir>/dest/Day 1`, and the cut session still names it.
  const QString folder = state->projectFolderPath();
  ProjectSnapshot good = state->makeSnapshot();
  good.clips = {commentedTake("Clip 001", "first note")};
  const std::string bytes = encodeJSON(good).value();
  struct Case {
    const char* label;
    std::optional<QByteArray> projectFile;  // none: no file
  } cases[] = {{"project file cut", QByteArray::fromStdString(bytes.substr(0, bytes.size() - 3))},
               {"no project file", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QDir(dir.path() + "/dest").removeRecursively();
    QDir(session()).removeRecursively();
    // The folder is made in both cases, so its name is in use even when there is no file. That is
    // why the new project is expected at "Day 1 2".
    QDir().mkpath(folder);
    if (c.projectFile) test::writeFile(folder + "/project.oxproj.json", *c.projectFile);
    const QByteArray damaged = QByteArray::fromStdString(bytes.substr(0, bytes.size() / 2));
    test::writeFile(lastSession(), damaged);
    auto next = make();
    next->project().setProjectName("Untitled Project");
    // The load reports failure, yet the run still moves onto a fresh project.
    EXPECT_FALSE(next->loadLastSession());
    EXPECT_FALSE(next->files().isSessionWriteHeld());
    const QString fresh = folder + " 2";
    EXPECT_EQ(next->projectFolderPath(), fresh) << "the folder's name is in use";
    EXPECT_TRUE(next->library().clips().isEmpty());
    ASSERT_TRUE(next->notices().notice());
    EXPECT_TRUE(next->notices().notice()->text.contains("so a new project “" + QFileInfo(fresh).fileName() +
                                                         "” was started in " + dir.path() + "/dest"))
        << next->notices().notice()->text.toStdString();
    EXPECT_FALSE(next->notices().notice()->text.contains("parse error")) << "in plain words";
    next->library().setClips({commentedTake("Clip 009", "typed meanwhile")});
    // A save that lands returns no message, and after it the quit has nothing to ask.
    EXPECT_EQ(next->saveProjectAndWait(), std::nullopt);
    EXPECT_EQ(next->recording().quitProblem(false), std::nullopt);
    // The original folder's file is untouched: it still holds its cut bytes, or it is still
    // absent.
    EXPECT_EQ(QFile::exists(folder + "/project.oxproj.json"), c.projectFile.has_value());
    if (c.projectFile) {
      EXPECT_EQ(test::readAll(folder + "/project.oxproj.json"), *c.projectFile);
    }
    const auto kept = keptSession(session());
    ASSERT_TRUE(kept);
    EXPECT_EQ(test::readAll(*kept), damaged);

    // The next start opens it, take and note included.
    auto again = make();
    ASSERT_TRUE(again->loadLastSession());
    EXPECT_EQ(again->projectFolderPath(), fresh);
    ASSERT_EQ(again->library().clips().size(), 1);
    EXPECT_EQ(again->library().clips()[0].comment, "typed meanwhile");
  }
}

// Without any last session, a project file already in the folder the start
// is on is read, not saved over; one that does not read is left as it is
// and a new project starts beside it.
TEST_F(ProjectPersistence, WithoutASessionTheProjectFileThereIsReadNotSavedOver) {
  const QString folder = state->projectFolderPath();
  ProjectSnapshot good = state->makeSnapshot();
  good.clips = {commentedTake("Clip 001", "first note")};
  const std::string bytes = encodeJSON(good).value();
  struct Case {
    std::string file;
    bool reads;
  } cases[] = {{bytes, true}, {bytes.substr(0, bytes.size() - 3), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reads);
    QDir(dir.path() + "/dest").removeRecursively();
    QDir(session()).removeRecursively();
    test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(c.file));
    auto next = make();
    // loadLastSession reports whether it read the file already in the folder.
    EXPECT_EQ(next->loadLastSession(), c.reads);
    EXPECT_EQ(next->library().clips().size(), c.reads ? 1 : 0);
    // A file that reads is opened in place; one that does not leaves the project at "Day 1 2",
    // beside it.
    EXPECT_EQ(next->projectFolderPath(), c.reads ? folder : folder + " 2");
    next->saveProject();
    next->waitForSaves();
    const QByteArray saved = test::readAll(folder + "/project.oxproj.json");
    // An unread file keeps its bytes, and the save went to the new folder instead.
    if (!c.reads) {
      EXPECT_EQ(saved.toStdString(), c.file);
      EXPECT_TRUE(QFile::exists(folder + " 2/project.oxproj.json"));
      continue;
    }
    // A file that was read, once saved over, still holds its take and note.
    const auto record = decodeJSON<ProjectSnapshot>(std::string_view(saved.constData(), saved.size()));
    ASSERT_TRUE(record) << record.error();
    ASSERT_EQ(record->clips.size(), 1u);
    EXPECT_EQ(record->clips[0].comment, "first note");
  }
}

TEST_F(ProjectPersistence, TestSessionIsReadAndNothingIsWritten) {
  ProjectSnapshot snap = state->makeSnapshot();
  snap.projectName = "From Test Session";
  snap.clips = std::vector<Clip>(2);
  const QString file = dir.path() + "/scenario.json";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const auto bytes = encodeJSON(snap).value();
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  const QByteArray before = test::readAll(file);
  // The variable points the load at a scenario file. From then on saves, and even a changed recent
  // list, write nothing to disk.
  qputenv("OXBRILL_TEST_SESSION", file.toUtf8());
  ASSERT_TRUE(state->loadLastSession());
  EXPECT_EQ(state->project().projectName(), "From Test Session");
  EXPECT_EQ(state->library().clips().size(), 2);
  state->saveProject();
  state->files().setRecentProjectPaths({"/somewhere"});
  EXPECT_FALSE(QDir(session()).exists());
  EXPECT_FALSE(QDir(state->projectFolderPath()).exists());
  EXPECT_EQ(test::readAll(file), before);

  // A scenario file that does not exist fails the load, and still nothing is written.
  qputenv("OXBRILL_TEST_SESSION", (dir.path() + "/missing.json").toUtf8());
  EXPECT_FALSE(state->loadLastSession());
  state->saveProject();
  EXPECT_FALSE(QDir(session()).exists());
}

TEST_F(ProjectPersistence, FailedSavesAreReportedOncePerRun) {
  // A file where the project folder should be: the project cannot be saved,
  // the last session still is.
  QDir().mkpath(dir.path() + "/dest");
  // A plain file sits at the project folder's path, so the project folder cannot be created.
  QFile blocker(state->projectFolderPath());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ::testing::internal::CaptureStdout();
  // Two saves both fail, the second with a changed scene.
  state->saveProject();
  state->waitForSaves();
  state->slate().setSlateScene("2");
  state->saveProject();
  state->waitForSaves();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[SESSION] couldn't save " + projectFile().toStdString() + ": "), std::string::npos);
  // Only warnings ending in "Couldn't save <project file>." are counted. Two failing saves must
  // produce exactly one.
  int warnings = 0;
  for (const auto& n : state->notices().noticeLog())
    if (n.level == NoticesState::Notice::Level::warning && n.text.endsWith("Couldn't save " + projectFile() + "."))
      ++warnings;
  EXPECT_EQ(warnings, 1);
  // The session is still written, with the later scene "2".
  EXPECT_TRUE(test::readAll(lastSession()).contains("\"slateScene\":\"2\""));
  EXPECT_EQ(QFileInfo(state->projectFolderPath()).isFile(), true) << "nothing already there is lost";
}

TEST_F(ProjectPersistence, RecentListAndKnownProjects) {
  state->saveProject();
  state->waitForSaves();
  // Every write puts a new file in place, so an unchanged inode means the
  // list was not written again.
  auto inode = [&](const QString& p) {
    // The inode helper returns 0 when stat fails, so a missing file never matches a real inode.
    struct stat st {};
    return ::stat(p.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t recentBefore = inode(recentFile());
  const ino_t projectBefore = inode(projectFile());
  state->saveProject();
  state->waitForSaves();
  // A second save of the same project rewrites the project file, giving a new inode, but not the
  // recent list.
  EXPECT_EQ(inode(recentFile()), recentBefore) << "the same project again leaves the recent list alone";
  EXPECT_NE(inode(projectFile()), projectBefore);

  state->project().setProjectName("Day 2");
  // Renaming to "Day 2" with three clips makes a second project folder. The folder without a
  // project file made next is not listed, so knownProjects holds 2 rows.
  state->library().setClips({Clip{}, Clip{}, Clip{}});
  state->saveProject();
  state->waitForSaves();
  QDir().mkpath(dir.path() + "/dest/Not A Project");
  const auto rows = state->knownProjects();
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::int64_t> counts;
  for (const auto& r : rows) counts[r.name] = r.clipCount;
  EXPECT_EQ(counts["Day 2"], 3);
  EXPECT_TRUE(counts.count("Day 1"));
  const QStringList recent = state->recentProjectPaths();
  ASSERT_EQ(recent.size(), 2);
  // The recent list is newest first.
  EXPECT_TRUE(recent[0].endsWith("/Day 2"));

  // After the replace, the file starts with the new path for Day 1, and the list still holds two
  // entries.
  state->replaceRecentProject(recent[1], dir.path() + "/dest/Day 1b");
  state->waitForSaves();
  EXPECT_TRUE(test::readAll(recentFile()).startsWith("[\"" + (dir.path() + "/dest/Day 1b").toUtf8().replace("/", "\\/")));
  EXPECT_EQ(state->recentProjectPaths().size(), 2);
}

TEST_F(ProjectPersistence, SavesAreWrittenOnAWorkerNewestFirstAndQuitWaitsForThem) {
  // The first write is held up like a busy recording drive; the saves asked
  // for meanwhile are merged into one with the newest record.
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  struct Write {
    std::string path;
    bool onMainThread;
    std::string comment;
  };
  std::vector<Write> writes;
  AppEnvironment env;
  // The writer records each write's path, its thread and its slate comment. Bytes that do not
  // decode as a snapshot, such as the recent list, are recorded with "-".
  env.projectFileWriter = [&](const std::string& path, std::string_view bytes, const ProjectStore::RenameCheck& rename) {
    // The note of each save (OwnSaves) is no file of the project's.
    if (std::filesystem::path(path).filename() == OwnSaves::kFileName)
      return ProjectStore::writeFileAtomically(path, bytes, rename);
    std::unique_lock g(lock);
    const auto record = decodeJSON<ProjectSnapshot>(bytes);
    writes.push_back({path, isMainThread(), record ? record->slateComment.value_or("") : "-"});
    // Only the first write waits, for the release or at most 5 seconds. The later saves are asked
    // for while it is held.
    if (writes.size() == 1) released.wait_for(g, std::chrono::seconds(5), [&] { return release; });
    g.unlock();
    QThread::msleep(20);
    return ProjectStore::writeFileAtomically(path, bytes, rename);
  };
  state = make(std::move(env));
  // The recent list read first, so its write goes with the first save rather
  // than whenever the read ends.
  state->recentProjectPaths();
  state->slate().setSlateComment("one");
  state->saveProject();
  // The first write is held inside the writer before the three further saves are asked for.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard g(lock);
    return writes.size() == 1;
  }));
  for (const char* comment : {"two", "three", "four"}) {
    state->slate().setSlateComment(comment);
    state->saveProject();
  }
  {
    std::lock_guard g(lock);
    release = true;
  }
  released.notify_all();
  state->waitForSaves();
  const std::string project = projectFile().toStdString();
  const std::string last = lastSession().toStdString();
  const std::string recent = recentFile().toStdString();
  {
    std::lock_guard g(lock);
    // Five writes are expected: the project and session with "one", then the recent list, then the
    // project and session with "four". The saves for "two" and "three" never reach the disk.
    ASSERT_EQ(writes.size(), 5u);
    const std::pair<std::string, std::string> want[] = {
        {project, "one"}, {last, "one"}, {recent, "-"}, {project, "four"}, {last, "four"}};
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].path, want[i].first) << i;
      EXPECT_EQ(writes[i].comment, want[i].second) << i;
      EXPECT_FALSE(writes[i].onMainThread) << "the disk is never waited on in the window's thread";
    }
  }
  EXPECT_TRUE(test::readAll(projectFile()).contains("\"slateComment\":\"four\""));

  // Quitting waits for the last save.
  state->slate().setSlateComment("five");
  // "five" was never saved explicitly. Preparing to quit must save it and wait, so the project
  // file and session both hold it when the call returns.
  state->recording().prepareForTermination(1.0);
  EXPECT_TRUE(test::readAll(projectFile()).contains("\"slateComment\":\"five\""));
  EXPECT_EQ(test::readAll(lastSession()), test::readAll(projectFile()));
}

}  // namespace
}  // namespace ox
