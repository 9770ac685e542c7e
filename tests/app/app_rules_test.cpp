/*
 * Checks the pure decision functions behind audio routing, level-meter choice, DeckLink input
 * assignment and AJA conflict messages, calling them directly with plain values and no application
 * object. Each test walks a table of rows, each holding the inputs and the whole expected result,
 * and streams the row's label or inputs into every failure so the failing row can be found.
 */
#include <gtest/gtest.h>

#include "app/aja_conflict_watch.h"
#include "app/audio_routing.h"
#include "app/capture_assignment.h"

namespace ox {
namespace {

// With recording off the plan stays empty for every source; with it on, "sdi" sets only the first
// flag, any other source sets only the second, and the third field carries the source name only
// when that name is neither "sdi" nor "system".
TEST(AudioRouting, PlanFollowsSwitchAndSource) {
  struct Case {
    bool record;
    const char* source;
    AudioRoutePlan plan;
  };
  const Case cases[] = {
      {false, "sdi", {false, false, {}}},
      {false, "system", {false, false, {}}},
      {false, "usb-mic-7", {false, false, {}}},
      {true, "sdi", {true, false, {}}},
      {true, "system", {false, true, {}}},
      {true, "usb-mic-7", {false, true, QString("usb-mic-7")}},
  };
  for (const auto& c : cases) EXPECT_EQ(planAudioRouting(c.record, c.source), c.plan) << c.record << c.source;
}

// Arguments are source, whether input 2 is asked, input count, and the two device ids. The id's
// prefix picks the engine kind ("aja:" or "bmd:"); with one input, input 2 reads input 1's device;
// a missing or "lavfi:" device gives an empty source; "system" gives the microphone with no id,
// whatever the devices are.
TEST(AudioRouting, LevelSourceForAnInput) {
  using K = LevelSource::Kind;
  struct Case {
    const char* what;
    const char* source;
    bool second;
    int inputs;
    std::optional<QString> in1, in2;
    LevelSource want;
  };
  const Case cases[] = {
      {"aja engine", "sdi", false, 2, "aja:0:1", {}, {K::ajaEngine, "aja:0:1"}},
      {"decklink engine", "sdi", true, 2, "aja:0:0", "bmd:1", {K::blackmagicEngine, "bmd:1"}},
      {"one input: input 2 reads input 1", "sdi", true, 1, "bmd:0", "bmd:1", {K::blackmagicEngine, "bmd:0"}},
      {"no device", "sdi", true, 2, "bmd:0", {}, {}},
      {"system capture device is silent", "sdi", false, 2, "lavfi:testsrc2", {}, {}},
      {"microphone for both", "system", true, 2, "bmd:0", "bmd:1", {K::microphone, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseLevelSource(c.source, c.second, c.inputs, c.in1, c.in2), c.want) << c.what;
}

// Trace of "signal first": with nothing assigned, bmd:1 has signal and goes to input 1, bmd:0
// fills input 2, and both flags turn true. A current id that the scan still contains is kept with
// its flag false; one that is absent is replaced, or cleared when nothing is left.
TEST(CaptureAssignment, DeckLinkDevicesAreBoundToInputs) {
  struct Case {
    const char* what;
    QList<ScannedInput> scan;
    std::optional<QString> in1, in2;
    InputAssignment want;
  };
  const std::optional<QString> none;
  const Case cases[] = {
      {"signal first", {{"bmd:0", false}, {"bmd:1", true}}, none, none, {"bmd:1", "bmd:0", true, true}},
      {"missing input 2 cleared", {{"bmd:0", false}}, "bmd:0", "bmd:5", {"bmd:0", none, false, true}},
      {"input 1 gone, input 2 kept even when the same",
       {{"bmd:0", true}},
       "bmd:3",
       "bmd:0",
       {"bmd:0", "bmd:0", true, false}},
      {"nothing found clears both", {}, "bmd:0", "bmd:1", {none, none, true, true}},
      {"present device without signal is kept", {{"bmd:0", false}, {"bmd:1", true}}, "bmd:0", none,
       {"bmd:0", "bmd:1", false, true}},
      {"only one device", {{"bmd:2", true}}, none, none, {"bmd:2", none, true, true}},
  };
  // Fields are compared one by one, so a mismatch names the exact field and the row.
  for (const auto& c : cases) {
    const auto got = autoAssignInputs(c.scan, c.in1, c.in2);
    EXPECT_EQ(got.input1, c.want.input1) << c.what;
    EXPECT_EQ(got.input2, c.want.input2) << c.what;
    EXPECT_EQ(got.input1Reassigned, c.want.input1Reassigned) << c.what;
    EXPECT_EQ(got.input2Reassigned, c.want.input2Reassigned) << c.what;
  }
}

// An empty list gives an empty banner; two names are joined with "and" in the log text.
TEST(AJAConflicts, TextsJoinNames) {
  EXPECT_EQ(ajaConflictBannerText({}), "");
  EXPECT_EQ(ajaConflictBannerText({"AJA ControlPanel"}),
            "AJA ControlPanel is open. It takes over the AJA device and freezes the live picture. Quit it while "
            "Oxbrill runs.");
  EXPECT_EQ(ajaConflictLogText({"AJA Control Room", "AJA System Test"}),
            "AJA Control Room and AJA System Test opened — it fights Oxbrill for the AJA device.");
}

}  // namespace
}  // namespace ox
