// Speed of each input, the transport link of both inputs, play sync (both
// takes end together) and the synchronised start of both media players.
#include "app/inputs_state.h"
#include "app/playback_control.h"

#include <QPointer>

#include <algorithm>

#include "app/app_state.h"
#include "app/players_state.h"
#include "app/tools_state.h"
#include "base/print.h"
#include "playback/file_player.h"
#include "playback/play_sync.h"
#include "playback/playback_clock.h"
#include "playback/timecode.h"

namespace ox {

namespace {

// How long a synced start waits for every player to report ready before starting anyway.
constexpr double kSyncedStartFallbackSeconds = 1.5;
// Lead added to the clock's current time to give the shared host time at which the players start.
constexpr double kSyncedStartLeadSeconds = 0.05;

}  // namespace

SpeedSettings PlaybackControl::activeSpeedSettings() const { return app_.tools().speedSettings(app_.inputs().activeInput()); }

// Speed changes the step of both timers, so both are rebuilt, and play sync is redone because play
// times depend on rate.
void PlaybackControl::setActiveSpeedSettings(const SpeedSettings& value) {
  app_.tools().setSpeedSettings(value, app_.inputs().activeInput());
  updatePlaybackTimer(InputSource::input1);
  updatePlaybackTimer(InputSource::input2);
  if (app_.players().playSyncEnabled()) applyPlaySync();
}

void PlaybackControl::copySpeedSettingsToOtherView() {
  const SpeedSettings value = activeSpeedSettings();
  app_.tools().setSpeedSettings(value, otherInput(app_.inputs().activeInput()));
  updatePlaybackTimer(InputSource::input1);
  updatePlaybackTimer(InputSource::input2);
  if (app_.players().playSyncEnabled()) applyPlaySync();
}

// Falls back to playbackFPS (25) when no frame rate is known for the input.
double PlaybackControl::playbackRate(InputSource input) const {
  const auto& rates = app_.players().clipFrameRates();
  const auto it = rates.find(input);
  return app_.tools().speedSettings(input).rate(it == rates.end() ? playbackFPS : it->second);
}

// Linking needs two inputs as well as clip sync or play sync.
bool PlaybackControl::isTransportLinked() const { return (app_.players().clipSyncEnabled() || app_.players().playSyncEnabled()) && app_.inputs().inputCount() == 2; }

bool PlaybackControl::isMidSpan(InputSource input) const { return ox::isMidSpan(app_.players().playerState(input)); }

// Returns the OUT from before play sync shortened it, but only while the same take is loaded and
// its OUT is still the synced one. Once OUT has moved since, the current OUT counts.
std::optional<std::string> PlaybackControl::ownOut(InputSource input) const {
  const PlayerState p = app_.players().playerState(input);
  if (auto it = playSyncOriginalOuts.find(input); it != playSyncOriginalOuts.end()) {
    if (p.loadedClipID == it->second.clipID && p.outPoint && *p.outPoint == it->second.syncedOut) {
      return it->second.originalOut;
    }
  }
  return p.outPoint;
}

std::optional<double> PlaybackControl::playTime(InputSource input) const {
  // Measured against the own OUT, so an OUT shortened by sync does not shrink the next sync's play
  // time.
  return ox::playTime(app_.players().playerState(input), loadedClip(input).has_value(), ownOut(input), playbackRate(input));
}

// Iterates a copy. An entry is put back only when take and OUT still match what sync wrote, and
// all entries are dropped either way.
void PlaybackControl::restorePlaySyncOuts() {
  const auto entries = playSyncOriginalOuts;
  for (const auto& [input, entry] : entries) {
    PlayerState p = app_.players().playerState(input);
    if (p.loadedClipID != entry.clipID || !p.outPoint || *p.outPoint != entry.syncedOut) continue;
    p.outPoint = entry.originalOut;
    app_.players().setPlayerState(p, input);
  }
  playSyncOriginalOuts.clear();
}

// Always undoes the previous sync first, so it works from the original OUTs. The input with the
// longer play time is aligned, its OUT moved in to the common, shorter time. Example: t1 = 8 s and
// t2 = 10 s give aligned input2 and common 8 s.
std::optional<PlaySyncResult> PlaybackControl::applyPlaySync() {
  restorePlaySyncOuts();
  if (!app_.players().playSyncEnabled() || app_.inputs().inputCount() != 2) return std::nullopt;
  const auto t1 = playTime(InputSource::input1);
  const auto t2 = playTime(InputSource::input2);
  if (!t1 || !t2) return std::nullopt;
  PlaySyncResult result;
  // On a tie, input2 is the aligned one.
  result.alignedInput = *t1 <= *t2 ? InputSource::input2 : InputSource::input1;
  result.shorterInput = result.alignedInput == InputSource::input2 ? InputSource::input1 : InputSource::input2;
  const double common = std::min(*t1, *t2);
  PlayerState p = app_.players().playerState(result.alignedInput);
  const auto alignment = playSyncAlignment(p, common, playbackRate(result.alignedInput));
  // The OUT is only ever shortened, and only with a loaded take; the original is recorded for
  // restorePlaySyncOuts.
  if (alignment.newOutFrames < alignment.currentOutFrames && p.loadedClipID) {
    const std::string newOut = timecodeFromFrames(alignment.newOutFrames);
    playSyncOriginalOuts[result.alignedInput] = PlaySyncOriginalOut{*p.loadedClipID, p.outPoint, newOut};
    p.outPoint = newOut;
    app_.players().setPlayerState(p, result.alignedInput);
    result.alignedOutPoint = newOut;
  } else {
    result.alignedOutPoint = p.outPoint;
  }
  return result;
}

// Fewer than two inputs clears any pending start. Otherwise a fresh id tags this start, so reports
// and the fallback of an older start are ignored.
void PlaybackControl::beginSyncedStart(const std::set<InputSource>& inputs) {
  if (inputs.size() < 2) {
    app_.players().setSyncedStart(std::nullopt);
    return;
  }
  SyncedStart start;
  start.id = Uuid::random();
  start.inputs = inputs;
  app_.players().setSyncedStart(start);
  QPointer<AppState> self(&app_);
  const Uuid id = start.id;
  // Fallback: when no host time was set within 1.5 s, starts anyway at now plus the lead.
  app_.playbackClock().scheduleOnce(kSyncedStartFallbackSeconds, [self, id] {
    if (!self) return;
    auto pending = self->players().syncedStart();
    if (!pending || pending->id != id || pending->hostTime) return;
    printLine("[SYNC] start: not every player was ready after 1.5 s — starting anyway");
    pending->hostTime = self->playbackClock().now() + kSyncedStartLeadSeconds;
    self->players().setSyncedStart(pending);
    self->playback().startSyncedFilePlayers();
  });
}

// Reports carrying another start's id, or arriving after the host time was set, are ignored.
void PlaybackControl::syncedStartPreparing(const Uuid& player, const Uuid& id) {
  auto pending = app_.players().syncedStart();
  if (!pending || pending->id != id || pending->hostTime) return;
  pending->preparing.insert(player);
  app_.players().setSyncedStart(pending);
}

void PlaybackControl::syncedStartReady(InputSource input, const Uuid& player, const Uuid& id) {
  auto pending = app_.players().syncedStart();
  if (!pending || pending->id != id || pending->hostTime) return;
  pending->ready.insert(input);
  pending->preparing.erase(player);
  // Complete when every input of the start reported ready and no announced player is still
  // preparing.
  const bool allReady = pending->ready == pending->inputs && pending->preparing.empty();
  if (allReady) pending->hostTime = app_.playbackClock().now() + kSyncedStartLeadSeconds;
  app_.players().setSyncedStart(pending);
  if (allReady) startSyncedFilePlayers();
}

// True for the inputs the start covers, from when it is opened until its host time passes.
bool PlaybackControl::isInSyncedStart(InputSource input) const {
  const auto& start = app_.players().syncedStart();
  if (!start || !start->inputs.contains(input)) return false;
  return !start->hostTime || app_.playbackClock().now() < *start->hostTime;
}

// Runs only before a host time is set. Inputs with no attached player are skipped, so they never
// report ready and such a start completes only by the fallback.
void PlaybackControl::prepareSyncedFilePlayers() {
  const auto start = app_.players().syncedStart();
  if (!start || start->hostTime) return;
  // Announce every player first, so an early report cannot complete the
  // start while another player has not begun its preroll.
  std::vector<std::pair<InputSource, FilePlayer*>> players;
  for (InputSource input : start->inputs) {
    if (auto it = filePlayers_.find(input); it != filePlayers_.end()) {
      players.emplace_back(input, it->second);
      syncedStartPreparing(it->second->playerID(), start->id);
    }
  }
  for (const auto& [input, player] : players) {
    const PlayerState p = app_.players().playerState(input);
    // Reverse is a negative rate.
    const double rate = playbackRate(input) * (p.playbackState == PlaybackState::reverse ? -1.0 : 1.0);
    QPointer<AppState> self(&app_);
    const Uuid playerID = player->playerID();
    const Uuid id = start->id;
    // Each player prerolls to its current progress. Its ready callback goes back through AppState,
    // guarded in case AppState is gone.
    player->prepareStart(p.playbackProgress, rate, [self, input, playerID, id] {
      if (self) self->playback().syncedStartReady(input, playerID, id);
    });
  }
}

// Paused inputs and inputs without a player are left out; all others start at the same host time.
void PlaybackControl::startSyncedFilePlayers() {
  const auto start = app_.players().syncedStart();
  if (!start || !start->hostTime) return;
  for (InputSource input : start->inputs) {
    auto it = filePlayers_.find(input);
    if (it == filePlayers_.end()) continue;
    const PlayerState p = app_.players().playerState(input);
    if (p.playbackState == PlaybackState::paused) continue;
    const double rate = playbackRate(input) * (p.playbackState == PlaybackState::reverse ? -1.0 : 1.0);
    it->second->startAt(*start->hostTime, rate);
  }
}

}  // namespace ox
