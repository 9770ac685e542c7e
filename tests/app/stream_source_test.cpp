#include "app/preview_panels.h"
#include "app/inputs_state.h"
#include "app/output_routing.h"
#include "app/playback_control.h"
#include "app/tools_state.h"
#include "output/stream/network_stream_service.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

struct NoFrames : FrameTap {
  std::optional<TapFrame> frameAt(double) const override { return std::nullopt; }
};

class StreamSource : public PlaybackFixture {};

// A take from disk streams the player's own tap (the streamer keeps its own
// frame serial on it), and placement follows each input's transform switch.
TEST_F(StreamSource, DiskViewReadsThePlayersTapAndEachInputsTransform) {
  const Clip take = addTake(true);
  load(I::input1, take);
  auto tap = std::make_shared<NoFrames>();
  s().playback().setDiskVideoOutput(I::input1, tap);

  TransformSettings moved;
  moved.isEnabled = true;
  moved.transform.offsetX = 25;
  s().tools().setTransformSettings(moved, I::input2);
  TransformSettings off = moved;
  off.isEnabled = false;
  s().tools().setTransformSettings(off, I::input1);
  s().inputs().setActiveInput(I::input1);  // the active input's switch is off: input 2 still moves

  const OutputStateSource& source = s().outputRouting().stateSource();
  const PanelInputState one = source.input(I::input1);
  EXPECT_TRUE(one.showsDisk);
  EXPECT_EQ(one.diskOutput, tap);
  EXPECT_FALSE(one.transform);
  const auto panel = NetworkStreamService::makePanel(source, 0, QSize(1280, 720));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->video.kind, PanelVideo::Kind::disk);
  EXPECT_EQ(panel->video.disk, tap);

  const PanelInputState two = source.input(I::input2);
  ASSERT_TRUE(two.transform);
  EXPECT_EQ(two.transform->offsetX, 25);
}

// The stream's view of an input shows the same camera as that input's panel,
// with one input shown as with two.
TEST_F(StreamSource, EachViewShowsThePanelsCamera) {
  s().inputs().setInput1CaptureDeviceID(QStringLiteral("bmd:0"));
  s().inputs().setInput2CaptureDeviceID(QStringLiteral("bmd:1"));
  const OutputStateSource& source = s().outputRouting().stateSource();
  for (int count : {1, 2}) {
    s().inputs().setInputCount(count);
    for (I input : {I::input1, I::input2}) {
      const auto panel = previewPanel(s(), input, PreviewPanelUse::stream());
      EXPECT_EQ(source.input(input).captureDeviceID, panel.liveCameraDeviceID) << count << " " << int(input);
    }
  }
  EXPECT_EQ(source.input(I::input2).captureDeviceID, QStringLiteral("bmd:1"));
  s().inputs().setInputCount(1);
  EXPECT_EQ(source.input(I::input2).captureDeviceID, QStringLiteral("bmd:0"));
}

}  // namespace
}  // namespace ox::test
