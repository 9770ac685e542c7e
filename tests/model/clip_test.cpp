/*
 * Tests Clip's JSON encoding and decoding, its equality and hashing, and the smaller EditSequence
 * and ProjectSummary records. fullClip sets every field, including all the optional ones, and
 * jsonOf turns it into a Json object. Tests then erase, null or replace single keys and decode the
 * dumped text. Decoding errors are checked both for failure and for their message, including the
 * key path into nested records.
 */
#include "model/clip.h"
#include "model/json.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "model_test_support.h"

namespace ox {
namespace {

// The encoded id is compared with this uppercase text, so the encoder must write uuids in
// uppercase.
constexpr const char* kIdText = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

Clip fullClip() {
  Clip c;
  c.id = *Uuid::fromString(kIdText);
  c.name = "Clip 007";
  c.timecodeIn = "01:00:00:00";
  c.durationPlaceholder = "00:00:12:05";
  c.sourceLabel = "Input 2";
  c.thumbnailSystemImage = "film";
  c.cameraLetter = "B";
  c.episode = "1";
  c.scene = "12";
  c.shot = "3";
  c.take = "4";
  c.rating = 5;
  c.comment = "good / focus soft";
  c.fileURL = fileUrlFromPath("/srv/Take One/Clip 007.mov");
  c.editInFraction = 0.25;
  c.editOutFraction = 0.75;
  c.inPoint = "01:00:01:00";
  c.outPoint = "01:00:05:00";
  c.markedRanges = std::vector<MarkerPair>{{"01:00:06:00", "01:00:07:00"}};
  c.droppedFrames = 2;
  c.recordedAt = Date{786000.5};
  c.durationFrames = 305;
  return c;
}

Json jsonOf(const Clip& c) {
  Json j;
  writeJson(j, c);
  return j;
}

using test::keysOf;

TEST(Clip, RoundTripKeepsEveryFieldInOrder) {
  const Clip c = fullClip();
  const auto text = encodeJSON(c);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(keysOf(Json::parse(*text)),
            (std::vector<std::string>{"id", "name", "timecodeIn", "durationPlaceholder", "sourceLabel",
                                      "thumbnailSystemImage", "cameraLetter", "episode", "scene", "shot", "take",
                                      "rating", "comment", "fileURL", "editInFraction", "editOutFraction", "inPoint",
                                      "outPoint", "markedRanges", "droppedFrames", "recordedAt", "durationFrames"}));
  // The file URL is percent-encoded, with each space written as %20, and every slash is escaped as
  // \/ in the JSON text.
  EXPECT_NE(text->find(R"("fileURL":"file:\/\/\/srv\/Take%20One\/Clip%20007.mov")"), std::string::npos) << *text;
  EXPECT_NE(text->find(std::string("\"id\":\"") + kIdText + "\""), std::string::npos);
  const auto back = decodeJSON<Clip>(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(Clip, OptionalKeysMayBeMissingOrNull) {
  // Eight optional keys are erased and inPoint is set to null, which leaves all nine optional
  // fields absent. Written back, only 22 − 9 = 13 keys remain.
  Json j = jsonOf(fullClip());
  for (const char* key : {"fileURL", "editInFraction", "editOutFraction", "outPoint", "markedRanges",
                          "droppedFrames", "recordedAt", "durationFrames"})
    j.erase(key);
  j["inPoint"] = nullptr;
  const auto c = decodeJSON<Clip>(j.dump());
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(c->fileURL || c->editInFraction || c->editOutFraction || c->inPoint || c->outPoint ||
               c->markedRanges || c->droppedFrames || c->recordedAt || c->durationFrames);
  // Written back, the absent fields stay out.
  EXPECT_EQ(jsonOf(*c).size(), 13u);
}

// The 13 required keys are removed one at a time, and each error message must name the missing
// key.
TEST(Clip, EveryRequiredKeyIsRequired) {
  for (const char* key : {"id", "name", "timecodeIn", "durationPlaceholder", "sourceLabel", "thumbnailSystemImage",
                          "cameraLetter", "episode", "scene", "shot", "take", "rating", "comment"}) {
    Json j = jsonOf(fullClip());
    j.erase(key);
    const auto r = decodeJSON<Clip>(j.dump());
    EXPECT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), std::string("missing key \"") + key + "\"");
  }
}

// The failing cases are a malformed uuid, a rating given as a string or a fraction, an unparseable
// URL or date, and null for the required comment. They also include a nested marker pair that
// lacks a key. The last check expects the error to give the path markedRanges[0].
TEST(Clip, BadValuesFailTheRecord) {
  struct Case {
    const char* key;
    Json value;
  };
  const Case cases[] = {{"id", "not-a-uuid"},       {"rating", "5"},           {"rating", 2.5},
                        {"fileURL", "no url"},      {"markedRanges", Json::array({Json{{"inPoint", "x"}}})},
                        {"recordedAt", "yesterday"}, {"comment", nullptr}};
  for (const auto& c : cases) {
    Json j = jsonOf(fullClip());
    j[c.key] = c.value;
    EXPECT_FALSE(decodeJSON<Clip>(j.dump()).ok()) << c.key << " " << c.value.dump();
  }
  Json j = jsonOf(fullClip());
  j["markedRanges"] = Json::array({Json{{"inPoint", "x"}}});
  EXPECT_EQ(decodeJSON<Clip>(j.dump()).error(), R"(missing key "outPoint" at markedRanges[0])");
}

// JSON has no way to write NaN, so encoding fails instead of writing the value.
TEST(Clip, NonFiniteFractionCannotBeWritten) {
  Clip c = fullClip();
  c.editInFraction = std::nan("");
  EXPECT_FALSE(encodeJSON(c).ok());
}

// Equality and hashing both depend on rating, so changing it alone makes the clips and their
// hashes differ even though the ids match. The set therefore keeps a and b and drops the repeated
// a.
TEST(Clip, EqualityAndHashCoverEveryField) {
  const Clip a = fullClip();
  Clip b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Clip>{}(a), std::hash<Clip>{}(b));
  b.rating = 4;
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<Clip>{}(a), std::hash<Clip>{}(b));
  EXPECT_EQ(a.id, b.id);  // a lookup by identity still finds either
  std::unordered_set<Clip> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  // Two default-constructed clips get different ids.
  EXPECT_NE(Clip().id, Clip().id);  // a new take gets a fresh identity
}

// recordedAt counts from 2001-01-01 00:00 UTC, so a value of 0 decodes to exactly that moment.
TEST(Clip, RecordedAtZeroIsStartOf2001) {
  Json j = jsonOf(fullClip());
  j["recordedAt"] = 0;
  const auto c = decodeJSON<Clip>(j.dump());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->recordedAt->toQDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

// clipIDs must be present but may be empty. Each element must be a full uuid, so the truncated
// "0A1B2C3D" fails the whole record.
TEST(EditSequence, RoundTripAndRequiredList) {
  EditSequence s;
  s.name = "Scene 12 / assembly";
  s.clipIDs = {Uuid::random(), *Uuid::fromString(kIdText)};
  const auto text = *encodeJSON(s);
  EXPECT_EQ(keysOf(Json::parse(text)), (std::vector<std::string>{"id", "name", "clipIDs"}));
  EXPECT_EQ(*decodeJSON<EditSequence>(text), s);

  Json j = Json::parse(text);
  j["clipIDs"] = Json::array();
  EXPECT_TRUE(decodeJSON<EditSequence>(j.dump())->clipIDs.empty());
  j.erase("clipIDs");
  EXPECT_FALSE(decodeJSON<EditSequence>(j.dump()).ok());
  j["clipIDs"] = Json::array({"0A1B2C3D"});
  EXPECT_FALSE(decodeJSON<EditSequence>(j.dump()).ok());
}

// Equality compares every field, but identity uses only the folder path, so a changed clip count
// still has the same identity.
TEST(ProjectSummary, IdentityIsTheFolderPath) {
  ProjectSummary a{fileUrlFromPath("/p/Shoot"), "Shoot", 3, std::nullopt};
  ProjectSummary b = a;
  b.clipCount = 4;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.identity(), b.identity());
  EXPECT_EQ(a.identity(), "/p/Shoot");
}

}  // namespace
}  // namespace ox
