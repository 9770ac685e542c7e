#pragma once
// What the state object takes from its surroundings, given once at
// construction: clocks, the file system places it reads and writes, and the
// devices and services it reaches. An empty entry means the real thing;
// tests fill in the entries they replace.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cut_take_recovery.h"
#include "capture/system/movie_writer.h"
#include "library/rename_check.h"

namespace ox {

class ExternalAudioSink;
class FileRevealer;
class HostClock;
class PlaybackClock;

// The devices the audio routing switches (the AJA interface's embedded audio
// capture and the microphone source).
struct AudioDevices {
  std::function<void(bool)> setEmbeddedAudioCapture;
  std::function<void(std::optional<QString>)> startMicrophone;  // none: default input
  std::function<void()> stopMicrophone;
};

struct AppEnvironment {
  // Freshness of the audio meters; none: the system clock.
  const HostClock* meterClock = nullptr;
  // Lengths of takes (monotonic); none: the system clock.
  const HostClock* takeClock = nullptr;
  // Host time and timers of playback; none: the main playback clock.
  PlaybackClock* playbackClock = nullptr;
  // Free space of the volume of a path ("~" allowed); none: the file system's.
  std::function<std::optional<std::int64_t>(const QString& path)> freeSpaceReader;
  // Where running processes are listed.
  QString procRoot = QStringLiteral("/proc");
  // Where the last session and the recent list go; set, it also allows
  // saving under a test host (OXBRILL_TEST_SESSION still writes nothing).
  // Empty: the application support folder.
  QString sessionFolder;
  // Shows a finished export folder; none: the desktop's file manager (and
  // nothing at all under a test host).
  std::shared_ptr<FileRevealer> revealer;
  // Length in seconds of a take's file for the measuring worker; none: the
  // movie's length.
  std::function<std::optional<double>(const std::filesystem::path& file)> clipDurationReader;
  // Called by every save before anything else, also under a test host (not
  // by the saves left out while a project switch is under way).
  std::function<void()> projectSaveHook;
  // How each file of a save is written; none: atomically, with fsync, asking
  // `rename` right before the rename.
  std::function<std::optional<std::string>(const std::string& path, std::string_view bytes,
                                           const ProjectStore::RenameCheck& rename)>
      projectFileWriter;
  // How the recorders write their movies; none: FFmpeg.
  MovieWriterFactory recorderWriters;
  // Replaces the audio devices the routing switches when set.
  std::optional<AudioDevices> audioDevices;
  // Sets the microphone source's audio sink (an empty pointer detaches);
  // none: the state's own microphone source.
  std::function<void(std::weak_ptr<ExternalAudioSink>)> microphoneSink;
  // How cut-off takes are read back at start (a slow drive stood in for, say).
  CutTakeRecovery::Budget recoveryBudget;
};

}  // namespace ox
