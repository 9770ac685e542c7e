// The tool bar's frame and the crop, transform and colour controls, driven
// through their widgets: what each writes into the active input's record,
// what its readouts say, and the resets and copies.
#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/project_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"
#include "tools_fixture.h"

namespace ox {
namespace {

using tooltest::BarFixture;
using tooltest::doubleClick;
using tooltest::textColour;

// Readout colour while a value equals its default; values that differ use the accent colour.
const QColor kQuiet = look::white(0.4);

TEST(ToolsBar, FollowsTheExpandedToolAndNamesTheActiveInput) {
  BarFixture f;
  EXPECT_FALSE(f.bar->isVisible()) << "no tool expanded";
  f.open(MonitorTool::crop);
  EXPECT_TRUE(f.bar->isVisible());
  EXPECT_EQ(f.bar->titleLabel()->text(), "Crop");
  // The input name follows an em dash and tracks both renames and a change of active input.
  EXPECT_EQ(f.bar->inputNameLabel()->text(), "— Input 1");
  f.state.project().setInputName("B cam", InputSource::input2);
  f.state.inputs().setActiveInput(InputSource::input2);
  EXPECT_EQ(f.bar->inputNameLabel()->text(), "— B cam");

  f.open(MonitorTool::mixOverlay);
  EXPECT_EQ(f.bar->titleLabel()->text(), "Mix Overlay");
  // Mix Overlay has one setting for both views, so no input name is shown.
  EXPECT_FALSE(f.shown(f.bar->inputNameLabel())) << "one setting for both views: no input name";
  EXPECT_EQ(f.bar->panel()->objectName(), "Mix Overlay");

  f.bar->closeButton()->click();
  // The close button collapses the tool, and the bar hides with it.
  EXPECT_FALSE(f.state.tools().expandedTool());
  EXPECT_FALSE(f.bar->isVisible());
}

TEST(ToolsBar, ControlsWiderThanTheWindowScrollSideways) {
  BarFixture f;
  f.open(MonitorTool::color);
  // The minimum width stays under 600 however wide the controls are.
  EXPECT_LT(f.bar->minimumSizeHint().width(), 600) << "the bar never widens the window";
  f.bar->resize(600, f.bar->sizeHint().height());
  QCoreApplication::processEvents();
  auto* panelScroll = f.bar->findChild<QScrollArea*>("panelScroll");
  ASSERT_TRUE(panelScroll);
  EXPECT_GT(panelScroll->horizontalScrollBar()->maximum(), 0) << "the copy button is reached by scrolling";

  // A cards row wider than the bar scrolls by itself; its caption stays one line.
  f.open(MonitorTool::mix);
  f.state.toolSwitching().setActiveMixSettings({true, 100, std::string("/x/logo.png"), {}});
  QCoreApplication::processEvents();
  f.bar->resize(900, f.bar->sizeHint().height());
  QCoreApplication::processEvents();
  auto* cards = f.bar->panel()->findChild<QScrollArea*>("cardsScroll");
  ASSERT_TRUE(cards);
  EXPECT_GT(cards->horizontalScrollBar()->maximum(), 0);
  auto* caption = f.bar->panel()->findChild<ToolCardsRow*>()->caption();
  EXPECT_FALSE(caption->wordWrap());
  EXPECT_LT(caption->height(), 2 * caption->fontMetrics().height());
  // One wheel notch down, with no horizontal delta.
  QWheelEvent wheel(QPointF(10, 10), cards->mapToGlobal(QPoint(10, 10)), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(cards->viewport(), &wheel);
  // The vertical wheel still moves the cards sideways.
  EXPECT_GT(cards->horizontalScrollBar()->value(), 0) << "a plain wheel scrolls the cards";
}

// A host that replaces the bar whenever the expanded tool changes deletes it
// while its own close button is being released.
TEST(ToolsBar, HostMayDeleteTheBarFromItsCloseClick) {
  tooltest::AppFirst first;
  AppState state;
  QWidget host;
  // QPointer turns null when the bar is deleted, so the test can check for deletion without a
  // dangling pointer.
  QPointer<ToolSubmenuBarView> bar = new ToolSubmenuBarView(state, &host);
  // Deletes the bar as soon as the tool collapses, which happens inside the close button's
  // release.
  QObject::connect(&state.tools(), &ToolsState::expandedToolChanged, &host, [&] {
    if (!state.tools().expandedTool()) delete bar.data();
  });
  state.tools().setExpandedTool(MonitorTool::color);
  host.resize(1400, 200);
  host.show();
  QCoreApplication::processEvents();
  QAbstractButton* close = bar->closeButton();
  const QPoint at = close->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, close->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, close->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // Press and release are sent straight to the button, so the release runs the close while the bar
  // is still handling it.
  QApplication::sendEvent(close, &press);
  QApplication::sendEvent(close, &release);
  QCoreApplication::processEvents();
  EXPECT_FALSE(state.tools().expandedTool());
  // The bar is gone, and the release handling did not touch it after the delete.
  EXPECT_TRUE(bar.isNull());
}

// A project file can hold numbers no control writes: every tool still draws,
// and its readouts show them brought into range.
TEST(ToolsBar, NumbersOutOfEveryRangeStillDraw) {
  BarFixture f;
  const double huge = 1e300;
  const double nan = std::nan("");
  // Crop fields are on, left, right, top, bottom and aspect lock: left is huge, right -huge, top
  // NaN, bottom a fraction.
  f.state.tools().setCropSettings({true, huge, -huge, nan, 12.9, false}, InputSource::input1);
  f.state.toolSwitching().setActiveTransformSettings({true, {nan, huge, false, -huge, huge, huge}});
  f.state.toolSwitching().setActiveColorSettings({true, nan, huge, -huge, nan});
  f.state.toolSwitching().setActiveMixSettings({true, huge, std::string("/x/logo.png"), {}});
  f.state.toolSwitching().setActiveChromaKeySettings({true, ChromaKeyColor::green, huge, nan, ChromaKeyBackground::black});
  f.state.playback().setActiveSpeedSettings({true, SpeedUnit::fps, nan, huge});
  MaskSettings m;
  m.frameLines = {{1, true, FrameLineStandard::r1_85, FrameLineColor::white, -huge}};
  f.state.toolSwitching().setActiveMaskSettings(m);
  f.state.tools().setMixOverlayOpacity(nan);
  // Opens and paints every tool; a null pixmap would mean a panel failed to draw.
  for (MonitorTool tool : allCases<MonitorTool>()) {
    f.open(tool);
    EXPECT_FALSE(f.bar->grab().isNull()) << rawValue(tool);
  }
  f.open(MonitorTool::crop);
  // The huge value reads as the largest 64-bit integer, -huge as the smallest, and NaN as 0.
  EXPECT_EQ(f.find<QWidget>("Left")->findChild<QLabel*>("readout")->text(), "9223372036854775807%");
  EXPECT_EQ(f.find<QWidget>("Right")->findChild<QLabel*>("readout")->text(), "-9223372036854775808%");
  EXPECT_EQ(f.find<QWidget>("Top")->findChild<QLabel*>("readout")->text(), "0%");
  f.open(MonitorTool::color);
  EXPECT_EQ(f.find<AdjustmentSlider>("Contrast")->readout()->text(), "+9223372036854775807");
  f.open(MonitorTool::mask);
  EXPECT_EQ(f.find<QLabel>("scaleValue")->text(), "-9223372036854775808%");
}

TEST(ToolsBar, EnableSwitchWritesOnlyTheToolsSwitch) {
  BarFixture f;
  f.open(MonitorTool::sideBySide);
  f.bar->enableSwitch()->click();
  // Side by Side keeps one record, input 2's, for both views, so input 1's stays off.
  EXPECT_TRUE(f.state.tools().sideBySideSettings(InputSource::input2).isEnabled) << "input 2's record for both views";
  EXPECT_FALSE(f.state.tools().sideBySideSettings(InputSource::input1).isEnabled);

  f.open(MonitorTool::crop);
  CropSettings c;
  c.left = 7;
  // Left set to 7 with the tool off, to show that the switch does not touch edge values.
  f.state.tools().setCropSettings(c, InputSource::input1);
  EXPECT_FALSE(f.bar->enableSwitch()->isChecked());
  f.bar->enableSwitch()->click();
  // The click flips only isEnabled; left stays 7.
  EXPECT_TRUE(f.state.tools().cropSettings(InputSource::input1).isEnabled);
  EXPECT_EQ(f.state.tools().cropSettings(InputSource::input1).left, 7);
  f.bar->enableSwitch()->click();
  EXPECT_FALSE(f.state.tools().cropSettings(InputSource::input1).isEnabled);
  EXPECT_TRUE(f.shown(f.find<QWidget>("Left"))) << "controls stay while the tool is off";

  // The switch shows the other view's state once that view is active.
  f.state.toolSwitching().setToolEnabled(MonitorTool::crop, true);
  f.state.inputs().setActiveInput(InputSource::input2);
  EXPECT_FALSE(f.bar->enableSwitch()->isChecked());
}

TEST(ToolsBar, SliderRowRoundsDragsAndDoubleClickResetsExactly) {
  BarFixture f;
  f.open(MonitorTool::transform);
  f.state.inputs().setActiveInput(InputSource::input2);
  auto* scale = f.find<SliderRow>("Scale");
  ASSERT_TRUE(scale);
  // 150.5 is written as 151; the slider stores whole numbers.
  scale->slider()->slideTo(150.5);
  EXPECT_EQ(f.state.tools().transformSettings(InputSource::input2).transform.scaleX, 151);
  // Only input 2's record, the active view, changes; input 1 keeps its default of 100.
  EXPECT_EQ(f.state.tools().transformSettings(InputSource::input1).transform.scaleX, 100) << "only the active view";
  EXPECT_EQ(scale->readout()->text(), "151%");
  EXPECT_EQ(textColour(scale->readout()), look::accent(f.state.appearance().accentColorChoice()));
  // 97.5 rounds up to 98.
  scale->slider()->slideTo(-2.5 + 100);  // 97.5
  EXPECT_EQ(f.state.tools().transformSettings(InputSource::input2).transform.scaleX, 98);

  // A double-click on the readout writes the default 100 exactly and returns the quiet colour.
  doubleClick(scale->readout());
  EXPECT_EQ(f.state.tools().transformSettings(InputSource::input2).transform.scaleX, 100);
  EXPECT_EQ(scale->readout()->text(), "100%");
  EXPECT_EQ(textColour(scale->readout()), kQuiet);
  EXPECT_EQ(scale->readout()->toolTip(), "Double-click to reset");

  // A stored fraction reads its whole part, in the accent colour.
  TransformSettings t = f.state.toolSwitching().activeTransformSettings();
  // 99.6 reads "99%", the whole part, but differs from 100, so it is shown in the accent colour.
  t.transform.scaleX = 99.6;
  f.state.toolSwitching().setActiveTransformSettings(t);
  EXPECT_EQ(scale->readout()->text(), "99%");
  EXPECT_NE(textColour(scale->readout()), kQuiet);
}

// A drag with the mouse writes while it moves, whole numbers only.
TEST(ToolsBar, MouseDragWritesWhileMoving) {
  BarFixture f;
  f.open(MonitorTool::transform);
  auto* angle = f.find<SliderRow>("Angle");
  ValueSlider* slider = angle->slider();
  // The drag starts on the knob, so the press grabs it and does not jump.
  const QPoint start = slider->knobRect().center();
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(slider, &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  std::vector<double> written;
  // Five moves of 6 pixels, to 30 pixels right; the value is read after each move.
  for (int dx = 6; dx <= 30; dx += 6) {
    send(QEvent::MouseMove, start + QPoint(dx, 0), Qt::LeftButton);
    written.push_back(f.state.toolSwitching().activeTransformSettings().transform.rotation);
  }
  send(QEvent::MouseButtonRelease, start + QPoint(30, 0), Qt::NoButton);
  ASSERT_EQ(written.size(), 5u);
  EXPECT_GT(written.front(), 0) << "written during the drag, not at its end";
  EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
  EXPECT_GT(written.back(), written.front());
  for (double v : written) EXPECT_EQ(v, std::round(v));
  // The readout shows the last written value as a whole number with a degree sign.
  EXPECT_EQ(angle->readout()->text(), toolbar::wholeNumberText(written.back(), "°"));
}

// Readouts that change while a slider moves must not make the window lay
// itself out again at every step.
TEST(ToolsBar, DraggingLaysNothingOutAgain) {
  struct LayoutCounter : QObject {
    int requests = 0;
    // Counts layout requests sent to the bar and returns false, so each event still goes through.
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::LayoutRequest) ++requests;
      return false;
    }
  };
  const std::pair<MonitorTool, const char*> cases[] = {
      {MonitorTool::color, "Exposure"}, {MonitorTool::transform, "Angle"}, {MonitorTool::mixOverlay, "Opacity"},
      {MonitorTool::crop, "Left"},      {MonitorTool::speed, "percent"},   {MonitorTool::mask, "frameLine0"}};
  for (const auto& [tool, name] : cases) {
    BarFixture f;
    f.open(tool);
    QCoreApplication::processEvents();
    LayoutCounter counter;
    f.bar->installEventFilter(&counter);
    auto* slider = f.find<QWidget>(name)->findChild<ValueSlider*>();
    ASSERT_TRUE(slider) << name;
    for (int i = 1; i <= 10; ++i) {
      // Ten evenly spaced positions, i/11 of the range, none at either end.
      slider->slideTo(slider->lo() + (slider->hi() - slider->lo()) * i / 11);
      QCoreApplication::processEvents();
    }
    // A button whose state flips at the first write may ask once; not every step.
    EXPECT_LE(counter.requests, 1) << name;
  }
}

TEST(ToolsBar, CropSlidersMoveOneEdgeOrAllFourWithAspectLock) {
  struct Case {
    bool lock;
    const char* slider;
    double value;
    CropSettings expect;
  } cases[] = {
      {true, "Top", 12, {false, 12, 12, 12, 12, true}},
      {false, "Right", 30, {false, 5, 30, 0, 20, false}},
      {false, "Left", 12.9, {false, 12.9, 10, 0, 20, false}},  // unrounded
  };
  for (const Case& c : cases) {
    BarFixture f;
    f.open(MonitorTool::crop);
    // Every case starts from left 5, right 10, top 0, bottom 20, with the tool off.
    CropSettings start{false, 5, 10, 0, 20, c.lock};
    f.state.tools().setCropSettings(start, InputSource::input1);
    auto* edge = f.find<QWidget>(c.slider);
    ASSERT_TRUE(edge);
    edge->findChild<ValueSlider*>()->slideTo(c.value);
    const CropSettings s = f.state.tools().cropSettings(InputSource::input1);
    EXPECT_EQ(s.left, c.expect.left) << c.slider;
    EXPECT_EQ(s.right, c.expect.right) << c.slider;
    EXPECT_EQ(s.top, c.expect.top) << c.slider;
    EXPECT_EQ(s.bottom, c.expect.bottom) << c.slider;
    EXPECT_EQ(s.aspectLockEnabled, c.lock);
    // Moving a slider never turns the tool on.
    EXPECT_FALSE(s.isEnabled);
  }
  BarFixture f;
  f.open(MonitorTool::crop);
  f.find<QWidget>("Left")->findChild<ValueSlider*>()->slideTo(12.9);
  // 12.9 is stored as it is, but the readout shows the whole part, 12%.
  EXPECT_EQ(f.find<QWidget>("Left")->findChild<QLabel*>("readout")->text(), "12%");
}

TEST(ToolsBar, AspectLockChangesNoEdgeAndShowsItsHint) {
  BarFixture f;
  f.open(MonitorTool::crop);
  f.state.tools().setCropSettings({false, 5, 10, 0, 20, false}, InputSource::input1);
  auto* hint = f.find<QLabel>("lockHint");
  EXPECT_FALSE(f.shown(hint));
  // Turning the lock on changes no edge; it only sets the flag and shows the hint.
  f.find<QCheckBox>("Aspect Lock")->click();
  const CropSettings s = f.state.tools().cropSettings(InputSource::input1);
  EXPECT_TRUE(s.aspectLockEnabled);
  EXPECT_EQ(s.left, 5);
  EXPECT_EQ(s.bottom, 20);
  EXPECT_TRUE(f.shown(hint));
  EXPECT_EQ(hint->text(), "Aspect Lock on: dragging any one slider moves all four together.");
  f.find<QCheckBox>("Aspect Lock")->click();
  EXPECT_FALSE(f.shown(hint));
}

TEST(ToolsBar, CopyButtonCopiesTheWholeRecordAndNeedsTwoInputs) {
  BarFixture f;
  f.open(MonitorTool::crop);
  // With input 2 active, the button copies to input 1 and names it.
  f.state.inputs().setActiveInput(InputSource::input2);
  f.state.tools().setCropSettings({true, 1, 2, 3, 4, true}, InputSource::input2);
  auto* copy = f.find<CopyToOtherViewButton>("copyToOtherView");
  ASSERT_TRUE(f.shown(copy));
  EXPECT_EQ(copy->text(), "Copy to Input 1");
  EXPECT_EQ(copy->toolTip(), "Copy Input 2's Crop settings to Input 1");
  copy->click();
  const CropSettings one = f.state.tools().cropSettings(InputSource::input1);
  // The whole record is copied, including the on switch and the lock.
  EXPECT_TRUE(one.isEnabled);
  EXPECT_TRUE(one.aspectLockEnabled);
  EXPECT_EQ(one.bottom, 4);
  EXPECT_EQ(f.state.tools().cropSettings(InputSource::input2).left, 1) << "the active view's record stays";

  // With one input there is no other view, so the button hides while the controls stay.
  f.state.capture().setInputCount(1);
  EXPECT_FALSE(f.shown(copy));
  EXPECT_TRUE(f.shown(f.find<QWidget>("Left")));
}

// Every tool's copy button hands the other view the whole record.
TEST(ToolsBar, EveryCopyButtonCopiesItsToolsRecord) {
  struct Case {
    MonitorTool tool;
    std::function<void(AppState&)> set;
    std::function<bool(const AppState&)> copied;
  } cases[] = {
      {MonitorTool::transform,
       [](AppState& s) { s.tools().setTransformSettings({true, {150, 80, false, 3, -4, 45}}, InputSource::input1); },
       [](const AppState& s) { return s.tools().transformSettings(InputSource::input2) == TransformSettings{true, {150, 80, false, 3, -4, 45}}; }},
      {MonitorTool::mix,
       [](AppState& s) {
         s.tools().setMixSettings({false, 70, std::string("/x/logo.png"), {120, 100, true, 5, 5, 0}}, InputSource::input1);
       },
       [](const AppState& s) {
         return s.tools().mixSettings(InputSource::input2) ==
                MixSettings{false, 70, std::string("/x/logo.png"), {120, 100, true, 5, 5, 0}};
       }},
      {MonitorTool::color, [](AppState& s) { s.tools().setColorSettings({true, 1.5, 10, -20, 30}, InputSource::input1); },
       [](const AppState& s) { return s.tools().colorSettings(InputSource::input2) == ColorSettings{true, 1.5, 10, -20, 30}; }},
      {MonitorTool::chromaKey,
       [](AppState& s) {
         s.tools().setChromaKeySettings({true, ChromaKeyColor::blue, 12, 34, ChromaKeyBackground::otherInput}, InputSource::input1);
       },
       [](const AppState& s) {
         return s.tools().chromaKeySettings(InputSource::input2) ==
                ChromaKeySettings{true, ChromaKeyColor::blue, 12, 34, ChromaKeyBackground::otherInput};
       }},
      {MonitorTool::speed,
       [](AppState& s) { s.tools().setSpeedSettings({true, SpeedUnit::fps, 40, 12}, InputSource::input1); },
       [](const AppState& s) { return s.tools().speedSettings(InputSource::input2) == SpeedSettings{true, SpeedUnit::fps, 40, 12}; }},
      {MonitorTool::mask,
       [](AppState& s) {
         MaskSettings m;
         m.shape = MaskShape::circle;
         m.centerCrossEnabled = true;
         m.frameLines = {{7, true, FrameLineStandard::r2_39, FrameLineColor::red, 80}};
         s.tools().setMaskSettings(m, InputSource::input1);
       },
       [](const AppState& s) {
         const MaskSettings m = s.tools().maskSettings(InputSource::input2);
         return m.shape == MaskShape::circle && m.centerCrossEnabled && m.frameLines.size() == 1 &&
                m.frameLines[0].id == 7 && m.frameLines[0].color == FrameLineColor::red && m.frameLines[0].scale == 80;
       }},
      {MonitorTool::infoOverlay,
       [](AppState& s) { s.tools().setInfoOverlaySettings({true, false, false, true, true, false, true}, InputSource::input1); },
       [](const AppState& s) {
         const InfoOverlaySettings i = s.tools().infoOverlaySettings(InputSource::input2);
         return i.isEnabled && !i.showProjectName && !i.showCodec && i.showTimecode && i.showTotalDuration &&
                !i.showInOutDuration && i.showCameraStatus;
       }},
      {MonitorTool::sideBySide,
       [](AppState& s) {
         // Side by Side shows input 2's record for both views, so the copy must overwrite input
         // 2's enabled, horizontal record with input 1's.
         s.tools().setSideBySideSettings({false, SideBySideLayout::vertical}, InputSource::input1);
         s.tools().setSideBySideSettings({true, SideBySideLayout::horizontal}, InputSource::input2);
       },
       [](const AppState& s) {
         const SideBySideSettings b = s.tools().sideBySideSettings(InputSource::input2);
         return !b.isEnabled && b.layout == SideBySideLayout::vertical;
       }},
  };
  for (const Case& c : cases) {
    BarFixture f;
    f.open(c.tool);
    c.set(f.state);
    auto* copy = f.find<CopyToOtherViewButton>("copyToOtherView");
    ASSERT_TRUE(f.shown(copy)) << rawValue(c.tool);
    // The tooltip names the tool by its raw value.
    EXPECT_EQ(copy->toolTip().toStdString(), "Copy Input 1's " + std::string(rawValue(c.tool)) + " settings to Input 2");
    copy->click();
    EXPECT_TRUE(c.copied(f.state)) << rawValue(c.tool);
  }
}

TEST(ToolsBar, TransformSizeCardFollowsLockAspect) {
  BarFixture f;
  f.open(MonitorTool::transform);
  // Lock off, with scale X 150 and Y 80, so Width and Height show and Scale is hidden.
  f.state.toolSwitching().setActiveTransformSettings({false, {150, 80, false, 0, 0, 0}});
  auto* scale = f.find<SliderRow>("Scale");
  auto* width = f.find<SliderRow>("Width");
  auto* height = f.find<SliderRow>("Height");
  EXPECT_FALSE(f.shown(scale));
  EXPECT_TRUE(f.shown(width) && f.shown(height));
  EXPECT_EQ(height->readout()->text(), "80%");

  f.find<QCheckBox>("Lock Aspect")->click();
  EXPECT_TRUE(f.shown(scale));
  EXPECT_FALSE(f.shown(width));
  EXPECT_EQ(scale->readout()->text(), "150%");
  // Turning the lock on leaves scale Y at 80; Scale shows X.
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.scaleY, 80);
  scale->slider()->slideTo(200);
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.scaleY, 80) << "the lock's scale writes x only";

  f.find<QCheckBox>("Lock Aspect")->click();
  // After unlocking, Width and Height both read 200%, the scale last written while locked.
  EXPECT_EQ(width->readout()->text(), "200%");
  EXPECT_EQ(height->readout()->text(), "200%");
  EXPECT_FALSE(f.state.toolSwitching().activeTransformSettings().isEnabled) << "controls never switch the tool";
}

TEST(ToolsBar, TransformButtonsNudgeRotateAndReset) {
  BarFixture f;
  f.open(MonitorTool::transform);
  auto* reset = f.find<QPushButton>("Reset");
  EXPECT_FALSE(reset->isEnabled()) << "default placement";
  // Transform fields are scale X, scale Y, lock, offset X, offset Y and rotation; any change from
  // the default enables Reset.
  f.state.toolSwitching().setActiveTransformSettings({false, {100, 100, true, 150, 0, 170}});
  EXPECT_TRUE(reset->isEnabled());
  f.find<QAbstractButton>("arrow.up")->click();
  // After the nudge, offset X reads back as 100, not the stored 150.
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.offsetX, 100);
  // Up moves the vertical offset by -1.
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.offsetY, -1);
  EXPECT_EQ(f.find<QAbstractButton>("arrow.up")->toolTip(), "Move 1%");
  f.find<QPushButton>("+90°")->click();
  // 170 + 90 = 260 wraps to -100.
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.rotation, -100);
  f.find<QPushButton>("−90°")->click();
  f.find<QPushButton>("−90°")->click();
  // -100 - 90 = -190 wraps to 170; 170 - 90 = 80.
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.rotation, 80);
  f.find<QPushButton>("0°")->click();
  EXPECT_EQ(f.state.toolSwitching().activeTransformSettings().transform.rotation, 0);

  reset->click();
  EXPECT_TRUE(f.state.toolSwitching().activeTransformSettings().transform == LayerTransform{});
  EXPECT_FALSE(reset->isEnabled());
  f.find<QCheckBox>("Lock Aspect")->click();
  // After Reset, toggling the lock alone makes the transform differ from the default again.
  EXPECT_TRUE(reset->isEnabled()) << "only the lock differs from the default";
}

TEST(ToolsBar, ColourSlidersStepResetAndZero) {
  BarFixture f;
  f.open(MonitorTool::color);
  // Colour fields are on, exposure, contrast, then two more; contrast is -0.6.
  f.state.tools().setColorSettings({true, 0, -0.6, 0, 0}, InputSource::input1);
  auto* exposure = f.find<AdjustmentSlider>("Exposure");
  auto* contrast = f.find<AdjustmentSlider>("Contrast");
  auto* saturation = f.find<AdjustmentSlider>("Saturation");
  EXPECT_EQ(exposure->readout()->text(), "+0.0");
  EXPECT_EQ(textColour(exposure->readout()), kQuiet);
  EXPECT_EQ(contrast->readout()->text(), "+0");
  // Contrast -0.6 reads "+0" but still differs from 0, so it is not shown in the quiet colour.
  EXPECT_NE(textColour(contrast->readout()), kQuiet) << "-0.6 differs from 0";

  // Exposure moves in steps of 0.1, so -1.54 is stored as -1.5.
  exposure->slider()->slideTo(-1.54);  // snaps to the 0.1 step
  EXPECT_EQ(f.state.toolSwitching().activeColorSettings().exposure, -1.5);
  EXPECT_EQ(exposure->readout()->text(), "-1.5");
  saturation->slider()->slideTo(33.4);
  EXPECT_EQ(f.state.toolSwitching().activeColorSettings().saturation, 33);
  EXPECT_EQ(saturation->readout()->text(), "+33");

  // Double-clicking resets only saturation and leaves the switch on.
  doubleClick(saturation->readout());
  ColorSettings c = f.state.toolSwitching().activeColorSettings();
  EXPECT_EQ(c.saturation, 0);
  EXPECT_EQ(c.exposure, -1.5) << "one field only";
  EXPECT_TRUE(c.isEnabled);

  f.state.inputs().setActiveInput(InputSource::input2);
  f.state.tools().setColorSettings({false, 1, 2, 3, 4}, InputSource::input2);
  // Reset on input 2 with its switch off gives the default record; input 1 is untouched.
  f.find<QPushButton>("Reset")->click();
  EXPECT_TRUE(f.state.tools().colorSettings(InputSource::input2) == ColorSettings{});
  EXPECT_EQ(f.state.tools().colorSettings(InputSource::input1).exposure, -1.5) << "the other view is left alone";
  f.state.tools().setColorSettings({true, 1, 2, 3, 4}, InputSource::input2);
  // With the switch on, Reset clears the values but keeps the tool enabled.
  f.find<QPushButton>("Reset")->click();
  EXPECT_TRUE(f.state.tools().colorSettings(InputSource::input2).isEnabled);
}

}  // namespace
}  // namespace ox
