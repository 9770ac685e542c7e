/*
 * Writes and reads the note of this program's own saves as JSON, and uses it to tell which content
 * found at start is the program's own. encode keeps only saves that carry a content hash, stored
 * as 16 lowercase hex digits with a size. decode accepts only that shape within the byte, path and
 * count bounds, so a damaged or foreign note gives none rather than part of a Note. indexOf
 * matches bytes by their ProjectFileGuard basis, and fileIsNewer and tookOutAnotherWrite both
 * first require the note's projectFile to equal the standardized path they are asked about.
 */
#include "library/own_saves.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "library/project_store.h"
#include "model/json.h"

namespace ox::OwnSaves {

namespace {

constexpr std::size_t kMaxNoteBytes = 64 * 1024;
constexpr std::size_t kMaxPathBytes = 4096;

// The result is always 16 lowercase digits, zero-padded, which is the only form fromHex accepts:
// 255 becomes 00000000000000ff.
std::string hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

// Uppercase letters, signs and spaces leave d at -1 and give none; exactly 16 digits put at most
// 64 bits into v, so it cannot overflow.
std::optional<std::uint64_t> fromHex(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

std::optional<std::size_t> Note::indexOf(std::string_view bytes) const {
  const ProjectFileGuard::Basis basis = ProjectFileGuard::holding(bytes);
  // The search starts from the newest, so content saved more than once answers with its latest
  // place.
  for (std::size_t i = saves.size(); i-- > 0;)
    if (saves[i] == basis) return i;
  return std::nullopt;
}

std::string encode(const Note& note) {
  Json saves = Json::array();
  for (const auto& s : note.saves) {
    // A save without a content hash is not written, so a decoded note can hold fewer saves than
    // the one that was encoded.
    if (!s.contentHash) continue;
    saves.push_back(Json{{"hash", hex(*s.contentHash)}, {"size", s.size}});
  }
  Json j{{"projectFile", note.projectFile}, {"saves", std::move(saves)}};
  if (!note.exchanging.empty()) j["exchanging"] = note.exchanging;
  return dumpJson(j);
}

std::optional<Note> decode(std::string_view bytes) {
  if (bytes.size() > kMaxNoteBytes) return std::nullopt;
  const auto doc = parseJsonDocument(bytes);
  if (!doc || !doc.value().is_object()) return std::nullopt;
  const Json& j = doc.value();
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    auto s = it->get<std::string>();
    if (s.size() > kMaxPathBytes) return std::nullopt;
    return s;
  };
  Note note;
  const auto file = text("projectFile");
  const auto saves = j.find("saves");
  // Any bound broken here, or any malformed save below, rejects the whole note rather than keeping
  // part of it.
  if (!file || saves == j.end() || !saves->is_array() || saves->size() > kMaxSaves) return std::nullopt;
  note.projectFile = *file;
  if (j.contains("exchanging")) {
    const auto exchanging = text("exchanging");
    if (!exchanging || !ProjectStore::isTemporaryFileName(*exchanging)) return std::nullopt;
    note.exchanging = *exchanging;
  }
  for (const Json& s : *saves) {
    if (!s.is_object()) return std::nullopt;
    const auto hash = s.find("hash");
    const auto size = s.find("size");
    if (hash == s.end() || !hash->is_string() || size == s.end() || !size->is_number_unsigned()) return std::nullopt;
    const auto value = fromHex(hash->get<std::string>());
    if (!value) return std::nullopt;
    note.saves.push_back({*value, size->get<std::uint64_t>()});
  }
  return note;
}

std::optional<Note> read(const std::filesystem::path& file) {
  const auto bytes = ProjectStore::readWholeFile(file);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

std::optional<bool> fileIsNewer(const std::optional<Note>& note, const std::string& projectFile,
                                std::string_view fileBytes, std::string_view sessionBytes) {
  if (!note || note->projectFile != ProjectStore::standardizedPath(projectFile)) return std::nullopt;
  const auto file = note->indexOf(fileBytes);
  const auto session = note->indexOf(sessionBytes);
  if (!file || !session) return std::nullopt;
  // A later index means a later save: the file at 2 and the session at 1 gives true, and both at
  // the same index gives false.
  return *file > *session;
}

bool tookOutAnotherWrite(const std::optional<Note>& note, const std::filesystem::path& leftover,
                         const std::filesystem::path& projectFile) {
  if (!note || note->exchanging.empty() || note->projectFile != ProjectStore::standardizedPath(projectFile.string()) ||
      leftover.filename() != note->exchanging ||
      ProjectStore::standardizedPath(leftover.parent_path().string()) !=
          ProjectStore::standardizedPath(projectFile.parent_path().string()))
    return false;
  const auto bytes = ProjectStore::readWholeFile(leftover);
  // A leftover that no longer reads counts as another program's write, and so does one that holds
  // none of our saves.
  return !bytes || !note->indexOf(*bytes);
}

}  // namespace ox::OwnSaves
