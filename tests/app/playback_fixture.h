#pragma once
// An AppState built as under a test host, on a fake playback clock, with
// every project save counted and takes made by the test.
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "playback/file_player.h"
#include "playback/playback_clock.h"
#include "test_app.h"

namespace ox::test {

class PlaybackFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    ensureApp();
    AppEnvironment env;
    env.playbackClock = &clock;
    env.projectSaveHook = [this] { ++saves; };
    configure(env);
    state = std::make_unique<AppState>(std::move(env));
  }
  // What a fixture changes in the state's surroundings before it is made.
  virtual void configure(AppEnvironment&) {}

  AppState& s() { return *state; }

  // A take at the front of the clip list; with a media file when asked.
  Clip addTake(bool withFile, const std::string& name = "Take") {
    Clip c;
    c.name = name;
    if (withFile) c.fileURL = QUrl::fromLocalFile(QStringLiteral("/takes/%1.mov").arg(QString::fromStdString(name)));
    auto list = s().library().clips();
    list.prepend(c);
    s().library().setClips(list);
    return c;
  }

  // Puts a take into an input's view from disk, paused at `progress`.
  void load(InputSource input, const Clip& c, double durationSeconds = 10, double progress = 0) {
    PlayerState p;
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = durationSeconds;
    p.playbackProgress = progress;
    s().players().setPlayerState(p, input);
  }

  // Changes an input's player in place.
  template <class F>
  void edit(InputSource input, F&& change) {
    PlayerState p = s().players().playerState(input);
    change(p);
    s().players().setPlayerState(p, input);
  }

  std::optional<Clip> stored(const Uuid& id) { return s().playback().clip(id); }

  FakePlaybackClock clock;
  std::unique_ptr<AppState> state;
  int saves = 0;
};

// A media player that records what it is asked; tests answer its prerolls.
class FakeFilePlayer : public FilePlayer {
 public:
  Uuid playerID() const override { return id; }
  std::optional<double> stepFrames(int delta) override {
    steps.push_back(delta);
    return stepResult;
  }
  void prepareStart(double position, double signedRate, std::function<void()> ready) override {
    preparedAt = position;
    preparedRate = signedRate;
    readyCallback = std::move(ready);
  }
  void startAt(double hostTime, double signedRate) override {
    startedAt = hostTime;
    startedRate = signedRate;
  }
  void reportReady() {
    auto ready = std::move(readyCallback);
    readyCallback = nullptr;
    if (ready) ready();
  }

  Uuid id = Uuid::random();
  std::vector<int> steps;
  std::optional<double> stepResult;
  std::optional<double> preparedAt, preparedRate, startedAt, startedRate;
  std::function<void()> readyCallback;
};

}  // namespace ox::test
