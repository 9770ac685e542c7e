// Measuring takes' record dates and lengths from their files.
#include "library/clip_times.h"
#include "model/json.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>

namespace ox {
namespace {

namespace fs = std::filesystem;
using namespace ClipTimes;

// A clip with only a name and a file, with no date or length, so it is always a measuring
// candidate.
Clip clipWithFile(const fs::path& file) {
  Clip c;
  c.name = "Clip";
  c.fileURL = fileUrlFromPath(file);
  return c;
}

// Stands in for the media reads and counts each call, so tests can see which clips touched their
// file.
struct FakeReader {
  std::map<fs::path, double> seconds;
  // The same date is returned for every file.
  std::optional<Date> date = Date{700000000.0};
  int durationLoads = 0;
  int dateReads = 0;
  MediaReader reader() {
    MediaReader r;
    // The lambdas capture `this`, so the FakeReader must outlive the reader it returns.
    r.creationDate = [this](const fs::path&) {
      ++dateReads;
      return date;
    };
    r.durationSeconds = [this](const fs::path& p) -> std::optional<double> {
      ++durationLoads;
      auto it = seconds.find(p);
      // An unknown path or a non-finite length yields nothing, as an unreadable movie does.
      if (it == seconds.end() || !std::isfinite(it->second)) return std::nullopt;
      return it->second;
    };
    return r;
  }
};

class ClipTimesTest : public ::testing::Test {
 protected:
  void SetUp() override { root = dir.path().toStdString(); }
  fs::path touch(const std::string& name) {
    const fs::path p = root / name;
    // Writes one byte so the file exists.
    std::ofstream(p) << "x";
    return p;
  }
  QTemporaryDir dir;
  fs::path root;
};

TEST_F(ClipTimesTest, DurationRoundingAndText) {
  struct Case {
    double seconds;
    std::int64_t frames;
    std::string text;
  } cases[] = {
      {10.5, 263, "00:00:10:13"}, {10.0, 250, "00:00:10:00"},  {360000.0, 9000000, "100:00:00:00"},
      {0.02, 1, "00:00:00:01"},   {2.0, 50, "00:00:02:00"},
  };
  for (const auto& c : cases) {
    FakeReader fake;
    Clip clip = clipWithFile(touch("a.mov"));
    fake.seconds[root / "a.mov"] = c.seconds;
    std::vector<Clip> clips{clip};
    // The full path of the tested code: choose candidates, measure them, then apply the results to
    // the list.
    apply(clips, measure(chooseCandidates(clips, {}), fake.reader()), {});
    ASSERT_TRUE(clips[0].durationFrames) << c.seconds;
    EXPECT_EQ(*clips[0].durationFrames, c.frames) << c.seconds;
    EXPECT_EQ(clips[0].durationPlaceholder, c.text) << c.seconds;
  }
  // An infinite or NaN length gives no frame count.
  EXPECT_FALSE(framesFromSeconds(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(framesFromSeconds(std::nan("")));
}

TEST_F(ClipTimesTest, OnlyWhatIsMissingIsMeasured) {
  FakeReader fake;
  const fs::path file = touch("a.mov");
  fake.seconds[file] = 4.0;

  Clip complete = clipWithFile(file);
  complete.recordedAt = Date{1.0};
  complete.durationFrames = 7;
  // A complete clip under a new id, made a candidate only by the remeasure set below.
  Clip remeasured = complete;
  remeasured.id = Uuid::random();
  Clip dateOnly = clipWithFile(file);
  dateOnly.durationFrames = 9;
  dateOnly.durationPlaceholder = "kept";
  Clip noFile;
  Clip missingFile = clipWithFile(root / "gone.mov");

  std::vector<Clip> clips{complete, remeasured, dateOnly, noFile, missingFile};
  const std::set<Uuid> remeasure{remeasured.id};
  auto candidates = chooseCandidates(clips, remeasure);
  // The candidates are remeasured, dateOnly and missingFile.
  ASSERT_EQ(candidates.size(), 3u) << "the complete clip and the one without a file are no candidates";
  auto table = measure(candidates, fake.reader());
  // Only the remeasured clip loads a duration, and only dateOnly reads a date, so the gone file
  // reaches neither reader.
  EXPECT_EQ(fake.durationLoads, 1) << "a clip that has its length opens no movie";
  EXPECT_EQ(fake.dateReads, 1);
  EXPECT_EQ(table.size(), 2u) << "a missing file yields nothing";
  apply(clips, table, remeasure);

  EXPECT_EQ(clips[0], complete);
  // 4.0 s × 25 = 100 frames.
  EXPECT_EQ(*clips[1].durationFrames, 100);
  EXPECT_EQ(clips[1].durationPlaceholder, "00:00:04:00");
  EXPECT_EQ(clips[1].recordedAt, Date{1.0}) << "a remeasured take keeps its date";
  EXPECT_EQ(*clips[2].durationFrames, 9);
  EXPECT_EQ(clips[2].durationPlaceholder, "kept");
  EXPECT_EQ(clips[2].recordedAt, fake.date);
  EXPECT_FALSE(clips[4].recordedAt);
  EXPECT_FALSE(clips[4].durationFrames);
}

TEST_F(ClipTimesTest, ApplyingMatchesByIdentityAndKeepsNewerDates) {
  FakeReader fake;
  Clip a = clipWithFile(touch("a.mov"));
  Clip b = clipWithFile(touch("b.mov"));
  fake.seconds[root / "a.mov"] = 1.0;
  fake.seconds[root / "b.mov"] = 2.0;
  std::vector<Clip> clips{a, b};
  auto table = measure(chooseCandidates(clips, {}), fake.reader());
  // Meanwhile a was deleted, b got a date elsewhere and c arrived.
  Clip c = clipWithFile(touch("c.mov"));
  std::vector<Clip> now{c, b};
  now[1].recordedAt = Date{5.0};
  // apply matches by id. c has no entry and stays unchanged. b keeps its newer date 5.0, yet still
  // gets its 2.0 s length (50 frames). a is gone from the list.
  apply(now, table, {});
  EXPECT_EQ(now[0], c);
  EXPECT_EQ(now[1].recordedAt, Date{5.0});
  EXPECT_EQ(*now[1].durationFrames, 50);
  // The table still holds a's entry, so the log line counts two clips.
  EXPECT_EQ(table.size(), 2u) << "the deleted take still counts in the line";
  EXPECT_EQ(filledLine(table.size()), "[CLIPS] filled start/duration for 2 clip(s)");
}

TEST_F(ClipTimesTest, RealMovieFile) {
  const fs::path movie = root / "take.mov";
  // A real 2 s clip at 25 fps should give 50 frames. notes.mov is a text file named like a movie.
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "
                              "-c:v mpeg4 '" + movie.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const fs::path notMovie = touch("notes.mov");
  std::vector<Clip> clips{clipWithFile(movie), clipWithFile(notMovie)};
  // With a date already known, the non-movie is a candidate only for its length.
  clips[1].recordedAt = Date{3.0};
  auto table = measure(chooseCandidates(clips, {}), fileMediaReader());
  apply(clips, table, {});
  ASSERT_TRUE(clips[0].durationFrames);
  EXPECT_EQ(*clips[0].durationFrames, 50);
  EXPECT_EQ(clips[0].durationPlaceholder, "00:00:02:00");
  EXPECT_FALSE(clips[1].durationFrames) << "a file that is no movie has no length";
  EXPECT_EQ(table.count(clips[1].id), 0u);
}

TEST_F(ClipTimesTest, RecordDateWithoutBirthTime) {
  // Birth time first; without one the movie's creation time; without that
  // the file's modification time. Once found the date is kept in the record
  // and never read again.
  const fs::path stamped = root / "stamped.mov";
  const fs::path plain = root / "plain.mov";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x36:rate=25:duration=1 -c:v mpeg4 ";
  ASSERT_EQ(std::system((make + "-metadata creation_time=2021-03-04T05:06:07Z '" + stamped.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system((make + "-map_metadata -1 '" + plain.string() + "'").c_str()), 0);
  // Sets the access and modification times of the plain movie to the same Unix seconds.
  const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);

  // A birth-time source that finds nothing, which forces the fallbacks.
  const MediaReader noBirthTime = fileMediaReader([](const fs::path&) { return std::optional<Date>(); });
  // The Unix seconds of the creation_time metadata written by ffmpeg above.
  EXPECT_EQ(noBirthTime.creationDate(stamped), Date::fromUnixSeconds(1614834367));
  EXPECT_EQ(noBirthTime.creationDate(plain), Date::fromUnixSeconds(1500000000));
  // A birth time, when present, wins over the movie's metadata.
  const MediaReader born = fileMediaReader([](const fs::path&) { return std::optional<Date>(Date{42.0}); });
  EXPECT_EQ(born.creationDate(stamped), Date{42.0});

  std::vector<Clip> clips{clipWithFile(plain)};
  int reads = 0;
  MediaReader counting = noBirthTime;
  counting.creationDate = [&](const fs::path& f) {
    ++reads;
    return noBirthTime.creationDate(f);
  };
  apply(clips, measure(chooseCandidates(clips, {}), counting), {});
  EXPECT_EQ(clips[0].recordedAt, Date::fromUnixSeconds(1500000000));
  // Once both date and length are stored, the clip is no longer a candidate, and the date was read
  // exactly once.
  EXPECT_TRUE(chooseCandidates(clips, {}).empty()) << "a known date and length are not measured again";
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace ox
