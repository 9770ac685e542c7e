/*
 * Builds a fresh app state with its sample takes cleared and its playback clock pointed at the
 * fixture's FakePlaybackClock, then offers helpers to add takes, make a selected sequence, and
 * build an EditRoomView. The room's thumbnail, delete-confirmation and delay hooks all record into
 * or read from fixture fields, so a test can script answers and move time on with clock.advance or
 * delays.advance. Free functions send mouse and key events straight to a widget, with no
 * window-system round trip. Tests call makeRoom after setting up state; TearDown destroys the room
 * before the state it was built on.
 */
#pragma once
// The Edit room on a state object with a fake playback clock, fake
// thumbnails, a scripted delete confirmation and delays that run only when
// the test moves time on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../playback/media_fixtures.h"
#include "../support/fake_delays.h"
#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "ui/edit/edit_room_view.h"

namespace ox::edit_test {

using FakeDelays = test::FakeDelays;

// Mouse events with the left button held through the moves, sent straight
// to the widget.
inline void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
  // The event's button is always the left one; `held` is the button state after the event, which
  // is why a release passes NoButton.
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPointF at) { send(w, QEvent::MouseButtonPress, at, Qt::LeftButton); }
inline void moveTo(QWidget* w, QPointF at) { send(w, QEvent::MouseMove, at, Qt::LeftButton); }
inline void release(QWidget* w, QPointF at) { send(w, QEvent::MouseButtonRelease, at, Qt::NoButton); }
inline void click(QWidget* w, QPointF at) {
  press(w, at);
  release(w, at);
}
// Clicks the centre of the widget's own rect.
inline void click(QWidget* w) { click(w, QRectF(w->rect()).center()); }
inline void key(QWidget* w, int code, const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &up);
}
inline void typeText(QWidget* w, const QString& text) {
  // Only a space gets a real key code; every other character is sent as Key_unknown with its text,
  // so only widgets that read the event text see it.
  for (QChar ch : text) key(w, ch == ' ' ? Qt::Key_Space : Qt::Key_unknown, QString(ch));
}
// With an empty path, the release lands where the press did, which makes the drag a click.
inline void drag(QWidget* w, QPointF from, std::vector<QPointF> path) {
  press(w, from);
  for (QPointF p : path) moveTo(w, p);
  release(w, path.empty() ? from : path.back());
}

class EditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    testing::ensureApp();
    AppEnvironment env;
    // `clock` is declared before `state`, so it outlives the state that points at it.
    env.playbackClock = &clock;
    state = std::make_unique<AppState>(std::move(env));
    // A fresh state holds sample takes; these tests make their own.
    s().library().setClips({});
    s().edit().setSequences({});
    s().edit().setSelectedSequenceID(std::nullopt);
    s().edit().setEditLoadedClipIDs({});
    s().edit().setEditFocusedClipID(std::nullopt);
  }
  void TearDown() override {
    room.reset();
    state.reset();
  }

  AppState& s() { return *state; }

  // A take appended to the clip list; with a file path when `file` is set.
  Clip addTake(const std::string& name, const std::string& file = {}) {
    Clip c;
    c.name = name;
    c.sourceLabel = "Input 1";
    c.timecodeIn = "10:00:00:00";
    if (!file.empty()) c.fileURL = QUrl::fromLocalFile(QString::fromStdString(file));
    auto list = s().library().clips();
    list.append(c);
    s().library().setClips(list);
    return c;
  }

  // A selected sequence holding the given takes on the timeline.
  void sequenceOf(const std::vector<Clip>& takes) {
    // The tests expect the last loaded take to end up focused.
    s().editRoom().createSequence("Scene");
    for (const Clip& c : takes) s().editRoom().loadTakeOntoTimeline(c.id);
  }

  EditRoomView& makeRoom(QSize size = QSize(1100, 600)) {
    EditRoomEnvironment env;
    env.thumbnail = [this](const QUrl& file, std::function<void(PicturePtr)> done) {
      thumbnailAsks.push_back(file);
      if (thumbnail) done(thumbnail);
    };
    // Records the texts it was asked to show and answers with `confirm`, which is false until a
    // test sets it.
    env.confirmDelete = [this](QWidget*, const SequenceDeleteConfirmation& texts) {
      asked.push_back(texts);
      return confirm;
    };
    // Delays are queued in FakeDelays and run only when a test calls delays.advance.
    env.after = [this](int ms, std::function<void()> fn) { delays.after(ms, std::move(fn)); };
    room = std::make_unique<EditRoomView>(s(), env);
    room->resize(size);
    room->show();
    QCoreApplication::processEvents();
    return *room;
  }

  // at goes through editRoom(), whereas hasState and hasTimer look straight in the stored maps, so
  // tests use hasState to check that no entry exists at all.
  EditPlaybackState at(const Clip& c) { return s().editRoom().editPlaybackState(c.id); }
  bool hasState(const Clip& c) { return s().edit().editPlaybackStatesByClip().contains(c.id); }
  bool hasTimer(const Clip& c) { return s().edit().editPlaybackTimers().contains(c.id); }
  std::optional<Clip> stored(const Clip& c) { return s().playback().clip(c.id); }

  FakePlaybackClock clock;
  FakeDelays delays;
  std::unique_ptr<AppState> state;
  std::unique_ptr<EditRoomView> room;
  PicturePtr thumbnail;
  std::vector<QUrl> thumbnailAsks;
  std::vector<SequenceDeleteConfirmation> asked;
  bool confirm = false;
};

}  // namespace ox::edit_test
