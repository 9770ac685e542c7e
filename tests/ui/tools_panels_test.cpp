// The speed, mix, chroma key, mask, side-by-side, info overlay and overlay
// mix controls, driven through their widgets.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "../app/test_app.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look.h"
#include "tools_fixture.h"

namespace ox {
namespace {

using tooltest::BarFixture;
using tooltest::doubleClick;
using tooltest::textColour;

// --- Speed -----------------------------------------------------------------------

TEST(ToolsSpeed, UnitSwitchKeepsBothNumbersAndTheTextsFollow) {
  BarFixture f;
  f.open(MonitorTool::speed);
  auto* unit = f.find<SegmentedRow>("unit");
  auto* equivalence = f.find<QLabel>("equivalence");
  auto* percent = f.find<QWidget>("percent");
  auto* fps = f.find<QWidget>("fps");
  // 49.5 rounds half away from zero to 50, and with no clip rate set the equivalence uses 25 fps,
  // so 50% reads 12.5 fps.
  percent->findChild<ValueSlider*>()->slideTo(49.5);
  EXPECT_EQ(f.state.playback().activeSpeedSettings().percent, 50);
  EXPECT_EQ(equivalence->text(), "= 12.5 fps");
  EXPECT_TRUE(f.shown(percent));
  EXPECT_FALSE(f.shown(fps));

  // Switching to fps keeps the stored percent; only the visible row changes.
  unit->choose(1);
  EXPECT_EQ(f.state.playback().activeSpeedSettings().unit, SpeedUnit::fps);
  EXPECT_EQ(f.state.playback().activeSpeedSettings().percent, 50);
  EXPECT_TRUE(f.shown(fps));
  EXPECT_FALSE(f.shown(percent));
  // With input 1's rate at 25, the 50 fps chosen next reads as 200%.
  f.state.players().setClipFrameRates({{InputSource::input1, 25}});
  fps->findChild<ValueSlider*>()->slideTo(50);
  EXPECT_EQ(equivalence->text(), "= 200% of 25 fps");
  unit->choose(0);
  // The percent field still shows 50, so the fps edit left the percent value alone.
  EXPECT_EQ(percent->findChild<QLineEdit*>("field")->text(), "50");
}

TEST(ToolsSpeed, PresetsFieldAndUnitDoubleClick) {
  BarFixture f;
  f.open(MonitorTool::speed);
  QStringList titles;
  for (auto* b : f.find<QWidget>("percentPresets")->findChildren<QPushButton*>()) titles << b->text();
  EXPECT_EQ(titles, (QStringList{"25%", "50%", "100%", "200%"}));
  titles.clear();
  for (auto* b : f.find<QWidget>("fpsPresets")->findChildren<QPushButton*>()) titles << b->text();
  EXPECT_EQ(titles, (QStringList{"12", "24", "25", "30", "50"}));
  // Index 3 is the 200% preset, in the order the titles were listed.
  f.find<QWidget>("percentPresets")->findChildren<QPushButton*>()[3]->click();
  EXPECT_EQ(f.state.playback().activeSpeedSettings().percent, 200);

  auto* field = f.find<QWidget>("percent")->findChild<QLineEdit*>("field");
  // Typed text is clamped to 5…400, so 1000 becomes 400 and 0 becomes 5; text that is no number
  // leaves the last value, 87.25.
  const std::pair<const char*, double> typed[] = {{"1000", 400}, {"0", 5}, {"87.25", 87.25}, {"abc", 87.25}};
  for (auto [text, value] : typed) {
    field->setText(text);
    emit field->editingFinished();
    EXPECT_EQ(f.state.playback().activeSpeedSettings().percent, value) << text;
  }
  EXPECT_EQ(field->text(), "87.25") << "text that is no number goes back";

  f.find<SegmentedRow>("unit")->choose(1);
  auto* fpsRow = f.find<QWidget>("fps");
  // Double-clicking the fps readout sets the take's rate, or 25 when no rate is set.
  doubleClick(fpsRow->findChild<Readout*>("unit"));
  EXPECT_EQ(f.state.playback().activeSpeedSettings().fps, 25) << "no take: 25";
  // 29.97f widened to double is not exactly 29.97, and that widened value must be stored as is.
  f.state.players().setClipFrameRates({{InputSource::input1, double(29.97f)}});
  doubleClick(fpsRow->findChild<Readout*>("unit"));
  EXPECT_EQ(f.state.playback().activeSpeedSettings().fps, double(29.97f)) << "the take's rate, unrounded";

  // Reset ignores the take's 30 fps and goes back to percent, 100% and 25 fps.
  f.state.players().setClipFrameRates({{InputSource::input1, 30}});
  f.find<QPushButton>("Reset")->click();
  const SpeedSettings s = f.state.playback().activeSpeedSettings();
  EXPECT_EQ(s.unit, SpeedUnit::percent);
  EXPECT_EQ(s.percent, 100);
  EXPECT_EQ(s.fps, 25);
}

TEST(ToolsSpeed, SyncSwitchesSaveAtOnceAndNeedTwoInputs) {
  BarFixture f;
  f.open(MonitorTool::speed);
  auto* clip = f.find<SwitchToggle>("Clip Sync");
  auto* play = f.find<SwitchToggle>("Play Sync");
  const int before = f.saves;
  // Each sync click, on or off, calls the save hook once.
  clip->click();
  EXPECT_TRUE(f.state.players().clipSyncEnabled());
  EXPECT_EQ(f.saves, before + 1);
  play->click();
  EXPECT_TRUE(f.state.players().playSyncEnabled());
  EXPECT_EQ(f.saves, before + 2);
  play->click();
  EXPECT_FALSE(f.state.players().playSyncEnabled());
  EXPECT_EQ(f.saves, before + 3);
  // Speed values wait for the next save.
  f.find<QWidget>("percentPresets")->findChildren<QPushButton*>()[0]->click();
  EXPECT_EQ(f.saves, before + 3);

  auto* card = f.find<ToolCard>("Sync — Both Views");
  EXPECT_TRUE(card->isEnabled());
  // With one input the sync card stays visible but is disabled, and the copy-to-other-view button
  // is hidden.
  f.state.capture().setInputCount(1);
  EXPECT_FALSE(card->isEnabled());
  EXPECT_TRUE(f.shown(card));
  EXPECT_TRUE(clip->isChecked()) << "switches keep their stored state";
  EXPECT_FALSE(f.shown(f.find<CopyToOtherViewButton>("copyToOtherView")));
}

TEST(ToolsSpeed, PlaySyncNoteNamesTheShorterTakeOnceBothPlayFromDisk) {
  BarFixture f;
  f.open(MonitorTool::speed);
  QList<Clip> takes;
  for (const char* name : {"A", "B"}) {
    Clip c;
    c.name = name;
    takes << c;
  }
  f.state.library().setClips(takes);
  // Replaces an input's player state with a disk-mode take of the given length and optional OUT
  // point.
  auto load = [&](InputSource input, const Clip& c, double seconds, std::optional<std::string> out) {
    PlayerState p = f.state.players().playerState(input);
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = seconds;
    p.outPoint = out;
    f.state.players().setPlayerState(p, input);
  };
  // Input 1's take is 10 s with OUT at 4 s, so it plays 4 s against input 2's 20 s.
  load(InputSource::input1, takes[0], 10, std::string("00:00:04:00"));
  f.find<SwitchToggle>("Play Sync")->click();
  auto* note = f.find<QLabel>("playSyncNote");
  EXPECT_FALSE(f.shown(note)) << "input 2 has no take";
  // With both inputs playing from disk, the note appears and names input 1 at 4.0 s.
  load(InputSource::input2, takes[1], 20, std::nullopt);
  EXPECT_TRUE(f.shown(note));
  EXPECT_EQ(note->text(), "Shorter: Input 1 — 4.0 s");
  EXPECT_EQ(f.state.players().playerState(InputSource::input2).outPoint.value_or(""), "")
      << "switched on before input 2 had a take: nothing aligned yet";

  // Turning it on with both loaded aligns input 2's OUT; off puts it back.
  f.find<SwitchToggle>("Play Sync")->click();
  // The first click turned sync off; this one turns it on with both takes loaded, which copies
  // input 1's OUT onto input 2.
  f.find<SwitchToggle>("Play Sync")->click();
  EXPECT_EQ(f.state.players().playerState(InputSource::input2).outPoint.value_or(""), "00:00:04:00");
  // Turning sync off clears input 2's OUT and hides the note.
  f.find<SwitchToggle>("Play Sync")->click();
  EXPECT_FALSE(f.state.players().playerState(InputSource::input2).outPoint);
  EXPECT_FALSE(f.shown(note));
}

// --- Mix ---------------------------------------------------------------------------

TEST(ToolsMix, ChoosingRemovingAndTheCardsAMediumBrings) {
  BarFixture f;
  f.open(MonitorTool::mix);
  // Counts a card only when the row lists it and it is actually shown within the bar.
  auto visibleTitles = [&] {
    QStringList out;
    for (auto* c : f.bar->panel()->findChild<ToolCardsRow*>()->visibleCards())
      if (f.shown(c)) out << c->title();
    return out;
  };
  EXPECT_EQ(visibleTitles(), (QStringList{"Overlay", "Actions"}));
  auto* choose = f.find<QPushButton>("choose");
  EXPECT_EQ(choose->text(), "Choose File…");
  EXPECT_FALSE(f.shown(f.find<QPushButton>("Remove")));
  EXPECT_EQ(f.find<QLabel>("file")->text(), "No file — still, GIF or video");

  // Cancelled: nothing changes.
  choose->click();
  // choice is still nullopt, so the fake chooser returns nothing, but it still records the
  // request.
  ASSERT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(f.asked[0].prompt, "Use as Overlay");
  EXPECT_EQ(f.asked[0].message, "Choose a still image, GIF or video to lay over Input 1");
  // The first of four filters covers stills, GIFs and videos together.
  ASSERT_EQ(f.asked[0].nameFilters.size(), 4);
  EXPECT_TRUE(f.asked[0].nameFilters[0].contains("*.png") && f.asked[0].nameFilters[0].contains("*.gif") &&
              f.asked[0].nameFilters[0].contains("*.mov"));
  EXPECT_FALSE(f.state.toolSwitching().activeMixSettings().mediaPath);

  const QString still = f.home.filePath("logo with a rather long file name for the line.png");
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(still));
  // Starts disabled at opacity 40 with scaleX 150, so the test can see that choosing a file turns
  // the mix on, sets opacity to 100 and keeps the placement.
  f.state.toolSwitching().setActiveMixSettings({false, 40, std::nullopt, {150, 100, true, 0, 0, 0}});
  f.choice = still;
  const int saves = f.saves;
  choose->click();
  // Polls until the path is stored instead of assuming that it is set when click() returns.
  ASSERT_TRUE(test::waitUntil([&] { return f.state.toolSwitching().activeMixSettings().mediaPath.has_value(); }));
  const MixSettings m = f.state.toolSwitching().activeMixSettings();
  EXPECT_TRUE(m.isEnabled);
  EXPECT_EQ(m.opacity, 100);
  EXPECT_EQ(m.transform.scaleX, 150);
  EXPECT_GT(f.saves, saves);
  EXPECT_EQ(choose->text(), "Replace…");
  EXPECT_TRUE(f.shown(f.find<QPushButton>("Remove")));
  // A medium adds the Size, Position and Rotation cards between Overlay and Actions.
  EXPECT_EQ(visibleTitles(), (QStringList{"Overlay", "Size", "Position", "Rotation", "Actions"}));
  auto* file = f.find<QLabel>("file");
  EXPECT_EQ(file->toolTip().toStdString(), *m.mediaPath);
  // The label shortens a long name with an ellipsis, and the tooltip keeps the full stored path.
  EXPECT_TRUE(file->text().contains("…")) << "shortened in the middle: " << file->text().toStdString();

  // Opacity: whole numbers while dragging, 100 on a double click.
  auto* opacity = f.find<SliderRow>("Opacity");
  opacity->slider()->slideTo(33.3);
  EXPECT_EQ(f.state.toolSwitching().activeMixSettings().opacity, 33);
  doubleClick(opacity->readout());
  EXPECT_EQ(f.state.toolSwitching().activeMixSettings().opacity, 100);
  // Set to 60 so that the test can check that Remove keeps the opacity.
  opacity->slider()->slideTo(60);

  const int beforeRemove = f.saves;
  // Remove clears only the path; enabled, opacity and transform stay, and exactly one save
  // follows.
  f.find<QPushButton>("Remove")->click();
  const MixSettings r = f.state.toolSwitching().activeMixSettings();
  EXPECT_FALSE(r.mediaPath);
  EXPECT_TRUE(r.isEnabled);
  EXPECT_EQ(r.opacity, 60);
  EXPECT_EQ(r.transform.scaleX, 150);
  EXPECT_EQ(f.saves, beforeRemove + 1);
  EXPECT_EQ(visibleTitles(), (QStringList{"Overlay", "Actions"}));
}

TEST(ToolsMix, PlacementCardsEditTheMediumNotTheTransformTool) {
  BarFixture f;
  f.open(MonitorTool::mix);
  f.state.toolSwitching().setActiveMixSettings({true, 100, std::string("/x/logo.png"), {}});
  // 44.5 rounds away from zero to 45 on the medium's transform, while the Transform tool's
  // rotation stays 0.
  f.find<SliderRow>("Angle")->slider()->slideTo(44.5);
  EXPECT_EQ(f.state.toolSwitching().activeMixSettings().transform.rotation, 45);
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.rotation, 0);
  // Reset here resets the medium's placement.
  f.find<QPushButton>("Reset")->click();
  EXPECT_EQ(f.state.toolSwitching().activeMixSettings().transform.rotation, 0);
}

// --- Chroma key ----------------------------------------------------------------------

TEST(ToolsChromaKey, BackgroundOffersOtherInputOnlyWithTwoInputs) {
  BarFixture f;
  f.open(MonitorTool::chromaKey);
  auto* background = f.find<SegmentedRow>("Background");
  EXPECT_EQ(background->options(), (QStringList{"Black", "Other Input"}));
  // Index 1 is Other Input.
  background->choose(1);
  EXPECT_EQ(f.state.toolSwitching().activeChromaKeySettings().background, ChromaKeyBackground::otherInput);

  // With one input the option disappears and no segment is shown (-1), but the stored choice stays
  // and is shown again at two inputs.
  f.state.capture().setInputCount(1);
  EXPECT_EQ(background->options(), (QStringList{"Black"}));
  EXPECT_EQ(background->shownIndex(), -1);
  EXPECT_EQ(f.state.toolSwitching().activeChromaKeySettings().background, ChromaKeyBackground::otherInput) << "stays stored";
  f.state.capture().setInputCount(2);
  EXPECT_EQ(background->shownIndex(), 1);
  f.state.capture().setInputCount(1);
  // Choosing index 0 while only Black is offered stores Black.
  background->choose(0);
  EXPECT_EQ(f.state.toolSwitching().activeChromaKeySettings().background, ChromaKeyBackground::black);
}

TEST(ToolsChromaKey, ToleranceAndSoftnessStepAndZero) {
  BarFixture f;
  f.open(MonitorTool::chromaKey);
  auto* tolerance = f.find<AdjustmentSlider>("Tolerance");
  auto* softness = f.find<AdjustmentSlider>("Softness");
  EXPECT_EQ(tolerance->readout()->text(), "40");
  // 40.7 rounds to 41.
  tolerance->slider()->slideTo(40.7);
  EXPECT_EQ(f.state.toolSwitching().activeChromaKeySettings().tolerance, 41);
  doubleClick(softness->readout());
  EXPECT_EQ(f.state.toolSwitching().activeChromaKeySettings().softness, 0) << "zero, not the default 25";
  EXPECT_EQ(textColour(softness->readout()), look::white(0.4));
  f.find<SegmentedRow>("Key Color")->choose(1);
  EXPECT_EQ(f.state.toolSwitching().activeChromaKeySettings().color, ChromaKeyColor::blue);
  // Editing the key's values does not switch the tool on.
  EXPECT_FALSE(f.state.toolSwitching().activeChromaKeySettings().isEnabled);
}

// --- Mask ---------------------------------------------------------------------------

TEST(ToolsMask, OneRowPerFrameLineCountedByPosition) {
  BarFixture f;
  f.open(MonitorTool::mask);
  // Input 2 becomes active, so the panel edits input 2's mask.
  f.state.inputs().setActiveInput(InputSource::input2);
  MaskSettings m;
  m.frameLines = {{7, false, FrameLineStandard::r1_77, FrameLineColor::white, 99.9},
                  {9, true, FrameLineStandard::r2_39, FrameLineColor::cyan, 50}};
  f.state.tools().setMaskSettings(m, InputSource::input2);
  auto* row0 = f.find<QWidget>("frameLine0");
  auto* row1 = f.find<QWidget>("frameLine1");
  ASSERT_TRUE(row0 && row1);
  // Flushes deferred deletes so that the rows from the previous layout are gone before the test
  // counts them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(f.bar->panel()->findChild<QWidget*>("frameLine2"));
  EXPECT_EQ(row0->findChild<QCheckBox*>("Line 1")->text(), "Line 1");
  EXPECT_EQ(row1->findChild<QCheckBox*>("Line 2")->text(), "Line 2");
  // 99.9 shows as 99%, the whole part, not rounded.
  EXPECT_EQ(row0->findChild<QLabel*>("scaleValue")->text(), "99%");
  EXPECT_EQ(row1->findChild<QComboBox*>("standard")->currentText(), "2.39");

  // Exactly one swatch carries the ring; clicking the selected one changes nothing.
  auto ringed = [](QWidget* row) {
    QStringList out;
    for (auto* b : row->findChildren<QAbstractButton*>())
      if (b->property("ringed").toBool()) out << b->objectName();
    return out;
  };
  EXPECT_EQ(ringed(row1), QStringList{"Cyan"});
  row1->findChild<QAbstractButton*>("Red")->click();
  EXPECT_EQ(f.state.tools().maskSettings(InputSource::input2).frameLines[1].color, FrameLineColor::red);
  EXPECT_EQ(ringed(row1), QStringList{"Red"});
  // Clicking the swatch that is already selected leaves the colour red.
  row1->findChild<QAbstractButton*>("Red")->click();
  EXPECT_EQ(f.state.tools().maskSettings(InputSource::input2).frameLines[1].color, FrameLineColor::red);
  row0->findChild<QCheckBox*>("Line 1")->click();
  row0->findChild<ValueSlider*>()->slideTo(62.25);
  const MaskSettings after = f.state.tools().maskSettings(InputSource::input2);
  EXPECT_TRUE(after.frameLines[0].isEnabled);
  EXPECT_EQ(after.frameLines[0].scale, 62.25);
  // Edits keep the line's id.
  EXPECT_EQ(after.frameLines[0].id, 7);
  // Input 1 keeps its own three lines, the first still off.
  EXPECT_EQ(f.state.tools().maskSettings(InputSource::input1).frameLines.size(), 3u) << "input 1 untouched";
  EXPECT_FALSE(f.state.tools().maskSettings(InputSource::input1).frameLines[0].isEnabled);

  // Index 1 of Shading is the circle shape.
  f.find<SegmentedRow>("Shading")->choose(1);
  EXPECT_EQ(f.state.tools().maskSettings(InputSource::input2).shape, MaskShape::circle);
  f.find<QCheckBox>("Center Cross")->click();
  EXPECT_TRUE(f.state.tools().maskSettings(InputSource::input2).centerCrossEnabled);

  // A file's 300,000 lines: the panel edits the three the view draws.
  m.frameLines.assign(300000, FrameLineLayer{});
  f.state.tools().setMaskSettings(m, InputSource::input2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(f.bar->panel()->findChild<QWidget*>("frameLine2"));
  EXPECT_FALSE(f.bar->panel()->findChild<QWidget*>("frameLine3"));

  // An empty list leaves only the first row.
  m.frameLines.clear();
  f.state.tools().setMaskSettings(m, InputSource::input2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // With no lines, no frame-line row is built, but the shading control stays.
  EXPECT_FALSE(f.bar->panel()->findChild<QWidget*>("frameLine0"));
  EXPECT_TRUE(f.shown(f.find<SegmentedRow>("Shading")));
}

// --- Side by side, info overlay, overlay mix ----------------------------------------------

TEST(ToolsOverlays, SideBySideLayoutLivesInInputTwosRecord) {
  BarFixture f;
  f.open(MonitorTool::sideBySide);
  // The layout is written to input 2's record even while input 1 is active; input 1's stays
  // horizontal.
  f.find<SegmentedRow>("Layout")->choose(1);
  EXPECT_EQ(f.state.tools().sideBySideSettings(InputSource::input2).layout, SideBySideLayout::vertical);
  EXPECT_EQ(f.state.tools().sideBySideSettings(InputSource::input1).layout, SideBySideLayout::horizontal);
  f.state.inputs().setActiveInput(InputSource::input2);
  // Making input 2 active shows the same record, so index 1 (vertical) is selected.
  EXPECT_EQ(f.find<SegmentedRow>("Layout")->shownIndex(), 1);
}

TEST(ToolsOverlays, InfoOverlayFlagsOfTheActiveViewOnly) {
  BarFixture f;
  f.open(MonitorTool::infoOverlay);
  f.state.inputs().setActiveInput(InputSource::input2);
  const char* labels[] = {"Project", "Codec", "Timecode", "Total Duration", "IN-OUT Duration", "Camera Status"};
  // Each click flips one flag of input 2: project name and codec start on and go off, the other
  // four go on. Input 1 keeps its start values.
  for (const char* l : labels) f.find<QCheckBox>(l)->click();
  const InfoOverlaySettings two = f.state.tools().infoOverlaySettings(InputSource::input2);
  EXPECT_FALSE(two.showProjectName || two.showCodec);
  EXPECT_TRUE(two.showTimecode && two.showTotalDuration && two.showInOutDuration && two.showCameraStatus);
  EXPECT_FALSE(two.isEnabled);
  const InfoOverlaySettings one = f.state.tools().infoOverlaySettings(InputSource::input1);
  EXPECT_TRUE(one.showProjectName && one.showCodec && !one.showTimecode);
}

TEST(ToolsOverlays, OverlayMixIsSharedAndHasNoCopyButton) {
  BarFixture f;
  f.open(MonitorTool::mixOverlay);
  // No copy button, since one setting serves both views.
  EXPECT_FALSE(f.bar->panel()->findChild<CopyToOtherViewButton*>());
  auto* hint = f.find<QLabel>("mainHint");
  f.state.project().setInputName("A cam", InputSource::input1);
  // The hint still says "Input 1" after the input is named "A cam".
  EXPECT_EQ(hint->text(), "Main on: Input 1 is the base layer, Input 2 composites on top of it.");
  // Unchecking Main swaps the layers and rewrites the hint to match.
  f.find<QCheckBox>("Main")->click();
  EXPECT_FALSE(f.state.tools().mixOverlayInput1IsMainLayer());
  EXPECT_EQ(hint->text(), "Main off: Input 1 composites on top of Input 2, the base layer.");
  // Index 2 of Blend is multiply.
  f.find<SegmentedRow>("Blend")->choose(2);
  EXPECT_EQ(f.state.tools().mixOverlayBlendMode(), OverlayBlendMode::multiply);
  auto* opacity = f.find<OpacityRow>("Opacity");
  // The value is stored unrounded; the readout shows only the whole part.
  opacity->slider()->slideTo(33.33);
  EXPECT_EQ(f.state.tools().mixOverlayOpacity(), 33.33) << "unrounded";
  EXPECT_EQ(opacity->readout()->text(), "33%");
  // The bar's own enable switch turns the expanded tool on.
  f.bar->enableSwitch()->click();
  EXPECT_TRUE(f.state.toolSwitching().isToolEnabled(MonitorTool::mixOverlay));
}

}  // namespace
}  // namespace ox
