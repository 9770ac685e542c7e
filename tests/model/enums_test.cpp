/*
 * Checks the enum tables in EnumTraits: each raw text in declaration order, allCases order for
 * MonitorTool, and exact-match decoding through the JSON layer with its error message. The
 * remaining tests cover the lookups built on the enums: digit keys for monitor tools, accent
 * colours, and frame-line aspect ratios.
 */
#include "model/enums.h"
#include "model/json.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace ox {
namespace {

// Collects the raw text of each case in the order of EnumTraits<E>::cases.
template <class E>
std::vector<std::string> raws() {
  std::vector<std::string> out;
  for (const auto& c : EnumTraits<E>::cases) out.emplace_back(c.raw);
  return out;
}

using Texts = std::vector<std::string>;

TEST(Enums, RawTextsInDeclarationOrder) {
  EXPECT_EQ(raws<InputSource>(), (Texts{"Input 1", "Input 2"}));
  EXPECT_EQ(raws<AppRoom>(), (Texts{"Project", "Live Shoot", "Edit"}));
  EXPECT_EQ(raws<PlaybackState>(), (Texts{"playing", "paused", "reverse"}));
  EXPECT_EQ(raws<ViewSourceMode>(), (Texts{"Live", "Disk"}));
  EXPECT_EQ(raws<RangePlayMode>(), (Texts{"All", "One"}));
  EXPECT_EQ(raws<ViewLayoutMode>(), (Texts{"Dual", "Full"}));
  EXPECT_EQ(raws<CaptureSourceSystem>(), (Texts{"AJA", "System", "Blackmagic"}));
  EXPECT_EQ(raws<AccentColorChoice>(), (Texts{"Purple", "Green", "Orange", "Blue"}));
  EXPECT_EQ(raws<OverlayBlendMode>(), (Texts{"Normal", "Add", "Multiply"}));
  EXPECT_EQ(raws<SideBySideLayout>(), (Texts{"Horizontal", "Vertical"}));
  EXPECT_EQ(raws<MaskShape>(), (Texts{"Rectangle", "Circle"}));
  EXPECT_EQ(raws<ChromaKeyColor>(), (Texts{"Green", "Blue"}));
  EXPECT_EQ(raws<ChromaKeyBackground>(), (Texts{"Black", "Other Input"}));
  EXPECT_EQ(raws<FrameLineStandard>(), (Texts{"None", "1.33", "1.66", "1.77", "1.85", "2.35", "2.39"}));
  EXPECT_EQ(raws<FrameLineColor>(), (Texts{"White", "Red", "Yellow", "Green", "Cyan"}));
  EXPECT_EQ(raws<SpeedUnit>(), (Texts{"%", "fps"}));
  EXPECT_EQ(raws<MixMediaKind>(), (Texts{"image", "animatedImage", "video"}));
  EXPECT_EQ(raws<MonitorTool>(), (Texts{"Crop", "Transform", "Mask", "Mix", "Mix Overlay", "Side by Side",
                                        "Info Overlay", "Chroma Key", "Color", "Speed"}));
  EXPECT_EQ(raws<StreamQuality>(), (Texts{"Low", "Standard", "High"}));
}

TEST(Enums, AllCasesFollowDeclarationOrder) {
  // allCases can run at compile time. It gives all ten tools, with crop first and speed last.
  constexpr auto tools = allCases<MonitorTool>();
  ASSERT_EQ(tools.size(), 10u);
  EXPECT_EQ(tools.front(), MonitorTool::crop);
  EXPECT_EQ(tools.back(), MonitorTool::speed);
  EXPECT_EQ(monitorToolId(MonitorTool::mixOverlay), "Mix Overlay");
  EXPECT_EQ(monitorToolIcon(MonitorTool::color), "paintpalette");
}

// Every text must match exactly; decoding is done through the JSON layer so
// that the failure path that fails enclosing records is the one tested.
TEST(Enums, DecodingIsExact) {
  struct Case {
    const char* json;
    bool ok;
  };
  // A change of letter case, a trailing blank, a lowercase id or a number is refused. Only the
  // exact raw text decodes.
  const Case tools[] = {{R"("Side by Side")", true}, {R"("Side By Side")", false}, {R"("crop")", false},
                        {R"("Mix overlay")", false}, {R"("Speed ")", false},      {"3", false}};
  for (const auto& c : tools) EXPECT_EQ(decodeJSON<MonitorTool>(c.json).ok(), c.ok) << c.json;

  EXPECT_EQ(*decodeJSON<PlaybackState>(R"("reverse")"), PlaybackState::reverse);
  EXPECT_FALSE(decodeJSON<PlaybackState>(R"("Playing")").ok());
  EXPECT_FALSE(decodeJSON<InputSource>(R"("Input1")").ok());
  EXPECT_EQ(*decodeJSON<SpeedUnit>(R"("%")"), SpeedUnit::percent);
  EXPECT_EQ(*encodeJSON(SpeedUnit::percent), R"("%")");

  const auto bad = decodeJSON<MonitorTool>(R"("crop")");
  // The error names both the enum type and the rejected text.
  EXPECT_NE(bad.error().find("unknown MonitorTool value \"crop\""), std::string::npos) << bad.error();
}

TEST(Enums, DigitKeys) {
  struct Case {
    int digit;
    std::optional<MonitorTool> tool;
  };
  // Digits 1 to 9 pick the first nine tools in order, and 0 picks the tenth, speed. Digits outside
  // 0 to 9 give no tool.
  const Case cases[] = {
      {1, MonitorTool::crop},       {2, MonitorTool::transform},   {3, MonitorTool::mask},
      {4, MonitorTool::mix},        {5, MonitorTool::mixOverlay},  {6, MonitorTool::sideBySide},
      {7, MonitorTool::infoOverlay}, {8, MonitorTool::chromaKey},  {9, MonitorTool::color},
      {0, MonitorTool::speed},      {-1, std::nullopt},            {10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(monitorToolForDigit(c.digit), c.tool) << c.digit;
}

TEST(Enums, AccentColorsAndFrameLineRatios) {
  // Colours are compared exactly as sRGB components with alpha 1.
  EXPECT_EQ(accentColor(AccentColorChoice::orange), (SrgbColor{0.98, 0.45, 0.16, 1}));
  EXPECT_EQ(accentColor(AccentColorChoice::purple), (SrgbColor{0.68, 0.36, 0.98, 1}));
  // "1.77" maps to the exact ratio 16/9, and "1.33" to 4/3. The 2.39 ratio is compared with
  // EXPECT_EQ and must equal that literal. "None" has no ratio.
  EXPECT_DOUBLE_EQ(*frameLineAspectRatio(FrameLineStandard::r1_77), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(*frameLineAspectRatio(FrameLineStandard::r1_33), 4.0 / 3.0);
  EXPECT_EQ(*frameLineAspectRatio(FrameLineStandard::r2_39), 2.39);
  EXPECT_FALSE(frameLineAspectRatio(FrameLineStandard::none).has_value());
}

}  // namespace
}  // namespace ox
