#pragma once
// The closed sets of choices shared by the whole program. A string raw value is
// both the text the operator sees and the value stored in the project file, so
// each enumeration carries one table: declaration order = picker order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ox {

template <class E>
struct EnumCase {
  E value;
  std::string_view raw;
};

// One per enumeration with a text raw value: `name`, `cases` and `listable`
// (whether pickers may list every case).
template <class E>
struct EnumTraits;

template <class E>
concept RawTextEnum = requires {
  EnumTraits<E>::name;
  EnumTraits<E>::cases;
};

template <RawTextEnum E>
constexpr std::string_view rawValue(E e) {
  for (const auto& c : EnumTraits<E>::cases)
    if (c.value == e) return c.raw;
  return {};
}

// Exact match only: no trimming, no case folding.
template <RawTextEnum E>
constexpr std::optional<E> enumFromRaw(std::string_view text) {
  for (const auto& c : EnumTraits<E>::cases)
    if (c.raw == text) return c.value;
  return std::nullopt;
}

template <RawTextEnum E>
  requires(EnumTraits<E>::listable)
constexpr auto allCases() {
  constexpr auto& cases = EnumTraits<E>::cases;
  std::array<E, cases.size()> out{};
  for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].value;
  return out;
}

#define OX_ENUM_TRAITS(E, LISTABLE, N, ...)                             \
  template <>                                                           \
  struct EnumTraits<E> {                                                \
    static constexpr std::string_view name = #E;                        \
    static constexpr bool listable = LISTABLE;                          \
    static constexpr std::array<EnumCase<E>, N> cases{{__VA_ARGS__}};   \
  }

enum class InputSource { input1, input2 };
OX_ENUM_TRAITS(InputSource, true, 2, {InputSource::input1, "Input 1"}, {InputSource::input2, "Input 2"});

// The view that is not `input`.
constexpr InputSource otherInput(InputSource input) {
  return input == InputSource::input1 ? InputSource::input2 : InputSource::input1;
}

enum class AppRoom { project, liveShoot, edit };
OX_ENUM_TRAITS(AppRoom, true, 3, {AppRoom::project, "Project"}, {AppRoom::liveShoot, "Live Shoot"},
               {AppRoom::edit, "Edit"});

enum class PlaybackState { playing, paused, reverse };
OX_ENUM_TRAITS(PlaybackState, false, 3, {PlaybackState::playing, "playing"},
               {PlaybackState::paused, "paused"}, {PlaybackState::reverse, "reverse"});

enum class ViewSourceMode { live, disk };
OX_ENUM_TRAITS(ViewSourceMode, true, 2, {ViewSourceMode::live, "Live"}, {ViewSourceMode::disk, "Disk"});

enum class RangePlayMode { all, one };
OX_ENUM_TRAITS(RangePlayMode, true, 2, {RangePlayMode::all, "All"}, {RangePlayMode::one, "One"});

enum class ViewLayoutMode { dual, full };
OX_ENUM_TRAITS(ViewLayoutMode, true, 2, {ViewLayoutMode::dual, "Dual"}, {ViewLayoutMode::full, "Full"});

enum class CaptureSourceSystem { aja, system, blackmagic };
OX_ENUM_TRAITS(CaptureSourceSystem, true, 3, {CaptureSourceSystem::aja, "AJA"},
               {CaptureSourceSystem::system, "System"}, {CaptureSourceSystem::blackmagic, "Blackmagic"});

enum class AccentColorChoice { purple, green, orange, blue };
OX_ENUM_TRAITS(AccentColorChoice, true, 4, {AccentColorChoice::purple, "Purple"},
               {AccentColorChoice::green, "Green"}, {AccentColorChoice::orange, "Orange"},
               {AccentColorChoice::blue, "Blue"});

enum class OverlayBlendMode { normal, add, multiply };
OX_ENUM_TRAITS(OverlayBlendMode, true, 3, {OverlayBlendMode::normal, "Normal"}, {OverlayBlendMode::add, "Add"},
               {OverlayBlendMode::multiply, "Multiply"});

enum class SideBySideLayout { horizontal, vertical };
OX_ENUM_TRAITS(SideBySideLayout, true, 2, {SideBySideLayout::horizontal, "Horizontal"},
               {SideBySideLayout::vertical, "Vertical"});

enum class MaskShape { rectangle, circle };
OX_ENUM_TRAITS(MaskShape, true, 2, {MaskShape::rectangle, "Rectangle"}, {MaskShape::circle, "Circle"});

enum class ChromaKeyColor { green, blue };
OX_ENUM_TRAITS(ChromaKeyColor, true, 2, {ChromaKeyColor::green, "Green"}, {ChromaKeyColor::blue, "Blue"});

enum class ChromaKeyBackground { black, otherInput };
OX_ENUM_TRAITS(ChromaKeyBackground, true, 2, {ChromaKeyBackground::black, "Black"},
               {ChromaKeyBackground::otherInput, "Other Input"});

enum class FrameLineStandard { none, r1_33, r1_66, r1_77, r1_85, r2_35, r2_39 };
OX_ENUM_TRAITS(FrameLineStandard, true, 7, {FrameLineStandard::none, "None"}, {FrameLineStandard::r1_33, "1.33"},
               {FrameLineStandard::r1_66, "1.66"}, {FrameLineStandard::r1_77, "1.77"},
               {FrameLineStandard::r1_85, "1.85"}, {FrameLineStandard::r2_35, "2.35"},
               {FrameLineStandard::r2_39, "2.39"});

enum class FrameLineColor { white, red, yellow, green, cyan };
OX_ENUM_TRAITS(FrameLineColor, true, 5, {FrameLineColor::white, "White"}, {FrameLineColor::red, "Red"},
               {FrameLineColor::yellow, "Yellow"}, {FrameLineColor::green, "Green"},
               {FrameLineColor::cyan, "Cyan"});

enum class SpeedUnit { percent, fps };
OX_ENUM_TRAITS(SpeedUnit, true, 2, {SpeedUnit::percent, "%"}, {SpeedUnit::fps, "fps"});

enum class MixMediaKind { image, animatedImage, video };
OX_ENUM_TRAITS(MixMediaKind, false, 3, {MixMediaKind::image, "image"},
               {MixMediaKind::animatedImage, "animatedImage"}, {MixMediaKind::video, "video"});

// The order is the tool bar's and gives the digit keys 1..9, 0.
enum class MonitorTool { crop, transform, mask, mix, mixOverlay, sideBySide, infoOverlay, chromaKey, color, speed };
OX_ENUM_TRAITS(MonitorTool, true, 10, {MonitorTool::crop, "Crop"}, {MonitorTool::transform, "Transform"},
               {MonitorTool::mask, "Mask"}, {MonitorTool::mix, "Mix"}, {MonitorTool::mixOverlay, "Mix Overlay"},
               {MonitorTool::sideBySide, "Side by Side"}, {MonitorTool::infoOverlay, "Info Overlay"},
               {MonitorTool::chromaKey, "Chroma Key"}, {MonitorTool::color, "Color"},
               {MonitorTool::speed, "Speed"});

// Quality preset of the network stream; the project file keeps it.
enum class StreamQuality { low, standard, high };
OX_ENUM_TRAITS(StreamQuality, true, 3, {StreamQuality::low, "Low"}, {StreamQuality::standard, "Standard"},
               {StreamQuality::high, "High"});

// Not stored, no raw values: they only compare and hash.
enum class EditLoopMode { off, oneTake, sequence };

struct ClipSort {
  enum class Key { number, name, camera, rating, start, duration, episode, scene, shot, take, comment, timecode, source };
  Key key = Key::number;
  bool ascending = true;
  bool operator==(const ClipSort&) const = default;
};

// Which camera signals start and stop recording by themselves.
struct AutoRecSources {
  bool recordFlag = false;
  bool timecode = false;
  bool operator==(const AutoRecSources&) const = default;
};

// --- MonitorTool -----------------------------------------------------------

// Name of the tool's button symbol.
std::string_view monitorToolIcon(MonitorTool tool);

// The tool's identity in lists is its raw value.
inline std::string_view monitorToolId(MonitorTool tool) { return rawValue(tool); }

// The tool of digit `d` (1..9 the first nine tools, 0 the tenth), none otherwise.
std::optional<MonitorTool> monitorToolForDigit(int digit);


// --- AccentColorChoice -----------------------------------------------------

struct SrgbColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;
  bool operator==(const SrgbColor&) const = default;
};

SrgbColor accentColor(AccentColorChoice choice);

// --- FrameLineStandard -----------------------------------------------------

// Width / height of the frame drawn; none for `none`. "1.33" and "1.77" are
// exactly 4:3 and 16:9.
std::optional<double> frameLineAspectRatio(FrameLineStandard standard);

}  // namespace ox
