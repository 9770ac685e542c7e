#pragma once
// The run's log file: standard output goes through a pipe; a reader thread
// copies it unchanged to the console and, line by line with the time of day
// in front, into "Oxbrill_yyyy-MM-dd_HH-mm-ss.log".
#include <QDateTime>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

class AppLog {
 public:
  // $XDG_STATE_HOME/Oxbrill/logs (~/.local/state when unset).
  static QString directory();
  // Starts the writer once; a failure leaves standard output as it was.
  static void start();
  // The file of this run, empty when there is none.
  static QString filePath();
  // Hands the rest of the pipe to the file and ends the reader (at exit), so
  // the last lines of a run are not lost.
  static void finish();

  // Deletes "*.log" entries of `dir` last modified before now - 14 days.
  static void pruneOldLogs(const QString& dir, const QDateTime& now);
  // Creates a new, empty log file for a run started at `start` without
  // touching an existing one: "Oxbrill_<stamp>.log", else "..._2.log", ...
  // Returns the open descriptor and sets `path`; -1 on failure.
  static int createLogFile(const QString& dir, const QDateTime& start, QString* path);
};

// Cuts a byte stream into lines at line feeds; bytes after the last line
// feed wait for the next chunk. Each byte is looked at once. A line longer
// than kMaxLineBytes is handed on cut, ending in kCutMarker, as soon as it
// passes the limit; the rest of it is dropped.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  static constexpr std::string_view kCutMarker = " [line cut: longer than 65536 bytes]\n";

  // Appends `chunk` and returns the completed lines, each with its '\n'.
  std::vector<std::string> push(std::string_view chunk);
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
  bool droppingRest_ = false;  // the current line was cut
};

}  // namespace ox
