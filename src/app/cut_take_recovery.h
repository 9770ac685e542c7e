#pragma once
// Takes cut off by a crash, brought back from the records a run leaves
// beside the project file while it records. Records and take files come from
// a project folder that may have been copied, unpacked or damaged, so this
// runs on a worker, touches only a regular file in the project's own
// "Videos" folder named as the record's take, reads it for as long as the
// reading advances, and sets aside a record whose take defeated it twice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/clip.h"

namespace ox::CutTakeRecovery {

struct Budget {
  // A take's reading that makes no step for this long (a read that does not
  // come back: a drive that stopped answering) is given up for this start.
  // One that goes on advancing, however slowly, is never cut off.
  std::chrono::milliseconds stalledAfter{60000};
  // Samples held while reading it (see MovieFinalizeOptions).
  int64_t maxSamples = int64_t{1} << 23;
  // A test seam standing in for a slow drive: every read of a take's file
  // waits this long first.
  std::chrono::milliseconds everyReadSlowedBy{0};
  // A test seam standing in for a failing drive: every read of a take's file
  // fails with this error number (EIO, say). 0: never.
  int everyReadFailsWith = 0;
  // A test seam standing in for a take that crashes its reader: called on
  // the reading thread before every read of a take's file.
  std::function<void()> beforeEveryRead;
};

// What the worker is given: the open project's folder, the folder its saved
// record says it was in (takes are mapped from there, as an opened project's
// are), the records listed when recovery was asked for, and the takes the
// project already has.
struct Request {
  std::filesystem::path folder;
  std::filesystem::path savedIn;
  std::vector<std::filesystem::path> records;
  std::set<std::string> knownIDs;    // Uuid texts
  std::set<std::string> knownFiles;  // standardized paths
  std::optional<Uuid> projectID;     // of the project recovering them
  Budget budget;
};

struct Outcome {
  enum class Kind {
    recovered,   // `take` holds the take, finished, with its length
    known,       // already in the project: the record is removed once the project file
                 // on disk lists it (`recordStays` till then); `take`, when its file was
                 // finished only now, holds its new length
    notWritten,  // no file of it: the record is removed
    lost,        // its file holds no frame: the record is removed
    unreadable,  // the record does not read: left as it is
    refused,     // names a file this project does not own: set aside
    failed,      // reading its file failed or did not end; its record stays and it is
                 // tried again next time
    setAside,    // failed twice: set aside
  };
  Kind kind = Kind::failed;
  std::filesystem::path record;
  std::string name;  // the take's cleaned name, when the record read
  std::optional<Clip> take;
  bool damaged = false;  // lost: its file is there but is no movie a reader can open
  // lost: pictures reached its file, but none could be listed (kept there).
  bool picturesKeptUnlisted = false;
  // recovered, known: its file cannot be read past this point (a damaged
  // size stops readers there; the rest is kept in the file as it is), as a
  // timecode of the take.
  std::optional<std::string> readsUpTo;
  // recovered, lost: frames the take had received (as its record last said)
  // that its file does not hold: what the crash cost. None when none or not known.
  std::optional<int64_t> framesNeverWritten;
  // recovered, lost: the file's torn last picture was cut off; the rest is kept.
  bool tornPictureCut = false;
  // recovered: the take was stopped and its file is whole (its record was
  // written once it was); only the save listing it never landed.
  bool finished = false;
  // known: the project lists the take, but its file on disk does not (its
  // save never landed there): the record stays until a save lists it.
  bool recordStays = false;
  Uuid id;  // the take's, when the record read
};

// "at least N frames it had received never reached the file", for a log line and a notice.
std::string neverWrittenText(int64_t frames);

// The record of a take whose reading failed twice is renamed to this (the
// record's name followed by ".set-aside"), kept for whoever looks, never
// read again. The tries on it are noted in the record's name followed by
// ".tries", a line each: a try that started (naming the file it read), and
// how it failed (the reading crashed the program, it stopped advancing, it
// held too much); a try that came back is no failure, nor one ended from
// outside (a force-quit, a crash elsewhere in the program). Only tries of
// the take's file as it is now count.
std::filesystem::path setAsideFile(const std::filesystem::path& record);
std::filesystem::path triesFile(const std::filesystem::path& record);
// The line a try of `takeFile` starts with in the tries file; empty when
// the file is not there.
std::string tryStartedLine(const std::filesystem::path& takeFile);
// Removes a take's record and its tries, once nothing needs it any more.
void removeRecord(const std::filesystem::path& record);

// A path from a record for a log line: as it is, unless it holds control
// characters or is very long (then quoted, escaped and cut).
std::string shownPath(const std::filesystem::path& path);

// Goes through the records in order (worker). Log lines are printed here;
// notices are the caller's. Stops before the next record once `cancelled`.
std::vector<Outcome> recover(const Request& request, const std::atomic<bool>& cancelled);

}  // namespace ox::CutTakeRecovery
