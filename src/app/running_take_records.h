#pragma once
// The records of running takes beside the project file, written (each with
// its fsync and rename) and removed on one worker, in the order asked for:
// on a slow recording drive one write takes seconds, and R, its stop and the
// keys typed meanwhile must not wait for it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "model/clip.h"

namespace ox {

class SerialQueue;

class RunningTakeRecords {
 public:
  RunningTakeRecords();
  // What was asked is on the disk before it returns (the run's end).
  ~RunningTakeRecords();
  RunningTakeRecords(const RunningTakeRecords&) = delete;
  RunningTakeRecords& operator=(const RunningTakeRecords&) = delete;

  // The record of `take` in `folder`, as it is now: a write of the same
  // record asked before and not yet begun is dropped, the newest wins. It
  // names the project that started the take (`folder`); `finished`: the
  // take's file is whole and the record holds the take as listed, so a
  // later start adds it as recorded, never as cut off.
  void write(const std::filesystem::path& folder, Clip take, std::optional<int64_t> framesReceived,
             bool finished = false);
  // The record goes with its take into the project kept from this one:
  // written there as `take` (its file there, or still the original's on a
  // drive without links), naming the project whose "Videos" holds the file
  // and the identity both projects' files hold. The record here stays until
  // a project file on disk lists the take (the caller removes it then).
  void writeKept(const std::filesystem::path& toFolder, Clip take, const Uuid& projectID);
  // Removes the record after every write of it asked before; none of those
  // writes is made once the removal is asked.
  void remove(const std::filesystem::path& record);
  // The folder of records was renamed (the open project's): a removal asked
  // before that found its folder gone is made in `to`.
  void folderMoved(const std::filesystem::path& from, const std::filesystem::path& to);
  // Runs `task` on the worker after everything asked before.
  void afterPending(std::function<void()> task);

 private:
  struct Asked;
  std::shared_ptr<Asked> asked_;
  std::unique_ptr<SerialQueue> queue_;  // last: drained first
};

}  // namespace ox
