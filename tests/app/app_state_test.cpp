/*
 * Covers AppState as a whole: its starting values, the signals and device side effects of
 * assignments, the sample library, input count, the free-space path, the notice log and banner,
 * and the AJA conflict watch. Outside effects come in through AppEnvironment: fakeAudio records
 * the audio device calls, and procAt points the watch at a temporary folder laid out with one
 * numbered folder and comm file per process. Every test except the default-destination one calls
 * test::ensureApp before building an AppState.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/capture_management.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/system_monitor.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "test_app.h"

namespace ox {
namespace {

// Records, in order, every embedded-audio switch, every microphone start with its id, and the
// number of microphone stops.
struct AudioCalls {
  QList<bool> embedded;
  QList<std::optional<QString>> micStarts;
  int micStops = 0;
};

// The lambdas hold calls by reference, so calls must outlive the AppState built from this
// environment.
AppEnvironment fakeAudio(AudioCalls& calls) {
  AudioDevices devices;
  devices.setEmbeddedAudioCapture = [&calls](bool on) { calls.embedded << on; };
  devices.startMicrophone = [&calls](std::optional<QString> id) { calls.micStarts << id; };
  devices.stopMicrophone = [&calls] { ++calls.micStops; };
  AppEnvironment env;
  env.audioDevices = devices;
  return env;
}

// The AJA watch lists process names from <root>/<pid>/comm under this folder.
AppEnvironment procAt(const QString& root) {
  AppEnvironment env;
  env.procRoot = root;
  return env;
}

TEST(AppState, UnderATestHostItStartsComplete) {
  test::ensureApp();
  ASSERT_TRUE(test::kUnderTestHost && AppState::isUnderTest());
  AppState s;
  EXPECT_EQ(s.project().projectName(), "Untitled Project");
  EXPECT_FALSE(s.inputs().input1CaptureDeviceID().has_value());
  EXPECT_TRUE(s.inputs().conflictingAJAApps().isEmpty());
  EXPECT_FALSE(s.systemMonitor()->isStarted());
}

// Steps are cumulative on one AppState. Each assignment re-applies routing, even an equal one, so
// the embedded switch is called once per step (false, true, true, false) while the changed signals
// fire only on new values. Across the four steps the microphone is stopped three times and started
// once, when the source becomes "system".
TEST(AppState, AssignmentsAnnounceChangesAndRunSideEffects) {
  test::ensureApp();
  AudioCalls calls;
  AppState s(fakeAudio(calls));
  QSignalSpy recordAudioChanged(&s.project(), &ProjectState::recordAudioChanged);
  QSignalSpy sourceChanged(&s.project(), &ProjectState::audioSourceIDChanged);

  struct Step {
    const char* what;
    std::function<void()> assign;
    int recordAudioSignals, sourceSignals, embeddedCalls;
  };
  const Step steps[] = {
      {"equal recordAudio: silent, routing re-applied", [&] { s.project().setRecordAudio(false); }, 0, 0, 1},
      {"recordAudio on", [&] { s.project().setRecordAudio(true); }, 1, 0, 2},
      {"equal source: silent, routing re-applied", [&] { s.project().setAudioSourceID("sdi"); }, 1, 0, 3},
      {"source to system", [&] { s.project().setAudioSourceID("system"); }, 1, 1, 4},
  };
  for (const auto& step : steps) {
    step.assign();
    EXPECT_EQ(recordAudioChanged.count(), step.recordAudioSignals) << step.what;
    EXPECT_EQ(sourceChanged.count(), step.sourceSignals) << step.what;
    EXPECT_EQ(calls.embedded.size(), step.embeddedCalls) << step.what;
  }
  EXPECT_EQ(calls.embedded, (QList<bool>{false, true, true, false}));
  ASSERT_EQ(calls.micStarts.size(), 1);
  EXPECT_EQ(calls.micStarts[0], std::nullopt);  // "system": the default input
  EXPECT_EQ(calls.micStops, 3);
}

// Records whose types lack equality are announced even when assigned their own value (1); those
// with equality are not (0).
TEST(AppState, RecordsWithoutEqualityAreAnnouncedEveryTime) {
  test::ensureApp();
  AppState s;
  struct Case {
    const char* what;
    std::function<void()> assignSame;
    std::function<QMetaObject::Connection(int&)> listen;
    int announced;
  };
  // Each helper returns a function that connects the signal to a counter owned by the caller.
  auto countPlayers = [&s](auto signal) {
    return [&s, signal](int& n) { return QObject::connect(&s.players(), signal, [&n] { ++n; }); };
  };
  auto countLibrary = [&s](auto signal) {
    return [&s, signal](int& n) { return QObject::connect(&s.library(), signal, [&n] { ++n; }); };
  };
  auto countEdit = [&s](auto signal) {
    return [&s, signal](int& n) { return QObject::connect(&s.edit(), signal, [&n] { ++n; }); };
  };
  auto countTools = [&s](auto signal) {
    return [&s, signal](int& n) { return QObject::connect(&s.tools(), signal, [&n] { ++n; }); };
  };
  auto countTake = [&s](auto signal) {
    return [&s, signal](int& n) { return QObject::connect(&s.take(), signal, [&n] { ++n; }); };
  };
  const Case cases[] = {
      {"player state", [&] { s.players().setPlayerState(s.players().playerState(InputSource::input1), InputSource::input1); },
       countPlayers(&PlayersState::playerStateChanged), 1},
      {"crop", [&] { s.tools().setCropSettings(s.tools().cropSettings(InputSource::input2), InputSource::input2); },
       countTools(&ToolsState::cropSettingsChanged), 1},
      {"mask", [&] { s.tools().setMaskSettings(s.tools().maskSettings(InputSource::input1), InputSource::input1); },
       countTools(&ToolsState::maskSettingsChanged), 1},
      {"edit playback states", [&] { s.edit().setEditPlaybackStatesByClip(s.edit().editPlaybackStatesByClip()); },
       countEdit(&EditState::editPlaybackStatesByClipChanged), 1},
      {"mix (has equality)",
       [&] { s.tools().setMixSettings(s.tools().mixSettings(InputSource::input1), InputSource::input1); },
       countTools(&ToolsState::mixSettingsChanged), 0},
      {"clips", [&] { s.library().setClips(s.library().clips()); }, countLibrary(&LibraryState::clipsChanged), 0},
      {"marks", [&] { s.take().setTakeMarks(s.take().takeMarks()); }, countTake(&TakeState::takeMarksChanged), 0},
  };
  for (const auto& c : cases) {
    int n = 0;
    auto conn = c.listen(n);
    c.assignSame();
    // n lives only for this iteration; disconnecting keeps later emissions from writing to it.
    QObject::disconnect(conn);
    EXPECT_EQ(n, c.announced) << c.what;
  }
}

TEST(AppState, StartsWithTheTwoSampleTakes) {
  test::ensureApp();
  AppState s;
  ASSERT_EQ(s.library().clips().size(), 2);
  EXPECT_EQ(s.library().clips()[0].name, "Clip 001");
  EXPECT_EQ(s.library().clips()[1].timecodeIn, "00:01:47:19");
  EXPECT_NE(s.library().clips()[0].id, s.library().clips()[1].id);
  EXPECT_EQ(s.inputs().captureSourceSystem(), CaptureSourceSystem::blackmagic);
}

// Dropping to one input moves the active input back to input 1; input 2's device id can still be
// set and read.
TEST(AppState, OneInputMakesInputOneActive) {
  test::ensureApp();
  AppState s;
  s.inputs().setActiveInput(InputSource::input2);
  s.capture().setInputCount(1);
  EXPECT_EQ(s.inputs().inputCount(), 1);
  EXPECT_EQ(s.inputs().activeInput(), InputSource::input1);
  s.capture().setCaptureDeviceID(QString("bmd:4"), InputSource::input2);
  EXPECT_EQ(s.capture().captureDeviceID(InputSource::input2), QString("bmd:4"));
  EXPECT_EQ(s.capture().captureDeviceID(InputSource::input1), std::nullopt);
}

// The watched path is the destination with "~" expanded to the home folder, plus "/" and the
// project name: "~/Shoot" with "Day 3" gives <home>/Shoot/Day 3.
TEST(AppState, FreeSpaceFollowsTheProjectFolder) {
  test::ensureApp();
  AppState s;
  EXPECT_EQ(s.systemMonitor()->recordingPath(), s.projectFolderPath());
  s.project().setRecordingDestinationPath("~/Shoot");
  s.project().setProjectName("Day 3");
  EXPECT_EQ(s.systemMonitor()->recordingPath(), QDir::homePath() + "/Shoot/Day 3");
  s.project().setRecordingDestinationPath("/mnt/raid/takes");
  EXPECT_EQ(s.systemMonitor()->recordingPath(), "/mnt/raid/takes/Day 3");
}

TEST(AppState, DefaultDestinationIsTheVideosFolder) {
  // A static call, so no AppState is built.
  const QString d = ProjectState::defaultRecordingDestination();
  EXPECT_TRUE(d.endsWith("/Oxbrill")) << d.toStdString();
  EXPECT_FALSE(d.startsWith(QDir::homePath())) << "the home folder is written as ~";
}

// The log is newest first: after 501 entries n1 is dropped, n501 is at the front and n2 at the
// back; logNotice never sets the banner.
TEST(Notices, StatusLogKeepsThe500Newest) {
  test::ensureApp();
  AppState s;
  for (int i = 1; i <= 501; ++i) s.notices().logNotice(QString("n%1").arg(i), NoticesState::Notice::Level::info);
  ASSERT_EQ(s.notices().noticeLog().size(), 500);
  EXPECT_EQ(s.notices().noticeLog().front().text, "n501");
  EXPECT_EQ(s.notices().noticeLog().back().text, "n2");
  EXPECT_FALSE(s.notices().notice().has_value());
}

// logNotice puts "Take started" at the log's front but leaves the critical banner in place.
TEST(Notices, BannerAndLog) {
  test::ensureApp();
  AppState s;
  QSignalSpy bannerChanged(&s.notices(), &NoticesState::noticeChanged);
  s.notices().postNotice("Take not saved", NoticesState::Notice::Level::critical);
  s.notices().postNotice("Take not saved", NoticesState::Notice::Level::critical);
  EXPECT_EQ(bannerChanged.count(), 2) << "each notice has its own identity";
  EXPECT_EQ(s.notices().noticeLog().size(), 2);
  s.notices().logNotice("Take started", NoticesState::Notice::Level::info);
  ASSERT_TRUE(s.notices().notice().has_value());
  EXPECT_EQ(s.notices().notice()->level, NoticesState::Notice::Level::critical);
  EXPECT_EQ(s.notices().notice()->text, "Take not saved");
  EXPECT_EQ(s.notices().noticeLog().front().text, "Take started");
  // Re-assigning the same notice is not announced.
  s.notices().setNotice(s.notices().notice());
  EXPECT_EQ(bannerChanged.count(), 2);
}

// Writes comm with a trailing newline, the layout the watch reads.
void addProcess(const QString& root, int pid, const QByteArray& comm) {
  QDir().mkpath(QString("%1/%2").arg(root).arg(pid));
  QFile f(QString("%1/%2/comm").arg(root).arg(pid));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(comm + "\n");
}

// Under the fake root, "systemtest" and "controlroom" are listed by display name, "bash" is
// ignored and "self" is skipped. Nothing is reported while both inputs use DeckLink devices.
TEST(AJAConflicts, WatchListsRunningToolsWhileAnAJAInputIsUsed) {
  test::ensureApp();
  QTemporaryDir proc;
  addProcess(proc.path(), 10, "systemtest");
  addProcess(proc.path(), 11, "bash");
  addProcess(proc.path(), 12, "controlroom");
  QDir().mkpath(proc.filePath("self"));  // not a process number
  AppState s(procAt(proc.path()));

  // DeckLink inputs: the tools are of no concern.
  s.inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  s.inputs().setInput2CaptureDeviceID(QString("bmd:1"));
  s.capture().checkAJAConflicts();
  EXPECT_TRUE(s.inputs().conflictingAJAApps().isEmpty());
  EXPECT_TRUE(s.notices().noticeLog().isEmpty());

  s.inputs().setInput2CaptureDeviceID(QString("aja:0:0"));
  s.capture().checkAJAConflicts();
  EXPECT_TRUE(s.inputs().conflictingAJAApps().isEmpty()) << "the scan runs on a worker, not in the window's thread";
  ASSERT_TRUE(test::waitUntil([&] { return !s.inputs().conflictingAJAApps().isEmpty(); }));
  // Control Room is listed first although the System Test process has the lower number.
  EXPECT_EQ(s.inputs().conflictingAJAApps(), (QStringList{"AJA Control Room", "AJA System Test"}));
  ASSERT_EQ(s.notices().noticeLog().size(), 1);
  EXPECT_EQ(s.notices().noticeLog()[0].level, NoticesState::Notice::Level::warning);
  EXPECT_EQ(s.notices().noticeLog()[0].text,
            "AJA Control Room and AJA System Test opened — it fights Oxbrill for the AJA device.");
  EXPECT_FALSE(s.notices().notice().has_value()) << "log only, no banner";
  EXPECT_TRUE(s.capture().ajaConflictText().startsWith("AJA Control Room and AJA System Test is open."));

  // An unrelated launch changes nothing.
  addProcess(proc.path(), 13, "vim");
  s.capture().checkAJAConflicts();
  // The condition never holds, so this only waits 200 ms to give the worker time; the unchanged
  // tool list adds no log entry.
  test::waitUntil([] { return false; }, 200);
  EXPECT_EQ(s.notices().noticeLog().size(), 1);

  // A second instance counts once more; a tool that quits leaves the list.
  addProcess(proc.path(), 14, "controlroom");
  QDir(proc.filePath("10")).removeRecursively();
  // One pass sees both the extra Control Room and the removed System Test, so the list changes and
  // one new entry is logged.
  s.capture().checkAJAConflicts();
  ASSERT_TRUE(test::waitUntil([&] { return s.notices().noticeLog().size() == 2; }));
  EXPECT_EQ(s.inputs().conflictingAJAApps(), (QStringList{"AJA Control Room", "AJA Control Room"}));
  EXPECT_EQ(s.notices().noticeLog().size(), 2);
}

TEST(AJAConflicts, AutoAssignmentRechecksTheWatch) {
  test::ensureApp();
  QTemporaryDir proc;
  addProcess(proc.path(), 20, "controlpanel");
  AppState s(procAt(proc.path()));
  // Setting an AJA device starts the check without an explicit checkAJAConflicts call.
  s.capture().setCaptureDeviceID(QString("aja:0:0"), InputSource::input1);
  ASSERT_TRUE(test::waitUntil([&] { return !s.inputs().conflictingAJAApps().isEmpty(); }));
  ASSERT_EQ(s.inputs().conflictingAJAApps(), QStringList{"AJA ControlPanel"});
  s.capture().autoAssignBlackmagicInputs({{"bmd:0", true}});
  // Input 1's AJA device is not in the scan, so it is replaced and the
  // watch empties.
  EXPECT_EQ(s.inputs().input1CaptureDeviceID(), QString("bmd:0"));
  // Checked without waiting: the replacement empties the list at once.
  EXPECT_TRUE(s.inputs().conflictingAJAApps().isEmpty());
}

}  // namespace
}  // namespace ox
