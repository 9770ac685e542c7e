#pragma once
// Files of a project on disk: the project folder's subfolders, the project
// file, the last-session copy and the recent-projects list, and the rows of
// the project browser. Writes go through a temporary file in the same folder
// that is renamed over the old one, so a crash or a full disk never leaves a
// half-written project behind.
#include "library/rename_check.h"
#include "model/clip.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ox::ProjectStore {

inline constexpr const char* kProjectFileName = "project.oxproj.json";
inline constexpr const char* kLastSessionFileName = "lastSession.json";
inline constexpr const char* kRecentProjectsFileName = "recentProjects.json";
inline constexpr std::size_t kRecentProjectsLimit = 50;

// "Oxbrill" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share),
// or in the home folder when neither can be named.
std::filesystem::path appSupportFolder();

// "~" or a leading "~/" becomes the home folder.
std::string expandTilde(const std::string& path);

// The path with "." and ".." resolved and no trailing slash (a purely
// textual clean-up; links are not followed).
std::string standardizedPath(const std::string& path);

// Makes "Videos", "Screenshots" and "Extra" in `projectFolder`, with any
// missing parents. Every folder is tried; the first error's description is
// returned (a later write into the folder fails for the same cause, and
// that first error names it).
std::optional<std::string> createProjectFolderStructure(const std::filesystem::path& projectFolder);

// True when `folder` is a folder the process can create files in.
bool isWritableFolder(const std::filesystem::path& folder);

// Temporary files of saves are named "." + the file's name + this marker +
// six random characters, so those left behind by a save that was killed
// can be found and removed.
inline constexpr const char* kTemporaryFileMarker = ".oxbrill-tmp-";

// True for a name of that pattern.
bool isTemporaryFileName(std::string_view name);
// What stays with the machine that wrote it, and no export or import carries:
// a save's temporary file (only this program's own, known by its note, is
// ever read as a version) and a running take's record (it names that
// machine's file of the take).
bool staysOnItsMachine(std::string_view name);

// Removes the temporary files of saves directly in `folder` (regular files
// of the pattern only) but those `spare` names; returns how many went.
int removeTemporaryFiles(const std::filesystem::path& folder,
                         const std::function<bool(const std::filesystem::path&)>& spare = {});

// The temporary files of `file`'s saves left beside it (regular files of the
// pattern, not being written by this process), by name. One may hold what
// another program wrote at the file: a save killed between the exchange that
// takes it out and the swap back.
std::vector<std::filesystem::path> leftoverTemporaryFilesOf(const std::filesystem::path& file);
// True for the name of a temporary file of `file`'s saves.
bool isTemporaryFileOf(std::string_view name, const std::filesystem::path& file);
// Whether such a leftover of a project file is a version of its own: one
// that can't be read, or a whole JSON document (a save cut off midway is
// none) other than the project file's and the last session's bytes (a
// save's own basis). Never swept unread.
bool holdsAnotherVersion(const std::filesystem::path& leftover, const std::filesystem::path& projectFile,
                         const std::filesystem::path& sessionFile);

// The calls of a write that some drives lack (rename flags on exFAT, NFS and
// many FUSE drives; hard links on FAT, exFAT and some FUSE drives): 0, or -1
// with errno, as the system calls answer. A test gives its own to play such
// a drive, or to act between a write's steps.
struct DriveCalls {
  std::function<int(const char* from, const char* to, unsigned int flags)> renameat2;
  std::function<int(const char* from, const char* to)> link;
};
const DriveCalls& systemDriveCalls();

// Replaces `file` with `bytes` through a temporary file in the same folder.
// None on success, else the reason; on failure the old file is untouched.
// `rename` is asked right before the rename (rename_check.h).
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                               const RenameCheck& rename = {},
                                               const DriveCalls& drive = systemDriveCalls());

// Project files, session files and lists larger than this are not read.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The whole file, or none (with the reason in `error` when given). Only a
// regular file within kMaxFileBytes is read, and opening never blocks;
// `refused` tells such a refusal from a file that is missing or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::string* error = nullptr,
                                         bool* refused = nullptr);
// The same read, handed over piece by piece as it comes (nothing of the
// whole held in memory); false where readWholeFile gives none.
bool readWholeFileInPieces(const std::filesystem::path& file,
                           const std::function<void(std::string_view piece)>& each, std::string* error = nullptr,
                           bool* refused = nullptr);

// --- the record of a running take ------------------------------------------

// While a take records, its take record waits beside the project file as "."
// + the take's name + this suffix, so that a take cut off by a crash can be
// added to the project at the next load.
inline constexpr const char* kRunningTakeSuffix = ".running-take.json";

std::filesystem::path runningTakeFile(const std::filesystem::path& projectFolder, const std::string& takeName);

// A record moved with its take into a project kept from the one that
// started it: that project, and the identity both projects' files hold
// (ProjectSnapshot::projectID; random, so a record brought from elsewhere
// can't name it). Nothing the drive numbers: a card mounted again keeps it.
struct KeptRecord {
  std::filesystem::path startedIn;
  std::string keptIn;
};
// Writes `take`'s record to its file (through a temporary file), with the
// frames the take had received so far when known, whether its file is whole
// (`finished`) and the project that started it (`projectFolder`, or
// `kept`'s); the reason on failure.
std::optional<std::string> writeRunningTake(const std::filesystem::path& projectFolder, const Clip& take,
                                            std::optional<int64_t> framesReceived = std::nullopt,
                                            bool finished = false, const std::optional<KeptRecord>& kept = std::nullopt);
// The identity the project file in `projectFolder` holds (its "projectID");
// none when the file doesn't read or holds none.
std::optional<Uuid> projectIDIn(const std::filesystem::path& projectFolder);
// Removes the records of running takes (and their side files) in `folder`:
// a copy of a project holds none, they name the original's takes.
void removeRunningTakeRecords(const std::filesystem::path& folder);

struct LeftoverTake {
  std::filesystem::path file;
  std::optional<Clip> take;  // none when the record does not read
};
// The records of running takes left in `projectFolder`, by file name.
std::vector<LeftoverTake> leftoverRunningTakes(const std::filesystem::path& projectFolder);
// Their files alone, by name, nothing read.
std::vector<std::filesystem::path> runningTakeRecords(const std::filesystem::path& projectFolder);

// True for a running take's record and for the files recovery keeps beside
// one (its record's name followed by more): they belong to the machine that
// recorded the take, never to a copy of the project.
bool isRunningTakeFileName(std::string_view fileName);

// --- restored sessions ------------------------------------------------------

// A restored session places the project folder by its name and destination.
// A name that is not one path component (empty, ".", "..", with "/" or a
// NUL) or that a typed name could not be (blank, over 255 bytes, control
// characters, ":" or a leading dot), and a destination that is not an
// absolute path once "~" is expanded or is longer than any path, are
// replaced by the defaults. Returns what was replaced, for one log line (the
// values cut and escaped); none when both were kept.
std::optional<std::string> repairSessionPaths(std::string& projectName, std::string& destination,
                                              const std::string& defaultName, const std::string& defaultDestination);

// `value` in double quotes for a log line: control characters escaped, cut
// in the middle to about `maxBytes`.
std::string quotedForLog(std::string_view value, std::size_t maxBytes);

// --- the recent-projects list -----------------------------------------------

// The first kRecentProjectsLimit entries; anything but a JSON array of
// strings reads as the empty list. Entries past the bound are never built
// (`cut` tells there were some), so a file of a million costs one pass.
std::vector<std::string> decodeRecentList(std::string_view bytes, bool* cut = nullptr);
std::string encodeRecentList(const std::vector<std::string>& paths);

// The list with `path` first, without other copies of it and at most 50
// long; none when `path` is first already (nothing to write).
std::optional<std::vector<std::string>> listRemembering(const std::vector<std::string>& list, const std::string& path);
// `newPath` first, followed by every entry that is neither path; no cap.
std::vector<std::string> listReplacing(const std::vector<std::string>& list, const std::string& oldPath,
                                       const std::string& newPath);

// --- the project browser --------------------------------------------------

// Counts the takes of a project file's bytes; none when they do not decode.
using ClipCounter = std::function<std::optional<std::int64_t>(std::string_view bytes)>;

// One row per candidate folder whose project file reads and decodes: first
// the recent paths, then every entry of `parentFolder`; a folder seen before
// (by standardized path) is skipped. Newest project file first; rows
// without a date last; equal dates keep candidate order.
// Told of a folder that holds a project file which can't be read or
// decoded: the folder and why.
using SkipReporter = std::function<void(const std::string& folder, const std::string& why)>;

std::vector<ProjectSummary> knownProjects(const std::vector<std::string>& recentPaths,
                                          const std::filesystem::path& parentFolder, const ClipCounter& countClips,
                                          const SkipReporter& skipped = {});
// The two halves of knownProjects(). The candidates that hold a project file,
// in the rows' order, with names, folders and dates (nothing read, counts 0):
struct ListedProject {
  ProjectSummary row;
  std::string folder;  // standardized, as the file system names it
};
std::vector<ListedProject> listedProjects(const std::vector<std::string>& recentPaths,
                                          const std::filesystem::path& parentFolder);
// Then each one's takes counted from its file, dropping those that do not
// read or decode; none once `stillWanted` (asked before each) says no.
// `soFar`, when given, is shown the rows counted so far after each row
// kept: each time the rows before it and one more.
using CountedSoFar = std::function<void(const std::vector<ProjectSummary>& rows)>;
std::optional<std::vector<ProjectSummary>> countedProjects(std::vector<ListedProject> rows,
                                                           const ClipCounter& countClips, const SkipReporter& skipped,
                                                           const std::function<bool()>& stillWanted,
                                                           const CountedSoFar& soFar = {});

}  // namespace ox::ProjectStore
