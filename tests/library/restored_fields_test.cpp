// The table of restored fields against what the writers write, and the
// bounds it holds a restored file to (the window test tries files far past
// them).
#include "library/restored_fields.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library/project_store.h"

namespace ox {
namespace {

namespace RF = RestoredFields;

// Timecodes are not this file's business unless a case says so.
std::optional<std::int64_t> anyText(std::string_view text) {
  // Accepts any text without an 'x' as a timecode, so only the deliberately broken marked range
  // with "x" is rejected.
  return text.find('x') == std::string_view::npos ? std::optional<std::int64_t>(0) : std::nullopt;
}

// Key paths of a written document: "clips[].markedRanges[].inPoint".
void writtenKeys(const Json& v, const std::string& at, std::set<std::string>& out) {
  // Object keys are recorded with their dotted prefix; for an array the trailing "." becomes "[]."
  // and only the first element is walked, so an empty array adds no keys. For example, "clips"
  // with one take gives "clips[].name".
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      out.insert(at + key);
      writtenKeys(value, at + key + ".", out);
    }
  } else if (v.is_array() && !v.empty()) {
    std::string list = at.substr(0, at.size() - 1) + "[].";
    writtenKeys(v.front(), list, out);
  }
}

// Mirrors `writtenKeys`' naming: a nested record under a list field gets "[]." and one under an
// object field gets ".", so both sets compare key for key.
void tableKeys(const RF::Record& r, const std::string& at, std::set<std::string>& out) {
  for (const RF::Field& f : r.fields) {
    out.insert(at + f.key);
    if (f.item) tableKeys(*f.item, at + f.key + (f.kind == RF::Kind::list ? "[]." : "."), out);
  }
}

// Fills the take's optional fields and gives its marked-range list one element, so the writer
// emits the nested keys too.
Clip fullTake() {
  Clip c;
  c.name = "A001";
  c.fileURL = QUrl::fromLocalFile("/m/A001.mov");
  c.editInFraction = 0.1;
  c.editOutFraction = 0.9;
  c.inPoint = "00:00:01:00";
  c.outPoint = "00:00:02:00";
  c.markedRanges = std::vector<MarkerPair>{{"00:00:01:00", "00:00:02:00"}};
  c.droppedFrames = 0;
  c.recordedAt = Date{1};
  c.durationFrames = 25;
  return c;
}

// Every optional filled and every list holding one element, so the writer
// writes every key it knows at every depth; absent ones show as null.
ProjectSnapshot fullRecord() {
  ProjectSnapshot s;
  PlayerState p;
  p.loadedClipID = Uuid::random();
  p.inPoint = "00:00:01:00";
  p.outPoint = "00:00:02:00";
  p.markedRanges = {{"00:00:01:00", "00:00:02:00"}};
  // Both inputs get one player state with a marked range, so the keys of each input's player state
  // reach every depth.
  s.input1PlayerState = s.input2PlayerState = p;
  s.input1MixSettings.mediaPath = s.input2MixSettings.mediaPath = "/o/a.png";
  s.clips = {fullTake()};
  s.sequences = std::vector<EditSequence>{EditSequence{Uuid::random(), "Seq", {Uuid::random()}}};
  s.selectedSequenceID = Uuid::random();
  s.editLoadedClipIDs = std::vector<Uuid>{Uuid::random()};
  s.input1ColorSettings = s.input2ColorSettings = ColorSettings{};
  s.input1TransformSettings = s.input2TransformSettings = TransformSettings{};
  s.input1SpeedSettings = s.input2SpeedSettings = SpeedSettings{};
  return s;
}

template <class T>
void expectTableIsWhatIsWritten(const T& value) {
  Json written;
  {
    // The inner block limits the show-absent guard to the write itself, so unset optionals are
    // written as null and counted as written keys.
    JsonShowAbsentKeys all;
    writeJson(written, value);
  }
  std::set<std::string> fromWriter, fromTable;
  writtenKeys(written, "", fromWriter);
  tableKeys(RF::recordOf<T>(), "", fromTable);
  // Checks both directions: a written key with no bound, and a bound for a key that is never
  // written.
  for (const auto& key : fromWriter) EXPECT_TRUE(fromTable.count(key)) << key << " is written but has no bound";
  for (const auto& key : fromTable) EXPECT_TRUE(fromWriter.count(key)) << key << " has a bound but is not written";
}

TEST(RestoredFields, TheTableHoldsEveryFieldTheWritersWrite) {
  SCOPED_TRACE("project file and last session");
  expectTableIsWhatIsWritten(fullRecord());
  SCOPED_TRACE("a take, also as a running take's record holds it");
  expectTableIsWhatIsWritten(fullTake());

  SCOPED_TRACE("a running take's record, with the frames it had received");
  QTemporaryDir dir;
  {
    JsonShowAbsentKeys all;
    // As moved into a kept project, so every key is written.
    ASSERT_FALSE(ProjectStore::writeRunningTake(dir.path().toStdString(), fullTake(), 12, true,
                                                ProjectStore::KeptRecord{"/elsewhere/Day 1", "1:2"}));
  }
  const auto bytes = ProjectStore::readWholeFile(ProjectStore::runningTakeFile(dir.path().toStdString(), "A001"));
  ASSERT_TRUE(bytes);
  const auto doc = parseJsonDocument(*bytes);
  ASSERT_TRUE(doc);
  std::set<std::string> fromWriter, fromTable;
  writtenKeys(doc.value(), "", fromWriter);
  tableKeys(RF::runningTakeRecord(), "", fromTable);
  // The running-take record must match the written keys exactly, with nothing extra on either
  // side.
  EXPECT_EQ(fromWriter, fromTable);
  std::vector<std::string> cut;
  // Parsing against the running-take table keeps the frames-received value as written: 12.
  const auto read = RF::parse(*bytes, RF::runningTakeRecord(), cut);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().at(RF::kFramesReceivedKey), 12);
}

// Each case pushes one field past its bound, encodes, then decodes; lists are cut to their
// maximum, numbers are clamped (rating 99 to 5, -4 frames to 0, 40 inputs to 2, progress 7 to
// 1.0), and a "\r" is removed from a name.
TEST(RestoredFields, EveryListAndNumberIsHeldToItsBound) {
  const MarkerPair good{"00:00:01:00", "00:00:02:00"};
  struct Case {
    const char* key;
    std::function<void(ProjectSnapshot&)> damage;
    std::function<void(const ProjectSnapshot&)> check;
  };
  const Case cases[] = {
      {"input1MaskSettings.frameLines",
       [](ProjectSnapshot& s) { s.input1MaskSettings.frameLines.assign(RF::kMaxFrameLines + 1, FrameLineLayer{}); },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.input1MaskSettings.frameLines.size(), RF::kMaxFrameLines); }},
      {"sequences", [](ProjectSnapshot& s) { s.sequences = std::vector<EditSequence>(RF::kMaxSequences + 1); },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.sequences->size(), RF::kMaxSequences); }},
      {"sequences[0].clipIDs",
       [](ProjectSnapshot& s) { s.sequences = {EditSequence{Uuid::random(), "S", std::vector<Uuid>(RF::kMaxTakeIDs + 1)}}; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.sequences->at(0).clipIDs.size(), RF::kMaxTakeIDs); }},
      {"editLoadedClipIDs", [](ProjectSnapshot& s) { s.editLoadedClipIDs = std::vector<Uuid>(100001); },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.editLoadedClipIDs->size(), RF::kMaxTakeIDs); }},
      {"clips[0].markedRanges",
       [&](ProjectSnapshot& s) { s.clips[0].markedRanges = std::vector<MarkerPair>{good, {"x", good.outPoint}, good}; },
       [&](const ProjectSnapshot& s) { EXPECT_EQ(*s.clips[0].markedRanges, (std::vector<MarkerPair>{good, good})); }},
      {"toolEnabled",
       [](ProjectSnapshot& s) {
         // 500 entries are more than the tool map may keep, so decoding cuts it to exactly
         // `kMaxToolEntries`.
         for (int i = 0; i < 500; ++i) s.toolEnabled["junk" + std::to_string(i)] = true;
       },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.toolEnabled.size(), RF::kMaxToolEntries); }},
      {"clips[0].rating", [](ProjectSnapshot& s) { s.clips[0].rating = 99; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.clips[0].rating, 5); }},
      {"clips[0].durationFrames", [](ProjectSnapshot& s) { s.clips[0].durationFrames = -4; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.clips[0].durationFrames, 0); }},
      {"inputCount", [](ProjectSnapshot& s) { s.inputCount = 40; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.inputCount, 2); }},
      {"input2PlayerState.playbackProgress", [](ProjectSnapshot& s) { s.input2PlayerState.playbackProgress = 7; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.input2PlayerState.playbackProgress, 1.0); }},
      {"input1MaskSettings.frameLines[1].scale",
       [](ProjectSnapshot& s) { s.input1MaskSettings.frameLines[1].scale = 1e300; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.input1MaskSettings.frameLines[1].scale, RF::kMaxToolValue); }},
      {"input2TransformSettings.transform.rotation",
       [](ProjectSnapshot& s) { s.input2TransformSettings = TransformSettings{true, LayerTransform{}}; s.input2TransformSettings->transform.rotation = -1e20; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.input2TransformSettings->transform.rotation, -RF::kMaxToolValue); }},
      {"sequences[0].name", [](ProjectSnapshot& s) { s.sequences = {EditSequence{Uuid::random(), "Seq\r1", {}}}; },
       [](const ProjectSnapshot& s) { EXPECT_EQ(s.sequences->at(0).name, "Seq1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ProjectSnapshot s;
    // Every case starts with one full take, so the "clips[0]" cases have a take to damage.
    s.clips = {fullTake()};
    c.damage(s);
    const auto bytes = encodeJSON(s);
    ASSERT_TRUE(bytes);
    std::vector<std::string> changed;
    const auto read = RF::decode<ProjectSnapshot>(bytes.value(), anyText, changed);
    ASSERT_TRUE(read) << read.error();
    // `changed` must name only the damaged key, which shows every other field came through
    // untouched.
    EXPECT_EQ(changed, std::vector<std::string>{c.key});
    c.check(read.value());
  }
}

TEST(RestoredFields, ValuesWithinTheirBoundsComeBackUnchanged) {
  const ProjectSnapshot s = fullRecord();
  std::vector<std::string> changed;
  // Everything in the full record is within bounds, so decoding changes nothing and re-encoding
  // gives identical text.
  const auto read = RF::decode<ProjectSnapshot>(encodeJSON(s).value(), anyText, changed);
  ASSERT_TRUE(read);
  EXPECT_TRUE(changed.empty()) << RestoredNames::listForLog(changed);
  EXPECT_EQ(encodeJSON(read.value()).value(), encodeJSON(s).value());
}

// A restored document keeps of each object only the keys its table names (a
// decoder ignores the others), of a map of switches the first within its
// bound, and of a container where the table wants something else nothing:
// it comes empty, for the decoder to name the wrong type.
TEST(RestoredFields, ObjectsKeepOnlyTheKeysTheTableNames) {
  std::string junk;
  // Each junk entry ends with a comma, so inserting the whole run just after the opening brace
  // keeps the JSON valid.
  for (int i = 0; i < 5000; ++i) junk += "\"j" + std::to_string(i) + "\":{\"deep\":[1,2]},";
  std::string flags;
  for (int i = 0; i < 5000; ++i) flags += "\"f" + std::to_string(i) + "\":true,";
  std::string text = encodeJSON(fullRecord()).value();
  text.insert(1, junk);
  const std::string tools = "\"toolEnabled\":{";
  const std::size_t into = text.find(tools) + tools.size();
  // If "toolEnabled" was written empty, the last comma is dropped so the object still closes
  // validly.
  text.insert(into, text[into] == '}' ? flags.substr(0, flags.size() - 1) : flags);
  const std::string scene = "\"slateScene\":\"\",";
  // Puts a second "slateScene" before the written one; parsing keeps the last occurrence, the
  // empty string.
  text.insert(text.find(scene), "\"slateScene\":\"first\",");

  std::vector<std::string> cut;
  // Parsing keeps only keys the project table names, drops the 5000 junk keys, and cuts the flag
  // map to its bound.
  const auto doc = RF::parse(text, RF::projectRecord(), cut);
  ASSERT_TRUE(doc) << doc.error();
  std::set<std::string> known;
  for (const RF::Field& f : RF::projectRecord().fields) known.insert(f.key);
  for (const auto& [key, value] : doc->items()) {
    EXPECT_TRUE(known.count(key)) << key;
    EXPECT_FALSE(value.is_null()) << key;
  }
  EXPECT_EQ(doc->at("toolEnabled").size(), RF::kMaxToolEntries);
  EXPECT_EQ(doc->at("slateScene"), "") << "the last of a repeated key";
  // Only the cut flag map is reported; dropping unknown keys is not reported as a cut.
  EXPECT_EQ(cut, std::vector<std::string>{"toolEnabled"});

  std::string ones;
  for (int i = 0; i < 5000; ++i) ones += "[1],";
  struct Case {
    std::string from, to;  // a value of the written record and what it becomes
    const char* error;
  };
  // Each case swaps a value for a container of the wrong type and reopens the old value under the
  // unknown key "was", so the text stays valid JSON and the original content sits under that key.
  const Case cases[] = {
      {"\"sequences\":[", "\"sequences\":{" + flags + "\"x\":[]},\"was\":[", "expected array, found object at sequences"},
      {"\"projectName\":\"", "\"projectName\":[" + ones + "1],\"was\":\"", "expected string, found array at projectName"},
      {"\"input1CropSettings\":{", "\"input1CropSettings\":[{},{}],\"was\":{",
       "expected object, found array at input1CropSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string damaged = encodeJSON(fullRecord()).value();
    damaged.replace(damaged.find(c.from), c.from.size(), c.to);
    // Bounding accepts the wrong type and leaves the value empty; the decoder then refuses it,
    // with the key's path in the message.
    const auto bounded = RF::parse(damaged, RF::projectRecord(), cut);
    ASSERT_TRUE(bounded) << bounded.error();
    std::vector<std::string> changed;
    const auto read = RF::decode<ProjectSnapshot>(damaged, anyText, changed);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(RestoredFields, AWrongTypeIsStillRefusedByTheDecoder) {
  Json j;
  writeJson(j, fullTake());
  // A rating given as text must be refused rather than clamped.
  j["rating"] = "five";
  std::vector<std::string> changed;
  EXPECT_FALSE(RF::decode<Clip>(dumpJson(j), anyText, changed));
  // The rating is valid again, so the second refusal can only come from the marked range that has
  // no "outPoint".
  j["rating"] = 3;
  j["markedRanges"] = Json::array({Json::object({{"inPoint", "00:00:01:00"}})});
  EXPECT_FALSE(RF::decode<Clip>(dumpJson(j), anyText, changed));
}

}  // namespace
}  // namespace ox
