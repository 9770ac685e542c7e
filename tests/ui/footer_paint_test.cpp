// Pixel probes of the painted footer: the record tile turns red while a take
// runs, the transport is drawn faint while it does not apply, the lit tile
// carries the accent, and the status strip draws its green "No warnings"
// mark. With OXBRILL_FOOTER_SHOTS set to a folder the probed pictures are
// also saved there as PNG files.
#include "app/appearance_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "ui/footer/footer_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "base/host_clock.h"
#include "footer_test_support.h"
#include "tools/look.h"
#include "ui/footer/clip_info_panel.h"
#include "ui/status/status_log_view.h"

namespace ox {
namespace {

using Notice = NoticesState::Notice;

// The window stands in for the room above the footer, with a dark grey background. The footer is
// pinned to its bottom at its preferred height, and the window is shown before any grab.
struct PaintFixture : footer_test::AppFirst {
  QTemporaryDir dir;
  FakeClock clock;
  std::unique_ptr<AppState> state;
  QWidget window;  // the room above the footer, as the window lays it out
  FooterView* footer = nullptr;

  PaintFixture() {
    AppEnvironment env;
    env.takeClock = &clock;
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    state->library().setClips({});
    state->slate().setSlateScene("12");
    state->slate().setSlateShot("3");
    FooterEnvironment fenv;
    // A fixed locale and UTC time zone keep the status texts independent of the machine, and
    // copying to the clipboard does nothing.
    fenv.status.format = {QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()};
    fenv.status.setClipboardText = [](const QString&) {};
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, look::grey(0.03));
    window.setPalette(pal);
    footer = new FooterView(*state, fenv, &window);
    window.resize(1100, 720);
    const int h = footer->sizeHint().height();
    footer->setGeometry(0, 720 - h, 1100, h);
    // Low on the screen, so the log opens above the panel.
    window.move(40, 300);
    window.show();
    QCoreApplication::processEvents();
  }
  ~PaintFixture() {
    if (state->take().isRecording()) state->recording().stopRecording();
  }
  // Layout requests travel up one parent per pass of the event loop.
  static void settle() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  }
  // Converting to ARGB32 gives every grab the same pixel format before pixels are compared.
  QImage grab(QWidget* w) const {
    settle();
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  // Pixels of `img` inside `r` that `match`.
  template <class F>
  static int count(const QImage& img, const QRect& r, F match) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (match(QColor(img.pixel(x, y)))) ++n;
    return n;
  }
  // Maps a child widget into footer coordinates so its rectangle can index the footer's grab.
  QRect inFooter(QWidget* w) const { return QRect(w->mapTo(footer, QPoint(0, 0)), w->size()); }
  void save(const QImage& img, const char* name) const {
    // Pictures are only written when the variable names a folder.
    const QString folder = qEnvironmentVariable("OXBRILL_FOOTER_SHOTS");
    if (!folder.isEmpty()) img.save(QDir(folder).filePath(QString::fromLatin1(name)));
  }
  static bool red(const QColor& c) { return c.red() > 170 && c.green() < 90 && c.blue() < 90; }
  // The brightest grey level in the rectangle, used to tell a faint tile from a full-strength one.
  static int brightest(const QImage& img, const QRect& r) {
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, qGray(img.pixel(x, y)));
    return best;
  }
  void addNotices() {
    // A fixed time keeps the log contents the same on every run. The newest notice is first, so
    // the front is the warning.
    const QDateTime at(QDate(2026, 12, 13), QTime(9, 41, 7), QTimeZone::utc());
    state->notices().setNoticeLog({
        Notice{QUuid::createUuid(), at.addSecs(90), "Input 2 lost its signal — reconnecting", Notice::Level::warning},
        Notice{QUuid::createUuid(), at.addSecs(30), "Saved project \"Day 1\"", Notice::Level::info},
        Notice{QUuid::createUuid(), at, "Blackmagic DeckLink Duo 2 found: 2 inputs", Notice::Level::info},
    });
    state->notices().setNotice(state->notices().noticeLog().front());
  }
};

// While not recording, the play tile stays below grey 110 and the record tile is bright with no
// red pixels.
TEST(FooterPaint, LiveFooterDrawsTheTransportFaintAndTheRecordTileWhite) {
  PaintFixture f;
  const QImage img = f.grab(f.footer);
  f.save(img, "footer-live.png");
  EXPECT_LT(PaintFixture::brightest(img, f.inFooter(f.footer->playTile())), 110) << "drawn at 35 %";
  EXPECT_GT(PaintFixture::brightest(img, f.inFooter(f.footer->recordTile())), 170);
  EXPECT_EQ(PaintFixture::count(img, f.inFooter(f.footer->recordTile()), PaintFixture::red), 0);
  // The status strip with an empty log: the green mark of "No warnings".
  const int green = PaintFixture::count(img, f.inFooter(f.footer->statusPanel()), [](const QColor& c) {
    return c.green() > 150 && c.red() < 120 && c.blue() < 120;
  });
  EXPECT_GT(green, 10);
}

// A recording with a mark, a tick and one reported drop, plus logged notices, so the footer draws
// a running take.
TEST(FooterPaint, RecordingFooterDrawsTheTileAndTheIndicatorRed) {
  PaintFixture f;
  f.state->project().setRecordAudio(true);
  f.state->recording().startRecording();
  f.clock.advance(4);
  f.state->marks().markIn();
  f.clock.advance(8);
  f.state->take().setRecordingTick(f.state->take().recordingTick() + 1);
  f.state->take().setRecordingDrops({1, 0});
  f.addNotices();
  QCoreApplication::processEvents();
  const QImage img = f.grab(f.footer);
  f.save(img, "footer-recording.png");
  EXPECT_GT(PaintFixture::count(img, f.inFooter(f.footer->recordTile()), PaintFixture::red), 40);
  EXPECT_GT(PaintFixture::count(img, f.inFooter(f.footer->recIndicator()), PaintFixture::red), 20);
  EXPECT_GT(PaintFixture::brightest(img, f.inFooter(f.footer->playTile())), 150) << "the transport applies";
}

TEST(FooterPaint, PlayingTakeLightsThePlayTileInTheAccent) {
  PaintFixture f;
  Clip c;
  c.name = "Clip 014";
  c.rating = 3;
  c.comment = "best so far, focus soft at the end";
  f.state->library().setClips({c});
  PlayerState p;
  p.mode = ViewSourceMode::disk;
  p.loadedClipID = c.id;
  p.durationSeconds = 24;
  p.playbackProgress = 0.42;
  p.inPoint = "00:00:06:00";
  p.outPoint = "00:00:15:12";
  p.markedRanges = {{"00:00:01:00", "00:00:03:00"}};
  p.playbackState = PlaybackState::playing;
  f.state->players().setPlayerState(p, InputSource::input1);
  f.state->playback().updatePlaybackTimer(InputSource::input1);
  f.state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
  QCoreApplication::processEvents();
  const QImage img = f.grab(f.footer);
  f.save(img, "footer-playing.png");
  // A pixel counts as accent when each channel is within 40 of the chosen accent colour.
  const QColor accent = look::accent(f.state->appearance().accentColorChoice());
  auto accentLike = [&](const QColor& px) {
    return std::abs(px.red() - accent.red()) < 40 && std::abs(px.green() - accent.green()) < 40 &&
           std::abs(px.blue() - accent.blue()) < 40;
  };
  EXPECT_GT(PaintFixture::count(img, f.inFooter(f.footer->playTile()), accentLike), 20);
  EXPECT_EQ(PaintFixture::count(img, f.inFooter(f.footer->pauseTile()), accentLike), 0);
  EXPECT_GT(PaintFixture::count(img, f.inFooter(f.footer->clipInfo()->ratingRow()), accentLike), 20) << "3 stars";
  f.state->playback().setPlayback(PlaybackState::paused, InputSource::input1, false);
}

// Clicking the status panel opens its popover, which builds one row per notice.
TEST(FooterPaint, OpenLogListsTheNotices) {
  PaintFixture f;
  f.addNotices();
  footer_test::click(f.footer->statusPanel(), QPointF(250, 30));
  ASSERT_TRUE(f.footer->statusPanel()->popover());
  auto* popover = f.footer->statusPanel()->popover();
  QCoreApplication::processEvents();
  EXPECT_EQ(popover->log()->rowsMade(), 3);
  // The window with the popover drawn where it stands on the screen.
  QImage shot = f.grab(&f.window);
  {
    QPainter p(&shot);
    p.drawImage(popover->geometry().topLeft() - f.window.geometry().topLeft(), f.grab(popover));
  }
  f.save(shot, "footer-status-log.png");
  const QRect onShot(popover->geometry().topLeft() - f.window.geometry().topLeft(), popover->size());
  EXPECT_TRUE(QRect(QPoint(0, 0), shot.size()).contains(onShot)) << "opens inside the window, above the panel";
  // The popover's bottom edge lies above the top of the status panel.
  EXPECT_LT(onShot.bottom(), f.footer->statusPanel()->mapTo(&f.window, QPoint(0, 0)).y());
}

}  // namespace
}  // namespace ox
