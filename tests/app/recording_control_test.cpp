// Starting, refusing and ending takes through the state object, with the
// simulated DeckLink devices behind the real recorders.
#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "playback/timecode.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "app/system_monitor.h"
#include "library/export/clip_export.h"
#include "base/file_sync.h"
#include "base/host_clock.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/audio/external_audio_sink.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/system/fake_movie_writer.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "capture/system/mov_finalize.h"
#include "capture/system/system_capture_engine.h"
#include "library/clip_times.h"
#include "library/project_file_guard.h"
#include "library/project_store.h"
#include "model/json.h"
#include "base/media_input.h"
#include "recording/aja_file_recorder.h"
#include "recording/audio_track_writer.h"
#include "recording/blackmagic_file_recorder.h"
#include "test_app.h"

namespace ox {
namespace {

using test::waitUntil;

void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

class RecordingControl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    makeState();
  }
  // A new state in these surroundings; `writers` replaces the movie writers.
  void makeState(MovieWriterFactory writers = {}) {
    state.reset();
    state = std::make_unique<AppState>(environment(std::move(writers)));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    state->project().setProjectName("Day 1");
    state->library().setClips({});
    state->take().setNextClipNumber(1);
  }
  AppEnvironment environment(MovieWriterFactory writers = {}) {
    AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    env.freeSpaceReader = [this](const QString& path) { return freeSpace ? freeSpace(path) : freeBytes; };
    env.takeClock = &clock;
    env.recorderWriters = std::move(writers);
    env.projectFileWriter = projectWriter;
    env.microphoneSink = [this](std::weak_ptr<ExternalAudioSink> sink) {
      if (micSink) micSink(std::move(sink));
    };
    return env;
  }
  void TearDown() override {
    if (state && state->take().isRecording()) {
      state->recording().stopRecording();
      waitUntil([&] { return !finishing(); });
    }
    state.reset();
  }
  bool finishing() const {
    return state->recording().fileRecorder().isSubscribed() || state->recording().blackmagicFileRecorder().isSubscribed();
  }
  QString videos() const { return state->projectFolderPath() + "/Videos"; }
  // Waits until the running DeckLink take has `frames` frames in its file. The
  // first frame can take seconds on a loaded machine (device start, encoder
  // set-up), so the deadline is generous instead of a fixed run time.
  bool waitForFramesWritten(int frames) {
    return waitUntil([&] { return state->recording().blackmagicFileRecorder().appendedFrameCount() >= frames; }, 60000);
  }
  QStringList noticeTexts() const {
    QStringList out;
    for (const auto& n : state->notices().noticeLog()) out << n.text;
    return out;
  }
  // A take of `seconds` on the fake clock; the record arrives when the
  // recorder has finished. A DeckLink take (`withFrames`) is stopped once its
  // first frame is in the file: a take without one is lost, not listed.
  void recordTake(double seconds, bool withFrames = false) {
    const auto before = state->library().clips().size();
    state->recording().startRecording();
    ASSERT_TRUE(state->take().isRecording());
    if (withFrames) {
      ASSERT_TRUE(waitForFramesWritten(1));
    }
    clock.advance(seconds);
    state->recording().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == before + 1; }));
  }

  QTemporaryDir dir;
  FakeClock clock;
  std::optional<int64_t> freeBytes = int64_t{500'000'000'000};
  // Replaces the fixed reading when set (before the state samples it).
  std::function<std::optional<int64_t>(const QString&)> freeSpace;
  std::function<void(std::weak_ptr<ExternalAudioSink>)> micSink;
  // Replaces the project saver's file writer when set (before makeState).
  ProjectFileGuard::Writer projectWriter;
  std::unique_ptr<AppState> state;
};

TEST_F(RecordingControl, FreeSpaceDecidesWhetherATakeStarts) {
  struct Case {
    std::optional<int64_t> free;
    bool starts;
  } cases[] = {{2'999'999'999, false}, {3'000'000'000, true}, {std::nullopt, true}, {0, false}};
  for (const auto& c : cases) {
    freeBytes = c.free;
    ::testing::internal::CaptureStdout();
    state->recording().startRecording();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state->take().isRecording(), c.starts) << c.free.value_or(-1);
    if (!c.starts) {
      ASSERT_TRUE(state->notices().notice());
      EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::critical);
      EXPECT_EQ(state->notices().notice()->text, "Not recording: only " + SystemMonitor::formatBytes(*c.free) +
                                                     " free on the recording drive. Free up space or pick another "
                                                     "destination in Project.");
      EXPECT_NE(out.find("[REC] refused to start — " + std::to_string(*c.free) + " bytes free\n"), std::string::npos);
      EXPECT_FALSE(state->take().pendingRecordingClipName());
    }
    state->recording().stopRecording();
    state->notices().setNotice(std::nullopt);
  }
}

TEST_F(RecordingControl, UnwritableVideosFolderRefusesTheTake) {
  QDir().mkpath(state->projectFolderPath());
  QFile blocker(videos());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ::testing::internal::CaptureStdout();
  state->recording().startRecording();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(state->take().isRecording());
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::critical);
  EXPECT_TRUE(
      state->notices().notice()->text.startsWith("Not recording: can't write to " + videos() + ". The drive may be"))
      << state->notices().notice()->text.toStdString();
  EXPECT_NE(out.find("[REC] refused to start — destination not writable: " + videos().toStdString()),
            std::string::npos);
  EXPECT_TRUE(QDir(state->projectFolderPath() + "/Screenshots").exists()) << "the other folders are still made";
  EXPECT_EQ(state->take().nextClipNumber(), 1);
}

TEST_F(RecordingControl, PlaceholderTakeWithoutDevice) {
  state->slate().setSlateTake("7");
  state->slate().setSlateComment("wide, rain");
  state->slate().setSlateScene("12");
  ::testing::internal::CaptureStdout();
  recordTake(2.0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] no capture device assigned to Input 1 — placeholder clip only"), std::string::npos);
  EXPECT_FALSE(state->notices().notice()) << "a placeholder take posts no notice";
  const Clip& c = state->library().clips().front();
  EXPECT_EQ(c.name, "Clip 001");
  EXPECT_FALSE(c.fileURL);
  EXPECT_FALSE(c.droppedFrames);
  EXPECT_EQ(c.durationFrames, 50);
  EXPECT_EQ(c.durationPlaceholder, "00:00:02:00");
  EXPECT_EQ(c.sourceLabel, "Input 1");
  EXPECT_EQ(c.cameraLetter, "A");
  EXPECT_EQ(c.thumbnailSystemImage, "film");
  EXPECT_EQ(c.take, "7");
  EXPECT_EQ(c.scene, "12");
  EXPECT_EQ(c.comment, "wide, rain");
  EXPECT_TRUE(c.recordedAt);
  EXPECT_EQ(state->slate().slateTake(), "8");
  EXPECT_EQ(state->slate().slateComment(), "");
  EXPECT_TRUE(noticeTexts().contains("Clip 001 saved — 00:00:02:00"));
  EXPECT_FALSE(state->take().recordTimer());
  EXPECT_FALSE(state->take().pendingRecordingClipName());
}

TEST_F(RecordingControl, SlateTakeAdvance) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {{"7", "8"},   {"9", "10"}, {"+5", "6"},  {"-1", "0"},
               {"7b", "7b"}, {"", ""},    {"12A", "12A"}, {"9223372036854775807", "9223372036854775807"},
               {" 3", " 3"}};
  for (const auto& c : cases) {
    state->slate().setSlateTake(c.before);
    recordTake(0.5);
    EXPECT_EQ(state->slate().slateTake(), c.after) << c.before;
    EXPECT_EQ(state->library().clips().front().take, c.before);
  }
}

TEST_F(RecordingControl, TakeNames) {
  struct Case {
    int next;
    std::vector<std::string> inLibrary;
    std::vector<QString> onDisk;
    std::string name;
    int nextAfter;
  } cases[] = {
      {11, {}, {}, "Clip 011", 12},
      {1000, {}, {}, "Clip 1000", 1001},
      // After deletions and a reopen the counter can point at a take that
      // is still there: neither its name nor its file is reused.
      {4, {"Clip 004"}, {"Clip 005.mov", "Clip 006.mxf"}, "Clip 007", 8},
  };
  for (const auto& c : cases) {
    QList<Clip> clips;
    for (const auto& n : c.inLibrary) {
      Clip clip;
      clip.name = n;
      clips << clip;
    }
    state->library().setClips(clips);
    QDir().mkpath(videos());
    for (const auto& f : c.onDisk) QFile(videos() + "/" + f).open(QIODevice::WriteOnly);
    state->take().setNextClipNumber(c.next);
    recordTake(0.2);
    EXPECT_EQ(state->library().clips().front().name, c.name);
    EXPECT_EQ(state->take().nextClipNumber(), c.nextAfter);
  }
}

TEST_F(RecordingControl, StartAndStopAreIdempotent) {
  state->recording().stopRecording();
  EXPECT_TRUE(state->library().clips().isEmpty()) << "stop while idle does nothing";
  state->recording().startRecording();
  const auto name = state->take().pendingRecordingClipName();
  const auto* timer = state->take().recordTimer();
  state->recording().startRecording();
  EXPECT_EQ(state->take().pendingRecordingClipName(), name);
  EXPECT_EQ(state->take().recordTimer(), timer);
  EXPECT_EQ(state->take().nextClipNumber(), 2);
}

TEST_F(RecordingControl, OpenInIsClosedAtTheTakeEnd) {
  state->recording().startRecording();
  MarkSet marks;
  marks.inPoint = "00:00:01:00";
  marks.markedRanges = {{"00:00:00:05", "00:00:00:10"}};
  state->take().setTakeMarks(marks);
  clock.advance(3.0);
  ::testing::internal::CaptureStdout();
  state->recording().stopRecording();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(state->library().clips().size(), 1);
  const Clip& c = state->library().clips().front();
  EXPECT_EQ(c.inPoint, "00:00:01:00");
  EXPECT_EQ(c.outPoint, "00:00:03:00");
  ASSERT_TRUE(c.markedRanges);
  EXPECT_EQ(c.markedRanges->size(), 1u);
  EXPECT_NE(out.find("[REC] take marks: IN=00:00:01:00 OUT=00:00:03:00 earlier ranges=1"), std::string::npos);
  EXPECT_EQ(state->take().takeMarks(), MarkSet{});
}

TEST_F(RecordingControl, DiskViewSwitchesToLive) {
  PlayerState p;
  p.mode = ViewSourceMode::disk;
  p.loadedClipID = Uuid::random();
  p.inPoint = "00:00:00:10";
  state->players().setPlayerState(p, InputSource::input1);
  ::testing::internal::CaptureStdout();
  state->recording().startRecording();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] active view Input 1 was on Disk — switching to Live"), std::string::npos);
  EXPECT_EQ(state->players().playerState(InputSource::input1).mode, ViewSourceMode::live);
  EXPECT_FALSE(state->players().playerState(InputSource::input1).loadedClipID);
  state->recording().stopRecording();
  EXPECT_FALSE(state->players().playerState(InputSource::input1).inPoint) << "the live view's marks are cleared at stop";
}

TEST_F(RecordingControl, DeckLinkTakeIsWrittenAndMeasured) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->inputs().setActiveInput(InputSource::input2);
  state->inputs().setInput2CaptureDeviceID(QString("bmd:1"));
  ::testing::internal::CaptureStdout();
  QElapsedTimer ran;  // the take can hold no more than the time it ran
  ran.start();
  state->recording().startRecording();
  ASSERT_TRUE(state->take().pendingRecordingURL());
  EXPECT_EQ(*state->take().pendingRecordingURL(), videos() + "/Clip 001.mov");
  ASSERT_TRUE(waitForFramesWritten(10));
  // Counters reach the observable copy at the next health check. The encoder
  // of a loaded machine may have dropped frames of its own already.
  FrameDropCounter& drops = state->recording().blackmagicFileRecorder().drops();
  const int droppedBefore = drops.counts().dropped;
  drops.addDropped(3);
  ASSERT_TRUE(waitUntil([&] { return state->take().recordingDrops().dropped >= droppedBefore + 3; }, 60000));
  // The take record takes the input that is active at stop.
  state->inputs().setActiveInput(InputSource::input1);
  clock.advance(100.0);  // far from the file's real length
  state->recording().stopRecording();
  const double ranSeconds = ran.elapsed() / 1000.0;
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const Clip& c = state->library().clips().front();
  ASSERT_TRUE(c.fileURL);
  EXPECT_EQ(c.fileURL->toLocalFile(), videos() + "/Clip 001.mov");
  EXPECT_TRUE(QFile::exists(videos() + "/Clip 001.mov"));
  EXPECT_EQ(c.sourceLabel, "Input 1");
  ASSERT_TRUE(c.droppedFrames);
  EXPECT_GE(*c.droppedFrames, 3);
  EXPECT_NE(out.find("[REC] AppState received finishedURL=" + (videos() + "/Clip 001.mov").toStdString()),
            std::string::npos);
  EXPECT_NE(out.find("[REC] Clip 001 frame health: dropped by encoder="), std::string::npos);
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::warning);
  EXPECT_TRUE(state->notices().notice()->text.contains(" frames lost while recording ("))
      << state->notices().notice()->text.toStdString();
  // The length is the written file's, not the take clock's, and the saved
  // line says the same as the clip list.
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().front().durationFrames != 2500; }, 60000));
  const std::int64_t frames = *state->library().clips().front().durationFrames;
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, std::ceil(ranSeconds * 25) + 1) << "ran " << ranSeconds << " s";
  EXPECT_LT(frames, 2500) << "not the take clock's 100 s";
  EXPECT_TRUE(noticeTexts().contains(QString::fromStdString("Clip 001 saved — " + timecodeFromFrames(frames))))
      << noticeTexts().join(" | ").toStdString();
  EXPECT_EQ(state->library().clips().front().durationPlaceholder, timecodeFromFrames(frames));
}

TEST_F(RecordingControl, RecorderThatCannotStartLeavesAPlaceholderTake) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:9"));
  state->recording().startRecording();
  EXPECT_TRUE(state->take().isRecording());
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->text,
            "Clip 001: the take isn't being written to disk — the capture device didn't start recording. Check the "
            "input in Project ▸ Camera.");
  clock.advance(1.0);
  state->recording().stopRecording();
  ASSERT_EQ(state->library().clips().size(), 1);
  EXPECT_FALSE(state->library().clips().front().fileURL);
  EXPECT_FALSE(state->library().clips().front().droppedFrames);
}

// Signal present but no frame arrives: nothing can be written, so there is
// no take to list or play; the operator is told it was lost and its record goes.
TEST_F(RecordingControl, ATakeWithoutAFrameIsToldAsLostAndNotListed) {
  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.stalled = true; });
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->slate().setSlateTake("4");
  state->slate().setSlateComment("no picture");
  state->recording().startRecording();
  const std::filesystem::path record =
      ProjectStore::runningTakeFile(state->projectFolderPath().toStdString(), "Clip 001");
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }));
  runFor(300);
  clock.advance(1.0);
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->recording().takesFinishing() == 0; }));
  EXPECT_TRUE(state->library().clips().isEmpty());
  EXPECT_EQ(state->slate().slateTake(), "4") << "no take carried the number";
  EXPECT_EQ(state->slate().slateComment(), "no picture") << "nor the comment: it is the next take's";
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->text,
            "Clip 001 wasn't saved: the recorder couldn't finish the file (no picture arrived, or the drive failed). "
            "Check the input signal and the recording drive.");
  EXPECT_FALSE(noticeTexts().join("\n").contains(" saved — "));
  // The record goes on its own worker, after the stop's write of it.
  EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(record); }));
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
}

// A system device's engine is made when the take starts, whether or not a
// live panel ever showed the device.
TEST_F(RecordingControl, ASystemDeviceTakeStartsBeforeAnyLivePanel) {
  const QString id = "lavfi:testsrc2=size=160x90:rate=25";
  state->inputs().setInput1CaptureDeviceID(id);
  ASSERT_FALSE(state->capture().cachedSystemCaptureEngine(id));
  state->recording().startRecording();
  ASSERT_TRUE(state->take().pendingRecordingURL());
  EXPECT_FALSE(state->notices().notice() && state->notices().notice()->level == NoticesState::Notice::Level::critical);
  SystemCaptureEngine* engine = state->capture().cachedSystemCaptureEngine(id);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(waitUntil([&] { return engine->appendedFrameCount() >= 5; }, 60000));
  clock.advance(1.0);
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }, 60000));
  const Clip& c = state->library().clips().front();
  ASSERT_TRUE(c.fileURL);
  EXPECT_TRUE(QFile::exists(c.fileURL->toLocalFile()));
}

// The mount point of the file system holding `path`, found by walking up
// while the device stays the same.
QString mountPointByDevice(const QString& path) {
  namespace fs = std::filesystem;
  fs::path p = fs::canonical(path.toStdString());
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  while (p.has_parent_path() && p.parent_path() != p) {
    struct stat up {};
    if (::stat(p.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    p = p.parent_path();
  }
  return QString::fromStdString(p.string());
}

// The drive fills mid-take: the take is listed with its file, which plays up
// to that moment, the notice says why it stopped, and the record that could
// bring it back stays until a later load finds it saved.
TEST_F(RecordingControl, ATakeCutShortByAFullDriveIsKept) {
  constexpr int64_t kDriveBytes = 3'000'000;
  makeState([](const std::string& path, MovieFileType type, std::string* error) {
    FfmpegMovieWriterOptions options;
    options.failWritesAfterBytes = kDriveBytes;
    return makeFfmpegMovieWriter(path, type, error, options);
  });
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(state->take().pendingRecordingURL());
  const QString file = *state->take().pendingRecordingURL();
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(file).size() >= kDriveBytes; }, 60000));
  clock.advance(5.0);
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }, 60000));
  const Clip& c = state->library().clips().front();
  ASSERT_TRUE(c.fileURL);
  EXPECT_EQ(c.fileURL->toLocalFile(), file);
  // One notice for the one failure, naming the drive; the banner keeps it.
  QStringList stoppedNotices = noticeTexts().filter("Clip 001 stopped: ");
  ASSERT_EQ(stoppedNotices.size(), 1) << noticeTexts().join("\n").toStdString();
  EXPECT_TRUE(stoppedNotices.front().startsWith("Clip 001 stopped: the recording drive at " +
                                                mountPointByDevice(videos()) + " is full."))
      << stoppedNotices.front().toStdString();
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->text, stoppedNotices.front());
  EXPECT_TRUE(movieHoldsFrames(file.toStdString()));
  EXPECT_FALSE(ProjectStore::leftoverRunningTakes(state->projectFolderPath().toStdString()).empty());
}

// A take's writer fails at its fourth frame: the take is stopped at once
// (told before its end comes back from the recorder, whatever a busy machine
// makes of a second) and the operator is told why, by the error's number,
// naming the drive; the frames the drive took with it count as lost to the drive.
TEST_F(RecordingControl, AWriterFailingMidTakeStopsItAndSaysWhyAtOnce) {
  struct Case {
    const char* name;
    int code;
    const char* cause;  // what follows "the recording drive at <drive>" (or the whole cause)
  };
  const Case cases[] = {
      {"full", ENOSPC, " is full. Free up space or pick another destination in Project."},
      {"quota", EDQUOT, " is used up. Free up space or pick another destination in Project."},
      {"input/output", EIO, " failed or was disconnected ("},
      {"pulled out", ENODEV, " failed or was disconnected ("},
      {"encoder", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<FakeMovieWriter::State>> made;
    makeState([&](const std::string& path, MovieFileType type, std::string*) {
      auto s = std::make_shared<FakeMovieWriter::State>();
      s->path = path;
      s->type = type;
      s->failAtFrame = 3;
      s->failErrorCode = c.code;
      made.push_back(s);
      return std::make_unique<FakeMovieWriter>(s);
    });
    // A project each: the record a cut take keeps would give the next case's take another name.
    state->project().setProjectName(QString("Drive %1").arg(c.code));
    state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    state->recording().startRecording();
    ASSERT_TRUE(state->take().isRecording());
    ASSERT_EQ(made.size(), 1u);
    auto failed = [&] {
      std::lock_guard g(made[0]->mutex);
      return made[0]->status == MovieWriter::Status::failed;
    };
    ASSERT_TRUE(waitUntil(failed, 60000));
    ASSERT_TRUE(waitUntil([&] { return !state->take().isRecording(); }, 60000));
    // Told before the take's end came back from its recorder (the log is newest first).
    const QList<NoticesState::Notice> log = state->notices().noticeLog();
    const auto told = std::find_if(log.begin(), log.end(), [](const auto& n) {
      return n.level == NoticesState::Notice::Level::critical && n.text.startsWith("Clip 001 stopped: ") &&
             !n.text.endsWith("The take keeps everything recorded up to then.");
    });
    ASSERT_NE(told, log.end());
    EXPECT_FALSE(std::any_of(told, log.end(), [](const auto& n) { return n.text.startsWith("Clip 001 saved — "); }));
    const QString drive = mountPointByDevice(videos());
    if (c.cause) {
      const QString lead = "Clip 001 stopped: " + QString(c.code == EDQUOT ? "the disk quota on " : "") +
                           "the recording drive at " + drive + QString(c.cause);
      EXPECT_TRUE(told->text.startsWith(lead)) << told->text.toStdString() << "\nwanted: " << lead.toStdString();
    } else {
      EXPECT_TRUE(told->text.startsWith("Clip 001 stopped: the recorder failed (fake failure)"))
          << told->text.toStdString();
    }
    // The fake writer leaves no file: the take is told as lost, the failure not again.
    ASSERT_TRUE(waitUntil([&] { return state->recording().takesFinishing() == 0; }));
    // One failure, one notice: the banner ends on it.
    EXPECT_EQ(std::count_if(state->notices().noticeLog().begin(), state->notices().noticeLog().end(),
                            [](const auto& n) { return n.level == NoticesState::Notice::Level::critical; }),
              1);
    ASSERT_TRUE(state->notices().notice());
    EXPECT_EQ(state->notices().notice()->text, told->text);
    const auto lostNotice = std::find_if(state->notices().noticeLog().begin(), state->notices().noticeLog().end(),
                                         [](const auto& n) { return n.text.contains(" frames lost while recording ("); });
    ASSERT_NE(lostNotice, state->notices().noticeLog().end());
    EXPECT_EQ(lostNotice->text.contains(" lost to the drive)."), c.code != 0) << lostNotice->text.toStdString();
  }
}

// The drive fills mid-take: the take stops with the notice, and the finish
// finds no room for its header either (the writer's finish is off here: how
// much room cutting the torn end leaves depends on where the drive filled),
// so the file stays fragmented and torn. With room again, the next start
// finishes it, its torn end cut first, however slow the drive's reads (the
// reading takes longer than a take may go without a step, and is not cut
// off): a standard movie, every whole frame in it, listed once with the
// file's length.
TEST_F(RecordingControl, ATakeCutByAFullDriveIsFinishedAtTheNextStartOnceThereIsRoom) {
  constexpr int64_t kDriveBytes = 3'000'000;
  makeState([](const std::string& path, MovieFileType type, std::string* error) {
    FfmpegMovieWriterOptions options;
    options.failWritesAfterBytes = kDriveBytes;
    options.finalize = false;
    return makeFfmpegMovieWriter(path, type, error, options);
  });
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(state->take().pendingRecordingURL());
  const QString file = *state->take().pendingRecordingURL();
  ASSERT_TRUE(waitUntil([&] { return !state->take().isRecording(); }, 60000)) << "stopped by the drive";
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }, 60000));
  EXPECT_TRUE(noticeTexts().contains("Clip 001 stopped: the recording drive at " + mountPointByDevice(videos()) +
                                     " is full. Free up space or pick another destination in Project."))
      << noticeTexts().join("\n").toStdString();
  EXPECT_LE(QFileInfo(file).size(), kDriveBytes);
  MovieFinalizeOptions readOnly;
  readOnly.readOnly = true;
  const MovieFinalizeResult cut = finalizeFragmentedMovie(file.toStdString(), readOnly);
  ASSERT_TRUE(cut.ok()) << cut.error;
  ASSERT_TRUE(cut.hadFragments) << "no room to finish it";
  ASSERT_GT(cut.videoSamples, 0);
  state->waitForSaves();
  const Uuid id = state->library().clips().front().id;
  const auto records = ProjectStore::runningTakeRecords(state->projectFolderPath().toStdString());
  ASSERT_EQ(records.size(), 1u) << "its record waits for the finish";

  // A restart whose every read of the file fails: "could not read" is not
  // "nothing to finish". The record and the file stay as they are, one line
  // says why, and the next start finishes it.
  {
    state.reset();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    AppEnvironment failing = environment();
    failing.recoveryBudget.everyReadFailsWith = EIO;
    state = std::make_unique<AppState>(std::move(failing));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(state->loadLastSession());
    const bool done = waitUntil([&] { return !state->recording().isRecovering(); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << out;
    const std::string line = "[REC] Clip 001 stays a fragmented movie for now: its file could not be read (" +
                             std::string(std::strerror(EIO)) + "); finished at the next start";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "one line";
    EXPECT_EQ(ProjectStore::runningTakeRecords(state->projectFolderPath().toStdString()), records);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    state->waitForSaves();
  }

  // A restart with room on the drive, whose every read is slow.
  state.reset();
  AppEnvironment slowDrive = environment();
  slowDrive.recoveryBudget.everyReadSlowedBy = std::chrono::milliseconds(200);
  slowDrive.recoveryBudget.stalledAfter = std::chrono::milliseconds(2000);
  state = std::make_unique<AppState>(std::move(slowDrive));
  ::testing::internal::CaptureStdout();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(state->loadLastSession());
  const bool recovered = waitUntil([&] { return !state->recording().isRecovering(); });
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(recovered) << out;
  EXPECT_GT(took, std::chrono::milliseconds(2000));
  ASSERT_EQ(state->library().clips().size(), 1) << out;
  const Clip& take = state->library().clips().front();
  EXPECT_EQ(take.id, id);
  const MovieFinalizeResult now = finalizeFragmentedMovie(file.toStdString(), readOnly);
  ASSERT_TRUE(now.ok()) << now.error;
  EXPECT_FALSE(now.hadFragments) << out;
  EXPECT_EQ(now.videoSamples, cut.videoSamples) << "every whole frame";
  MediaInput input = openMediaInput(file.toStdString());
  ASSERT_TRUE(input);
  const auto fileFrames = ClipTimes::framesFromSeconds(mediaInputDuration(input.get()));
  ASSERT_TRUE(fileFrames);
  EXPECT_EQ(take.durationFrames, *fileFrames) << out;
  EXPECT_GE(*fileFrames, cut.videoSamples) << "listed with every whole frame";
  EXPECT_EQ(take.durationPlaceholder, timecodeFromFrames(*fileFrames));
  state->waitForSaves();
  EXPECT_TRUE(ProjectStore::leftoverRunningTakes(state->projectFolderPath().toStdString()).empty());
  // Saved so: another start lists it once, with that length.
  state.reset();
  state = std::make_unique<AppState>(environment());
  ASSERT_TRUE(state->loadLastSession());
  ASSERT_EQ(state->library().clips().size(), 1);
  EXPECT_EQ(state->library().clips().front().durationFrames, *fileFrames);
}

// A take's running record stays beside the project file until the save that
// holds the take has landed (renamed into place): a run killed before that
// finds the take at its next start, and a save that fails removes nothing.
// Holds every write of a project file while `held`: a saver that has not
// landed yet, as when the program is killed before it does.
struct SaveGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  int waiting = 0;
  void hold(bool on) {
    {
      std::lock_guard lock(mutex);
      held = on;
    }
    cv.notify_all();
  }
};

ProjectFileGuard::Writer gatedWriter(
    const std::shared_ptr<SaveGate>& gate) {
  return [gate](const std::string& path, std::string_view bytes, const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
    if (path.size() >= 19 && path.compare(path.size() - 19, 19, "project.oxproj.json") == 0) {
      std::unique_lock lock(gate->mutex);
      ++gate->waiting;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return !gate->held; });
      --gate->waiting;
    }
    return ProjectStore::writeFileAtomically(path, bytes, rename);
  };
}

// The next run after a kill: its own saves fail, so nothing it does removes
// a record the first run's save is to remove.
std::unique_ptr<AppState> runAfterAKill(const QString& dir) {
  AppEnvironment env;
  env.sessionFolder = dir + "/session";
  env.freeSpaceReader = [](const QString&) { return std::optional<int64_t>(int64_t{500'000'000'000}); };
  env.projectFileWriter = [](const std::string&, std::string_view, const ProjectStore::RenameCheck&) -> std::optional<std::string> {
    return std::string("No space left on device");
  };
  auto next = std::make_unique<AppState>(std::move(env));
  EXPECT_TRUE(next->loadLastSession());
  EXPECT_TRUE(waitUntil([&] { return !next->recording().isRecovering(); }));
  return next;
}

TEST_F(RecordingControl, ATakesRecordStaysUntilTheSaveHoldingItHasLanded) {
  auto gate = std::make_shared<SaveGate>();
  projectWriter = gatedWriter(gate);
  makeState();
  state->saveProject();
  state->waitForSaves();  // a project and a last session to come back to
  gate->hold(true);
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  const std::filesystem::path record =
      ProjectStore::runningTakeFile(state->projectFolderPath().toStdString(), "Clip 001");
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record); }));
  ASSERT_TRUE(waitForFramesWritten(10));
  clock.advance(2.0);
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
  // The save holding the take is written, not yet renamed into place.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(gate->mutex);
    return gate->waiting > 0;
  }));
  EXPECT_TRUE(std::filesystem::exists(record));

  // Killed here: the next run finds the take from its record. Its own save
  // fails, so the record stays for the first run's save.
  auto next = runAfterAKill(dir.path());
  ASSERT_EQ(next->library().clips().size(), 1u);
  EXPECT_EQ(next->library().clips().front().name, "Clip 001");
  ASSERT_TRUE(next->library().clips().front().fileURL);
  EXPECT_EQ(next->library().clips().front().fileURL->toLocalFile(), videos() + "/Clip 001.mov");
  next->waitForSaves();
  EXPECT_TRUE(std::filesystem::exists(record)) << "a failed save removes no record";
  next.reset();

  gate->hold(false);
  state->waitForSaves();
  EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(record); }));
}

// While a take records, its record says how many frames it has received
// (written about once a second, and at its stop), so that what a crash cost
// can be told: never more than the recorder has received.
TEST_F(RecordingControl, ARunningTakesRecordCarriesTheFramesItHasReceived) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  const std::filesystem::path record =
      ProjectStore::runningTakeFile(state->projectFolderPath().toStdString(), "Clip 001");
  auto received = [&]() -> int64_t {
    const auto bytes = ProjectStore::readWholeFile(record);
    if (!bytes) return -2;
    auto doc = parseJsonDocument(*bytes);
    if (!doc) return -2;
    const auto it = doc.value().find("framesReceived");
    return it != doc.value().end() && it->is_number_integer() ? it->get<int64_t>() : -1;
  };
  ASSERT_TRUE(waitUntil([&] { return received() != -2; }));
  EXPECT_EQ(received(), -1) << "at its start, nothing is known";
  ASSERT_TRUE(waitUntil([&] { return received() >= 10; }, 60000));
  const int64_t seen = received();
  EXPECT_LE(seen, state->recording().blackmagicFileRecorder().drops().framesReceived());
  state->recording().stopRecording();
  // The stop's write is the one with the take's length.
  ASSERT_TRUE(waitUntil([&] {
    const auto bytes = ProjectStore::readWholeFile(record);
    return bytes && bytes->find("\"durationFrames\"") != std::string::npos;
  }));
  const int64_t atStop = received();
  EXPECT_GE(atStop, seen) << "the stop writes what it had received";
  EXPECT_LE(atStop, state->recording().blackmagicFileRecorder().drops().framesReceived());
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
}

// What the operator entered during a take (marks, rating, comment, slate)
// is in its record from the stop on, before the file is finished; killed
// before the save holding the take has landed, the next run lists the take
// as it was stopped, counted as a take, and the comment is the take's, not
// the next take's.
TEST_F(RecordingControl, ATakeKilledAfterItsStopComesBackAsItWasStopped) {
  auto gate = std::make_shared<SaveGate>();
  projectWriter = gatedWriter(gate);
  makeState();
  state->frameCount = 1000;
  state->slate().setSlateScene("12");
  state->slate().setSlateTake("3");
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(waitForFramesWritten(5));
  clock.advance(1.0);
  state->marks().markIn();
  clock.advance(1.0);
  state->marks().markOut();
  clock.advance(0.5);
  state->marks().markIn();  // left open: closed at the stop
  state->playback().setLoadedClipComment("crane move", InputSource::input1);
  state->playback().setLoadedClipRating(4, InputSource::input1);
  state->waitForSaves();  // the comment is on the slate of the saved project
  // Killed during the take, its record already holds what was entered.
  const std::filesystem::path record =
      ProjectStore::runningTakeFile(state->projectFolderPath().toStdString(), "Clip 001");
  EXPECT_TRUE(waitUntil([&] {
    const auto held = ProjectStore::readWholeFile(record);
    return held && held->find("crane move") != std::string::npos && held->find("00:00:01:00") != std::string::npos;
  }));
  gate->hold(true);
  clock.advance(0.5);
  state->recording().stopRecording();
  const int counterAtStop = state->frameCount;  // the record tick ran in real time
  EXPECT_EQ(state->slate().slateComment(), "");

  // Killed while the file is still being finished: the record is the take as stopped.
  ASSERT_EQ(state->recording().takesFinishing(), 1);
  std::optional<std::string> bytes;
  ASSERT_TRUE(waitUntil([&] {
    bytes = ProjectStore::readWholeFile(record);
    return bytes && bytes->find("\"durationFrames\"") != std::string::npos;
  })) << "the stop's write";
  auto stopped = decodeJSON<Clip>(*bytes);
  ASSERT_TRUE(stopped);
  const Clip& r = stopped.value();
  EXPECT_EQ(r.inPoint, "00:00:02:12");
  EXPECT_EQ(r.outPoint, "00:00:03:00");
  ASSERT_TRUE(r.markedRanges);
  EXPECT_EQ(*r.markedRanges, (std::vector<MarkerPair>{{"00:00:01:00", "00:00:02:00"}}));
  EXPECT_EQ(r.comment, "crane move");
  EXPECT_EQ(r.rating, 4);
  EXPECT_EQ(r.scene, "12");
  EXPECT_EQ(r.take, "3");
  EXPECT_EQ(r.timecodeIn, timecodeFromFrames(counterAtStop));
  EXPECT_EQ(r.durationFrames, 75);

  // Killed once it is listed, before the save holding it has landed.
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
  const Uuid id = state->library().clips().front().id;
  EXPECT_EQ(r.id, id) << "one take from start to save";
  auto next = runAfterAKill(dir.path());
  ASSERT_EQ(next->library().clips().size(), 1u);
  const Clip& back = next->library().clips().front();
  EXPECT_EQ(back.id, id);
  EXPECT_EQ(back.inPoint, r.inPoint);
  EXPECT_EQ(back.outPoint, r.outPoint);
  EXPECT_EQ(back.markedRanges, r.markedRanges);
  EXPECT_EQ(back.comment, "crane move");
  EXPECT_EQ(back.rating, 4);
  EXPECT_EQ(back.timecodeIn, timecodeFromFrames(counterAtStop)) << "the counter at its stop";
  EXPECT_EQ(next->slate().slateTake(), "4");
  EXPECT_EQ(next->slate().slateComment(), "") << "the comment is the take's";
  EXPECT_EQ(next->frameCount, counterAtStop);
  next.reset();
  gate->hold(false);
  state->waitForSaves();
}

// On a slow recording drive each flush of a take's record takes seconds: R,
// its stop and the next R take effect at once all the same (every flush is
// held here while the takes go by; a flush on the main thread would stop
// the test). Once the drive catches up, each record holds its take as it
// was stopped until the save listing the take has landed, then goes, and
// no older write brings it back.
TEST_F(RecordingControl, TakesRunWhileEveryFlushIsHeldAndTheirRecordsEndRight) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int held = 0;
  };
  auto flushes = std::make_shared<Gate>();
  auto saves = std::make_shared<SaveGate>();
  auto openFlushes = [flushes] {
    {
      std::lock_guard g(flushes->mutex);
      flushes->open = true;
    }
    flushes->cv.notify_all();
  };
  struct Opened {
    std::function<void()> open;
    std::shared_ptr<SaveGate> saves;
    ~Opened() {
      saves->hold(false);
      open();
      setFileSyncWaitForTests({});
    }
  } opened{openFlushes, saves};
  projectWriter = gatedWriter(saves);
  makeState();
  saves->hold(true);
  setFileSyncWaitForTests([flushes] {
    std::unique_lock g(flushes->mutex);
    ++flushes->held;
    flushes->cv.wait(g, [&] { return flushes->open; });
  });
  const auto held = [flushes] {
    std::lock_guard g(flushes->mutex);
    return flushes->held;
  };
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  const std::string folder = state->projectFolderPath().toStdString();
  const auto first = ProjectStore::runningTakeFile(folder, "Clip 001");
  const auto second = ProjectStore::runningTakeFile(folder, "Clip 002");

  state->slate().setSlateComment("first");
  state->recording().startRecording();
  ASSERT_TRUE(state->take().isRecording());
  ASSERT_TRUE(waitUntil([&] { return held() > 0; }));
  ASSERT_TRUE(waitForFramesWritten(1));
  state->slate().setSlateScene("7");
  clock.advance(1.0);
  state->recording().stopRecording();
  EXPECT_FALSE(state->take().isRecording());
  state->slate().setSlateComment("second");
  state->recording().startRecording();
  ASSERT_TRUE(state->take().isRecording());
  EXPECT_EQ(state->take().pendingRecordingClipName(), "Clip 002");
  ASSERT_TRUE(waitForFramesWritten(1));
  clock.advance(1.0);
  state->recording().stopRecording();
  EXPECT_FALSE(state->take().isRecording());
  EXPECT_FALSE(std::filesystem::exists(first)) << "its writes wait for the drive";
  EXPECT_FALSE(std::filesystem::exists(second));

  openFlushes();
  const auto asStopped = [](const std::filesystem::path& record, const std::string& comment) {
    const auto bytes = ProjectStore::readWholeFile(record);
    if (!bytes) return false;
    auto doc = parseJsonDocument(*bytes);
    if (!doc) return false;
    const auto take = decodeJsonDocument<Clip>(doc.value());
    return take && take.value().durationFrames && take.value().comment == comment;
  };
  ASSERT_TRUE(waitUntil([&] { return asStopped(first, "first") && asStopped(second, "second"); }))
      << "each record ends as its take was stopped";
  {
    const auto take = decodeJsonDocument<Clip>(parseJsonDocument(*ProjectStore::readWholeFile(first)).value());
    EXPECT_EQ(take.value().scene, "7");
  }
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 2; }));
  EXPECT_TRUE(std::filesystem::exists(first)) << "kept until a save holding the take has landed";
  EXPECT_TRUE(std::filesystem::exists(second));

  saves->hold(false);
  ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(first) && !std::filesystem::exists(second); }));
  state.reset();  // every write asked is done
  EXPECT_FALSE(std::filesystem::exists(first)) << "no older write brought it back";
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(RecordingControl, MicrophoneBecomesTheRecordersSinkForTheTake) {
  std::vector<std::shared_ptr<ExternalAudioSink>> sinks;
  micSink = [&](std::weak_ptr<ExternalAudioSink> sink) { sinks.push_back(sink.lock()); };
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->project().setRecordAudio(true);
  state->project().setAudioSourceID("usb-mic-1");
  recordTake(0.5, true);
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[0].get(), &state->recording().blackmagicFileRecorder());
  EXPECT_EQ(sinks[1], nullptr) << "detached at stop";

  sinks.clear();
  state->project().setAudioSourceID("sdi");
  recordTake(0.5, true);
  ASSERT_EQ(sinks.size(), 1u) << "audio from the signal: only the detach at stop";
  EXPECT_EQ(sinks[0], nullptr);
}

TEST_F(RecordingControl, HealthCheckStopsTheTakeOnANearlyFullDrive) {
  struct Case {
    int64_t free;
    bool stops;
  } cases[] = {{1'000'000'000, false}, {999'999'999, true}};
  for (const auto& c : cases) {
    state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    state->systemMonitor()->setDiskFreeBytes(std::nullopt);
    const auto before = state->library().clips().size();
    state->recording().startRecording();
    ASSERT_TRUE(waitForFramesWritten(1)) << "a take without a frame is not listed";
    const int tick = state->take().recordingTick();
    state->systemMonitor()->setDiskFreeBytes(c.free);
    ::testing::internal::CaptureStdout();
    // Decided at the next health check, however late a loaded machine runs it.
    const bool checked = waitUntil([&] { return state->take().recordingTick() > tick; }, 60000);
    EXPECT_TRUE(checked) << "no health check ran";
    const bool stopped = !state->take().isRecording();
    EXPECT_EQ(stopped, c.stops) << c.free;
    if (!stopped) state->recording().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == before + 1; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.stops) {
      EXPECT_NE(out.find("[REC] stopping — only 999999999 bytes free"), std::string::npos);
      ASSERT_TRUE(state->notices().notice());
      EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::critical);
      EXPECT_EQ(state->notices().notice()->text, "Recording stopped: the recording drive is almost full (" +
                                                     SystemMonitor::formatBytes(c.free) +
                                                     " left). The take was saved.");
      EXPECT_TRUE(state->library().clips().front().fileURL) << "the notice comes once the file is there";
    }
  }
}

TEST_F(RecordingControl, CameraSignalRouting) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->inputs().setInput2CaptureDeviceID(QString("bmd:1"));
  state->inputs().setAutoRecUsesTimecode(true);

  ::testing::internal::CaptureStdout();
  state->recording().routeCameraRecordSignal("bmd:1", true);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] camera signal from bmd:1 ignored — active input uses bmd:0"), std::string::npos);
  EXPECT_FALSE(state->take().isRecording());
  EXPECT_FALSE(state->inputs().simulatedCameraIsRecording());

  ::testing::internal::CaptureStdout();
  state->recording().routeCameraRecordSignal("bmd:0", true);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] auto-triggered by camera REC signal: cameraIsRecording=true"), std::string::npos);
  EXPECT_TRUE(state->take().isRecording());
  state->recording().routeCameraRecordSignal("bmd:0", true);  // already recording: nothing
  state->recording().routeCameraRecordSignal("bmd:0", false);
  EXPECT_FALSE(state->take().isRecording());
  ASSERT_TRUE(waitUntil([&] { return state->recording().takesFinishing() == 0; }));

  state->inputs().setAutoRecUsesTimecode(false);
  ::testing::internal::CaptureStdout();
  state->recording().routeCameraRecordSignal("bmd:0", true);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] camera signal cameraIsRecording=true ignored — Auto-REC is off"), std::string::npos);
  EXPECT_FALSE(state->take().isRecording());
  EXPECT_TRUE(state->inputs().simulatedCameraIsRecording());

  state->inputs().setInput1CaptureDeviceID(std::nullopt);
  ::testing::internal::CaptureStdout();
  state->recording().routeCameraRecordSignal("bmd:0", false);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] camera signal from bmd:0 ignored — active input uses none"), std::string::npos);
}

TEST_F(RecordingControl, CameraRecFlagOnTheSimulatedDeviceDrivesTakes) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->inputs().setInput2CaptureDeviceID(QString("bmd:1"));
  BlackmagicCaptureEngine* active = state->capture().blackmagicCaptureEngine("bmd:0");
  BlackmagicCaptureEngine* other = state->capture().blackmagicCaptureEngine("bmd:1");
  state->inputs().setAutoRecUsesRecordFlag(true);
  EXPECT_TRUE(active->autoRecSources().recordFlag) << "the switch reaches the cached engines";
  EXPECT_TRUE(other->autoRecSources().recordFlag);
  active->start(0);
  other->start(1);
  runFor(500);
  ASSERT_FALSE(state->take().isRecording());

  ::testing::internal::CaptureStdout();
  sim::updateDeckLink(1, [](sim::DeckLinkConfig& d) { d.cameraRecording = true; });
  ASSERT_TRUE(waitUntil([&] { return other->cameraIsRecording(); }, 60000));
  runFor(200);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] camera signal from bmd:1 ignored — active input uses bmd:0"), std::string::npos);
  EXPECT_FALSE(state->take().isRecording()) << "the inactive input's camera starts nothing";

  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.cameraRecording = true; });
  ASSERT_TRUE(waitUntil([&] { return state->take().isRecording(); }, 60000));
  ASSERT_TRUE(waitForFramesWritten(3));
  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.cameraRecording = false; });
  ASSERT_TRUE(waitUntil([&] { return !state->take().isRecording(); }, 60000));
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
  EXPECT_TRUE(state->library().clips().front().fileURL);
  active->stop();
  other->stop();
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
}

TEST_F(RecordingControl, MarkedRangesAsFractions) {
  EXPECT_TRUE(state->marks().currentTakeMarkedRanges().empty()) << "idle";
  state->recording().startRecording();
  EXPECT_TRUE(state->marks().currentTakeMarkedRanges().empty()) << "no frames yet";
  clock.advance(4.0);  // 100 frames
  MarkSet marks;
  marks.markedRanges = {{"00:00:00:10", "00:00:01:00"},   // 0.10 .. 0.25
                        {"00:00:03:00", "00:00:01:00"},   // reversed: dropped
                        {"garbage", "00:00:08:00"}};      // 0 .. clamped 1
  marks.inPoint = "00:00:02:00";                          // open: up to the end
  state->take().setTakeMarks(marks);
  using R = std::pair<double, double>;
  EXPECT_EQ(state->marks().currentTakeMarkedRanges(), (std::vector<R>{{0.1, 0.25}, {0.0, 1.0}, {0.5, 1.0}}));
  state->recording().stopRecording();

  PlayerState p;
  p.durationSeconds = 2.0;  // 50 frames
  p.markedRanges = {{"00:00:00:05", "00:00:00:25"}, {"x", "00:00:00:10"}, {"00:00:01:00", "00:00:00:20"},
                    {"00:00:01:00", "00:00:09:00"}};
  state->players().setPlayerState(p, InputSource::input2);
  EXPECT_EQ(state->marks().archivedMarkedRanges(InputSource::input2), (std::vector<R>{{0.1, 0.5}, {0.5, 1.0}}));
  p.durationSeconds = 0;
  state->players().setPlayerState(p, InputSource::input2);
  EXPECT_TRUE(state->marks().archivedMarkedRanges(InputSource::input2).empty());
}

TEST_F(RecordingControl, SecondTakeStartsWhileTheFirstIsFinishing) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->slate().setSlateTake("3");
  state->slate().setSlateComment("first");
  state->recording().startRecording();
  ASSERT_TRUE(waitForFramesWritten(3));
  state->recording().stopRecording();
  // No waiting for the first file: the next take starts at once.
  state->slate().setSlateComment("second");
  state->recording().startRecording();
  ASSERT_TRUE(state->take().isRecording());
  EXPECT_EQ(state->take().pendingRecordingClipName(), "Clip 002");
  ASSERT_TRUE(waitForFramesWritten(3));
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 2; }));
  std::map<std::string, Clip> byName;
  for (const Clip& c : state->library().clips()) byName[c.name] = c;
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["Clip 001"].comment, "first");
  EXPECT_EQ(byName["Clip 002"].comment, "second");
  for (auto& [name, c] : byName) {
    ASSERT_TRUE(c.fileURL) << name;
    EXPECT_TRUE(c.fileURL->toLocalFile().endsWith("/" + QString::fromStdString(name) + ".mov"));
    EXPECT_TRUE(QFile::exists(c.fileURL->toLocalFile()));
  }
}

TEST_F(RecordingControl, QuitWithATakeRunningStillRecordsIt) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(waitForFramesWritten(3));
  clock.advance(1.0);
  // Finishing the file can take long on a loaded machine; the wait is not what is tested here.
  state->recording().prepareForTermination(60.0);
  EXPECT_FALSE(state->take().isRecording());
  ASSERT_EQ(state->library().clips().size(), 1) << "the record is there before the devices stop";
  ASSERT_TRUE(state->library().clips().front().fileURL);
  EXPECT_TRUE(QFile::exists(state->library().clips().front().fileURL->toLocalFile()));
  QFile session(state->environment().sessionFolder + "/lastSession.json");
  ASSERT_TRUE(session.open(QIODevice::ReadOnly));
  EXPECT_TRUE(session.readAll().contains("\"name\":\"Clip 001\""));
}

// Writers whose encoder is slow, the first one so slow it takes no frame.
MovieWriterFactory slowWriters(int readyDelayMs, std::vector<std::shared_ptr<FakeMovieWriter::State>>& made) {
  return [readyDelayMs, &made](const std::string& path, MovieFileType type, std::string*) {
    auto s = std::make_shared<FakeMovieWriter::State>();
    s->path = path;
    s->type = type;
    s->readyDelayMs = readyDelayMs;
    s->videoReady = !made.empty();
    made.push_back(s);
    return std::make_unique<FakeMovieWriter>(s);
  };
}

TEST_F(RecordingControl, EachTakeRecordKeepsItsOwnLostFrames) {
  // The first take's frames are still queued at the slow encoder when it is
  // stopped and the next take starts; their losses belong to the first take.
  std::vector<std::shared_ptr<FakeMovieWriter::State>> made;
  makeState(slowWriters(60, made));
  sim::setStepped(true);
  // The device's stream clock outlives a test: the stream an earlier test
  // left ended at some real-time instant, and a take starting within
  // seconds of it would count the frame times of that "break" as missed.
  // This take's device starts from rest: no stream of it is that recent.
  ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 0; }));
  ASSERT_TRUE(sim::advanceFrames(1, 60.0));
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 1; }));
  ASSERT_TRUE(sim::advanceFrames(6));
  state->recording().stopRecording();
  // The first take lets go of the device on its recorder's worker: the one
  // subscribed next is the second take's, whose frames come then.
  ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 0; }));
  state->recording().startRecording();
  ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 1; }));
  ASSERT_TRUE(sim::advanceFrames(3));
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 2; }));
  sim::setStepped(false);
  std::map<std::string, Clip> byName;
  for (const Clip& c : state->library().clips()) byName[c.name] = c;
  EXPECT_EQ(byName["Clip 001"].droppedFrames, 6);
  EXPECT_EQ(byName["Clip 002"].droppedFrames, 0);
}

// A DeckLink take with the input's sound whose writer takes none of it for
// the whole take (its queue full, its drive held up): the sound waits while
// it can, and what is lost beyond that is told with the take's losses.
TEST_F(RecordingControl, SoundTheWriterNeverTookIsToldWithTheTakesLosses) {
  std::vector<std::shared_ptr<FakeMovieWriter::State>> made;
  makeState([&](const std::string& path, MovieFileType type, std::string*) {
    auto s = std::make_shared<FakeMovieWriter::State>();
    s->path = path;
    s->type = type;
    s->audioReady = false;
    made.push_back(s);
    return std::make_unique<FakeMovieWriter>(s);
  });
  state->project().setRecordAudio(true);  // from the SDI input, the default source
  sim::setStepped(true);
  ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 0; }));
  ASSERT_TRUE(sim::advanceFrames(1, 60.0));  // a device at rest: no recent stream of it
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(waitUntil([] { return sim::pacedConsumerCount() == 1; }));
  ASSERT_TRUE(sim::advanceFrames(175));  // 7 s of pictures and sound
  ASSERT_TRUE(waitForFramesWritten(175));
  ::testing::internal::CaptureStdout();
  state->recording().stopRecording();
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  sim::setStepped(false);
  EXPECT_NE(out.find("[REC] Clip 001 frame health: dropped by encoder=0 missed from input=0 sound lost=2.0"),
            std::string::npos)
      << out;
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->level, NoticesState::Notice::Level::warning);
  const QString told = state->notices().notice()->text;
  EXPECT_TRUE(told.startsWith("Clip 001: 2.0") && told.endsWith(" s of sound lost while recording."))
      << told.toStdString();
  // The writer got the first five seconds, which waited for it until the take's end.
  ASSERT_EQ(made.size(), 1u);
  int64_t written = 0;
  for (const auto& a : made[0]->audio_appends) written += a.frames;
  EXPECT_EQ(written, std::llround(AudioTrackWriter::kMaxWaitingSeconds * 48000));
}

TEST_F(RecordingControl, NoTakeStartsOnceQuittingHasBegun) {
  // While quit waits for the running take's file, a new take (a camera REC
  // signal, the record key) would be cut off by the devices stopping.
  std::vector<std::shared_ptr<FakeMovieWriter::State>> made;
  made.push_back(nullptr);  // every writer keeps up, slowly
  makeState(slowWriters(100, made));
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->recording().startRecording();
  ASSERT_TRUE(waitForFramesWritten(1)) << "a take without a frame is not listed";
  bool asked = false;
  QTimer::singleShot(0, state.get(), [&] {
    asked = true;
    state->recording().startRecording();
  });
  ::testing::internal::CaptureStdout();
  state->recording().prepareForTermination(120.0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(asked) << "the take's file was finished before anything else ran";
  EXPECT_FALSE(state->take().isRecording());
  EXPECT_EQ(state->library().clips().size(), 1);
  EXPECT_NE(out.find("[REC] refused to start — quitting"), std::string::npos) << out;
}

TEST_F(RecordingControl, StartUpWatchesTheProjectDriveAndStopsATakeWhenItRunsFull) {
  std::mutex lock;
  QStringList measured;
  std::atomic<int64_t> free{500'000'000'000};
  freeSpace = [&](const QString& path) -> std::optional<int64_t> {
    std::lock_guard g(lock);
    measured << path;
    return free.load();
  };
  state->inputs().setCaptureSourceSystem(CaptureSourceSystem::system);  // no device scan
  state->startUp();
  ASSERT_TRUE(waitUntil([&] { return state->systemMonitor()->diskFreeBytes() == 500'000'000'000; }, 10000));
  {
    std::lock_guard g(lock);
    EXPECT_TRUE(measured.contains(state->projectFolderPath())) << measured.join(", ").toStdString();
  }
  state->recording().startRecording();
  ASSERT_TRUE(state->take().isRecording());
  free = 999'999'999;
  ASSERT_TRUE(waitUntil([&] { return !state->take().isRecording(); }, 10000)) << "the next samples stop the take";
  ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == 1; }));
  ASSERT_TRUE(state->notices().notice());
  EXPECT_TRUE(state->notices().notice()->text.startsWith("Recording stopped: the recording drive is almost full ("))
      << state->notices().notice()->text.toStdString();
}

// Takes recorded from the simulated DeckLink devices go out as reports and
// media copies that other tools read.
TEST_F(RecordingControl, RecordedTakesExportWithTheirMedia) {
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  for (int i = 0; i < 2; ++i) {
    state->recording().startRecording();
    ASSERT_TRUE(waitForFramesWritten(3));
    clock.advance(1.2);
    state->recording().stopRecording();
    ASSERT_TRUE(waitUntil([&] { return state->library().clips().size() == qsizetype(i + 1); }));
  }
  std::unordered_set<Uuid> both;
  for (const Clip& c : state->library().clips()) both.insert(c.id);
  state->library().setSelectedClipIDs(both);

  const QString exports = dir.path() + "/exports";
  QDir().mkpath(exports);
  ClipExportOptions options;
  options.copyMedia = true;
  state->clipLibrary().exportSelectedClips(exports, options);
  ASSERT_TRUE(waitUntil(
      [&] { return state->library().libraryStatusMessage().value_or(QString()).startsWith("Exported 2 clips to "); },
      60000))
      << state->library().libraryStatusMessage().value_or("(none)").toStdString();

  const QStringList folders = QDir(exports).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(folders.size(), 1);
  const QString folder = exports + "/" + folders.front();
  EXPECT_TRUE(folders.front().startsWith("Day 1 Export "));
  QFile csv(folder + "/Day 1 Shot Log.csv");
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << QDir(folder).entryList().join(", ").toStdString();
  const QList<QByteArray> rows = csv.readAll().trimmed().split('\n');
  ASSERT_EQ(rows.size(), 3) << "a header and one row per take";
  EXPECT_TRUE(rows[1].startsWith("Clip 001,")) << rows[1].toStdString();
  EXPECT_TRUE(rows[2].startsWith("Clip 002,")) << rows[2].toStdString();
  EXPECT_TRUE(QFile::exists(folder + "/Day 1.edl"));
  EXPECT_TRUE(QFile::exists(folder + "/Day 1.xml"));
  for (const char* name : {"Clip 001.mov", "Clip 002.mov"}) {
    const QString copy = folder + "/Media/" + name;
    ASSERT_TRUE(QFile::exists(copy)) << name;
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(videos() + "/" + name).size());
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
                              copy.toStdString() + "' | grep -qx prores";
    EXPECT_EQ(std::system(probe.c_str()), 0) << name << " is a movie other tools read";
  }
}

}  // namespace
}  // namespace ox
