// The state object against hostile files: special and oversized session
// files, session paths that leave the projects folder, temporary files and
// running-take records left by a run that was killed, and a worker that
// never returns at quit.
#include "app/app_state.h"
#include "app/project_files.h"
#include "base/main_thread.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "../library/library_test_support.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/project_saver.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "library/project_store.h"
#include "model/json.h"
#include "playback/timecode.h"
#include "model/project_snapshot.h"
#include "project_file_support.h"
#include "test_app.h"

namespace ox {
namespace {

// Files a test lays out for the program to find, on the test's own thread:
// no part of the program's run, so they may wait for the drive.
std::optional<std::string> layOutRecord(const std::filesystem::path& folder, const Clip& take,
                                        std::optional<int64_t> framesReceived = std::nullopt, bool finished = false,
                                        const std::optional<ProjectStore::KeptRecord>& kept = std::nullopt) {
  const EndOfRunScope outsideTheRun;
  return ProjectStore::writeRunningTake(folder, take, framesReceived, finished, kept);
}

namespace fs = std::filesystem;

void writeAll(const QString& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void makeMovie(const QString& file, int seconds) {
  QDir().mkpath(QFileInfo(file).path());
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=" +
                              std::to_string(seconds) + " -c:v mpeg4 '" + file.toStdString() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// What a command prints on its standard output.
std::string hostileCommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// Runs the current test again in a mount namespace of its own (nothing
// propagated back), with `variable` set to `value`, and checks that the copy
// passed; false where no such namespace can be made here.
bool againInPrivateMounts(const char* variable, const QString& value) {
  const QStringList privateMounts = {"-m", "--propagation", "private"};
  QProcess probe;
  probe.start("unshare", privateMounts + QStringList{"true"});
  if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
    return false;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(variable, value);
  QProcess copy;
  copy.setProcessEnvironment(env);
  copy.setProcessChannelMode(QProcess::MergedChannels);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  copy.start("unshare", privateMounts + QStringList{QCoreApplication::applicationFilePath(),
                                                    QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
  EXPECT_TRUE(copy.waitForFinished(240000));
  const std::string out = copy.readAll().toStdString();
  EXPECT_EQ(copy.exitCode(), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  return true;
}

class HostileState : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    qunsetenv("OXBRILL_TEST_SESSION");
    state = make();
  }

  // `env` with this fixture's session folder and a roomy drive.
  std::unique_ptr<AppState> make(AppEnvironment env = {}) {
    env.sessionFolder = session();
    env.freeSpaceReader = [](const QString&) { return std::optional<int64_t>(int64_t{500'000'000'000}); };
    auto s = std::make_unique<AppState>(std::move(env));
    s->project().setRecordingDestinationPath(dir.path() + "/dest");
    s->project().setProjectName("Day 1");
    return s;
  }
  QString session() const { return dir.path() + "/session"; }
  QString lastSession() const { return session() + "/lastSession.json"; }

  // Saves `snapshot` as the last session, as a run's save leaves it: the
  // project file it names, where an earlier save made one, holds the same.
  void writeSession(const ProjectSnapshot& snapshot) {
    const std::string bytes = encodeJSON(snapshot).value();
    writeAll(lastSession(), bytes);
    const QString projectFile = QDir::cleanPath(QString::fromStdString(ProjectStore::expandTilde(
                                                    snapshot.recordingDestinationPath)) +
                                                "/" + QString::fromStdString(snapshot.projectName)) +
                                "/project.oxproj.json";
    if (projectFile.startsWith(dir.path() + "/") && QFileInfo(projectFile).isFile()) writeAll(projectFile, bytes);
  }
  // Saves the state's project, without takes, as the last session.
  void writeEmptySession() {
    ProjectSnapshot s = state->makeSnapshot();
    s.clips = {};
    writeSession(s);
  }

  // A fresh state whose last session is its project without takes; the project's folder.
  QString freshProject() {
    QDir(dir.path() + "/dest").removeRecursively();
    state = make();
    writeEmptySession();
    return state->projectFolderPath();
  }
  // The record a run cut off while recording "Clip 001" into `movie` (in a
  // project's "Videos" folder) leaves beside its project; the record's file.
  // `framesReceived`: the frames it had received when its record was last written.
  fs::path recordCutTake(const QString& movie, std::optional<int64_t> framesReceived = std::nullopt) {
    const std::string folder = QFileInfo(movie).dir().absolutePath().section('/', 0, -2).toStdString();
    Clip record;
    record.name = "Clip 001";
    record.fileURL = fileUrlFromPath(movie.toStdString());
    EXPECT_FALSE(layOutRecord(folder, record, framesReceived));
    return ProjectStore::runningTakeFile(folder, "Clip 001");
  }

  // Loads the last session, returning what it printed once the cut-off
  // takes it found were recovered (on a worker; they arrive as events).
  std::string load(bool* loaded = nullptr) {
    ::testing::internal::CaptureStdout();
    const bool ok = state->loadLastSession();
    if (loaded) *loaded = ok;
    EXPECT_TRUE(test::waitUntil([&] { return !state->recording().isRecovering(); }));
    return ::testing::internal::GetCapturedStdout();
  }

  QTemporaryDir dir;
  std::unique_ptr<AppState> state;
};

TEST_F(HostileState, SpecialOversizedAndDeepSessionFilesAreKeptAndReported) {
  QDir().mkpath(session());
  const std::string path = lastSession().toStdString();
  struct Case {
    const char* label;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"deep", [&] { writeAll(lastSession(), "{\"projectName\":" + std::string(1'000'000, '[') +
                                                  std::string(1'000'000, ']') + ",\"input1Name\":\"A\"}"); },
       "the data is nested deeper than 64 levels"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "it is not a regular file"},
      {"device link", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, "it is not a regular file"},
      {"oversized",
       [&] {
         writeAll(lastSession(), "{}");
         ASSERT_EQ(::truncate(path.c_str(), (off_t{64} << 20) + 1), 0);
       },
       "the file is larger than 64 MB"},
  };
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    for (const QString& kept : QDir(session()).entryList({"lastSession.json.damaged-*"}, QDir::AllEntries | QDir::System))
      ::unlink(QFile::encodeName(session() + "/" + kept).constData());
    c.plant();
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    state->project().setProjectName("Kept");
    bool loaded = true;
    testing::FifoRescue rescue(path);
    const std::string out = load(&loaded);
    EXPECT_FALSE(rescue.rescued()) << c.label << ": reading blocked";
    EXPECT_FALSE(loaded) << c.label;
    EXPECT_NE(out.find("[SESSION] couldn't read " + path + ": " + c.reason), std::string::npos) << c.label << out;
    EXPECT_EQ(state->project().projectName(), "Kept") << c.label;
    // Kept as it is, under another name, so no save goes over it.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << c.label;
    const QStringList kept =
        QDir(session()).entryList({"lastSession.json.damaged-*"}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(kept.size(), 1) << c.label;
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(session() + "/" + kept[0]).constData(), &after), 0) << c.label;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.label << ": the file is kept";
    EXPECT_EQ(after.st_size, before.st_size) << c.label;
    // The project it starts on has no file to read: a new one, saved.
    EXPECT_FALSE(state->files().isSessionWriteHeld()) << c.label;
  }
}

TEST_F(HostileState, SessionPathsThatLeaveTheProjectsFolderFallBack) {
  const QString defaultDestination = ProjectState::defaultRecordingDestination();
  struct Case {
    std::string name;
    std::string destination;
    QString wantName;
    QString wantDestination;
    const char* line;  // none: no line
  } cases[] = {
      {"../../x", "/abs", "Untitled Project", "/abs", "projectName \"../../x\" is not a folder name"},
      {"a/b", "/abs", "Untitled Project", "/abs", "projectName \"a/b\" is not a folder name"},
      {"..", "/abs", "Untitled Project", "/abs", "projectName \"..\" is not a folder name"},
      {"", "/abs", "Untitled Project", "/abs", "projectName \"\" is not a folder name"},
      {"Shoot", "relative/dir", "Shoot", defaultDestination,
       "recordingDestinationPath \"relative/dir\" is not an absolute path"},
      {"Shoot", "~user/x", "Shoot", defaultDestination, "recordingDestinationPath \"~user/x\" is not an absolute path"},
      {"Shoot", "~/Films", "Shoot", "~/Films", nullptr},
      {".hidden take", "/abs", "Untitled Project", "/abs",
       "projectName \".hidden take\" is not a folder name (A project name can't start with a dot.)"},
  };
  for (const auto& c : cases) {
    ProjectSnapshot s = state->makeSnapshot();
    s.projectName = c.name;
    s.recordingDestinationPath = c.destination;
    writeSession(s);
    bool loaded = false;
    const std::string out = load(&loaded);
    EXPECT_TRUE(loaded) << c.name;
    EXPECT_EQ(state->project().projectName(), c.wantName) << c.name;
    EXPECT_EQ(state->project().recordingDestinationPath(), c.wantDestination) << c.name;
    const std::string prefix = "[SESSION] " + lastSession().toStdString() + ": ";
    if (c.line) {
      EXPECT_NE(out.find(prefix + c.line), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("[SESSION]"), std::string::npos) << out;
    }
  }
}

// A restored name is held to the typed rule: one log line, the fallback, a
// save that works, and nothing shown or printed grows with the name.
TEST_F(HostileState, RestoredProjectNamesATypedNameCouldNotBeFallBackAndSave) {
  const std::string dest = (dir.path() + "/dest").toStdString();
  struct Case {
    const char* label;
    std::string name;
  } cases[] = {
      {"1 MiB", std::string(1 << 20, 'n')},
      {"300 bytes", std::string(300, 'n')},
      {"newline", "x\ny"},
      {"blank", "   "},
  };
  for (const auto& c : cases) {
    // The folder the fallback names holds no project of an earlier case.
    QDir(QString::fromStdString(dest)).removeRecursively();
    state = make();
    ProjectSnapshot s = state->makeSnapshot();
    s.projectName = c.name;
    s.recordingDestinationPath = dest;
    s.input1Name = "Cam\nA" + std::string(100'000, 'a');
    Clip take;
    take.name = "A001\r";
    take.fileURL = QUrl::fromLocalFile(QString::fromStdString(dest + "/x/Videos/A001.mov"));
    s.clips = {take};
    writeSession(s);
    bool loaded = false;
    const std::string out = load(&loaded);
    EXPECT_TRUE(loaded) << c.label;
    EXPECT_EQ(state->project().projectName(), "Untitled Project") << c.label;
    const std::string prefix = "[SESSION] " + lastSession().toStdString() + ": projectName ";
    int sessionLines = 0;
    for (std::size_t at = out.find("[SESSION]"); at != std::string::npos; at = out.find("[SESSION]", at + 1))
      ++sessionLines;
    EXPECT_EQ(sessionLines, 2) << c.label << ": " << out.substr(0, 2000);
    EXPECT_NE(out.find(prefix), std::string::npos) << c.label;
    EXPECT_LT(out.size(), 2000u) << c.label;
    EXPECT_NE(out.find("input1Name, clips[0].name"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(state->project().inputName(InputSource::input1).size(), 255) << c.label;
    EXPECT_EQ(state->library().clips().front().name, "A001") << c.label;

    state->saveProject();
    state->waitForSaves();
    const QString file = QString::fromStdString(dest) + "/Untitled Project/project.oxproj.json";
    EXPECT_TRUE(QFileInfo(file).isFile()) << c.label;
    EXPECT_EQ(test::readAll(file), test::readAll(lastSession())) << c.label;
    for (const auto& n : state->notices().noticeLog())
      EXPECT_LE(n.text.size(), 1000) << c.label;
  }
}

// Every other field a session brings is checked too: a timecode reads as
// one or falls back, labels and identifiers are bounded and plain, paths
// bounded, marked ranges bounded in count; one line names what was cut, and
// the next save writes the checked values, not the damage again.
TEST_F(HostileState, EveryRestoredFieldIsCheckedAndNamedOnce) {
  const std::string huge(48 << 20, '7');  // as large as the file limit leaves room for
  const std::string big(1 << 20, 'x');
  const MarkerPair good{"00:00:01:00", "00:00:02:00"};
  using Snap = ProjectSnapshot;
  struct Case {
    const char* key;
    std::function<void(Snap&)> damage;
    std::function<void(const Snap&)> check;
  };
  const Case cases[] = {
      {"clips[0].timecodeIn", [&](Snap& s) { s.clips[0].timecodeIn = huge; },
       [](const Snap& s) { EXPECT_EQ(s.clips[0].timecodeIn, "00:00:00:00"); }},
      {"clips[0].timecodeIn", [](Snap& s) { s.clips[0].timecodeIn = "12:xx:00:00"; },
       [](const Snap& s) { EXPECT_EQ(s.clips[0].timecodeIn, "00:00:00:00"); }},
      {"clips[0].durationPlaceholder", [&](Snap& s) { s.clips[0].durationPlaceholder = big; },
       [](const Snap& s) { EXPECT_EQ(s.clips[0].durationPlaceholder, "00:00:00:00"); }},
      {"clips[0].sourceLabel", [&](Snap& s) { s.clips[0].sourceLabel = std::string(48 << 20, 'l'); },
       [](const Snap& s) { EXPECT_EQ(s.clips[0].sourceLabel, std::string(255, 'l')); }},
      {"clips[0].thumbnailSystemImage", [](Snap& s) { s.clips[0].thumbnailSystemImage = "fi\x1b[2Jlm"; },
       [](const Snap& s) { EXPECT_EQ(s.clips[0].thumbnailSystemImage, "fi[2Jlm"); }},
      {"clips[0].inPoint", [&](Snap& s) { s.clips[0].inPoint = big; },
       [](const Snap& s) { EXPECT_FALSE(s.clips[0].inPoint); }},
      {"clips[0].outPoint", [](Snap& s) { s.clips[0].outPoint = "soon"; },
       [](const Snap& s) { EXPECT_FALSE(s.clips[0].outPoint); }},
      {"clips[0].markedRanges",
       [&](Snap& s) { s.clips[0].markedRanges = std::vector<MarkerPair>(20000, good); },
       [&](const Snap& s) {
         ASSERT_TRUE(s.clips[0].markedRanges);
         EXPECT_EQ(s.clips[0].markedRanges->size(), 10000u);
       }},
      {"clips[0].markedRanges",
       [&](Snap& s) { s.clips[0].markedRanges = std::vector<MarkerPair>{good, {big, "00:00:03:00"}, good}; },
       [&](const Snap& s) { EXPECT_EQ(s.clips[0].markedRanges, (std::vector<MarkerPair>{good, good})); }},
      {"clips[0].fileURL", [&](Snap& s) { s.clips[0].fileURL = QUrl::fromLocalFile("/" + QString::fromStdString(big)); },
       [](const Snap& s) { EXPECT_FALSE(s.clips[0].fileURL); }},
      {"input1PlayerState.inPoint", [&](Snap& s) { s.input1PlayerState.inPoint = big; },
       [](const Snap& s) { EXPECT_FALSE(s.input1PlayerState.inPoint); }},
      {"input2PlayerState.markedRanges",
       [&](Snap& s) { s.input2PlayerState.markedRanges = std::vector<MarkerPair>(10001, good); },
       [](const Snap& s) { EXPECT_EQ(s.input2PlayerState.markedRanges.size(), 10000u); }},
      {"input1CaptureDeviceID", [&](Snap& s) { s.input1CaptureDeviceID = big; },
       [](const Snap& s) { EXPECT_FALSE(s.input1CaptureDeviceID); }},
      {"input2CaptureDeviceID", [](Snap& s) { s.input2CaptureDeviceID = "bmd:0\n"; },
       [](const Snap& s) { EXPECT_FALSE(s.input2CaptureDeviceID); }},
      {"videoOutDeviceID", [&](Snap& s) { s.videoOutDeviceID = big; },
       [](const Snap& s) { EXPECT_FALSE(s.videoOutDeviceID); }},
      {"videoOutFormatLabel", [&](Snap& s) { s.videoOutFormatLabel = big; },
       [](const Snap& s) { EXPECT_FALSE(s.videoOutFormatLabel); }},
      {"audioSourceID", [&](Snap& s) { s.audioSourceID = big; },
       [](const Snap& s) { EXPECT_EQ(s.audioSourceID, "sdi"); }},
      {"input2MixSettings.mediaPath", [&](Snap& s) { s.input2MixSettings.mediaPath = "/" + big + ".png"; },
       [](const Snap& s) { EXPECT_FALSE(s.input2MixSettings.mediaPath); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    state = make();
    ProjectSnapshot s = state->makeSnapshot();
    Clip take;
    take.name = "A001";
    take.timecodeIn = "00:00:12:04";
    take.durationPlaceholder = "00:00:08:12";
    take.sourceLabel = "Input 1";
    take.thumbnailSystemImage = "film";
    s.clips = {take};
    c.damage(s);
    writeSession(s);
    bool loaded = false;
    const std::string out = load(&loaded);
    ASSERT_TRUE(loaded);
    EXPECT_LT(out.size(), 2000u) << out.substr(0, 2000);
    int lines = 0;
    for (std::size_t at = out.find("[SESSION]"); at != std::string::npos; at = out.find("[SESSION]", at + 1)) ++lines;
    EXPECT_EQ(lines, 1) << out;
    EXPECT_NE(out.find("[SESSION] " + lastSession().toStdString() + ": "), std::string::npos) << out;
    EXPECT_NE(out.find(c.key), std::string::npos) << out;
    const ProjectSnapshot restored = state->makeSnapshot();
    c.check(restored);
    EXPECT_EQ(restored.clips.size(), 1u);
    EXPECT_EQ(restored.clips[0].name, "A001");
    // What is saved back is the checked record, not the damage again.
    state->saveProject();
    state->waitForSaves();
    EXPECT_LT(test::readAll(lastSession()).size(), 1 << 20);
  }
}

// A project file that can't be written because its folder couldn't be made
// is reported with the folder's reason, not the write's "missing folder".
TEST_F(HostileState, ASaveIntoAFolderThatCannotBeMadeReportsTheFirstError) {
  const std::string blocker = (dir.path() + "/blocker").toStdString();
  writeAll(QString::fromStdString(blocker), "a file where a folder should be");
  std::vector<ProjectSaver::Failure> reported;
  QObject context;
  const EndOfRunScope outsideTheRun;  // the saver alone, owned by the test
  ProjectSaver saver(
      &context, [](const std::string&, std::string_view, const ProjectStore::RenameCheck&) { return std::optional<std::string>("No such file or directory"); },
      [&](const std::vector<ProjectSaver::Failure>& f) { reported.insert(reported.end(), f.begin(), f.end()); });
  ProjectSaver::Job job;
  job.snapshot = state->makeSnapshot();
  job.projectFolder = blocker + "/Day 1";
  job.projectFile = job.projectFolder + "/project.oxproj.json";
  job.sessionFile = session().toStdString() + "/lastSession.json";
  saver.enqueue(std::move(job));
  ASSERT_TRUE(test::waitUntil([&] { return saver.idle(); }));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].path, blocker + "/Day 1/project.oxproj.json");
  EXPECT_EQ(reported[0].error, "Not a directory");
  EXPECT_EQ(reported[1].error, "No such file or directory");  // the session copy's own failure
}

// A save is reported as landed only when its project file was written (and
// its folder synced), with the number of the newest save merged into it.
TEST_F(HostileState, OnlyASaveWhoseProjectFileWasWrittenIsReportedAsLanded) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool held = true;
  };
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> failWrites{false};
  QObject context;
  std::vector<ProjectSaver::LandedSave> landed;
  const EndOfRunScope outsideTheRun;  // the saver alone, owned by the test
  ProjectSaver saver(
      &context,
      [&, gate](const std::string& path, std::string_view bytes,
                const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
        {
          std::unique_lock lock(gate->mutex);
          gate->entered = true;
          gate->cv.notify_all();
          gate->cv.wait(lock, [&] { return !gate->held; });
        }
        if (failWrites) return std::string("Input/output error");
        return ProjectStore::writeFileAtomically(path, bytes, rename);
      },
      [](const std::vector<ProjectSaver::Failure>&) {});
  saver.onLanded([&](const ProjectSaver::LandedSave& l) { landed.push_back(l); });
  const std::string folder = (dir.path() + "/dest/Day 1").toStdString();
  const auto job = [&] {
    ProjectSaver::Job j;
    j.snapshot = state->makeSnapshot();
    j.projectFolder = folder;
    j.projectFile = folder + "/project.oxproj.json";
    j.sessionFile = session().toStdString() + "/lastSession.json";
    return j;
  };
  const std::uint64_t first = saver.enqueue(job());
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
  }
  // Both wait behind the first and are written as one.
  const std::uint64_t second = saver.enqueue(job());
  const std::uint64_t third = saver.enqueue(job());
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(saver.lastTicket(), third);
  {
    std::lock_guard lock(gate->mutex);
    gate->held = false;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(test::waitUntil([&] { return saver.idle(); }));
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0].ticket, first);
  EXPECT_EQ(landed[1].ticket, third);
  EXPECT_EQ(landed[1].projectFolder, folder);

  failWrites = true;
  saver.enqueue(job());
  ASSERT_TRUE(test::waitUntil([&] { return saver.idle(); }));
  EXPECT_EQ(landed.size(), 2u) << "a save that failed has not landed";
}

// A save onto a read-only drive names the drive's refusal. The drive is a
// read-only tmpfs that only a copy of this test sees: the copy runs under
// `unshare -m` (its own mount namespace, nothing propagated back), mounts it
// and saves there.
TEST_F(HostileState, ASaveOnAReadOnlyDriveReportsTheDrivesRefusal) {
  const QByteArray drive = qgetenv("OXBRILL_TEST_READ_ONLY_DRIVE");
  if (drive.isEmpty()) {
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/drive"));
    if (!againInPrivateMounts("OXBRILL_TEST_READ_ONLY_DRIVE", dir.path() + "/drive"))
      GTEST_SKIP() << "not run: no private mount namespace here (unshare -m needs root or CAP_SYS_ADMIN)";
    return;
  }
  ASSERT_EQ(::mount("oxbrill-test", drive.constData(), "tmpfs", MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
  state->project().setRecordingDestinationPath(QString::fromUtf8(drive));
  state->saveProject();
  state->waitForSaves();
  ASSERT_TRUE(test::waitUntil([&] { return state->files().refusedSave().has_value(); }));
  ASSERT_EQ(standingConditions(*state).size(), 1u);
  EXPECT_EQ(standingConditions(*state)[0].text.toStdString(),
            "Not saved to the project file: read-only file system; mount the drive so it can be written, or choose "
            "another recording destination, then change anything to save again. Your changes are kept while Oxbrill "
            "runs. Couldn't save " + drive.toStdString() + "/Day 1/project.oxproj.json.");
  EXPECT_TRUE(QFileInfo(lastSession()).isFile());  // the session copy is off the drive and still saved
}

// A data folder that became read-only: the project file takes every save
// while the last session stays as it was. Each start opens the project from
// its file and keeps no copy of the older session beside it (the session
// this start can't write is older than the file). Run in its own mount
// namespace, as above, where the data folder is a tmpfs remounted read-only.
TEST_F(HostileState, AStartOnADataFolderItCantWriteKeepsNoCopyOfTheOlderSession) {
  if (qgetenv("OXBRILL_TEST_READ_ONLY_DATA").isEmpty()) {
    if (!againInPrivateMounts("OXBRILL_TEST_READ_ONLY_DATA", "1"))
      GTEST_SKIP() << "not run: no private mount namespace here (unshare -m needs root or CAP_SYS_ADMIN)";
    return;
  }
  state.reset();
  ASSERT_TRUE(QDir().mkpath(session()));
  const QByteArray folder = QFile::encodeName(session());
  ASSERT_EQ(::mount("oxbrill-test", folder.constData(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  state = make();
  state->slate().setSlateComment("saved everywhere");
  ASSERT_EQ(state->saveProjectAndWait(), std::nullopt);
  state.reset();
  ASSERT_EQ(::mount("oxbrill-test", folder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"), 0)
      << std::strerror(errno);
  for (const char* comment : {"saved in the project only", "and again"}) {
    SCOPED_TRACE(comment);
    state = make();
    EXPECT_TRUE(state->loadLastSession());
    state->slate().setSlateComment(comment);
    state->saveProject();
    ASSERT_TRUE(state->waitForSaves());
    EXPECT_EQ(test::readProjectFile(state->projectFolderPath()).slateComment, std::optional<std::string>(comment));
    state.reset();
  }
  state = make();
  EXPECT_TRUE(state->loadLastSession());
  EXPECT_EQ(state->slate().slateComment(), "and again") << "the start opens the file, which is newer";
  const QStringList beside = QDir(dir.path() + "/dest").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_EQ(beside, QStringList{"Day 1"}) << "no copy of the older session";
  state.reset();
  ::umount(folder.constData());
}

// The status log and banner hold a bounded part of a notice's text.
TEST_F(HostileState, NoticesKeepABoundedTextOfAHugeOne) {
  const QString huge = "Couldn't save /x/" + QString(1 << 20, 'n') + "/project.oxproj.json: File name too long";
  state->notices().postNotice(huge, NoticesState::Notice::Level::warning);
  ASSERT_TRUE(state->notices().notice());
  EXPECT_LE(state->notices().notice()->text.size(), 1000);
  EXPECT_TRUE(state->notices().notice()->text.startsWith("Couldn't save /x/"));
  EXPECT_TRUE(state->notices().notice()->text.endsWith(": File name too long"));
  EXPECT_LE(state->notices().noticeLog().front().text.size(), 1000);
}

TEST_F(HostileState, LeftoverTemporaryFilesGoWhenTheProjectLoads) {
  ProjectSnapshot s = state->makeSnapshot();
  writeSession(s);
  const QString folder = state->projectFolderPath();
  const QString leftover = folder + "/.project.oxproj.json" + ProjectStore::kTemporaryFileMarker + "Xy12Zq";
  const QString sessionLeftover = session() + "/.lastSession.json" + ProjectStore::kTemporaryFileMarker + "Ab34Cd";
  writeAll(leftover, "{\"half");
  writeAll(sessionLeftover, "{\"half");
  writeAll(folder + "/notes.txt", "mine");
  load();
  state->waitForSaves();  // removed on the saver's worker
  EXPECT_FALSE(QFile::exists(leftover));
  EXPECT_FALSE(QFile::exists(sessionLeftover));
  EXPECT_EQ(test::readAll(folder + "/notes.txt"), "mine");
}

TEST_F(HostileState, ATakeCutOffByACrashIsAddedAtTheNextLoad) {
  ProjectSnapshot s = state->makeSnapshot();
  Clip older;
  older.name = "Clip 001";
  older.recordedAt = Date{1};
  older.durationFrames = 25;
  s.clips = {older};
  writeSession(s);
  const QString folder = state->projectFolderPath();
  const QString movie = folder + "/Videos/Clip 002.mov";
  makeMovie(movie, 2);

  Clip cut;
  cut.name = "Clip 002";
  cut.scene = "14A";
  cut.fileURL = fileUrlFromPath(movie.toStdString());
  cut.recordedAt = Date{100};
  ASSERT_FALSE(layOutRecord(folder.toStdString(), cut));
  Clip lost;
  lost.name = "Clip 003";
  lost.fileURL = fileUrlFromPath((folder + "/Videos/Clip 003.mov").toStdString());
  ASSERT_FALSE(layOutRecord(folder.toStdString(), lost));

  const std::string out = load();
  ASSERT_EQ(state->library().clips().size(), 2) << out;
  const Clip recovered = state->library().clips().front();
  EXPECT_EQ(recovered.name, "Clip 002");
  EXPECT_EQ(recovered.scene, "14A");
  EXPECT_EQ(recovered.id, cut.id);
  EXPECT_EQ(state->library().clips().back().name, "Clip 001") << "nothing already saved is lost";
  EXPECT_NE(out.find("[REC] recovered Clip 002"), std::string::npos) << out;
  EXPECT_NE(out.find("[REC] Clip 003 was cut off before its file was written"), std::string::npos) << out;
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::info);
  EXPECT_TRUE(state->notices().notice()->text.startsWith("Clip 002 was added to the project"))
      << state->notices().notice()->text.toStdString();
  state->waitForSaves();  // saves are written on a worker
  EXPECT_TRUE(test::waitUntil([&] { return ProjectStore::leftoverRunningTakes(folder.toStdString()).empty(); }));
  EXPECT_TRUE(test::readAll(folder + "/project.oxproj.json").contains("Clip 002"));

  // Its length comes from the file.
  ASSERT_TRUE(test::waitUntil([&] { return state->library().clips().front().durationFrames.has_value(); }));
  EXPECT_EQ(state->library().clips().front().durationFrames, 50);

  // Loading again adds nothing twice.
  load();
  EXPECT_EQ(state->library().clips().size(), 2);
}

// Five takes each cut off by a crash and brought back at the next start
// count as five stopped takes: the slate's take number and the record
// counter advance with each, as their stops would have advanced them.
TEST_F(HostileState, RecoveredTakesCountAsStoppedTakes) {
  writeEmptySession();
  state->slate().setSlateTake("1");
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    // A take started in this state, as a start writes its record, then the kill.
    const QString folder = state->projectFolderPath();
    const std::string name = QString::asprintf("Clip %03d", i).toStdString();
    const QString movie = folder + "/Videos/" + QString::fromStdString(name) + ".mov";
    makeMovie(movie, 1);
    Clip running;
    running.name = name;
    running.take = state->slate().slateTake().toStdString();
    running.timecodeIn = timecodeFromFrames(state->frameCount);
    running.fileURL = fileUrlFromPath(movie.toStdString());
    running.recordedAt = Date{100.0 * i};
    ASSERT_FALSE(layOutRecord(folder.toStdString(), running));
    state = make();
    load();
    ASSERT_EQ(state->library().clips().size(), i);
    const Clip& back = state->library().clips().front();
    EXPECT_EQ(back.name, name);
    EXPECT_EQ(back.take, std::to_string(i));
    EXPECT_EQ(back.timecodeIn, timecodeFromFrames(25 * i)) << "the counter at its end";
    EXPECT_EQ(state->slate().slateTake(), QString::number(i + 1));
    EXPECT_EQ(state->frameCount, 25 * i);
    EXPECT_EQ(state->take().nextClipNumber(), i + 1);
    state->waitForSaves();
  }
}

// The top-level boxes of a movie file.
std::vector<std::string> topBoxes(const QString& file) {
  QFile f(file);
  std::vector<std::string> boxes;
  if (!f.open(QIODevice::ReadOnly)) return boxes;
  const QByteArray b = f.readAll();
  for (qsizetype at = 0; at + 8 <= b.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    const uint32_t size = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (size < 8) break;
    boxes.emplace_back(b.constData() + at + 4, 4);
    at += size;
  }
  return boxes;
}

// A take cut off mid-fragment comes back as a plain movie, its start
// timecode the counter at its end as any take's; one cut off before any frame
// reached its file stays out of the list, and the operator is told.
TEST_F(HostileState, ACutTakeComesBackAsAPlainMovieAndAnEmptyOneIsLost) {
  ProjectSnapshot s = state->makeSnapshot();
  s.clips = {};
  writeSession(s);
  const QString folder = state->projectFolderPath();
  const QString movie = folder + "/Videos/Clip 001.mov";
  QDir().mkpath(folder + "/Videos");
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=3 -c:v mpeg4 -g 10 "
      "-movflags +frag_keyframe+empty_moov+default_base_moof '" + movie.toStdString() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(::truncate(movie.toStdString().c_str(), QFileInfo(movie).size() - 700), 0);  // cut mid-fragment
  const std::vector<std::string> before = topBoxes(movie);
  ASSERT_GT(std::count(before.begin(), before.end(), "moof"), 2);
  Clip cut;
  cut.name = "Clip 001";
  cut.timecodeIn = "00:00:10:00";  // the counter when it started
  cut.fileURL = fileUrlFromPath(movie.toStdString());
  ASSERT_FALSE(layOutRecord(folder.toStdString(), cut));
  const QString empty = folder + "/Videos/Clip 002.mov";
  writeAll(empty, "");
  Clip lost;
  lost.name = "Clip 002";
  lost.fileURL = fileUrlFromPath(empty.toStdString());
  ASSERT_FALSE(layOutRecord(folder.toStdString(), lost));

  const std::string out = load();
  ASSERT_EQ(state->library().clips().size(), 1) << out;
  EXPECT_EQ(state->library().clips().front().name, "Clip 001");
  const std::vector<std::string> boxes = topBoxes(movie);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);
  EXPECT_NE(out.find("[REC] Clip 002 was lost: its file is empty"), std::string::npos) << out;
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->text.toStdString(),
            "Clip 002 was lost: Oxbrill stopped while recording it, before its first frames reached the disk.");
  ASSERT_TRUE(test::waitUntil([&] { return state->library().clips().front().durationFrames.has_value(); }));
  const int64_t frames = *state->library().clips().front().durationFrames;
  EXPECT_GT(frames, 40);
  EXPECT_LT(frames, 75);
  EXPECT_EQ(state->library().clips().front().timecodeIn, timecodeFromFrames(250 + frames));
  state->waitForSaves();
  EXPECT_TRUE(test::waitUntil([&] { return ProjectStore::leftoverRunningTakes(folder.toStdString()).empty(); }));
}

// A fragmented movie of `seconds` at 25 frames a second, as a take cut off
// while recording (or another program's fragmented recording) is.
void makeFragmentedMovie(const QString& file, int seconds = 2) {
  QDir().mkpath(QFileInfo(file).path());
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=" +
                              std::to_string(seconds) +
                              " -c:v mpeg4 -g 10 -movflags +frag_keyframe+empty_moov+default_base_moof '" +
                              file.toStdString() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

QByteArray checksum(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Records that name a file the project does not own (by an absolute path,
// by a path with "..", the original of a copied project, a link in its
// Videos folder): that file is never rewritten, and one line says so. A
// copied project recovers its own copy of the take.
TEST_F(HostileState, RecordsNamingFilesOutsideTheProjectLeaveThemUntouched) {
  const QString outside = dir.path() + "/elsewhere";
  struct Case {
    const char* name;
    QString outsideFile;  // the file the record (or the link) leads to
    std::function<void(const QString& folder, Clip& record)> arrange;
    bool listed;  // the project's own copy of the take is recovered
  };
  const Case cases[] = {
      {"absolute_path", outside + "/segment.mp4",
       [&](const QString&, Clip& r) { r.fileURL = fileUrlFromPath((outside + "/segment.mp4").toStdString()); }, false},
      {"dot_dot", outside + "/Clip 001.mp4",
       [&](const QString& folder, Clip& r) {
         r.fileURL = QUrl::fromLocalFile(folder + "/Videos/../../../elsewhere/Clip 001.mp4");
       },
       false},
      {"link_in_videos", outside + "/recording.mp4",
       [&](const QString& folder, Clip& r) {
         QDir().mkpath(folder + "/Videos");
         ASSERT_EQ(::symlink((outside + "/recording.mp4").toUtf8().constData(),
                             (folder + "/Videos/Clip 001.mp4").toUtf8().constData()),
                   0);
         r.fileURL = fileUrlFromPath((folder + "/Videos/Clip 001.mp4").toStdString());
       },
       false},
      {"copied_project", outside + "/Original/Videos/Clip 001.mp4",
       [&](const QString& folder, Clip& r) {
         makeFragmentedMovie(folder + "/Videos/Clip 001.mp4");
         r.fileURL = fileUrlFromPath((outside + "/Original/Videos/Clip 001.mp4").toStdString());
       },
       true},
  };
  // A record that says its take was stopped and whole ("finished") is held
  // to the same folder: a forged or copied one adds no file of elsewhere.
  for (const bool finished : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (finished ? ", finished" : ", cut off"));
    QDir(dir.path() + "/dest").removeRecursively();
    QDir(outside).removeRecursively();
    state = make();
    writeEmptySession();
    const QString folder = state->projectFolderPath();
    QDir().mkpath(folder);
    makeFragmentedMovie(c.outsideFile);
    const QByteArray before = checksum(c.outsideFile);
    Clip record;
    record.name = "Clip 001";
    c.arrange(folder, record);
    ASSERT_FALSE(layOutRecord(folder.toStdString(), record, std::nullopt, finished));

    const std::string out = load();
    EXPECT_EQ(checksum(c.outsideFile), before);
    EXPECT_EQ(occurrences(out, "[REC] Clip 001: "), 1u) << out;
    ASSERT_EQ(state->library().clips().size(), c.listed ? 1u : 0u) << out;
    if (c.listed) {
      EXPECT_EQ(state->library().clips().front().fileURL->toLocalFile(), folder + "/Videos/Clip 001.mp4");
    }
    // Never read again, and not lost either.
    EXPECT_TRUE(ProjectStore::leftoverRunningTakes(folder.toStdString()).empty() || c.listed);
    EXPECT_EQ(occurrences(load(), "[REC] Clip 001: "), 0u);
  }
}

// A finished take's record adds a file of another project's "Videos" only
// to a project kept from that one on a drive without links: its record
// names the identity both projects' files hold, which a record from
// elsewhere can't know (this project's own identity alone, an older
// record's drive numbers, a random one), and the drive's numbering of the
// folder is no part of it (a card mounted again renumbers it). Any other
// record, or a file outside that "Videos", is set aside and told, the file
// left as it is.
TEST_F(HostileState, AFinishedRecordAddsAnotherProjectsFileOnlyToAProjectKeptFromIt) {
  enum class Key { shared, thisProjectsOnly, folderNumbers, random };
  struct Case {
    const char* name;
    Key key;
    const char* file;     // in the project that started the take
    bool renumbered;      // the kept folder read anew under other numbers
    bool listed;
  };
  const Case cases[] = {
      {"kept_here", Key::shared, "Videos/Clip 001.mov", false, true},
      {"kept_here_and_mounted_again", Key::shared, "Videos/Clip 001.mov", true, true},
      {"this_projects_identity_alone", Key::thisProjectsOnly, "Videos/Clip 001.mov", false, false},
      {"the_folders_drive_numbers", Key::folderNumbers, "Videos/Clip 001.mov", false, false},
      {"a_random_identity", Key::random, "Videos/Clip 001.mov", false, false},
      {"outside_its_videos", Key::shared, "Secret.mov", false, false},
      {"another_name_in_its_videos", Key::shared, "Videos/Clip 007.mov", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = freshProject();
    QDir().mkpath(folder);
    const QString original = dir.path() + "/dest/Original";
    const QString movie = original + "/" + c.file;
    makeMovie(movie, 1);
    const QByteArray before = checksum(movie);
    // The project it was kept from holds the same identity, but where a record forges it.
    ProjectSnapshot theirs = state->makeSnapshot();
    theirs.projectName = "Original";
    if (c.key == Key::thisProjectsOnly) theirs.projectID = Uuid::random();
    writeAll(original + "/project.oxproj.json", encodeJSON(theirs).value());
    Clip take;
    take.name = "Clip 001";
    take.fileURL = fileUrlFromPath(movie.toStdString());
    struct stat st {};
    ASSERT_EQ(::stat(folder.toUtf8().constData(), &st), 0);
    const std::string key = c.key == Key::folderNumbers ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                            : c.key == Key::random      ? Uuid::random().toString()
                                                        : state->project().projectID().toString();
    ASSERT_FALSE(layOutRecord(folder.toStdString(), take, std::nullopt, true,
                              ProjectStore::KeptRecord{original.toStdString(), key}));
    if (c.renumbered) {
      // Copied away and back: the same files under other numbers, as after a remount.
      const QString aside = folder + " aside";
      ASSERT_EQ(std::system(("cp -a '" + folder + "' '" + aside + "' && rm -rf '" + folder + "' && mv '" + aside +
                             "' '" + folder + "'")
                                .toUtf8()
                                .constData()),
                0);
      struct stat now {};
      ASSERT_EQ(::stat(folder.toUtf8().constData(), &now), 0);
      ASSERT_NE(now.st_ino, st.st_ino);
    }
    const std::string out = load();
    EXPECT_EQ(checksum(movie), before);
    ASSERT_EQ(state->library().clips().size(), c.listed ? 1u : 0u) << out;
    if (c.listed) {
      EXPECT_EQ(state->library().clips().front().fileURL->toLocalFile(), movie);
      continue;
    }
    EXPECT_NE(out.find("[REC] Clip 001: its record names " + movie.toStdString() +
                       ", outside this project's Videos folder; set aside"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ProjectStore::leftoverRunningTakes(folder.toStdString()).empty()) << "read again at every start";
  }
}

// What a crash cost is told: the frames the take had received, as its
// record last said, that its file does not hold, in the line and the
// notice; nothing more when the file holds them all or the record does not
// say.
TEST_F(HostileState, WhatACrashCostIsTold) {
  struct Case {
    const char* name;
    int seconds;  // of the file at 25 frames a second; 0: an empty file
    std::optional<int64_t> received;
    std::string line;
    std::string notice;
  };
  const std::string added =
      "Clip 001 was added to the project: Oxbrill stopped while recording it. Its file holds the picture up to the "
      "moment it stopped.";
  const Case cases[] = {
      {"frames_never_written", 2, 80, "; at least 30 frames it had received never reached the file",
       added + " At least 30 frames it had received never reached the file."},
      {"every_frame_written", 2, 50, "", added},
      {"not_known", 2, std::nullopt, "", added},
      {"none_written", 0, 12,
       "[REC] Clip 001 was lost: its file is empty (", "Clip 001 was lost: Oxbrill stopped while recording it, "
       "before its first frames reached the disk. At least 12 frames it had received never reached the file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString movie = freshProject() + "/Videos/Clip 001.mov";
    if (c.seconds > 0) {
      makeMovie(movie, c.seconds);
    } else {
      writeAll(movie, "");
    }
    recordCutTake(movie, c.received);
    const std::string out = load();
    const std::string recovered = "[REC] recovered Clip 001 from a take cut off while recording: " +
                                  movie.toStdString() + c.line + "\n";
    if (c.seconds > 0) {
      EXPECT_NE(out.find(recovered), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
      EXPECT_NE(out.find("; the file is kept as it is; at least 12 frames it had received never reached the file"),
                std::string::npos)
          << out;
    }
    ASSERT_TRUE(state->notices().notice());
    EXPECT_EQ(state->notices().notice()->text.toStdString(), c.notice);
  }
}

// A record's take name is cleaned as a project file's take names are: a
// name of 4 MiB and one with a line break and an escape neither reach the
// list, the log or the console as they are.
TEST_F(HostileState, ARecordsTakeNameIsCleaned) {
  writeEmptySession();
  const QString folder = state->projectFolderPath();
  const std::string forged = "Clip 001\n[SESSION] forged\x1b[31m";
  makeFragmentedMovie(folder + "/Videos/" + QString::fromStdString(forged) + ".mp4");
  Clip control;
  control.name = forged;
  control.fileURL = fileUrlFromPath((folder + "/Videos/").toStdString() + forged + ".mp4");
  ASSERT_FALSE(layOutRecord(folder.toStdString(), control));
  Clip huge;
  huge.name = std::string(4 << 20, 'A');
  huge.fileURL = fileUrlFromPath((folder + "/Videos/").toStdString() + huge.name + ".mp4");
  // Its record's own name cannot be that long: it is any record's.
  writeAll(folder + "/.Clip 002" + ProjectStore::kRunningTakeSuffix, encodeJSON(huge).value());

  const std::string out = load();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find("\n[SESSION] forged"), std::string::npos);
  EXPECT_LT(out.size(), 20000u);
  ASSERT_EQ(state->library().clips().size(), 1u) << out;
  EXPECT_EQ(state->library().clips().front().name, "Clip 001[SESSION] forged[31m");
  for (const auto& n : state->notices().noticeLog()) EXPECT_LT(n.text.size(), 1000) << n.text.left(100).toStdString();
}

// A cut take whose file is damaged past reading: fragment defaults too short
// to read (8 bytes), or a run promising 20,000,000 samples of no size (a
// reader trusting it would hold gigabytes). The start goes on, says the take
// could not be recovered, keeps its file as it is, and the next start is
// clean.
TEST_F(HostileState, ACutTakeDamagedPastReadingIsReportedOnceAndKept) {
  struct Case {
    const char* name;
    const char* box;
    std::function<QByteArray(const QByteArray& box)> replacement;  // of the same length
  };
  // `payload` as a box of `type`, then a free box to the old box's length.
  const auto within = [](const char* type, const QByteArray& payload, qsizetype length) {
    QByteArray b;
    const auto be32 = [](quint32 v) {
      return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
    };
    b += be32(static_cast<quint32>(payload.size() + 8)) + type + payload;
    return b + be32(static_cast<quint32>(length - b.size())) + "free" + QByteArray(length - b.size() - 8, 0);
  };
  const Case cases[] = {
      {"trex_8_bytes", "trex", [&](const QByteArray& old) { return within("trex", QByteArray(8, 0), old.size()); }},
      {"trun_20000000_samples_of_no_size", "trun",
       [&](const QByteArray& old) {
         // Its data offset kept; no size of its own, and the track's default is none.
         return within("trun", QByteArray::fromHex("00000001") + QByteArray::fromHex("01312d00") + old.mid(16, 4),
                       old.size());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString movie = freshProject() + "/Videos/Clip 001.mp4";
    makeFragmentedMovie(movie);
    {
      QFile f(movie);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      QByteArray bytes = f.readAll();
      const qsizetype at = bytes.indexOf(c.box) - 4;
      ASSERT_GT(at, 0);
      const auto size = static_cast<qsizetype>(QByteArray::fromRawData(bytes.constData() + at, 4).toHex().toUInt(nullptr, 16));
      const QByteArray replaced = c.replacement(bytes.mid(at, size));
      ASSERT_EQ(replaced.size(), size);
      bytes.replace(at, size, replaced);
      f.seek(0);
      f.write(bytes);
    }
    const QByteArray before = checksum(movie);
    recordCutTake(movie);

    const std::string out = load();
    EXPECT_TRUE(state->library().clips().isEmpty()) << out;
    EXPECT_EQ(checksum(movie), before);
    ASSERT_TRUE(state->notices().notice());
    EXPECT_TRUE(state->notices().notice()->text.startsWith("Clip 001 could not be recovered"))
        << state->notices().notice()->text.toStdString();
    EXPECT_TRUE(ProjectStore::runningTakeRecords(state->projectFolderPath().toStdString()).empty());
    const auto noticesBefore = state->notices().noticeLog().size();
    EXPECT_EQ(load().find("[REC]"), std::string::npos);
    EXPECT_EQ(state->notices().noticeLog().size(), noticesBefore);
  }
}

// The tries noted beside a record: only tries that started and failed (the
// program crashed in one, it stopped advancing, it held too much) count; a
// bare number is not taken on trust, nor a start ended from outside (a
// force-quit) held against the take. Two failures set it aside, with one
// notice, its file kept and not read again.
TEST_F(HostileState, OnlyTriesThatStartedAndFailedCount) {
  struct Case {
    const char* name;
    const char* tries;  // "S": the line a try of the take's file starts with
    bool recovered;
    const char* logged;
  };
  const Case cases[] = {
      {"a_bare_count", "2", true, "[REC] recovered Clip 001"},
      {"two_force_quits", "S\nS\n", true,
       "[REC] Clip 001: 2 earlier start(s) ended from outside while reading its file; not counted against it"},
      {"failures_without_a_start", "crashed\nstalled\n", true, "[REC] recovered Clip 001"},
      {"one_crash", "S\ncrashed\n", true, "[REC] recovered Clip 001"},
      {"a_crash_and_a_stall", "S\ncrashed\nS\nstalled\n", false,
       "[REC] Clip 001 is set aside: reading its file failed at two earlier starts (the last time its reading stopped "
       "advancing); it was not tried this time"},
      {"written_by_hand", "started\ncrashed\nstarted\ncrashed\n", true, "[REC] recovered Clip 001"},
      {"of_another_file", "started 1:2\ncrashed\nstarted 1:2\nstalled\n", true, "[REC] recovered Clip 001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString movie = freshProject() + "/Videos/Clip 001.mp4";
    makeFragmentedMovie(movie);
    const QByteArray before = checksum(movie);
    const fs::path recordFile = recordCutTake(movie);
    QString tries = c.tries;
    tries.replace("S", QString::fromStdString(CutTakeRecovery::tryStartedLine(movie.toStdString())));
    writeAll(QString::fromStdString(CutTakeRecovery::triesFile(recordFile).string()), tries.toStdString());

    const std::string out = load();
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    const auto setAsideNotices = [&] {
      return std::count_if(state->notices().noticeLog().begin(), state->notices().noticeLog().end(),
                           [](const auto& n) { return n.text.startsWith("Clip 001 could not be recovered"); });
    };
    EXPECT_FALSE(fs::exists(CutTakeRecovery::triesFile(recordFile)));
    if (c.recovered) {
      EXPECT_EQ(state->library().clips().size(), 1) << out;
      EXPECT_EQ(setAsideNotices(), 0);
      continue;
    }
    EXPECT_TRUE(state->library().clips().isEmpty());
    EXPECT_EQ(checksum(movie), before);
    EXPECT_FALSE(fs::exists(recordFile));
    EXPECT_TRUE(fs::exists(CutTakeRecovery::setAsideFile(recordFile)));
    EXPECT_EQ(setAsideNotices(), 1);
    load();
    EXPECT_EQ(setAsideNotices(), 1);
  }
}

// A ProRes take with sound at 25 fps as the recorders write it, copied once
// `frames` pictures reached the file (past 50, its first fragment is whole),
// the fragment they are in still open: what a crash then leaves.
std::vector<uint8_t> takeCutInItsFirstFragment(const std::string& path, int frames) {
  const EndOfRunScope outsideTheRun;  // a writer of the test's own, ended here
  std::vector<uint8_t> copy;
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
  if (!w) return copy;
  w->setFragmentInterval(2.0);
  w->setNominalFrameDuration(MediaTime::make(1, 25));
  if (!w->addVideoInput({MovieVideoCodecType::proRes422, 64, 36, false}, 64, 36) || !w->addAudioInput() ||
      !w->startWriting())
    return copy;
  w->startSession(MediaTime::make(0, 90000));
  for (int i = 0; i < frames; ++i) {
    if (!test::waitUntil([&] { return w->isVideoReadyForMoreData(); })) return copy;
    w->appendAudio(std::vector<int16_t>(3840, static_cast<int16_t>(i)), 1920, MediaTime::make(i * 1920, 48000));
    auto b = w->makePixelBuffer();
    std::memset(b->data(), i * 7, static_cast<size_t>(b->bytesPerRow) * static_cast<size_t>(b->height));
    w->appendVideo(b, MediaTime::make(i * 3600, 90000));
  }
  test::waitUntil([&] {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    return bytes.count("icpf") >= frames;
  });
  // Read once the pictures are there: every write before theirs (a
  // fragment's header into its room) is in the copy, as at a crash.
  QFile f(QString::fromStdString(path));
  if (f.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = f.readAll();
    copy.assign(bytes.begin(), bytes.end());
  }
  std::atomic<bool> done{false};
  w->finishWriting([&] { done = true; });
  test::waitUntil([&] { return done.load(); });
  return copy;
}

// A take cut off inside its first fragment: what its file holds is said as
// it is. Pictures found whole are kept and listed; none whole is said so;
// pictures that cannot be timed stay in the file, and the line and notice
// say they could not be kept.
TEST_F(HostileState, ATakeCutInItsFirstFragmentIsToldAsItIs) {
  const std::vector<uint8_t> take = takeCutInItsFirstFragment((dir.path() + "/written.mov").toStdString(), 20);
  ASSERT_FALSE(take.empty());
  const auto be32 = [&](size_t at) {
    return uint32_t(take[at]) << 24 | uint32_t(take[at + 1]) << 16 | uint32_t(take[at + 2]) << 8 | take[at + 3];
  };
  size_t media = 0;  // the open media box: size 0, to the end
  for (size_t at = 0; at + 8 <= take.size();) {
    if (std::memcmp(&take[at + 4], "mdat", 4) == 0 && be32(at) == 0) {
      media = at;
      break;
    }
    if (be32(at) < 8) break;
    at += be32(at);
  }
  ASSERT_GT(media, 0u);
  std::vector<size_t> pictures;  // where each picture starts
  for (size_t at = media + 8; at + 8 <= take.size() && std::memcmp(&take[at + 4], "icpf", 4) == 0; at += be32(at))
    pictures.push_back(at);
  ASSERT_EQ(pictures.size(), 20u);
  const auto trex = std::search(take.begin(), take.end(), std::begin("trex"), std::end("trex") - 1);
  ASSERT_NE(trex, take.end());

  struct Case {
    const char* name;
    size_t keep;
    bool noRate;  // the track's defaults forged to give its pictures no duration
    int listed;
    std::vector<std::string> logged;
    const char* notice;
    size_t cutTo = 0;  // the torn picture is cut off there; 0: nothing is cut
  };
  const Case cases[] = {
      {"at_the_room", media + 8, false, 0, {"[REC] Clip 001 was lost: no whole frame reached its file"},
       "Clip 001 was lost: Oxbrill stopped while recording it, before its first frames reached the disk."},
      {"mid_picture", pictures[9] + 100, false, 1,
       {": kept 9 pictures of the fragment being written when it stopped, found whole in its file; that fragment's "
        "sound could not be kept",
        "[REC] recovered Clip 001"},
       nullptr},
      {"no_rate", take.size(), true, 0,
       {": the last fragment's pictures could not be kept (its header never reached the file and its pictures cannot "
        "be told apart without it)",
        "[REC] Clip 001 was lost: its pictures reached the file, but none could be kept"},
       "Clip 001 was lost: Oxbrill stopped while recording it, and its pictures could not be read back. The file is "
       "kept as it is in the project's Videos folder."},
      // Its one picture torn: cut off, and said so, not that the file is kept as it was.
      {"torn_first_picture", pictures[1] - 10, false, 0,
       {"[REC] Clip 001 was lost: no whole frame reached its file (",
        "); its torn last picture was cut off the file; the rest is kept as it is\n"},
       "Clip 001 was lost: Oxbrill stopped while recording it, before its first frames reached the disk.", pictures[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString movie = freshProject() + "/Videos/Clip 001.mov";
    std::vector<uint8_t> bytes(take.begin(), take.begin() + static_cast<std::ptrdiff_t>(c.keep));
    if (c.noRate) std::fill(bytes.begin() + (trex - take.begin()) + 16, bytes.begin() + (trex - take.begin()) + 20, 0);
    writeAll(movie, std::string(bytes.begin(), bytes.end()));
    recordCutTake(movie);

    const std::string out = load();
    for (const auto& line : c.logged) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(state->library().clips().size(), c.listed) << out;
    if (c.noRate) {
      EXPECT_GE(QFileInfo(movie).size(), static_cast<qint64>(c.keep)) << "its pictures' bytes are kept";
    }
    if (c.cutTo > 0) {
      QFile f(movie);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray after = f.readAll();
      EXPECT_EQ(after.indexOf(QByteArray(reinterpret_cast<const char*>(take.data() + c.cutTo), 40)), -1)
          << "the torn picture's bytes are gone";
    }
    if (c.notice) {
      ASSERT_TRUE(state->notices().notice());
      EXPECT_EQ(state->notices().notice()->text.toStdString(), c.notice);
    }
  }
}

// A tries file that is no regular file (a FIFO under its name) is opened as
// records are: never waited on, and holding no tries.
TEST_F(HostileState, ATriesFileThatIsNoRegularFileNeitherBlocksNorCounts) {
  const QString movie = freshProject() + "/Videos/Clip 001.mp4";
  makeFragmentedMovie(movie);
  const fs::path recordFile = recordCutTake(movie);
  ASSERT_EQ(::mkfifo(CutTakeRecovery::triesFile(recordFile).c_str(), 0644), 0);
  const std::string out = load();
  EXPECT_EQ(state->library().clips().size(), 1) << out;
  EXPECT_NE(out.find("[REC] recovered Clip 001"), std::string::npos) << out;
}

// A cut take whose file is damaged in a way no finish can mend (a size in
// its last whole fragment that runs past the end): listed at what readers
// get, its file left as it is, and the line and the notice say where
// readers stop. One whose every read fails is not judged by what could not
// be read: its record and file stay, one line says why, and the next start
// brings it back.
TEST_F(HostileState, ACutTakeReadersCanOnlyPartlyReadIsToldSoAndOneNotReadWaits) {
  const std::vector<uint8_t> take = takeCutInItsFirstFragment((dir.path() + "/written.mov").toStdString(), 60);
  ASSERT_FALSE(take.empty());
  const auto be32 = [&](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  size_t media = 0;  // the whole fragment's media box
  for (size_t at = 0; at + 8 <= take.size() && be32(take, at) >= 8; at += be32(take, at)) {
    if (std::memcmp(&take[at + 4], "mdat", 4) == 0) {
      media = at;
      break;
    }
  }
  ASSERT_GT(media, 0u);

  {
    SCOPED_TRACE("a size that lies");
    const QString movie = freshProject() + "/Videos/Clip 001.mov";
    std::vector<uint8_t> bytes = take;
    const uint32_t past = static_cast<uint32_t>(bytes.size() - media + 100);
    for (int i = 0; i < 4; ++i) bytes[media + i] = static_cast<uint8_t>(past >> (24 - 8 * i));
    writeAll(movie, std::string(bytes.begin(), bytes.end()));
    const QByteArray before = checksum(movie);
    recordCutTake(movie);
    const std::string out = load();
    ASSERT_EQ(state->library().clips().size(), 1) << out;
    EXPECT_EQ(state->library().clips().front().durationFrames, 50);
    EXPECT_EQ(checksum(movie), before) << "left as it is";
    EXPECT_NE(out.find(" can't be read past 00:00:02:00 (byte " + std::to_string(media) +
                       ": a box there says it runs past the end of the file); the file is left as it is"),
              std::string::npos)
        << out;
    ASSERT_TRUE(state->notices().notice());
    EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::warning);
    EXPECT_EQ(state->notices().notice()->text.toStdString(),
              "Clip 001 was added to the project: Oxbrill stopped while recording it. Its file is damaged and plays "
              "only up to 00:00:02:00; the rest is kept in the file as it is.");
  }
  {
    // A size that lies in the only whole fragment's header: readers read on
    // past it, and the take is listed and told as they read it.
    SCOPED_TRACE("a fragment header's size that lies");
    const QString movie = freshProject() + "/Videos/Clip 001.mov";
    std::vector<uint8_t> bytes = take;
    size_t header = 0;
    for (size_t at = 0; at + 8 <= bytes.size() && be32(bytes, at) >= 8; at += be32(bytes, at)) {
      if (std::memcmp(&bytes[at + 4], "moof", 4) == 0) {
        header = at;
        break;
      }
    }
    ASSERT_GT(header, 0u);
    ASSERT_LT(header, media);
    const uint32_t past = static_cast<uint32_t>(bytes.size() - header + 100);
    for (int i = 0; i < 4; ++i) bytes[header + i] = static_cast<uint8_t>(past >> (24 - 8 * i));
    writeAll(movie, std::string(bytes.begin(), bytes.end()));
    const QByteArray before = checksum(movie);
    // What a reader other than ours reads of it.
    const std::string probed = hostileCommandOutput(
        "ffprobe -v quiet -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 '" +
        movie.toStdString() + "'");
    const int read = std::atoi(probed.c_str());
    ASSERT_GT(read, 0) << probed;
    recordCutTake(movie);
    const std::string out = load();
    ASSERT_EQ(state->library().clips().size(), 1) << out;
    EXPECT_EQ(state->library().clips().front().durationFrames, read);
    EXPECT_EQ(checksum(movie), before) << "left as it is";
    EXPECT_NE(out.find(" can't be read past " + timecodeFromFrames(read) + " (byte " + std::to_string(header) +
                       ": a box there says it runs past the end of the file); the file is left as it is"),
              std::string::npos)
        << out;
    ASSERT_TRUE(state->notices().notice());
    EXPECT_EQ(state->notices().notice()->text.toStdString(),
              "Clip 001 was added to the project: Oxbrill stopped while recording it. Its file is damaged and plays "
              "only up to " + timecodeFromFrames(read) + "; the rest is kept in the file as it is.");
  }
  {
    SCOPED_TRACE("every read failing");
    const QString movie = freshProject() + "/Videos/Clip 001.mov";
    writeAll(movie, std::string(take.begin(), take.end()));
    const QByteArray before = checksum(movie);
    const fs::path recordFile = recordCutTake(movie);
    AppEnvironment failing;
    failing.recoveryBudget.everyReadFailsWith = EIO;
    state = make(failing);
    const std::string out = load();
    EXPECT_TRUE(state->library().clips().isEmpty()) << out;
    const std::string line = "[REC] Clip 001 could not be recovered this time: its file could not be read (" +
                             std::string(std::strerror(EIO)) + "); tried again at the next start";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "one line";
    EXPECT_TRUE(fs::exists(recordFile));
    EXPECT_EQ(checksum(movie), before);
    state = make();
    const std::string again = load();
    ASSERT_EQ(state->library().clips().size(), 1) << again;
    EXPECT_GE(state->library().clips().front().durationFrames, 59) << "the last picture may have been on its way";
    EXPECT_LE(state->library().clips().front().durationFrames, 60);
  }
}

// A cut take on a drive whose every read is slow: two starts quit while it
// is still being read, then a third waits it out. Its reading takes many
// times what a take may go without a step, and is never cut off: the take
// is listed, nothing set aside, and no start is held against it.
TEST_F(HostileState, ASlowDriveNeverCostsACutTake) {
  AppEnvironment slow;
  slow.recoveryBudget.everyReadSlowedBy = std::chrono::milliseconds(300);
  slow.recoveryBudget.stalledAfter = std::chrono::milliseconds(3000);
  const QString movie = freshProject() + "/Videos/Clip 001.mp4";
  makeFragmentedMovie(movie);
  const fs::path recordFile = recordCutTake(movie);
  for (int quit = 0; quit < 2; ++quit) {
    state = make(slow);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(state->loadLastSession());
    // This start's try has begun.
    EXPECT_TRUE(test::waitUntil([&] {
      const auto tries = ProjectStore::readWholeFile(CutTakeRecovery::triesFile(recordFile));
      return tries && std::count(tries->begin(), tries->end(), '\n') == quit + 1;
    }));
    state.reset();  // quit while it is read
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[REC] Clip 001 was not recovered: Oxbrill was closing while its file was read"),
              std::string::npos)
        << out;
  }
  state = make(slow);
  const auto started = std::chrono::steady_clock::now();
  const std::string out = load();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GT(took, slow.recoveryBudget.stalledAfter);
  EXPECT_NE(out.find("[REC] Clip 001: 2 earlier start(s) ended from outside"), std::string::npos) << out;
  ASSERT_EQ(state->library().clips().size(), 1) << out;
  EXPECT_FALSE(fs::exists(CutTakeRecovery::setAsideFile(recordFile)));
  for (const auto& n : state->notices().noticeLog()) EXPECT_FALSE(n.text.contains("could not be recovered"));
  const std::vector<std::string> boxes = topBoxes(movie);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0);
}

TEST_F(HostileState, QuitDoesNotWaitForAStuckMeasuringWorker) {
  const QString movie = dir.path() + "/take.mov";
  writeAll(movie, "bytes");
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  AppEnvironment env;
  env.clipDurationReader = [gate](const fs::path&) -> std::optional<double> {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->released; });
    return 1.0;
  };
  state = make(std::move(env));
  Clip take;
  take.name = "Clip 001";
  take.fileURL = fileUrlFromPath(movie.toStdString());
  take.recordedAt = Date{1};
  state->library().setClips({take});
  state->backfillClipTimes({});
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
  }
  // Frees the worker only if the state object is still waiting for it much
  // later, so that a quit that waits for ever fails here instead of hanging.
  std::atomic<bool> destroyed{false};
  std::atomic<bool> freedByGuard{false};
  std::thread guard([&] {
    for (int i = 0; i < 300 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!destroyed) freedByGuard = true;
    std::lock_guard lock(gate->mutex);
    gate->released = true;
    gate->cv.notify_all();
  });
  state.reset();
  destroyed = true;
  guard.join();
  EXPECT_FALSE(freedByGuard) << "the state object waited for the stuck worker";
}

}  // namespace
}  // namespace ox
