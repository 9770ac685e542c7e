// The Live Shoot room: live pictures of both simulated inputs, the clip list
// at the right edge, which slots show in each layout, the composites, and
// the panel sizes reported for the SDI output and the stream.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSet>

#include "../playback/media_fixtures.h"
#include "app/preview_panels.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/recording_format_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look_style.h"
#include "tools/preview_panel_view.h"
#include "ui/playback/real_clip_player_view.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/cliplist/clip_table.h"
#include "ui/footer/clip_info_panel.h"
#include "ui/footer/footer_view.h"
#include "ui/window/input_panel.h"
#include "ui/window/live_shoot_view.h"
#include "window_test_support.h"

namespace ox {
namespace {

using namespace window_test;
using Kind = LiveShootView::PanelKind;

// Test fixture that joins gtest with WindowFixture, which supplies the `window`, `state` and
// helpers used below; room() dereferences the window's Live Shoot view without a null check, so it
// is only valid while the real window is built.
class WindowLiveShoot : public ::testing::Test, public WindowFixture {
 protected:
  LiveShootView& room() { return *window->liveShoot(); }
  // Returns the panel only when the slot holds exactly one; an empty slot or a composite with two
  // layers gives nullptr, so an ASSERT_NE on the result stops a test that expected a plain single
  // picture.
  InputPanel* onlyPanel(InputSource slot) {
    auto panels = room().panelsIn(slot);
    return panels.size() == 1 ? panels[0] : nullptr;
  }
};

// A left click at the widget's centre, as the window would deliver it.
void click(QWidget* w) {
  // The press is aimed at the centre in widget coordinates, with mapToGlobal supplying the
  // matching screen position; only a press is sent, with no release, and the tests below expect
  // that press alone to change the active input.
  const QPointF at = QRectF(w->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// Counts distinct pixel values on a sampled grid of the grabbed widget, so a flat fill gives 1 and
// a real picture gives many; e.g. a height of 180 gives a step of 180/16+1 = 12, so rows 0, 12, …,
// 168 (15 rows) are read, and the +1 keeps the step at least 1 for widgets under 16 pixels, where
// the step would otherwise be 0 and the loop would never end.
int distinctColours(QWidget* w) {
  const QImage img = w->grab().toImage();
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += img.height() / 16 + 1)
    for (int x = 0; x < img.width(); x += img.width() / 16 + 1) seen.insert(img.pixel(x, y));
  return int(seen.size());
}

// Gives each input its own simulated capture device, waits until each live panel shows a painted
// picture, then checks that the clip list sits at the window's right border and starts to the
// right of the second input's panel; the device list is emptied at the end so it does not carry
// into other tests.
TEST_F(WindowLiveShoot, ShowsBothSimulatedInputsBesideTheClipList) {
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  state->inputs().setInput2CaptureDeviceID(QString("bmd:1"));
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    InputPanel* panel = onlyPanel(input);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return panel->livePanel()->shownPicture() != nullptr; }));
    EXPECT_GT(distinctColours(panel->livePanel()), 4) << "the picture is painted";
  }
  ClipListSidebar* list = room().clipList();
  // The clip list's rectangle in window coordinates; its right() is x + width − 1, so flush with
  // the border means width − 1.
  const QRect box(list->mapTo(window.get(), QPoint(0, 0)), list->size());
  EXPECT_EQ(box.right(), window->width() - 1);
  EXPECT_GT(box.left(), onlyPanel(InputSource::input2)->mapTo(window.get(), QPoint(0, 0)).x());
  sim::setDeckLinkDevices({});
}

// Each case sets input count, layout, zoom and active input, then checks which slots show: two
// inputs in full layout show only the active one, one input in full layout still shows both, and
// zoom leaves only slot 1 with the clip list and footer hidden.
TEST_F(WindowLiveShoot, LayoutDecidesWhichSlotsShow) {
  struct Case {
    int inputs;
    ViewLayoutMode layout;
    bool zoomed;
    InputSource active;
    bool slot1, slot2;
  } cases[] = {
      {2, ViewLayoutMode::dual, false, InputSource::input1, true, true},
      {2, ViewLayoutMode::full, false, InputSource::input2, false, true},
      {2, ViewLayoutMode::dual, true, InputSource::input1, true, false},
      {1, ViewLayoutMode::full, false, InputSource::input1, true, true},
      {1, ViewLayoutMode::dual, true, InputSource::input1, true, false},
  };
  for (const Case& c : cases) {
    state->capture().setInputCount(c.inputs);
    state->inputs().setViewLayoutMode(c.layout);
    state->inputs().setIsPreviewZoomed(c.zoomed);
    state->inputs().setActiveInput(c.active);
    // Gives any queued updates from the setters above a turn before the view is queried.
    QApplication::processEvents();
    // The streamed values name the failing case in the message.
    EXPECT_EQ(room().isSlotShown(InputSource::input1), c.slot1) << c.inputs << int(c.layout) << c.zoomed;
    EXPECT_EQ(room().isSlotShown(InputSource::input2), c.slot2) << c.inputs << int(c.layout) << c.zoomed;
    EXPECT_EQ(room().clipList()->isVisible(), !c.zoomed);
    EXPECT_EQ(room().footer()->isVisible(), !c.zoomed);
  }
}

// At 1100×720 the second slot's reported size must be over 100 wide and 16:9 within 0.02; after
// zooming hides that slot its entry must stay exactly as before, while the first slot's reported
// width grows past it.
TEST_F(WindowLiveShoot, PanelSizesAreReportedAndAHiddenSlotKeepsItsLast) {
  window->resize(1100, 720);
  QApplication::processEvents();
  const QSizeF dual = state->inputs().onScreenPanelSizes.at(InputSource::input2);
  EXPECT_GT(dual.width(), 100);
  EXPECT_NEAR(dual.width() / dual.height(), 16.0 / 9.0, 0.02);
  state->inputs().setIsPreviewZoomed(true);
  QApplication::processEvents();
  EXPECT_EQ(state->inputs().onScreenPanelSizes.at(InputSource::input2), dual);
  EXPECT_GT(state->inputs().onScreenPanelSizes.at(InputSource::input1).width(), dual.width());
}

// Enables composites one at a time and checks which kind each slot shows, how many layered panels
// it holds, and which layer takes clicks; both helpers read the current settings, change only the
// listed fields, and write them back so the rest are kept.
TEST_F(WindowLiveShoot, CompositesFollowTheTools) {
  auto sideBySide = [&](bool on) {
    SideBySideSettings s = state->tools().sideBySideSettings(InputSource::input2);
    s.isEnabled = on;
    state->tools().setSideBySideSettings(s, InputSource::input2);
  };
  auto keyOnOther = [&](InputSource input, bool on) {
    ChromaKeySettings k = state->tools().chromaKeySettings(input);
    k.isEnabled = on;
    k.background = ChromaKeyBackground::otherInput;
    state->tools().setChromaKeySettings(k, input);
  };
  EXPECT_EQ(room().shownKind(InputSource::input2), Kind::single);
  InputPanel* second = onlyPanel(InputSource::input2);
  // The active input is changed by the click here, which later checks rely on, since side-by-side
  // is set on input 2.
  click(second);
  EXPECT_EQ(state->inputs().activeInput(), InputSource::input2) << "a click makes the panel's input active";
  sideBySide(true);
  EXPECT_EQ(room().shownKind(InputSource::input1), Kind::single);
  EXPECT_EQ(room().shownKind(InputSource::input2), Kind::sideBySide);
  EXPECT_EQ(room().panelsIn(InputSource::input2).size(), 2u);
  sideBySide(false);
  // Side by side is switched off first so that the mix overlay is the composite that input 2's
  // slot shows.
  state->tools().setToolEnabled({{MonitorTool::mixOverlay, true}});
  EXPECT_EQ(room().shownKind(InputSource::input2), Kind::mixOverlay);
  {
    // Clicks go through the top layer to the main one.
    auto layers = room().panelsIn(InputSource::input2);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]->input(), InputSource::input1);
    EXPECT_TRUE(layers[1]->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The active input is set to input 2 before the click, so a change to input 1 afterwards can
    // only come from the click on the main layer.
    state->inputs().setActiveInput(InputSource::input2);
    click(layers[0]);
    EXPECT_EQ(state->inputs().activeInput(), InputSource::input1);
  }
  // Keying input 1 against the other input puts input 2's picture as a lower layer that ignores
  // mouse events, with the keyed input 1 panel above it.
  keyOnOther(InputSource::input1, true);
  EXPECT_EQ(room().shownKind(InputSource::input1), Kind::chromaKey);
  // Only the keyed panel takes clicks; it makes its input active.
  auto panels = room().panelsIn(InputSource::input1);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[0]->input(), InputSource::input2);
  EXPECT_TRUE(panels[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(panels[1]->input(), InputSource::input1);
  // With one input, both slots fall back to a single panel even though the side-by-side, overlay
  // and key settings are left on.
  state->capture().setInputCount(1);
  EXPECT_EQ(room().shownKind(InputSource::input1), Kind::single) << "composites need two inputs";
  EXPECT_EQ(room().shownKind(InputSource::input2), Kind::single);
}

// Loads a take backed by a real media fixture: at first the live panel stays and no player exists,
// then exactly one player appears, the live panel hides, and the state's duration matches the
// player's; reloading the same take while playing keeps the duration and stops the rate, and after
// the fixture's key press the player is gone and the live panel shows again.
TEST_F(WindowLiveShoot, ATakeWithAFileIsPlayedInItsPanelAndLiveComesBack) {
  const auto file = testing::indexedClip({testing::ClipKind::proResIntra, 25, 50});
  Clip take;
  take.name = "Clip 001";
  take.fileURL = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  state->library().setClips({take});
  state->toolSwitching().switchActiveViewToDisk();
  InputPanel* panel = onlyPanel(InputSource::input1);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->player(), nullptr) << "the file opens off the main thread";
  EXPECT_TRUE(panel->livePanel()->isVisible()) << "the take without its picture meanwhile";
  ASSERT_TRUE(test::waitUntil([&] { return panel->player() != nullptr; }));
  int players = 0;
  // Only direct children are counted, so a second player left behind by the file opening would
  // show up as a count of 2.
  for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    players += dynamic_cast<RealClipPlayerView*>(child) != nullptr;
  EXPECT_EQ(players, 1) << "one player per file";
  EXPECT_FALSE(panel->livePanel()->isVisible());
  ASSERT_TRUE(test::waitUntil([&] { return panel->player()->shownPicture() != nullptr; }));
  EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input1).durationSeconds, panel->player()->duration());
  // The same take loaded again keeps its player and its length, and the
  // player still follows what the load changed.
  state->playback().setPlayback(PlaybackState::playing);
  // Playback must be running first, so a zero rate after the reload shows that the load paused it.
  ASSERT_NE(panel->player()->player().rate(), 0.0);
  state->clipLibrary().loadClipIntoActiveView(take);
  EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input1).durationSeconds, panel->player()->duration());
  EXPECT_EQ(panel->player()->player().rate(), 0.0) << "a load pauses";
  press(digitKey(9));
  EXPECT_EQ(panel->player(), nullptr);
  EXPECT_TRUE(panel->livePanel()->isVisible());
}

// Five takes with different frame counts give each player a different duration, which lets the
// recorded duration list show which takes were actually opened.
TEST_F(WindowLiveShoot, OfTakesChosenInAHurryOnlyTheLastIsOpenedAndShown) {
  // Takes of different lengths: each player writes its own into the state.
  QList<Clip> takes;
  std::vector<std::filesystem::path> files;
  for (int frames : {30, 40, 50, 60, 70}) {
    files.push_back(testing::indexedClip({testing::ClipKind::proResIntra, 25, frames}));
    Clip take;
    take.name = "Clip " + std::to_string(frames);
    take.fileURL = QUrl::fromLocalFile(QString::fromStdString(files.back().string()));
    takes << take;
  }
  state->library().setClips(takes);
  std::vector<double> lengths;
  // Records input 1's duration each time the player state changes, dropping the value 10.0 and any
  // repeat of the last entry, so the list holds each distinct length in the order it was reported.
  QObject::connect(&state->players(), &PlayersState::playerStateChanged, window.get(), [&](InputSource input) {
    const double length = state->players().playerState(input).durationSeconds;
    if (input == InputSource::input1 && length != 10.0 && (lengths.empty() || lengths.back() != length))
      lengths.push_back(length);
  });
  InputPanel* panel = onlyPanel(InputSource::input1);
  ASSERT_NE(panel, nullptr);
  // True only once a player exists for that exact file and has shown a picture.
  auto shows = [&](const std::filesystem::path& file) {
    return panel->player() && panel->player()->url() == file && panel->player()->shownPicture();
  };
  // The four steps run without giving the event loop a turn, so no player exists yet; the wait
  // then expects the fourth file, files[3], to be the one shown.
  for (int i = 0; i < 4; ++i) state->clipLibrary().stepLoadedClip(1);  // four choices in one turn
  EXPECT_EQ(panel->player(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return shows(files[3]); }));
  const double fourth = panel->player()->duration();
  // Takes open one at a time in the order asked: whatever was left of the
  // burst would come before the next choice.
  state->clipLibrary().stepLoadedClip(1);
  ASSERT_TRUE(test::waitUntil([&] { return shows(files[4]); }));
  // Exactly two lengths, the fourth's and the fifth's, prove that none of the first three takes
  // stepped past ever wrote its duration.
  EXPECT_EQ(lengths, (std::vector<double>{fourth, panel->player()->duration()})) << "no other take was loaded";
  int players = 0;
  // A single direct player child means the earlier player was replaced, not stacked.
  for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    players += dynamic_cast<RealClipPlayerView*>(child) != nullptr;
  EXPECT_EQ(players, 1);
}

// At each window size, every clip-info field must lie inside both the info area and the footer and
// meet its minimum width; at the wider sizes the slate and comment fields sit at exactly their
// full widths, the name gets at least its own, and the status slot widens from 300 to 500 and
// starts at or past the info area's right edge.
TEST_F(WindowLiveShoot, EveryClipInfoFieldFitsTheFooterAtEveryWindowSize) {
  auto* footer = qobject_cast<FooterView*>(room().footer());
  ASSERT_NE(footer, nullptr);
  ClipInfoPanel* info = footer->clipInfo();
  const Clip take = addTake("A rather long take name from the second unit, day four");
  loadTake(take);
  struct Size {
    int w, h;
    bool full;  // the clip info at its full widths and a 500-wide status slot
  } sizes[] = {{1100, 720, false}, {980, 680, false}, {1920, 1080, true}, {1400, 720, true}};
  for (const Size& size : sizes) {
    window->resize(size.w, size.h);
    // Waits up to 5000 ms for the footer to reach the window's new width before measuring, since
    // the layout may settle later than the resize call.
    ASSERT_TRUE(test::waitUntil([&] { return footer->width() == size.w; }, 5000)) << size.w;
    QApplication::processEvents();
    // The info panel's parent rectangle in footer coordinates is the area the fields must fit in.
    const QRect visible(info->parentWidget()->mapTo(footer, QPoint(0, 0)), info->parentWidget()->size());
    struct Field {
      const char* what;
      QWidget* w;
      int least, full;
    } fields[] = {
        {"Ep", info->slateField(0), ClipInfoPanel::kSlateMinWidth, ClipInfoPanel::kSlateWidth},
        {"Sc", info->slateField(1), ClipInfoPanel::kSlateMinWidth, ClipInfoPanel::kSlateWidth},
        {"Sh", info->slateField(2), ClipInfoPanel::kSlateMinWidth, ClipInfoPanel::kSlateWidth},
        {"Tk", info->slateField(3), ClipInfoPanel::kSlateMinWidth, ClipInfoPanel::kSlateWidth},
        {"name", info->nameBox(), ClipInfoPanel::kNameMinWidth, ClipInfoPanel::kNameWidth},
        {"comment", info->commentField(), ClipInfoPanel::kCommentMinWidth, ClipInfoPanel::kCommentWidth},
    };
    for (const Field& f : fields) {
      const QRect r(f.w->mapTo(footer, QPoint(0, 0)), f.w->size());
      EXPECT_TRUE(visible.contains(r)) << size.w << " " << f.what << " lies inside the footer's clip info area: "
                                       << r.x() << "+" << r.width() << " in " << visible.x() << "+" << visible.width();
      EXPECT_TRUE(footer->rect().contains(r)) << size.w << " " << f.what;
      EXPECT_GE(r.width(), f.least) << size.w << " " << f.what;
      if (!size.full) continue;
      if (f.w == info->nameBox()) {
        EXPECT_GE(r.width(), f.full) << size.w << " the name takes what is left over";
      } else {
        EXPECT_EQ(r.width(), f.full) << size.w << " " << f.what;
      }
    }
    const int slot = footer->statusSlot()->width();
    EXPECT_EQ(slot, size.full ? 500 : 300) << size.w << ": the status slot gives way first";
    EXPECT_GE(footer->statusSlot()->mapTo(footer, QPoint(0, 0)).x(), visible.right()) << size.w;
  }
}

// A second root window built on the same state under the test host shows only a placeholder and
// has no Live Shoot view; after the room change the fixture's save counter must read 1, so the
// placeholder added no save.
TEST_F(WindowLiveShoot, UnderATestHostTheWindowOnlySaysSo) {
  RootWindow placeholderWindow(*state);
  EXPECT_TRUE(placeholderWindow.showsTestPlaceholder());
  EXPECT_EQ(placeholderWindow.liveShoot(), nullptr);
  state->appearance().setSelectedRoom(AppRoom::edit);
  EXPECT_EQ(saves, 1) << "only the real window saved";
}

// A panel reads the state again after each change it draws, and not at the
// ticks in between.
TEST_F(WindowLiveShoot, APanelFollowsTheStateAndReadsItOnlyAfterAChange) {
  // Applies ten unrelated state changes one after another; after each, a single tick must leave
  // the live panel's model equal to one freshly built from the state, and later ticks with nothing
  // changed must not read the state again.
  const InputSource one = InputSource::input1;
  InfoOverlaySettings info;
  info.isEnabled = true;
  PlayerState disk;
  disk.mode = ViewSourceMode::disk;
  disk.playbackProgress = 0.25;
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"crop", [&] { state->tools().setCropSettings(CropSettings{true, 5, 5, 8, 8, false}, one); }},
      {"info", [&] { state->tools().setInfoOverlaySettings(info, one); }},
      {"project name", [&] { state->project().setProjectName(QStringLiteral("Second Unit")); }},
      {"codec", [&] { state->recordingFormat().setVideoCodec(VideoCodec::h264); }},
      {"colour", [&] { state->tools().setColorSettings(ColorSettings{true, 0.5, 15, -20, 10}, one); }},
      {"key", [&] { state->tools().setChromaKeySettings(ChromaKeySettings{true, ChromaKeyColor::blue, 12, 34, ChromaKeyBackground::black}, one); }},
      {"accent", [&] { state->appearance().setAccentColorChoice(AccentColorChoice::green); }},
      {"active input", [&] { state->inputs().setActiveInput(InputSource::input2); }},
      {"device", [&] { state->inputs().setInput1CaptureDeviceID(QStringLiteral("bmd:1")); }},
      {"player", [&] { state->players().setPlayerState(disk, one); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    // The panel is looked up again after each change rather than once, so a panel the change
    // replaced is still the one checked.
    InputPanel* panel = onlyPanel(one);
    ASSERT_NE(panel, nullptr) << what;
    panel->livePanel()->tick();
    EXPECT_TRUE(samePreviewPanel(panel->livePanel()->model(), previewPanel(*state, one, false, false, true))) << what;
  }
  PreviewPanelView* view = onlyPanel(one)->livePanel();
  // The read count is taken after the last change, so the five ticks that follow must add nothing
  // to it.
  const int reads = view->modelReads();
  for (int i = 0; i < 5; ++i) view->tick();
  EXPECT_EQ(view->modelReads(), reads);
}

// The clip table's scrolling part shows whole columns where it comes to
// rest: at the window's default size on a 1100 and a 1920 pixel screen, with
// a few takes and with more than fit, no column is cut at its edge.
TEST_F(WindowLiveShoot, TheClipTablesColumnsInViewAreWhole) {
  look::applyAppearance();  // the program's look: its scroll bars' width
  // Runs every pairing of two window sizes with 2 and 40 takes; each take list is built by
  // prepending, so the highest-numbered clip comes first.
  for (const QSize size : {QSize(1100, 720), QSize(1920, 1080)}) {
    for (int takes : {2, 40}) {
      SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height() << ", " << takes << " takes");
      QList<Clip> clips;
      for (int i = 0; i < takes; ++i) {
        Clip c;
        c.name = "Clip " + std::to_string(i + 1);
        clips.prepend(c);
      }
      state->library().setClips(clips);
      window->resize(size);
      // Events are processed five times rather than once, so events posted while the resize and
      // relayout run also get handled before measuring.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      ClipTableView* view = room().clipList()->scrollingView();
      ASSERT_TRUE(view->isVisible());
      const int inView = view->viewport()->width();
      ASSERT_GT(inView, 0);
      // The header must span exactly the viewport, or the column positions below would be measured
      // against a different width.
      EXPECT_EQ(view->horizontalHeader()->width(), inView);
      int whole = 0;
      // Each scrolling column's content runs from its viewport position plus its inset to that
      // plus its width, and must lie wholly inside or wholly past the viewport; e.g. with a
      // 300-wide view a column from 280 to 340 fails, and the count of whole columns must reach at
      // least 5.
      for (int c = ClipCells::kPinnedCount; c < ClipCells::kColumnCount; ++c) {
        const auto column = ClipCells::Column(c);
        const int from = view->columnViewportPosition(c) + ClipCells::contentInset(column);
        const int to = from + ClipCells::info(column).width;
        EXPECT_TRUE(to <= inView || from >= inView)
            << ClipCells::info(column).title << " from " << from << " to " << to << " in " << inView;
        whole += to <= inView;
      }
      EXPECT_GE(whole, 5) << "Cam to Duration";
    }
  }
}

}  // namespace
}  // namespace ox
