/*
 * Checks the JSON layer through a small Sample record. encodeJSON and decodeJSON wrap a type's
 * writeJson and readJson pair and return results whose ok() and error() the tests inspect. The
 * Sample overloads below feed JsonObjectWriter and JsonReader, so each case traces a value through
 * writing, the compact text and reading back. Other cases call parseJsonDocument directly, alone
 * or with a JsonReadFilter, to test depth and size limits, repeated keys and filtering. The rest
 * call readJson and writeJson on single values such as dates, file URLs and integers.
 */
#include "model/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ox {
namespace {

using ox::readJson;
using ox::writeJson;

// One text, one number and one optional UUID: enough to test escaping, number formatting, and the
// difference between an absent key and a null one.
struct Sample {
  std::string path;
  double value = 0;
  std::optional<Uuid> id;
};

// The order of the calls in this chain is the key order of the output, which the expected texts
// match exactly; optional writes no key while id is empty, as the texts without "id" show.
void writeJson(Json& j, const Sample& s) {
  JsonObjectWriter(j).field("path", s.path).field("value", s.value).optional("id", s.id);
}
// expectObject runs first, so a document such as [] fails before any key lookup; a required key
// that is missing ends the read with the message decodeJSON reports as missing key "path".
void readJson(const JsonReader& in, Sample& out) {
  in.expectObject();
  in.required("path", out.path);
  in.required("value", out.value);
  out.id = in.optional<Uuid>("id");
}

TEST(Json, CompactWithEscapedSlashesAndFieldOrder) {
  const Sample s{"/a/b", 1.5, std::nullopt};
  // Every slash in a text is written escaped, there is no whitespace, and the empty id adds
  // nothing.
  EXPECT_EQ(*encodeJSON(s), R"({"path":"\/a\/b","value":1.5})");
  // Both forms of the slash are read.
  EXPECT_EQ(decodeJSON<Sample>(R"({"value":2,"path":"/x\/y"})")->path, "/x/y");
  // Text that is not UTF-8 is written with a replacement character rather
  // than losing the save.
  EXPECT_EQ(*encodeJSON(Sample{"Cam\xff", 0, std::nullopt}), "{\"path\":\"Cam\xEF\xBF\xBD\",\"value\":0}");
  EXPECT_EQ(*encodeJSON(Sample{"Café", 0, std::nullopt}), "{\"path\":\"Café\",\"value\":0}");
}

TEST(Json, NumbersInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Each number is written in the shortest text that reads back as the same double: whole values
  // lose their fraction, 1e20 takes an exponent, and one third needs sixteen digits.
  const Case cases[] = {{10.0, "10"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1.0 / 3.0, "0.3333333333333333"},
                        {1e20, "1e+20"}, {0.0, "0"}};
  for (const auto& c : cases) {
    const auto text = *encodeJSON(Sample{"", c.value, std::nullopt});
    EXPECT_EQ(text, std::string(R"({"path":"","value":)") + c.text + "}");
    // The text read back must give exactly the same double, not one that is merely close.
    EXPECT_EQ(decodeJSON<Sample>(text)->value, c.value) << c.text;
  }
}

TEST(Json, NonFiniteNumbersFailWriting) {
  // NaN and both infinities have no JSON form, so the write fails with a message containing "not
  // finite" instead of producing text.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    const auto r = encodeJSON(Sample{"", v, std::nullopt});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("not finite"), std::string::npos) << r.error();
  }
  // A number too large for a double is refused on reading as well.
  EXPECT_FALSE(decodeJSON<Sample>(R"({"path":"","value":1e999})").ok());
}

TEST(Json, OptionalsAbsentOrNullAndUnknownKeysIgnored) {
  // A null optional reads as absent, and an unknown key such as extra is skipped whatever its
  // value holds.
  EXPECT_FALSE(decodeJSON<Sample>(R"({"path":"","value":1,"id":null,"extra":[1,2]})")->id.has_value());
  const auto missing = decodeJSON<Sample>(R"({"value":1})");
  ASSERT_FALSE(missing.ok());
  // "value" is present, so the error names only "path".
  EXPECT_EQ(missing.error(), R"(missing key "path")");
  const auto wrong = decodeJSON<Sample>(R"({"path":3,"value":1})");
  // A type error names the expected type, the type found, and the key where it was found.
  EXPECT_EQ(wrong.error(), "expected string, found number at path");
  // A null does not count as a value for a required string.
  EXPECT_FALSE(decodeJSON<Sample>(R"({"path":null,"value":1})").ok());
  // A syntax error comes back as a failed result whose message contains "isn't valid JSON".
  EXPECT_NE(decodeJSON<Sample>("{").error().find("isn't valid JSON"), std::string::npos);
}

TEST(Json, UuidsUpperCaseOnWritingAnyCaseOnReading) {
  const char* lower = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const char* upper = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
  const auto s = decodeJSON<Sample>(std::string(R"({"path":"","value":0,"id":")") + lower + "\"}");
  ASSERT_TRUE(s.ok()) << s.error();
  // An id read in lower case is written back in upper case, and both spellings parse to equal ids.
  EXPECT_EQ(*encodeJSON(*s), std::string(R"({"path":"","value":0,"id":")") + upper + "\"}");
  EXPECT_EQ(Uuid::fromString(lower), Uuid::fromString(upper));

  // Each of these is refused: a hyphen moved to the end, one digit short, empty, a non-hex digit,
  // and braces around a short body.
  for (const char* bad : {"6F1C2A3B4D5E-4F60-8A7B-9C0D1E2F3A4B-", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4", "",
                          "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4G", "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A}"})
    EXPECT_FALSE(Uuid::fromString(bad).has_value()) << bad;

  const auto a = Uuid::random();
  EXPECT_NE(a, Uuid::random());
  // Two calls give different ids, and toString output parses back to an equal id.
  EXPECT_EQ(Uuid::fromString(a.toString()), a);
  // The version is held in the high four bits of byte 6.
  EXPECT_EQ(a.bytes[6] >> 4, 4);  // version 4
}

TEST(Json, DatesCountFrom2001) {
  EXPECT_EQ(Date{0}.toQDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(Date::fromQDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)).secondsSinceReferenceDate,
            -978307200.0);
  // A Date is written as its bare count of seconds with the fraction kept, not as an object.
  Json j;
  writeJson(j, Date{86400.25});
  EXPECT_EQ(dumpJson(j), "86400.25");
}

TEST(Json, FileUrls) {
  // fileUrlFromPath percent-encodes the spaces; writing adds an escape before every slash.
  const QUrl url = fileUrlFromPath("/media/Set A/Clip 001.mov");
  Json j;
  writeJson(j, url);
  EXPECT_EQ(dumpJson(j), R"("file:\/\/\/media\/Set%20A\/Clip%20001.mov")");
  QUrl back;
  readJson(JsonReader(j, {}), back);
  EXPECT_EQ(back, url);
  EXPECT_EQ(pathFromFileUrl(back), "/media/Set A/Clip 001.mov");

  // A plain word, a scheme other than file, a relative path and a number are each refused with
  // JsonError.
  for (const char* bad : {R"("not a url")", R"("http:\/\/example.com\/a.mov")", R"("relative\/a.mov")", "42"}) {
    QUrl out;
    EXPECT_THROW(readJson(JsonReader(Json::parse(bad), {}), out), JsonError) << bad;
  }
  // Characters that mean something in a URL survive the round trip.
  const QUrl odd = fileUrlFromPath("/takes/50% #2?.mov");
  Json o;
  writeJson(o, odd);
  EXPECT_EQ(dumpJson(o), R"("file:\/\/\/takes\/50%25%20%232%3F.mov")");
  readJson(JsonReader(o, {}), back);
  EXPECT_EQ(pathFromFileUrl(back), "/takes/50% #2?.mov");

  // A URL that is not a file location can't be written either.
  Json k;
  // writeJson itself throws JsonError here, whereas encodeJSON, as the non-finite case shows,
  // reports a failure through its result.
  EXPECT_THROW(writeJson(k, QUrl("http://example.com/")), JsonError);
}

TEST(Json, HostileDocumentsFailCleanly) {
  // Each of these must come back as a failed result: nesting hundreds of thousands of levels deep,
  // bytes that are not UTF-8 inside a text, an empty document, and an array where an object is
  // expected.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(decodeJSON<Sample>(deep).ok());
  EXPECT_FALSE(decodeJSON<Sample>("{\"path\":\"\xff\xfe\",\"value\":1}").ok());  // not UTF-8
  EXPECT_FALSE(decodeJSON<Sample>("").ok());
  EXPECT_FALSE(decodeJSON<Sample>("[]").ok());
}

TEST(Json, DeepOrOversizedDocumentsAreRefusedBeforeParsing) {
  // The deep value sits under a key that others follow, so the object grows
  // (and its values move) after the value is built.
  const auto nested = [](std::size_t depth) {
    // The outer object counts as one level, so nested(64) is the object plus 63 arrays, and
    // nested(65) is one level past the limit.
    return "{\"path\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ",\"value\":1}";
  };
  const std::string tooDeep = "the data is nested deeper than 64 levels";
  struct Case {
    std::string doc;
    const char* error;  // none: parses
  } cases[] = {
      {nested(1'000'000), tooDeep.c_str()},
      {nested(100'000), tooDeep.c_str()},
      {nested(65), tooDeep.c_str()},
      {nested(64), nullptr},
      // Brackets inside texts, escaped quotes included, are no nesting.
      {"{\"path\":\"\\\"" + std::string(100, '[') + "\",\"value\":1}", nullptr},
  };
  for (const auto& c : cases) {
    // Each document is parsed alone and then through decodeJSON, which must pass the same message
    // on unchanged.
    const auto parsed = parseJsonDocument(c.doc);
    if (!c.error) {
      EXPECT_TRUE(parsed.ok()) << c.doc.size() << ": " << parsed.error();
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << c.doc.size();
    EXPECT_EQ(parsed.error(), c.error);
    EXPECT_EQ(decodeJSON<Sample>(c.doc).error(), c.error);
  }
  // The escaped quote must not end the string early; if it did, the hundred brackets would be read
  // as nesting.
  const auto text = decodeJSON<Sample>("{\"path\":\"\\\"" + std::string(100, '[') + "\",\"value\":1}");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->path, "\"" + std::string(100, '['));

  // kMaxJsonDocumentBytes of content plus the keys around it puts the document just over the
  // limit; rfind at position 0 checks only that the message starts with the limit text.
  std::string huge = "{\"path\":\"" + std::string(kMaxJsonDocumentBytes, 'x') + "\",\"value\":1}";
  const auto refused = parseJsonDocument(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("the data is larger than 64 MB", 0), 0u) << refused.error();
}

// An object is built without searching every key before each new one; keys
// said twice keep their first place and take their last value, as the
// library's own reader gives them.
TEST(Json, ObjectsOfManyKeysReadAsTheLibraryReadsThem) {
  for (const int keys : {3, 16, 17, 5000}) {
    SCOPED_TRACE(keys);
    std::string doc = "{";
    for (int i = 0; i < keys; ++i) doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The repeats change the values of k1 and k0 but not the key count or the order: k0 stays
    // first and k1 becomes "again".
    doc += "\"k1\":\"again\",\"k0\":{\"inner\":[1,2]}}";
    const auto parsed = parseJsonDocument(doc);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The result must equal what Json::parse builds from the same text.
    EXPECT_EQ(parsed.value(), Json::parse(doc));
    EXPECT_EQ(parsed->size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ(parsed->at("k1"), "again");
  }
}

// What a filter leaves out is never put in the document: no key without
// its value, no element, no content of a container it wants empty.
TEST(Json, AFilterLeavesOutWhatItDoesNotWant) {
  struct DropOdd final : JsonReadFilter {
    int elements = 0;
    Take enter(Kind kind) override {
      // A scalar directly inside a top-level container counts toward elements, and every second
      // one is skipped; an object at depth 1 is kept with no content, and depth rises only for
      // containers that are built.
      if (depth == 2 && kind == Kind::scalar && ++elements % 2 == 0) return Take::skip;
      if (kind == Kind::object && depth == 1) return Take::empty;
      if (kind != Kind::scalar) ++depth;
      return Take::build;
    }
    // Returning false drops the key together with its whole value, so x1 and x2 leave nothing
    // behind.
    bool key(std::string_view key) override { return key.front() != 'x'; }
    void leave() override { --depth; }
    int depth = 0;
  } filter;
  const auto parsed = parseJsonDocument(R"({"a":1,"x1":{"b":2},"list":[1,2,3,4,5],"o":{"deep":[1]},"x2":[9]})", filter);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // list keeps its first, third and fifth elements; o keeps its key but none of its content.
  EXPECT_EQ(parsed.value(), Json::parse(R"({"a":1,"list":[1,3,5],"o":{}})"));
  // Two built containers raise depth to 2 and the emptied o raises nothing, so reaching zero means
  // leave runs once for each built container and never for an emptied one.
  EXPECT_EQ(filter.depth, 0);
}

TEST(Json, IntegersMustBeWhole) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t value;
  };
  // 4.0 counts as whole and 4.5 does not; 2^63 is one past the int64 range; a quoted number and a
  // boolean are the wrong type.
  const Case cases[] = {{"7", true, 7}, {"-3", true, -3}, {"4.0", true, 4}, {"4.5", false, 0},
                        {"9223372036854775808", false, 0}, {"\"7\"", false, 0}, {"true", false, 0}};
  for (const auto& c : cases) {
    std::int64_t v = 0;
    const Json j = Json::parse(c.json);
    if (c.ok) {
      readJson(JsonReader(j, {}), v);
      EXPECT_EQ(v, c.value) << c.json;
    } else {
      EXPECT_THROW(readJson(JsonReader(j, {}), v), JsonError) << c.json;
    }
  }
}

}  // namespace
}  // namespace ox
