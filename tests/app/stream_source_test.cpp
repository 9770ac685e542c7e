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

  const StreamStateSource& source = s().outputRouting().streamStateSource();
  const StreamInputState one = source.input(I::input1);
  EXPECT_TRUE(one.showsDisk);
  EXPECT_EQ(one.diskOutput, tap);
  EXPECT_FALSE(one.transform);
  const auto panel = NetworkStreamService::makePanel(source, 0, QSize(1280, 720));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->video, StreamPanel::Video::disk);
  EXPECT_EQ(panel->disk, tap);

  const StreamInputState two = source.input(I::input2);
  ASSERT_TRUE(two.transform);
  EXPECT_EQ(two.transform->offsetX, 25);
}

}  // namespace
}  // namespace ox::test
