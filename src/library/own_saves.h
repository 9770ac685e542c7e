#pragma once
// What this program's saves may have left at the open project's file, noted
// in the data folder before each save (its content's hash) and again right
// before the drive's exchange (the temporary name the exchange takes the
// file out to). A start that finds the file, the last session or a leftover
// holding one of these saves knows it as its own; only the leftover the
// noted exchange made can hold what another program wrote.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/project_file_guard.h"

namespace ox::OwnSaves {

inline constexpr const char* kFileName = "ownSaves.json";
// More are never needed: what the file holds, what the session holds, the
// save under way.
inline constexpr std::size_t kMaxSaves = 8;

struct Note {
  std::string projectFile;  // standardized
  // Contents this program saved (or started on) at the file or the session,
  // oldest first; the last one is the save under way.
  std::vector<ProjectFileGuard::Basis> saves;
  // The file name of the save's temporary file whose exchange was under way.
  std::string exchanging;

  // Where `bytes` stands among the saves; none when it is no save of ours.
  std::optional<std::size_t> indexOf(std::string_view bytes) const;
  bool operator==(const Note&) const = default;
};

std::string encode(const Note& note);
// None for anything but a note as encode() writes it (within its bounds).
std::optional<Note> decode(std::string_view bytes);
std::optional<Note> read(const std::filesystem::path& file);

// Of two contents the start finds at the file and in the last session, when
// both are saves of ours: whether the file's is the newer one.
std::optional<bool> fileIsNewer(const std::optional<Note>& note, const std::string& projectFile,
                                std::string_view fileBytes, std::string_view sessionBytes);

// Whether `leftover`, a temporary file of `projectFile`'s saves, is what the
// noted exchange took out of the file, holding none of our saves: the only
// leftover that can be another program's write.
bool tookOutAnotherWrite(const std::optional<Note>& note, const std::filesystem::path& leftover,
                         const std::filesystem::path& projectFile);

}  // namespace ox::OwnSaves
