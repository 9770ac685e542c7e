/*
 * Handles a last session file that will not read. namedPlace walks the JSON with the SAX reader
 * PlaceReader, without building it, and keeps the top-level project name and destination read
 * before any fault. keepAside renames the file to a time-stamped name, never replacing anything,
 * and tries numbered variants when a name is taken. After a successful rename it can call
 * removeOlderCopies, which lists the sibling copies of that kind, orders them newest first by
 * their names and unlinks the rest.
 */
#include "library/damaged_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "library/project_folders.h"
#include "model/json.h"

namespace ox::DamagedSession {

namespace fs = std::filesystem;

namespace {

// Walks the document without building it, noting the two texts at its top
// level; stops at the first fault (or once both are read).
class PlaceReader final : public nlohmann::json_sax<Json> {
 public:
  // Holds only the keys that were found; hasName and hasDestination say which ones.
  NamedPlace place;
  bool hasName = false;
  bool hasDestination = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  // Depth 1 is the top-level object. key_ is set only there and cleared after every value, so a
  // string counts only when it is the direct value of one of the two keys. Returning false ends
  // the walk once both have been read; a repeated key read before that overwrites the earlier one.
  bool string(string_t& value) override {
    if (depth_ == 1 && key_ == "projectName") {
      place.projectName = value;
      hasName = true;
    } else if (depth_ == 1 && key_ == "recordingDestinationPath") {
      place.destination = value;
      hasDestination = true;
    }
    key_.clear();
    return !(hasName && hasDestination);
  }
  // Clears a pending key whose value is an object, so that key is no longer pending when the walk
  // returns to depth 1.
  bool start_object(std::size_t) override {
    key_.clear();
    ++depth_;
    return true;
  }
  // Only top-level keys are remembered; deeper strings can never match.
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = value;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  // A top-level array also reaches depth 1, but its strings have no key, so they never match.
  bool start_array(std::size_t) override {
    key_.clear();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Stops at the first fault; namedPlace keeps whatever was read before it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A non-string value such as a number under "projectName" clears the key, so it is never taken
  // as the name.
  bool scalar() {
    key_.clear();
    return true;
  }
  std::size_t depth_ = 0;
  std::string key_;
};

}  // namespace

// Example: a file cut off after {"projectName":"A","recordingDestinationPath":"/x","clips":[ still
// yields both fields. If it breaks before the destination, the result is none.
std::optional<NamedPlace> namedPlace(std::string_view bytes) {
  PlaceReader reader;
  try {
    Json::sax_parse(bytes.begin(), bytes.end(), &reader);
  } catch (const std::exception&) {
    // What was read before the fault stands.
  }
  if (!reader.hasName || !reader.hasDestination) return std::nullopt;
  return reader.place;
}

Kept keepAside(const QString& file, const QDateTime& now, const char* kind, bool removeOlder) {
  const QString base = file + "." + kind + "-" + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
  Kept kept;
  for (int n = 1; n <= 1000; ++n) {
    const QString candidate = n == 1 ? base : base + "-" + QString::number(n);
    const auto error = ProjectFolders::renameNoReplace(file, candidate);
    if (!error) {
      kept.path = candidate;
      // Pruning runs only after a successful rename, so the new copy counts among those kept.
      if (removeOlder) removeOlderCopies(file, kind);
      return kept;
    }
    // Any reason but a taken name holds for every other name too.
    if (ProjectFolders::existsAt(file) && ProjectFolders::existsAt(candidate)) continue;
    kept.error = error;
    return kept;
  }
  kept.error = QStringLiteral("every name for a kept copy is taken");
  return kept;
}

void removeOlderCopies(const QString& file, const char* kind, int keep) {
  const std::string folder = QFileInfo(file).path().toStdString();
  const std::string prefix = QFileInfo(file).fileName().toStdString() + "." + kind + "-";
  struct Copy {
    std::string stamp;  // yyyyMMdd-HHmmss
    int n;              // the "-2", "-3" of a taken name; 1 without
    std::string path;
  };
  std::vector<Copy> copies;
  std::error_code ec;
  // A listing error simply ends the listing; no copies are removed from what was not listed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (rest.size() < 15) continue;
    int n = 1;
    if (rest.size() > 16 && rest[15] == '-') n = std::atoi(rest.c_str() + 16);
    copies.push_back({rest.substr(0, 15), n, it->path().string()});
  }
  // Nothing is removed while the count is at or below keep.
  if (static_cast<int>(copies.size()) <= keep) return;
  // The fixed-width digit stamps compare as strings in time order. Within one stamp, a higher n is
  // newer. Example with keep 2: S-2, S, then an older T; only T is removed.
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.n > b.n;
  });
  for (std::size_t i = static_cast<std::size_t>(keep); i < copies.size(); ++i) {
    // lstat examines a link itself, not its target, and unlink removes only the link. A failed
    // lstat skips the entry, and unlink's result is ignored.
    struct stat st {};
    // A folder planted under the name is not ours to empty.
    if (::lstat(copies[i].path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlink(copies[i].path.c_str());
  }
}

}  // namespace ox::DamagedSession
