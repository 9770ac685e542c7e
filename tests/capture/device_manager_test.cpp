/*
 * Checks the text IDs that name AJA inputs, AJA outputs and Blackmagic inputs, and the scans that
 * build those lists from simulated cards. Parser tests feed fixed strings to the static parse()
 * functions. Scan tests set up the simulated hardware, capture what the scan prints, and compare
 * both the entries and the log text exactly. The refresh tests deliver their results on the main
 * queue, so they pump it until the expected notices or callback arrive.
 */
#include <gtest/gtest.h>

#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture_test_support.h"

using namespace ox;
using namespace ox::test;

TEST(DeviceIDs, AJAParsers) {
  using R = std::optional<std::pair<int32_t, int32_t>>;
  // Empty fields from extra colons are skipped, but the prefix is case-sensitive, exactly two
  // numbers must follow, each with an optional sign and within int32_t, and a space, a lone sign
  // or trailing text rejects the whole ID.
  struct Case {
    const char* text;
    R input, output;
  } cases[] = {
      {"aja:0:1", std::pair{0, 1}, std::nullopt},
      {"ajaout:1:0", std::nullopt, std::pair{1, 0}},
      {"aja::0:1", std::pair{0, 1}, std::nullopt},
      {":aja:0:1", std::pair{0, 1}, std::nullopt},
      {"aja:0:1:", std::pair{0, 1}, std::nullopt},
      {"aja:0", std::nullopt, std::nullopt},
      {"aja:0:1:2", std::nullopt, std::nullopt},
      {"AJA:0:1", std::nullopt, std::nullopt},
      {"aja:x:1", std::nullopt, std::nullopt},
      {"aja:0:99999999999", std::nullopt, std::nullopt},
      {"aja:-1:0", std::pair{-1, 0}, std::nullopt},
      {"aja:+2:0", std::pair{2, 0}, std::nullopt},
      {"aja:2147483647:-2147483648", std::pair{2147483647, int32_t(-2147483648LL)}, std::nullopt},
      {"aja:2147483648:0", std::nullopt, std::nullopt},
      {"aja:0:1;rm -rf", std::nullopt, std::nullopt},
      {"aja: 0:1", std::nullopt, std::nullopt},
      {"aja:+:1", std::nullopt, std::nullopt},
  };
  // Each text goes to both parsers, so every case also shows that at most one of them accepts it.
  for (const auto& c : cases) {
    EXPECT_EQ(AJAInputEntry::parse(c.text), c.input) << c.text;
    EXPECT_EQ(AJAOutputEntry::parse(c.text), c.output) << c.text;
  }
}

TEST(DeviceIDs, BlackmagicParser) {
  // Only a lowercase "bmd:" at the very start, followed by one signed integer that fits int32_t
  // and nothing more, gives an index; "+3" becomes 3 and "-1" is kept as -1.
  struct Case {
    const char* text;
    std::optional<int32_t> index;
  } cases[] = {{"bmd:0", 0},           {"bmd:12", 12},          {"bmd:+3", 3},           {"bmd:-1", -1},
               {"bmd:", std::nullopt}, {"bmd: 1", std::nullopt}, {"bmd:1a", std::nullopt}, {"BMD:1", std::nullopt},
               {"aja:0:1", std::nullopt}, {"bmd:99999999999", std::nullopt}, {"bmd:-", std::nullopt},
               {"xbmd:1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(BlackmagicInputEntry::parse(c.text), c.index) << c.text;
}

class DeviceManagers : public testing::Test {
 protected:
  // Needed here because notices and refresh results reach the test through the main queue.
  void SetUp() override { ensureApplication(); }
};

TEST_F(DeviceManagers, AJAScanListsInputsAndOutputsAndPrintsThem) {
  sim::setAjaCards(sim::defaultAjaCards());
  // With format 0, the second input scans as "No Signal" with its flag false.
  sim::updateAjaInput(0, 1, [](auto& in) { in.format = 0; });
  LogCapture log;
  const auto r = AJADeviceManager::scan();
  const std::string out = log.take();
  ASSERT_EQ(r.inputs.size(), 3u);
  EXPECT_EQ(r.inputs[0], (AJAInputEntry{"aja:0:0", "Simulated SDI Card", "SDI 1", "1080p25", true}));
  EXPECT_EQ(r.inputs[1], (AJAInputEntry{"aja:0:1", "Simulated SDI Card", "SDI 2", "No Signal", false}));
  EXPECT_EQ(r.inputs[2].label, "HDMI 1");
  ASSERT_EQ(r.outputs.size(), 2u);
  EXPECT_EQ(r.outputs[1], (AJAOutputEntry{"ajaout:0:1", "Simulated SDI Card", "SDI 2"}));
  // One summary line per card, then one line per input and per output, in list order.
  EXPECT_EQ(out,
            "[AJA-SCAN] Simulated SDI Card (device 0): 3 input(s), 2 output(s)\n"
            "[AJA-SCAN]   input  aja:0:0: SDI 1 — 1080p25\n"
            "[AJA-SCAN]   input  aja:0:1: SDI 2 — No Signal\n"
            "[AJA-SCAN]   input  aja:0:2: HDMI 1 — 1080p25\n"
            "[AJA-SCAN]   output ajaout:0:0: SDI 1\n"
            "[AJA-SCAN]   output ajaout:0:1: SDI 2\n");
  // Device 0 offers 13 output formats; device 3 gives an empty list.
  const auto formats = AJAOutputFormat::supported(0);
  ASSERT_EQ(formats.size(), 13u);
  EXPECT_EQ(formats[0], (AJAOutputFormat{11, "1080p 23.98"}));
  EXPECT_TRUE(AJAOutputFormat::supported(3).empty());
}

TEST_F(DeviceManagers, AJANoCardMeansEmptyListsAndSilence) {
  // With no card the scan prints nothing at all, unlike the Blackmagic scan below, which prints a
  // hint.
  sim::setAjaCards({});
  LogCapture log;
  const auto r = AJADeviceManager::scan();
  EXPECT_TRUE(r.inputs.empty());
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(log.take(), "");
}

TEST_F(DeviceManagers, AJARefreshNotifiesOnlyOnChange) {
  sim::setAjaCards(sim::defaultAjaCards());
  AJADeviceManager manager;
  int inputNotices = 0, outputNotices = 0;
  QObject::connect(&manager, &AJADeviceManager::inputsChanged, [&] { ++inputNotices; });
  QObject::connect(&manager, &AJADeviceManager::outputsChanged, [&] { ++outputNotices; });
  // Notices come through the signals on the main queue, so the count is waited for rather than
  // read at once.
  manager.refresh();
  ASSERT_TRUE(pumpUntil([&] { return inputNotices == 1; }));
  EXPECT_EQ(manager.inputs().size(), 3u);
  // This refresh scans unchanged hardware and must notify no one; the format change then alters
  // the first input, so the next refresh notifies once more.
  manager.refresh();
  sim::updateAjaInput(0, 0, [](auto& in) { in.format = 17; });
  manager.refresh();
  ASSERT_TRUE(pumpUntil([&] { return inputNotices == 2; }));
  // Lets any late notice arrive so the exact counts below are final.
  drainMain();
  EXPECT_EQ(inputNotices, 2);  // the unchanged second scan notified nobody
  // The outputs never change after the first scan, so there is a single notice.
  EXPECT_EQ(outputNotices, 1);
  EXPECT_EQ(manager.inputs()[0].videoFormat, "720p50");
}

TEST_F(DeviceManagers, BlackmagicScanSkipsPlaybackOnlyDevices) {
  // a and c get names; b keeps the default name but cannot capture, and c has no locked input.
  sim::DeckLinkConfig a, b, c;
  a.displayName = "Cam A";
  b.supportsCapture = false;
  c.displayName = "Cam C";
  c.locked = false;
  sim::setDeckLinkDevices({a, b, c});
  LogCapture log;
  const auto list = BlackmagicDeviceManager::scan();
  // b is left out, yet c keeps its device position in its ID, bmd:2 rather than bmd:1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (BlackmagicInputEntry{"bmd:0", "Cam A", "SDI In", "1080p25", true}));
  EXPECT_EQ(list[1], (BlackmagicInputEntry{"bmd:2", "Cam C", "SDI In", "No Signal", false}));
  EXPECT_EQ(log.take(),
            "[BMD-SCAN] bmd:0: Cam A — SDI In — 1080p25\n"
            "[BMD-SCAN] bmd:2: Cam C — SDI In — No Signal\n");
}

TEST_F(DeviceManagers, BlackmagicNoDeviceAndAReleasedManager) {
  sim::setDeckLinkDevices({});
  // An empty device list prints a single hint line.
  LogCapture log;
  EXPECT_TRUE(BlackmagicDeviceManager::scan().empty());
  EXPECT_EQ(log.take(),
            "[BMD-SCAN] no DeckLink devices (is Blackmagic Desktop Video installed and the device connected?)\n");
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  std::optional<std::vector<BlackmagicInputEntry>> got;
  {
    auto manager = std::make_unique<BlackmagicDeviceManager>();
    // The manager is destroyed right after refresh(); the callback must still arrive, with the two
    // default devices.
    manager->refresh([&](const auto& list) { got = list; });
  }
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got->size(), 2u);
}
