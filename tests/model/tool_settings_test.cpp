/*
 * Tests the editing tools' settings records. It checks how the speed tool turns its fields into a
 * clamped playback rate and what a new record holds. It also covers how strictly each record reads
 * JSON: some records need every key, while others fill in defaults for missing or null keys. Enum
 * texts must match exactly, round trips keep out-of-range values, and chroma key and colour
 * settings convert to filter parameters.
 */
#include "model/json.h"
#include "model/tool_settings.h"
#include "model/image/settings_params.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ox {
namespace {

TEST(SpeedSettings, RateIsClamped) {
  struct Case {
    SpeedSettings s;
    double nativeFPS;
    double rate;
  };
  // In percent mode the rate is the percentage over 100, and the fps field is ignored. In fps mode
  // it is fps over the native rate, so 50 over 25 gives 2. Any result is held between 0.05 and 4,
  // so 4 % gives 0.05 and 1 over 60 also gives 0.05. A disabled tool gives 1. A NaN native rate
  // gives 4, but a NaN percentage gives 0.05.
  const Case cases[] = {
      {{false, SpeedUnit::percent, 400, 25}, 25, 1},   {{true, SpeedUnit::percent, 50, 25}, 25, 0.5},
      {{true, SpeedUnit::percent, 1000, 25}, 25, 4},   {{true, SpeedUnit::percent, 0, 25}, 25, 0.05},
      {{true, SpeedUnit::percent, 4, 25}, 25, 0.05},   {{true, SpeedUnit::percent, 400, 25}, 25, 4},
      {{true, SpeedUnit::percent, -50, 25}, 25, 0.05}, {{true, SpeedUnit::fps, 100, 50}, 25, 2},
      {{true, SpeedUnit::fps, 100, 50}, 0.5, 4},       {{true, SpeedUnit::fps, 100, 12.5}, 25, 0.5},
      {{true, SpeedUnit::fps, 100, 2}, 1, 2},          {{true, SpeedUnit::fps, 100, 24}, NAN, 4},
      {{true, SpeedUnit::fps, 100, 1}, 60, 0.05},
      {{true, SpeedUnit::percent, NAN, 25}, 25, 0.05},
  };
  for (const auto& c : cases) {
    // Exact double equality: the clamp bounds must come out as exactly 0.05 and 4.
    EXPECT_EQ(c.s.rate(c.nativeFPS), c.rate)
        << rawValue(c.s.unit) << " " << c.s.percent << " " << c.s.fps << " @" << c.nativeFPS;
  }
}

TEST(ToolSettings, DefaultsOfANewRecord) {
  const MaskSettings mask;
  // A new mask record holds three frame lines, numbered 1 to 3, all disabled, at 1.77, white and
  // scale 100.
  ASSERT_EQ(mask.frameLines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(mask.frameLines[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_FALSE(mask.frameLines[i].isEnabled);
    EXPECT_EQ(mask.frameLines[i].standard, FrameLineStandard::r1_77);
    EXPECT_EQ(mask.frameLines[i].color, FrameLineColor::white);
    EXPECT_EQ(mask.frameLines[i].scale, 100);
  }
  // These compare whole encoded texts, so they also fix the order in which keys are written.
  EXPECT_EQ(*encodeJSON(InfoOverlaySettings{}),
            R"({"isEnabled":false,"showProjectName":true,"showCodec":true,"showTimecode":false,)"
            R"("showTotalDuration":false,"showInOutDuration":false,"showCameraStatus":false})");
  EXPECT_EQ(*encodeJSON(SpeedSettings{}), R"({"isEnabled":false,"unit":"%","percent":100,"fps":25})");
  EXPECT_EQ(*encodeJSON(ChromaKeySettings{}),
            R"({"isEnabled":false,"color":"Green","tolerance":40,"softness":25,"background":"Black"})");
  EXPECT_EQ(*encodeJSON(ColorSettings{}),
            R"({"isEnabled":false,"exposure":0,"contrast":0,"saturation":0,"temperature":0})");
}

// Records whose every key is required: dropping any one key fails the record.
template <class T>
void expectEveryKeyRequired(const T& value) {
  // Only top-level keys are removed or nulled, so keys inside nested objects are not checked here.
  const Json full = Json::parse(*encodeJSON(value));
  // The untouched text must decode first, so any failure below comes from the one key changed.
  ASSERT_TRUE(decodeJSON<T>(full.dump()).ok());
  for (const auto& [key, v] : full.items()) {
    Json missing = full;
    missing.erase(key);
    EXPECT_FALSE(decodeJSON<T>(missing.dump()).ok()) << key;
    Json null = full;
    null[key] = nullptr;
    // A null value counts as missing for these records, so it fails too.
    EXPECT_FALSE(decodeJSON<T>(null.dump()).ok()) << key;
  }
}

TEST(ToolSettings, RequiredKeys) {
  // FrameLineLayer is checked alone as well as through MaskSettings' frameLines array.
  expectEveryKeyRequired(CropSettings{true, 1, 2, 3, 4, true});
  expectEveryKeyRequired(TransformSettings{});
  expectEveryKeyRequired(MaskSettings{});
  expectEveryKeyRequired(FrameLineLayer{});
  expectEveryKeyRequired(SideBySideSettings{});
  expectEveryKeyRequired(InfoOverlaySettings{});
  expectEveryKeyRequired(SpeedSettings{});
  expectEveryKeyRequired(ColorSettings{});
}

TEST(ToolSettings, RoundTripsKeepValuesUnchecked) {
  const CropSettings crop{true, 60, -1, 12.5, 0.1, true};  // out of control range: kept
  const auto c = *decodeJSON<CropSettings>(*encodeJSON(crop));
  // Equality is checked on the re-encoded text, so every field must survive the round trip.
  EXPECT_EQ(*encodeJSON(c), *encodeJSON(crop));
  EXPECT_EQ(c.left, 60);

  MaskSettings mask;
  mask.shape = MaskShape::circle;
  mask.frameLines = {{7, true, FrameLineStandard::r2_39, FrameLineColor::cyan, 55}, {7, false, FrameLineStandard::none,
                                                                                     FrameLineColor::red, 100}};
  const auto m = decodeJSON<MaskSettings>(*encodeJSON(mask));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->frameLines.size(), 2u);  // same id twice is not rejected
  EXPECT_EQ(*encodeJSON(*m), *encodeJSON(mask));
  // An empty frameLines array stays empty: decoding does not fall back to the three default lines.
  EXPECT_TRUE(decodeJSON<MaskSettings>(
                  R"({"isEnabled":false,"shape":"Rectangle","centerCrossEnabled":true,"frameLines":[]})")
                  ->frameLines.empty());

  const SpeedSettings speed{true, SpeedUnit::fps, 35, 12.5};
  EXPECT_EQ(*decodeJSON<SpeedSettings>(*encodeJSON(speed)), speed);
  const TransformSettings transform{true, {50, 60, false, 1, 2, 3}};
  EXPECT_EQ(*decodeJSON<TransformSettings>(*encodeJSON(transform)), transform);
}

TEST(ToolSettings, UnknownTextsFail) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Enum texts are case sensitive and must match the written form exactly: the unit is "%", not
  // "percent", and "1.78" is no standard. An id of 1.5 fails, because ids must be integers.
  const Case cases[] = {
      {R"({"isEnabled":true,"layout":"Vertical"})", true},
      {R"({"isEnabled":true,"layout":"vertical"})", false},
      {R"({"isEnabled":true,"unit":"percent","percent":1,"fps":1})", false},
      {R"({"id":1,"isEnabled":true,"standard":"1.78","color":"White","scale":100})", false},
      {R"({"id":1,"isEnabled":true,"standard":"1.77","color":"white","scale":100})", false},
      {R"({"id":1.5,"isEnabled":true,"standard":"1.77","color":"White","scale":100})", false},
  };
  EXPECT_EQ(decodeJSON<SideBySideSettings>(cases[0].json).ok(), cases[0].ok);
  EXPECT_EQ(decodeJSON<SideBySideSettings>(cases[1].json).ok(), cases[1].ok);
  EXPECT_EQ(decodeJSON<SpeedSettings>(cases[2].json).ok(), cases[2].ok);
  // Cases 3 to 5 are all frame line layers.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(decodeJSON<FrameLineLayer>(cases[i].json).ok(), cases[i].ok) << cases[i].json;
}

TEST(MixSettings, EveryKeyOptional) {
  // For MixSettings, an absent key and a null key both take the default, as the next two checks
  // show.
  const auto empty = decodeJSON<MixSettings>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, MixSettings{});
  EXPECT_EQ(*decodeJSON<MixSettings>(R"({"mediaPath":null,"opacity":null})"), MixSettings{});
  // With no media path, the mediaPath key is left out of the written text.
  EXPECT_EQ(*encodeJSON(MixSettings{}),
            R"({"isEnabled":false,"opacity":50,"transform":{"scaleX":100,"scaleY":100,"aspectLocked":true,)"
            R"("offsetX":0,"offsetY":0,"rotation":0}})");

  MixSettings mix{true, 80, "/overlays/frame guide.png", {90, 100, true, 5, 0, 0}};
  const auto text = *encodeJSON(mix);
  // The encoder escapes each slash as \/ in string values.
  EXPECT_NE(text.find(R"("mediaPath":"\/overlays\/frame guide.png")"), std::string::npos);
  EXPECT_EQ(*decodeJSON<MixSettings>(text), mix);
  const auto partial = *decodeJSON<MixSettings>(R"({"isEnabled":true,"transform":{"offsetX":10}})");
  // Keys inside the nested transform are optional too: only offsetX is given, and the rest keep
  // their defaults of 100, 100, true, 0 and 0.
  EXPECT_EQ(partial, (MixSettings{true, 50, std::nullopt, {100, 100, true, 10, 0, 0}}));
  // Optional keys still fail when they are present with the wrong type.
  EXPECT_FALSE(decodeJSON<MixSettings>(R"({"opacity":"50"})").ok());
  EXPECT_FALSE(decodeJSON<MixSettings>(R"({"mediaPath":7})").ok());

  // An empty path is no media: left out when written, equal to none.
  MixSettings emptyPath;
  emptyPath.mediaPath = "";
  EXPECT_EQ(emptyPath, MixSettings{});
  EXPECT_EQ(*encodeJSON(emptyPath), *encodeJSON(MixSettings{}));
  EXPECT_EQ(decodeJSON<MixSettings>(R"({"mediaPath":""})")->mediaPath, std::nullopt);
  MixSettings otherPath = emptyPath;
  otherPath.mediaPath = "/a.png";
  // Paths that are not empty take part in equality.
  EXPECT_FALSE(otherPath == emptyPath);
}

TEST(ChromaKeySettings, MissingKeysTakeDefaultsBadValuesFail) {
  EXPECT_EQ(*decodeJSON<ChromaKeySettings>("{}"), ChromaKeySettings{});
  const ChromaKeySettings key{true, ChromaKeyColor::blue, 12.5, 80, ChromaKeyBackground::otherInput};
  EXPECT_EQ(*decodeJSON<ChromaKeySettings>(*encodeJSON(key)), key);
  // A null tolerance takes the default of 40 while the other keys still apply.
  EXPECT_EQ(decodeJSON<ChromaKeySettings>(R"({"tolerance":null,"color":"Blue"})")->tolerance, 40);
  // Numbers that overflow a double, such as 1e400, fail rather than becoming infinity. Wrong case,
  // wrong text and quoted numbers also fail.
  for (const char* bad : {R"({"color":"green"})", R"({"background":"Other input"})", R"({"tolerance":"40"})",
                          R"({"tolerance":1e400})", R"({"softness":-1e999})"})
    EXPECT_FALSE(decodeJSON<ChromaKeySettings>(bad).ok()) << bad;
  ChromaKeySettings inf;
  inf.softness = INFINITY;
  // The encoder refuses values that are not finite, so a record holding infinity cannot be
  // written.
  EXPECT_FALSE(encodeJSON(inf).ok());
}

TEST(ToolSettings, FilterParamsCarryEveryValue) {
  const auto key = chromaKeyParams(ChromaKeySettings{true, ChromaKeyColor::blue, 12.5, 80, ChromaKeyBackground::otherInput});
  // The expected parameters have no background field, so the background choice does not reach
  // them.
  EXPECT_EQ(key, (ChromaKeyParams{true, ChromaKeyParams::Screen::blue, 12.5, 80}));
  EXPECT_EQ(chromaKeyParams(ChromaKeySettings{}).color, ChromaKeyParams::Screen::green);
  EXPECT_EQ(colorParams(ColorSettings{true, -1, 2, 3, 4}), (ColorParams{true, -1, 2, 3, 4}));
}

TEST(ColorSettings, AllKeysRequired) {
  // Without temperature the record fails, unlike chroma key, whose missing keys take defaults.
  EXPECT_FALSE(decodeJSON<ColorSettings>(R"({"isEnabled":true,"exposure":1,"contrast":2,"saturation":3})").ok());
  const ColorSettings c{true, -0.7, 20, -100, 10};
  EXPECT_EQ(*decodeJSON<ColorSettings>(*encodeJSON(c)), c);
  ColorSettings d = c;
  d.temperature = 11;
  // Changing only the temperature makes the records unequal, so equality compares that field too.
  EXPECT_NE(c, d);
}

}  // namespace
}  // namespace ox
