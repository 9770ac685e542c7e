// Export takes, timecode texts and the three text reports, byte for byte.
#include "library/export/clip_export.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ox {
namespace {

using ClipExport::Range;
using ClipExport::Take;

// Each case gives frames() a text and the frame count it must return, or no count. The expected
// counts equal hours*90000 + minutes*1500 + seconds*25 + frames, which is a 25-frame-per-second
// timebase.
TEST(ExportTimecode, FramesReadsFourNumbersOnly) {
  struct Case {
    std::optional<std::string> text;
    std::optional<int64_t> frames;
  };
  // Worked numbers: 00:00:02:10 is 2*25+10 = 60. 01:xx:00:00:00 keeps 01,00,00,00 once xx is
  // dropped, giving 90000. +1:00:00:-1 shows that signs are read: 90000-1 = 89999.
  const Case cases[] = {
      {"01:00:00:00", 90000},
      {"00:00:02:10", 60},
      {"00:01:00:00", 1500},
      {"::01:00:00:00:", 90000},  // empty pieces are dropped
      {"01:00:00", std::nullopt},
      {"01:00:00;00", std::nullopt},  // drop-frame separator
      {"01:xx:00:00:00", 90000},      // unreadable pieces are dropped
      {"+1:00:00:-1", 89999},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"99999999999999999:00:00:00", std::nullopt},  // would overflow
  };
  // The streamed text names the failing case, and absent input prints as (absent).
  for (const auto& c : cases) {
    EXPECT_EQ(ClipExport::frames(c.text), c.frames) << c.text.value_or("(absent)");
  }
}

// Negative counts clamp to zero. Hours neither wrap at 24 nor stop at two digits: 90000*100+1 is
// 100 hours and one frame.
TEST(ExportTimecode, TimecodeTextOfFrames) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00:00"},        {-5, "00:00:00:00"},      {24, "00:00:00:24"},
      {25, "00:00:01:00"},       {1500, "00:01:00:00"},    {90000, "01:00:00:00"},
      {2250000, "25:00:00:00"},  {90000 * 100 + 1, "100:00:00:01"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(ClipExport::timecode(f), text) << f;
}

// Seconds become frames at 25 per second. 3.02 s is 75.5 frames and rounds up to 76, while 0.019 s
// is 0.475 frames and rounds to 0. NaN and infinity both give 0.
TEST(ExportTimecode, DurationFramesRoundsHalvesAwayFromZero) {
  EXPECT_EQ(ClipExport::durationFrames(3.02), 76);
  EXPECT_EQ(ClipExport::durationFrames(10.0), 250);
  EXPECT_EQ(ClipExport::durationFrames(0.019), 0);
  EXPECT_EQ(ClipExport::durationFrames(std::nan("")), 0);
  EXPECT_EQ(ClipExport::durationFrames(INFINITY), 0);
}

// The second call holds exactly the ten replaced characters, and each becomes a dash. Spaces, dots
// and non-ASCII letters pass through untouched.
TEST(ExportTimecode, SanitizedNameReplacesTheTenCharacters) {
  EXPECT_EQ(ClipExport::sanitizedName("a/b:c"), "a-b-c");
  EXPECT_EQ(ClipExport::sanitizedName("/:\\?%*|\"<>"), "----------");
  EXPECT_EQ(ClipExport::sanitizedName(" Größe. 1 "), " Größe. 1 ");
}

// ranges() turns a clip's IN/OUT, its marked pairs and the media length into start and end frames.
// A lone IN runs to the end and a lone OUT starts at 0. An IN after its OUT falls back to the
// whole clip, and zero length with no marks gives nothing.
TEST(ExportRanges, MarksAndFallbacks) {
  struct Case {
    const char* what;
    std::optional<std::string> in, out;
    std::optional<std::vector<MarkerPair>> marked;
    int64_t duration;
    std::vector<Range> expected;
  };
  // In the sorted case, IN/OUT gives {10, 50} and the pairs give {75, 100} and {10, 20}. {10, 20}
  // comes before {10, 50} because marked ranges go in first and ties keep their order. In the last
  // case the equal and unreadable pairs are dropped, and the surviving pair replaces the
  // whole-clip fallback.
  const Case cases[] = {
      {"IN only", "00:00:02:00", std::nullopt, std::nullopt, 250, {{50, 250}}},
      {"OUT only", std::nullopt, "00:00:04:00", std::nullopt, 250, {{0, 100}}},
      {"IN after OUT falls back", "00:00:05:00", "00:00:01:00", std::nullopt, 250, {{0, 250}}},
      {"no marks, no media", std::nullopt, std::nullopt, std::nullopt, 0, {}},
      {"no marks", std::nullopt, std::nullopt, std::nullopt, 250, {{0, 250}}},
      {"unreadable IN counts as 0", "junk", "00:00:01:00", std::nullopt, 250, {{0, 25}}},
      {"sorted, stable, marked first",
       "00:00:00:10",
       "00:00:02:00",
       std::vector<MarkerPair>{{"00:00:03:00", "00:00:04:00"}, {"00:00:00:10", "00:00:00:20"}},
       250,
       {{10, 20}, {10, 50}, {75, 100}}},
      {"bad marked pairs dropped",
       std::nullopt,
       std::nullopt,
       std::vector<MarkerPair>{{"00:00:01:00", "00:00:01:00"}, {"x", "00:00:01:00"}, {"00:00:02:00", "00:00:03:00"}},
       250,
       {{50, 75}}},
  };
  // Only the marks are set on a default clip, so nothing else can feed the result.
  for (const auto& c : cases) {
    Clip clip;
    clip.inPoint = c.in;
    clip.outPoint = c.out;
    clip.markedRanges = c.marked;
    EXPECT_EQ(ClipExport::ranges(clip, c.duration), c.expected) << c.what;
  }
}

// A small project: awkward names, every kind of mark, sound and no sound.
std::vector<Take> fixtureTakes() {
  // Every take starts as camera A at timecode zero, then each block below overrides what its case
  // needs.
  std::vector<Take> takes(4);
  for (Take& t : takes) {
    t.clip.cameraLetter = "A";
    t.clip.timecodeIn = "00:00:00:00";
  }
  {
    // Commas and quotes in the name and comment exercise CSV quoting and XML escaping. Two ranges
    // plus sound give two EDL events and the only audio clip items.
    Take& t = takes[0];
    t.clip.id = *Uuid::fromString("0a1b2c3d-0000-4000-8000-000000000001");
    t.clip.name = "A001, \"best\"";
    t.clip.cameraLetter = "A";
    t.clip.episode = "1";
    t.clip.scene = "12";
    t.clip.shot = "3";
    t.clip.take = "1";
    t.clip.rating = 5;
    t.clip.comment = "Nice, \"clean\" take";
    t.clip.timecodeIn = "10:00:00:00";
    t.clip.droppedFrames = 0;
    t.durationFrames = 250;
    t.ranges = {{10, 20}, {50, 75}};
    t.mediaURL = QUrl::fromLocalFile(QString::fromUtf8("/tmp/x y/A001.mov"));
    t.hasAudio = true;
  }
  {
    // This take has a newline in the name, CR LF in the comment and a non-ASCII path. Sound is
    // left unset, and the XML expects none.
    Take& t = takes[1];
    t.clip.id = *Uuid::fromString("0a1b2c3d-0000-4000-8000-000000000002");
    t.clip.name = "Größe\nzwei";
    t.clip.cameraLetter = "B";
    t.clip.comment = "line one\r\nline two";
    t.durationFrames = 100;
    t.ranges = {{0, 100}};
    t.mediaURL = QUrl::fromLocalFile(QString::fromUtf8("/media/Größe 2.mov"));
  }
  {
    // With no ranges and no media, this take appears in the CSV but yields no EDL event and no XML
    // clip item.
    Take& t = takes[2];
    t.clip.id = *Uuid::fromString("0a1b2c3d-0000-4000-8000-000000000003");
    t.clip.name = "scene 12 take 4";
    t.clip.rating = 3;
  }
  {
    // This take has XML-special characters, a bare CR and a control byte, dropped frames and no
    // media. No duration is set, so the reports print a zero length.
    Take& t = takes[3];
    t.clip.id = *Uuid::fromString("0a1b2c3d-0000-4000-8000-000000000004");
    t.clip.name = "R&D <x>";
    t.clip.rating = 1;
    t.clip.comment = "a\rb\x07";
    t.clip.droppedFrames = 12;
    t.ranges = {{0, 50}};
  }
  return takes;
}

// The title has a non-ASCII letter, a slash and an ampersand. The EDL uppercases it with ß as SS
// and the slash as a dash, and the XML escapes the ampersand.
const char* const kTitle = "Straße 3/b & Co";

// Duration is durationFrames as timecode, so 250 is 00:00:10:00. IN/OUT lists each range as
// start-end, joined by spaces. Frames Lost is empty when unset but 0 when set to zero. Cells
// holding commas, quotes or line breaks are quoted with inner quotes doubled, while R&D <x> needs
// no quotes.
TEST(ExportReports, CsvGolden) {
  const std::string expected =
      "Clip,Camera,Episode,Scene,Shot,Take,Rating,Comment,TC In,Duration,IN/OUT,Frames Lost,File\n"
      "\"A001, \"\"best\"\"\",A,1,12,3,1,5,\"Nice, \"\"clean\"\" take\",10:00:00:00,00:00:10:00,"
      "00:00:00:10-00:00:00:20 00:00:02:00-00:00:03:00,0,/tmp/x y/A001.mov\n"
      "\"Größe\nzwei\",B,,,,,,\"line one\r\nline two\",00:00:00:00,00:00:04:00,00:00:00:00-00:00:04:00,,"
      "/media/Größe 2.mov\n"
      "scene 12 take 4,A,,,,,3,,00:00:00:00,00:00:00:00,,,\n"
      "R&D <x>,A,,,,,1,\"a\rb\x07\",00:00:00:00,00:00:00:00,00:00:00:00-00:00:02:00,12,\n";
  EXPECT_EQ(ClipExport::csv(fixtureTakes()), expected);
  // No takes still gives the header line.
  EXPECT_EQ(ClipExport::csv({}),
            "Clip,Camera,Episode,Scene,Shot,Take,Rating,Comment,TC In,Duration,IN/OUT,Frames Lost,File\n");
}

// The CSV is read back through Python's csv module to show its quoting parses as intended. The
// test is skipped when python3 is absent.
TEST(ExportReports, CsvReadsBackWithAStandardReader) {
  if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("log.csv")).toStdString();
  // Binary mode keeps the CR LF and bare CR inside cells from being translated.
  std::ofstream(path, std::ios::binary) << ClipExport::csv(fixtureTakes());
  // Prints each cell's repr, one row per line, so line breaks inside cells show.
  const std::string command =
      "python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')): "
      "print(len(r), repr(r[0]), repr(r[7]), repr(r[12]))\" '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // A nonzero exit means the script failed, and its output is printed to show why.
  ASSERT_EQ(pclose(pipe), 0) << output;
  // Every row must come back as 13 cells, with the newline, CR LF and control byte kept inside
  // their cells.
  EXPECT_EQ(output,
            "13 'Clip' 'Comment' 'File'\n"
            "13 'A001, \"best\"' 'Nice, \"clean\" take' '/tmp/x y/A001.mov'\n"
            "13 'Größe\\nzwei' 'line one\\r\\nline two' '/media/Größe 2.mov'\n"
            "13 'scene 12 take 4' '' ''\n"
            "13 'R&D <x>' 'a\\rb\\x07' ''\n");
}

// A reel is the name uppercased, with spaces and line breaks dropped, quotes and angle brackets
// turned into dashes, and cut to 8 characters. Record times start at 01:00:00:00 and add each
// range's length: 10, 25, 100 and 50 frames end at 01:00:00:10, 01:00:01:10, 01:00:05:10 and
// 01:00:07:10. AA/V marks the take with sound, and control bytes in notes become spaces.
TEST(ExportReports, EdlGolden) {
  const std::string expected =
      "TITLE: STRASSE 3-B & CO\n"
      "FCM: NON-DROP FRAME\n"
      "\n"
      "001  A001,-BE AA/V  C        00:00:00:10 00:00:00:20 01:00:00:00 01:00:00:10\n"
      "* FROM CLIP NAME: A001, \"best\"\n"
      "* SOURCE FILE: A001.mov\n"
      "* COMMENT: Nice, \"clean\" take\n"
      "\n"
      "002  A001,-BE AA/V  C        00:00:02:00 00:00:03:00 01:00:00:10 01:00:01:10\n"
      "* FROM CLIP NAME: A001, \"best\"\n"
      "* SOURCE FILE: A001.mov\n"
      "* COMMENT: Nice, \"clean\" take\n"
      "\n"
      "003  GRÖSSEZW V     C        00:00:00:00 00:00:04:00 01:00:01:10 01:00:05:10\n"
      "* FROM CLIP NAME: Größe zwei\n"
      "* SOURCE FILE: Größe 2.mov\n"
      "* COMMENT: line one  line two\n"
      "\n"
      "004  R&D-X-   V     C        00:00:00:00 00:00:02:00 01:00:05:10 01:00:07:10\n"
      "* FROM CLIP NAME: R&D <x>\n"
      "* COMMENT: a b \n";
  EXPECT_EQ(ClipExport::edl(fixtureTakes(), kTitle), expected);
  // Exactly one line feed after the last non-empty line, also without events.
  EXPECT_EQ(ClipExport::edl({}, "day 3/b"), "TITLE: DAY 3-B\nFCM: NON-DROP FRAME\n");
  // A take with no ranges adds no event, so only the two header lines remain.
  Take noRanges;
  noRanges.clip.name = "A";
  EXPECT_EQ(ClipExport::edl({noRanges}, "p"), "TITLE: P\nFCM: NON-DROP FRAME\n");
}

// Each name must give the reel shown, padded with spaces to eight characters. The 76-character
// slice starting at the event number covers exactly one event line.
TEST(ExportReports, EdlReelNamesAndLongLists) {
  const std::pair<const char*, const char*> reels[] = {
      {"Clip 001", "CLIP001 "}, {"scene 12 take 4", "SCENE12T"}, {"A", "A       "}, {"x\ny", "XY      "}};
  for (const auto& [name, reel] : reels) {
    Take t;
    t.clip.name = name;
    t.ranges = {{0, 50}};
    const std::string text = ClipExport::edl({t}, "p");
    const std::string line = text.substr(text.find("001  "), 76);
    EXPECT_EQ(line, std::string("001  ") + reel + " V     C        00:00:00:00 00:00:02:00 01:00:00:00 01:00:02:00")
        << name;
  }
  Take many;
  many.clip.name = "Long";
  // One thousand one-frame ranges push the event number to four digits. The last range starts at
  // frame 999, which is 39 seconds and 24 frames, on both the source and record sides.
  for (int i = 0; i < 1000; ++i) many.ranges.push_back({i, i + 1});
  const std::string text = ClipExport::edl({many}, "p");
  const size_t at = text.find("\n1000  LONG     V     C        00:00:39:24 00:00:40:00 01:00:39:24 01:00:40:00\n");
  EXPECT_NE(at, std::string::npos);
}

// The EDL names the file by its decoded file name, with % and # as typed, while the CSV carries
// the whole local path.
TEST(ExportReports, EdlSourceFileIsThePlainFileName) {
  Take t;
  t.clip.name = "A";
  t.ranges = {{0, 25}};
  t.mediaURL = QUrl::fromLocalFile(QStringLiteral("/media/100% take#1 \u00e9.mov"));
  EXPECT_NE(ClipExport::edl({t}, "p").find("\n* SOURCE FILE: 100% take#1 \u00e9.mov\n"), std::string::npos);
  EXPECT_NE(ClipExport::csv({t}).find(",/media/100% take#1 \u00e9.mov\n"), std::string::npos);
}

// The sequence duration of 185 is the sum of the range lengths, 10+25+100+50. Each clip item's
// start and end give its place on that timeline.
TEST(ExportReports, XmlGolden) {
  const std::string rate = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>";
  // File ids are file- followed by the clip id in uppercase, so both ranges of take 1 share one
  // id.
  const std::string f1 = "file-0A1B2C3D-0000-4000-8000-000000000001";
  const std::string f2 = "file-0A1B2C3D-0000-4000-8000-000000000002";
  const std::string f4 = "file-0A1B2C3D-0000-4000-8000-000000000004";
  const std::string n1 = "<name>A001, &quot;best&quot;</name><duration>250</duration>" + rate;
  const std::string c1 = "<comments><mastercomment1>Nice, &quot;clean&quot; take</mastercomment1></comments>";
  // A file's first use writes its full element with a percent-encoded path, and later uses only
  // refer to it by id. The audio track repeats just the ranges of the take with sound, as a1 and
  // a2. The control byte is dropped from the XML comment, while CR and CR LF are kept.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n"
      "<sequence id=\"sequence-1\"><name>Straße 3/b &amp; Co Selects</name><duration>185</duration>" + rate + "\n" +
      "<media><video><format><samplecharacteristics>" + rate +
      "<width>1920</width><height>1080</height></samplecharacteristics></format><track>" +
      // take 1, first range: the full file element
      "<clipitem id=\"v1\">" + n1 + "<start>0</start><end>10</end><in>10</in><out>20</out>" +
      "<file id=\"" + f1 + "\"><name>A001, &quot;best&quot;</name><pathurl>file:///tmp/x%20y/A001.mov</pathurl>" +
      rate + "<duration>250</duration><media><video/><audio><channelcount>2</channelcount></audio></media></file>" +
      c1 + "</clipitem>" +
      // take 1, second range: the short reference
      "<clipitem id=\"v2\">" + n1 + "<start>10</start><end>35</end><in>50</in><out>75</out>" +
      "<file id=\"" + f1 + "\"/>" + c1 + "</clipitem>" +
      // take 2: no sound, non-ASCII path percent-encoded
      "<clipitem id=\"v3\"><name>Größe\nzwei</name><duration>100</duration>" + rate +
      "<start>35</start><end>135</end><in>0</in><out>100</out>" +
      "<file id=\"" + f2 + "\"><name>Größe\nzwei</name><pathurl>file:///media/Gr%C3%B6%C3%9Fe%202.mov</pathurl>" +
      rate + "<duration>100</duration><media><video/></media></file>" +
      "<comments><mastercomment1>line one\r\nline two</mastercomment1></comments></clipitem>" +
      // take 4: no media file, a control character dropped from the comment
      "<clipitem id=\"v4\"><name>R&amp;D &lt;x&gt;</name><duration>0</duration>" + rate +
      "<start>135</start><end>185</end><in>0</in><out>50</out>" +
      "<file id=\"" + f4 + "\"><name>R&amp;D &lt;x&gt;</name><pathurl></pathurl>" + rate +
      "<duration>0</duration><media><video/></media></file>" +
      "<comments><mastercomment1>a\rb</mastercomment1></comments></clipitem>" +
      "</track></video>\n" +
      "<audio><track>" +
      "<clipitem id=\"a1\">" + n1 + "<start>0</start><end>10</end><in>10</in><out>20</out><file id=\"" + f1 +
      "\"/><sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>" +
      "<clipitem id=\"a2\">" + n1 + "<start>10</start><end>35</end><in>50</in><out>75</out><file id=\"" + f1 +
      "\"/><sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>" +
      "</track></audio></media>\n</sequence>\n</xmeml>\n";
  EXPECT_EQ(ClipExport::xml(fixtureTakes(), kTitle), expected);
}

// Without ranges the sequence keeps its header, format and both tracks, all empty, with duration 0
// and the title escaped.
TEST(ExportReports, XmlWithoutRangesIsAnEmptySequence) {
  Take t;
  t.clip.name = "none";
  EXPECT_EQ(ClipExport::xml({t}, "R&D"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n"
            "<sequence id=\"sequence-1\"><name>R&amp;D Selects</name><duration>0</duration>"
            "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>\n"
            "<media><video><format><samplecharacteristics><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>"
            "<width>1920</width><height>1080</height></samplecharacteristics></format><track></track></video>\n"
            "<audio><track></track></audio></media>\n</sequence>\n</xmeml>\n");
}

// Names and titles holding control characters, a NUL and markup must still give XML that
// QXmlStreamReader reads without error. xmllint must also read it when installed.
TEST(ExportReports, XmlIsWellFormedWhateverTheNamesHold) {
  std::vector<Take> takes = fixtureTakes();
  // The explicit length of 22 keeps the embedded NUL and everything after it in the string.
  takes[2].clip.name = std::string("nul\0 and \x1b esc \xEF\xBF\xBF <&>", 22);
  takes[2].ranges = {{0, 10}};
  takes[2].mediaURL = QUrl::fromLocalFile(QStringLiteral("/m/a&b <c>.mov"));
  // Length 6 likewise keeps the whole title, including its control byte.
  const std::string text = ClipExport::xml(takes, std::string("t\x01itle", 6));
  QXmlStreamReader reader(QByteArray::fromStdString(text));
  int clipItems = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement() && reader.name() == u"clipitem") ++clipItems;
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  // There are seven clip items: four for take 1's two ranges on video and audio, plus one video
  // item for each of the other three takes.
  EXPECT_EQ(clipItems, 7);
  // xmllint is an extra check, run only where it is installed. The path is single-quoted for the
  // shell.
  if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("x.xml")).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
  }
}

}  // namespace
}  // namespace ox
