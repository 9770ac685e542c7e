// The real program restores the last session at start, measures the takes
// that lack their length, and saves; with a test session it writes nothing.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

#include "model/json.h"
#include "model/project_snapshot.h"
#include "program_run.h"

namespace ox {
namespace {

using test::ProgramRun;

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeAll(const QString& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// A project whose three takes have files of 2 s but no length or date yet.
ProjectSnapshot projectWithUnmeasuredTakes(const QString& home) {
  ProjectSnapshot s;
  s.projectName = "Restored";
  s.input1Name = "A cam";
  s.input2Name = "B cam";
  s.recordingDestinationPath = (home + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  QDir().mkpath(home + "/dest/Restored/Videos");
  for (int i = 1; i <= 3; ++i) {
    const QString file = home + QString("/dest/Restored/Videos/Clip %1.mov").arg(i, 3, 10, QChar('0'));
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "
                                "-c:v mpeg4 '" + file.toStdString() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    Clip c;
    c.name = QString("Clip %1").arg(i, 3, 10, QChar('0')).toStdString();
    c.fileURL = fileUrlFromPath(file.toStdString());
    c.sourceLabel = "Input 1";
    s.clips.insert(s.clips.begin(), c);
  }
  return s;
}

TEST(SessionAtStart, LastSessionIsRestoredMeasuredAndSaved) {
  QTemporaryDir home;
  const ProjectSnapshot saved = projectWithUnmeasuredTakes(home.path());
  const QString session = home.path() + "/data/Oxbrill/lastSession.json";
  writeAll(session, encodeJSON(saved).value());

  ProgramRun run(home.path());
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitForLine("[CLIPS] filled start/duration for 3 clip(s)")) << run.lines().join('\n').toStdString();
  // The measuring saves; give the save its moment, then quit as the OS would.
  QThread::msleep(300);
  run.terminate();
  ASSERT_EQ(run.waitForExit(), 0);
  EXPECT_TRUE(run.lines().filter("[SESSION]").isEmpty()) << run.lines().join('\n').toStdString();

  const QByteArray bytes = readAll(session);
  auto restored = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->projectName, "Restored");
  EXPECT_EQ(restored->input1Name, "A cam");
  ASSERT_EQ(restored->clips.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(restored->clips[i].id, saved.clips[i].id);
    EXPECT_EQ(restored->clips[i].durationFrames, 50);
    EXPECT_EQ(restored->clips[i].durationPlaceholder, "00:00:02:00");
  }
  EXPECT_EQ(readAll(home.path() + "/dest/Restored/project.oxproj.json"), bytes);
  const QString folder = home.path() + "/dest/Restored";
  EXPECT_EQ(readAll(home.path() + "/data/Oxbrill/recentProjects.json"),
            "[\"" + folder.toUtf8().replace("/", "\\/") + "\"]");
}

TEST(SessionAtStart, TestSessionWritesNothing) {
  QTemporaryDir home;
  const ProjectSnapshot saved = projectWithUnmeasuredTakes(home.path());
  const QString file = home.path() + "/scenario.json";
  writeAll(file, encodeJSON(saved).value());
  const QByteArray before = readAll(file);

  ProgramRun run(home.path(), {{"OXBRILL_TEST_SESSION", "scenario.json"}});  // relative to the working folder
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitForLine("[CLIPS] filled start/duration for 3 clip(s)")) << run.lines().join('\n').toStdString();
  QThread::msleep(300);
  run.terminate();
  ASSERT_EQ(run.waitForExit(), 0);
  EXPECT_EQ(readAll(file), before);
  EXPECT_FALSE(QFile::exists(home.path() + "/data/Oxbrill"));
  EXPECT_FALSE(QFile::exists(home.path() + "/dest/Restored/project.oxproj.json"));
}

// A camera that is recording when the program starts starts a take through
// Auto-REC; quitting (SIGTERM, Ctrl-C in the terminal, the terminal closed)
// finishes that take before the devices stop, so it is in the saved project
// with its file.
class TakeRunningAtSignal : public ::testing::TestWithParam<int> {};

TEST_P(TakeRunningAtSignal, IsKept) {
  QTemporaryDir home;
  const QString devices = home.path() + "/decklink.json";
  writeAll(devices, R"({"devices": [{"displayName": "Cam A", "recordTrigger": true, "recording": true},
                                   {"displayName": "Cam B"}]})");
  ProjectSnapshot s;
  s.projectName = "Quit";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  s.input1CaptureDeviceID = "bmd:0";
  s.autoRecUsesRecordFlag = true;
  const QString session = home.path() + "/data/Oxbrill/lastSession.json";
  writeAll(session, encodeJSON(s).value());

  ProgramRun run(home.path(), {{"OXBRILL_SIM_DECKLINK", devices}});
  ASSERT_TRUE(run.start());
  // Generous waits: on a busy machine the take's start and its finishing
  // (a Full HD ProRes file under the sanitizers) take many times longer.
  ASSERT_TRUE(run.waitForLine("[REC] auto-triggered by camera REC signal: cameraIsRecording=true"))
      << run.lines().join('\n').toStdString();
  // The first frame has reached the writer: the take has a file to finish.
  ASSERT_TRUE(run.waitForLine("[BMD-REC] startWriting()=true")) << run.lines().join('\n').toStdString();
  const QString record = home.path() + "/dest/Quit/.Clip 001.running-take.json";
  // Written on its own worker: a loaded drive may take seconds over it.
  EXPECT_TRUE(test::waitForFile(record)) << "the running take's record waits beside the project file";
  run.sendSignal(GetParam());
  ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();
  EXPECT_FALSE(QFile::exists(record)) << "and goes once the take is in the project";

  const QByteArray bytes = readAll(session);
  auto saved = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->clips.size(), 1u) << run.lines().join('\n').toStdString();
  const Clip& take = saved->clips.front();
  EXPECT_EQ(take.name, "Clip 001");
  ASSERT_TRUE(take.fileURL);
  const QString file = take.fileURL->toLocalFile();
  EXPECT_EQ(file, home.path() + "/dest/Quit/Videos/Clip 001.mov");
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                          "csv=p=0", file});
  ASSERT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "prores") << "a finished, readable movie";
  const QStringList lines = run.lines();
  EXPECT_TRUE(lines.contains("[REC] AppState received finishedURL=" + file)) << "the record comes from the recorder's answer";
}

INSTANTIATE_TEST_SUITE_P(Signals, TakeRunningAtSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) -> std::string {
                           return info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP";
                         });

// The latest time of a video packet ffprobe can read from a movie that may
// still be being written; none before the first.
std::optional<double> lastReadableFrameTime(const QString& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file});
  if (!p.waitForFinished(60000)) return std::nullopt;
  std::optional<double> last;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    bool ok = false;
    const double t = line.trimmed().toDouble(&ok);
    if (ok) last = std::max(last.value_or(t), t);
  }
  return last;
}

// Killed outright while recording: the next start adds the cut-off take,
// measured from what its file holds.
TEST(SessionAtStart, TakeCutOffByAKillIsRecoveredAtTheNextStart) {
  QTemporaryDir home;
  const QString devices = home.path() + "/decklink.json";
  writeAll(devices, R"({"devices": [{"displayName": "Cam A", "recordTrigger": true, "recording": true},
                                   {"displayName": "Cam B"}]})");
  ProjectSnapshot s;
  s.projectName = "Crash";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  s.input1CaptureDeviceID = "bmd:0";
  s.autoRecUsesRecordFlag = true;
  const QString session = home.path() + "/data/Oxbrill/lastSession.json";
  writeAll(session, encodeJSON(s).value());
  {
    ProgramRun run(home.path(), {{"OXBRILL_SIM_DECKLINK", devices}});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLine("[REC] auto-triggered by camera REC signal: cameraIsRecording=true"))
        << run.lines().join('\n').toStdString();
    // Fragments are 2 s long: once the second one's frames show, the first is
    // whole in the file, however slowly a loaded machine records.
    const QString file = home.path() + "/dest/Crash/Videos/Clip 001.mov";
    QElapsedTimer waited;
    waited.start();
    while (lastReadableFrameTime(file).value_or(0) < 2.0 && waited.elapsed() < 60000) QThread::msleep(200);
    ASSERT_GE(lastReadableFrameTime(file).value_or(0), 2.0) << run.lines().join('\n').toStdString();
    ASSERT_TRUE(test::waitForFile(home.path() + "/dest/Crash/.Clip 001.running-take.json"));
    run.sendSignal(SIGKILL);
    run.waitForExit();
  }
  const QString movie = home.path() + "/dest/Crash/Videos/Clip 001.mov";
  ASSERT_TRUE(QFile::exists(movie));
  ASSERT_TRUE(QFile::exists(home.path() + "/dest/Crash/.Clip 001.running-take.json"));

  // The camera has stopped by the next start.
  writeAll(devices, R"({"devices": [{"displayName": "Cam A", "recordTrigger": true}, {"displayName": "Cam B"}]})");
  ProgramRun again(home.path(), {{"OXBRILL_SIM_DECKLINK", devices}});
  ASSERT_TRUE(again.start());
  // Its length comes with it, read from its file as a stopped take's is.
  ASSERT_TRUE(again.waitForLine("[REC] recovered Clip 001 from a take cut off while recording: " + movie))
      << again.lines().join('\n').toStdString();
  again.terminate();
  ASSERT_EQ(again.waitForExit(), 0) << again.lines().join('\n').toStdString();
  const QByteArray bytes = readAll(session);
  auto saved = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->clips.size(), 1u);
  EXPECT_EQ(saved->clips[0].name, "Clip 001");
  ASSERT_TRUE(saved->clips[0].durationFrames);
  EXPECT_GE(*saved->clips[0].durationFrames, 50) << "at least the first whole fragment";
  EXPECT_FALSE(QFile::exists(home.path() + "/dest/Crash/.Clip 001.running-take.json"));
}

// A last session that cannot be read is kept as it is, whatever it holds,
// under another name.
struct Unreadable {
  const char* label;
  std::function<void(const QString& session)> plant;
  const char* reason;  // how the "[SESSION]" line ends, none: any reason
};

class UnreadableLastSession : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableLastSession, SurvivesAnIdleRun) {
  QTemporaryDir home;
  const QString session = home.path() + "/data/Oxbrill/lastSession.json";
  QDir().mkpath(QFileInfo(session).path());
  GetParam().plant(session);
  // Reading a FIFO here would block this test itself.
  const bool fifo = QFileInfo(session).isFile() == false;
  const QByteArray before = fifo ? QByteArray() : readAll(session);

  ProgramRun run(home.path());
  ASSERT_TRUE(run.start());
  const auto line = run.waitForLine("[SESSION] couldn't read " + session);
  ASSERT_TRUE(line) << run.lines().join('\n').toStdString();
  if (GetParam().reason) {
    EXPECT_TRUE(line->endsWith(GetParam().reason)) << line->toStdString();
  }
  QThread::msleep(300);
  run.terminate();
  ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();
  // Kept under another name, so that no save goes over it.
  const QStringList kept =
      QDir(QFileInfo(session).path()).entryList({"lastSession.json.damaged-*"}, QDir::AllEntries | QDir::System);
  ASSERT_EQ(kept.size(), 1) << run.lines().join('\n').toStdString();
  const QString keptPath = QFileInfo(session).path() + "/" + kept[0];
  EXPECT_TRUE(run.lines().contains("[SESSION] kept the unreadable last session as " + keptPath))
      << run.lines().join('\n').toStdString();
  if (fifo) {
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(keptPath).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the planted file is left alone";
  } else {
    EXPECT_EQ(readAll(keptPath), before) << "the file is kept for the operator to rescue";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableLastSession,
    ::testing::Values(
        Unreadable{"CutShort",
                   [](const QString& s) { writeAll(s, "{\"projectName\":\"Day 2\",\"clips\":[{\"name\":"); },
                   nullptr},
        // Nested under the first key: a crash at every start before.
        Unreadable{"DeeplyNested",
                   [](const QString& s) {
                     writeAll(s, "{\"projectName\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                                     ",\"input1Name\":\"A\"}");
                   },
                   ": the data is nested deeper than 64 levels"},
        // Froze the main thread before, and SIGTERM no longer ended it.
        Unreadable{"Fifo", [](const QString& s) { ASSERT_EQ(::mkfifo(QFile::encodeName(s).constData(), 0600), 0); },
                   ": it is not a regular file"}),
    [](const ::testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ox

namespace ox {
namespace {

// A last session damaged beside a good project file: the take recorded next
// joins the project's two commented takes instead of replacing them.
struct Damage {
  const char* label;
  std::function<std::string(std::string)> damage;
};

std::string replacedOnce(std::string bytes, const std::string& from, const std::string& to) {
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

class DamagedLastSession : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedLastSession, CostsNoTakeOfTheProjectItNames) {
  QTemporaryDir home;
  const QString devices = home.path() + "/decklink.json";
  writeAll(devices, R"({"devices": [{"displayName": "Cam A", "recordTrigger": true, "recording": true},
                                   {"displayName": "Cam B"}]})");
  ProjectSnapshot s;
  s.projectName = "Day 1";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  s.input1CaptureDeviceID = "bmd:0";
  s.autoRecUsesRecordFlag = true;
  for (const char* name : {"Clip 001", "Clip 002"}) {
    Clip c;
    c.name = name;
    c.comment = std::string("note of ") + name;
    c.sourceLabel = "Input 1";
    c.recordedAt = Date::fromUnixSeconds(1.7e9);
    c.durationFrames = 50;
    s.clips.insert(s.clips.begin(), c);
  }
  const std::string good = encodeJSON(s).value();
  writeAll(home.path() + "/dest/Day 1/project.oxproj.json", good);
  const QString session = home.path() + "/data/Oxbrill/lastSession.json";
  const std::string damaged = GetParam().damage(good);
  writeAll(session, damaged);

  ProgramRun run(home.path(), {{"OXBRILL_SIM_DECKLINK", devices}});
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitForLine("[SESSION] started on " + home.path() + "/dest/Day 1 from its project file"))
      << run.lines().join('\n').toStdString();
  ASSERT_TRUE(run.waitForLine("[BMD-REC] startWriting()=true")) << run.lines().join('\n').toStdString();
  run.terminate();
  ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();

  const QByteArray bytes = readAll(home.path() + "/dest/Day 1/project.oxproj.json");
  auto saved = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->clips.size(), 3u) << run.lines().join('\n').toStdString();
  EXPECT_EQ(saved->clips[0].name, "Clip 003");
  EXPECT_EQ(saved->clips[1].comment, "note of Clip 002");
  EXPECT_EQ(saved->clips[2].comment, "note of Clip 001");
  const QStringList kept = QDir(home.path() + "/data/Oxbrill").entryList({"lastSession.json.damaged-*"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(readAll(home.path() + "/data/Oxbrill/" + kept[0]).toStdString(), damaged);
  EXPECT_EQ(readAll(session), bytes) << "a new last session of the project";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedLastSession,
    ::testing::Values(
        Damage{"ABadByte", [](std::string b) { return replacedOnce(b, "note of Clip 002", "note of \xff Clip 002"); }},
        Damage{"Cut", [](std::string b) { return b.substr(0, b.size() / 2); }},
        Damage{"Nesting65",
               [](std::string b) {
                 return replacedOnce(b, "\"clips\":", "\"deep\":" + std::string(64, '[') + std::string(64, ']') + ",\"clips\":");
               }},
        Damage{"NumberPastItsRange",
               [](std::string b) { return replacedOnce(b, "\"recordedFrameCount\":0", "\"recordedFrameCount\":1e400"); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ox
