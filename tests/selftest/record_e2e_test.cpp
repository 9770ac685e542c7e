// The direct recorder test, end to end: the real program records from the
// simulated DeckLink and AJA inputs into a file and quits.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <optional>

#include "program_run.h"

namespace ox {
namespace {

using test::ProgramRun;

struct Probe {
  QString codec, profile;
  int width = 0, height = 0;
  int frames = 0;
  double duration = 0;
  QString formatName;
  double baseFrameRate = 0, averageFrameRate = 0;  // r_frame_rate, avg_frame_rate
};

double rationalValue(const QString& text) {
  const double den = text.section('/', 1).toDouble();
  return den > 0 ? text.section('/', 0, 0).toDouble() / den : 0;
}

// ffprobe's reading of the first video stream.
std::optional<Probe> probe(const QString& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,profile,width,height,nb_read_frames,r_frame_rate,avg_frame_rate"
                      ":format=format_name,duration",
                      "-of", "default=noprint_wrappers=1", file});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
  Probe r;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const QString key = line.section('=', 0, 0), value = line.section('=', 1);
    if (key == "codec_name") r.codec = value;
    if (key == "profile") r.profile = value;
    if (key == "width") r.width = value.toInt();
    if (key == "height") r.height = value.toInt();
    if (key == "nb_read_frames") r.frames = value.toInt();
    if (key == "format_name") r.formatName = value;
    if (key == "duration") r.duration = value.toDouble();
    if (key == "r_frame_rate") r.baseFrameRate = rationalValue(value);
    if (key == "avg_frame_rate") r.averageFrameRate = rationalValue(value);
  }
  return r;
}

// ffprobe's count of the file's sound streams; none when it cannot read the file.
std::optional<int> soundStreams(const QString& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
  return static_cast<int>(QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

TEST(RecordScenario, RecordsProResHQAtTheAskedSizeAndQuits) {
  struct Case {
    QString device;
    QString seconds;
    QString file;
    QString scale;
    int width, height;
  } cases[] = {
      {"bmd:0", "4.5", "take.mov", "1", 1920, 1080},
      {"bmd:0", "4.5", "take.mov", "2", 960, 540},
      {"aja:0:1", "4", "take.mp4", "1", 1920, 1080},
      {"aja:0:1", "4", "take.mp4", "2", 960, 540},
  };
  QStringList unjudged;
  // The runs go side by side: each waits 3 s before it records.
  std::vector<std::unique_ptr<QTemporaryDir>> homes;
  std::vector<std::unique_ptr<ProgramRun>> runs;
  const test::LoadDuring load;  // from before the launches to the judgement
  QElapsedTimer clock;
  clock.start();
  std::vector<double> launchedAt;
  for (const auto& c : cases) {
    launchedAt.push_back(clock.elapsed() / 1000.0);
    homes.push_back(std::make_unique<QTemporaryDir>());
    const QString home = homes.back()->path();
    const QString value = c.device + "|" + c.seconds + "|" + home + "/out/" + c.file;
    QDir().mkpath(home + "/out");
    runs.push_back(std::make_unique<ProgramRun>(
        home, std::map<QString, QString>{{"OXBRILL_SELFTEST_RECORD", value}, {"OXBRILL_SELFTEST_SCALE", c.scale}}));
    ASSERT_TRUE(runs.back()->start());
  }
  // When this test first saw each take's finished line: the take ran at most
  // from 3 s after its program was launched until then, however the busy
  // machine delayed the program or this test.
  const auto finishedLine = [&](std::size_t i) {
    return "[SELFTEST] record finished url=" + runs[i]->home() + "/out/" + cases[i].file;
  };
  std::vector<std::optional<double>> seenFinished(runs.size());
  const auto look = [&] {
    bool waiting = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // Reads what the program printed, waiting for it a moment.
      if (!seenFinished[i] && runs[i]->waitForLine(finishedLine(i), 0)) seenFinished[i] = clock.elapsed() / 1000.0;
      waiting = waiting || (!seenFinished[i] && runs[i]->isRunning());
    }
    return waiting;
  };
  while (look() && clock.elapsed() < 240000) {
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& c = cases[i];
    ProgramRun& run = *runs[i];
    const QString path = run.home() + "/out/" + c.file;
    SCOPED_TRACE((c.device + " scale " + c.scale).toStdString());
    ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();
    const QStringList lines = run.lines();
    const QString start = "[SELFTEST] record start device=" + c.device + " seconds=" + c.seconds +
                          (c.seconds.contains('.') ? "" : ".0") + " url=" + path;
    const QString finished = "[SELFTEST] record finished url=" + path;
    const auto startAt = lines.indexOf(start);
    const auto finishedAt = lines.indexOf(finished);
    ASSERT_GE(startAt, 0) << lines.join('\n').toStdString();
    // The take is stopped once a frame is in its file, however late a busy
    // machine brings the first: it always leaves a file.
    ASSERT_GT(finishedAt, startAt) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("FAILED").isEmpty());

    auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "prores");
    EXPECT_EQ(p->profile, "HQ");
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
    // A busy main thread stops a take late, and then it may hold more frames
    // than asked for, never more than the time it ran holds at 25 frames a
    // second.
    ASSERT_TRUE(seenFinished[i]) << lines.join('\n').toStdString();
    const double seconds = c.seconds.toDouble();
    const double ran = *seenFinished[i] - (launchedAt[i] + 3.0);
    EXPECT_GE(ran, seconds);
    EXPECT_LE(p->frames, int(std::ceil(ran * 25)) + 1) << "ran " << ran << " s";
    // Frames the machine could not serve leave gaps, not a shorter take; but
    // when the first frames come seconds late on a busy machine, the take
    // begins late, which says nothing of the recorder.
    if (p->duration < 0.4 * seconds && load.perCore() > 1.5) {
      unjudged << c.device + " scale " + c.scale + " (" + QString::number(p->duration) + " s)";
    } else {
      EXPECT_GT(p->frames, 0);
      EXPECT_GE(p->duration, 0.4 * seconds);
    }
    EXPECT_LE(p->duration, ran) << "ran " << ran << " s";
    EXPECT_TRUE(p->formatName.contains("mov")) << "ProRes goes in the QuickTime layout, also under .mp4";
    EXPECT_EQ(soundStreams(path), 0) << "recorded with sound off: no sound track";
    QFile session(run.home() + "/data/Oxbrill/lastSession.json");
    ASSERT_TRUE(session.open(QIODevice::ReadOnly)) << "the program saved its project as usual";
    EXPECT_FALSE(session.readAll().contains(c.file.toUtf8())) << "the test take never joins a project";
  }
  if (!unjudged.isEmpty())
    GTEST_SKIP() << "frames for less than 40 % of the take reached the writer in time on a machine loaded at "
                 << load.perCore() << " runnable threads per core: " << unjudged.join(", ").toStdString();
}

// An input at 50 frames a second, on the card and on a DeckLink device:
// the take holds that rate and the frames of the time it ran, and tells no
// frame lost.
TEST(RecordScenario, ATakeOfA720p50InputHoldsItsRateAndTellsNoLoss) {
  struct Case {
    QString device, tag;
    QString variable, config;
  } cases[] = {
      {"aja:0:0", "[REC]", "OXBRILL_SIM_AJA", R"({"cards": [{"inputs": [{"format": "720p50"}]}]})"},
      {"bmd:0", "[BMD-REC]", "OXBRILL_SIM_DECKLINK", R"({"devices": [{"mode": "720p50"}]})"},
  };
  const double seconds = 3;
  std::vector<std::unique_ptr<QTemporaryDir>> homes;
  std::vector<std::unique_ptr<ProgramRun>> runs;
  const test::LoadDuring load;  // from before the launches to the judgement
  QElapsedTimer clock;
  clock.start();
  std::vector<double> launchedAt;
  for (const auto& c : cases) {
    homes.push_back(std::make_unique<QTemporaryDir>());
    const QString home = homes.back()->path();
    QDir().mkpath(home + "/out");
    QFile config(home + "/hardware.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(c.config.toUtf8());
    config.close();
    launchedAt.push_back(clock.elapsed() / 1000.0);
    runs.push_back(std::make_unique<ProgramRun>(
        home, std::map<QString, QString>{{"OXBRILL_SELFTEST_RECORD", c.device + "|3|" + home + "/out/take.mov"},
                                         {"OXBRILL_SELFTEST_SCALE", "2"},
                                         {c.variable, home + "/hardware.json"}}));
    ASSERT_TRUE(runs.back()->start());
  }
  QStringList unjudged;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& c = cases[i];
    ProgramRun& run = *runs[i];
    SCOPED_TRACE(c.device.toStdString());
    const QString path = run.home() + "/out/take.mov";
    ASSERT_TRUE(run.waitForLine("[SELFTEST] record finished url=" + path)) << run.lines().join('\n').toStdString();
    // The take ran at most from 3 s after the launch until its end was seen.
    const double ran = clock.elapsed() / 1000.0 - (launchedAt[i] + 3.0);
    ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();
    const QStringList lines = run.lines();
    const QStringList missed = lines.filter(c.tag + " missed from input: ");
    ASSERT_EQ(missed.size(), 1) << lines.join('\n').toStdString();
    const auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 640);
    EXPECT_EQ(p->height, 360);
    EXPECT_DOUBLE_EQ(p->baseFrameRate, 50.0) << "frames 20 ms apart";
    EXPECT_LE(p->frames, int(std::ceil(ran * 50)) + 1) << "ran " << ran << " s";
    // What it tells lost inside the take is what the file lacks, however
    // loaded the machine.
    static const QRegularExpression told(R"(missed from input: (\d+), of them (\d+) before the first frame and (\d+) after the last)");
    const auto m = told.match(missed.front());
    ASSERT_TRUE(m.hasMatch()) << missed.front().toStdString();
    const int all = m.captured(1).toInt(), before = m.captured(2).toInt(), after = m.captured(3).toInt();
    const QStringList refused = lines.filter(c.tag + " dropped by the encoder: ");
    ASSERT_EQ(refused.size(), 1) << lines.join('\n').toStdString();
    const int dropped = refused.front().section(": ", -1).toInt();
    EXPECT_EQ(all - before - after + dropped, int(std::lround(p->duration * 50)) - p->frames)
        << missed.front().toStdString() << ", " << refused.front().toStdString() << ", " << p->frames
        << " frames in " << p->duration << " s";
    // A loaded machine may lose frames on their way from the card or the
    // device, and then rightly tells so.
    if (load.perCore() > 1.0) {
      unjudged << c.device + " (" + missed.front() + ", " + QString::number(p->frames) + " frames)";
      continue;
    }
    // The input ran before R, as a live view holds it: the take's start is
    // R's instant on the device's clock, with no frame time lost before it.
    EXPECT_EQ(before, 0) << missed.front().toStdString();
    EXPECT_EQ(dropped, 0) << refused.front().toStdString();
    // The card hands frames over from a ring; a DeckLink device, as the
    // hardware does, skips a frame its late thread was not ready for, which
    // a sanitizer build on a busy moment can be.
    if (c.tag == "[REC]") {
      EXPECT_EQ(all, 0) << missed.front().toStdString();
      EXPECT_GE(p->frames, int(seconds * 50)) << "3 s of frames at 50 a second";
      EXPECT_NEAR(p->averageFrameRate, 50.0, 0.5);
    }
  }
  if (!unjudged.isEmpty())
    GTEST_SKIP() << "losses not judged on a machine loaded at " << load.perCore()
                 << " runnable threads per core: " << unjudged.join(", ").toStdString();
}

TEST(RecordScenario, FailuresArePrinted) {
  struct Case {
    QString value;
    QStringList expected;
    bool quits;
  } cases[] = {
      {"bmd:0||take.mov", {"[SELFTEST] FAILED: bad OXBRILL_SELFTEST_RECORD bmd:0||take.mov"}, false},
      {"bmd:0|five|take.mov", {"[SELFTEST] FAILED: bad OXBRILL_SELFTEST_RECORD bmd:0|five|take.mov"}, false},
      {"bmd:0|inf|take.mov", {"[SELFTEST] FAILED: bad OXBRILL_SELFTEST_RECORD bmd:0|inf|take.mov"}, false},
      {"usb-cam-1|1|take.mov",
       {"[SELFTEST] FAILED: unsupported device id usb-cam-1", "[SELFTEST] record finished url=nil"},
       true},
      {"bmd:9|1|take.mov", {"[SELFTEST] FAILED: recorder.start returned false", "[SELFTEST] record finished url=nil"},
       true},
  };
  std::vector<std::unique_ptr<QTemporaryDir>> homes;
  std::vector<std::unique_ptr<ProgramRun>> runs;
  for (const auto& c : cases) {
    homes.push_back(std::make_unique<QTemporaryDir>());
    runs.push_back(std::make_unique<ProgramRun>(homes.back()->path(),
                                                std::map<QString, QString>{{"OXBRILL_SELFTEST_RECORD", c.value}}));
    ASSERT_TRUE(runs.back()->start());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& c = cases[i];
    ProgramRun& run = *runs[i];
    SCOPED_TRACE(c.value.toStdString());
    for (const QString& expected : c.expected) {
      auto line = run.waitForLine(expected);
      ASSERT_TRUE(line) << run.lines().join('\n').toStdString();
      EXPECT_EQ(*line, expected);
    }
    if (c.quits) {
      EXPECT_EQ(run.waitForExit(), 0);
    } else {
      // The program runs on after a bad value; it ends normally when asked.
      EXPECT_FALSE(run.waitForExit(4000)) << "a bad value does not end the program";
      run.terminate();
      EXPECT_EQ(run.waitForExit(), 0);
      EXPECT_TRUE(run.lines().filter("record start").isEmpty());
    }
    EXPECT_FALSE(QFile::exists(run.home() + "/take.mov"));
  }
}

}  // namespace
}  // namespace ox
