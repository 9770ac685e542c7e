#include "library/damaged_session.h"

#include <cerrno>

#include "library/project_folders.h"
#include "model/json.h"

namespace ox::DamagedSession {

namespace {

// Walks the document without building it, noting the two texts at its top
// level; stops at the first fault (or once both are read).
class PlaceReader final : public nlohmann::json_sax<Json> {
 public:
  NamedPlace place;
  bool hasName = false;
  bool hasDestination = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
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
  bool start_object(std::size_t) override {
    key_.clear();
    ++depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = value;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    key_.clear();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    key_.clear();
    return true;
  }
  std::size_t depth_ = 0;
  std::string key_;
};

}  // namespace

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

Kept keepAside(const QString& file, const QDateTime& now) {
  const QString base = file + ".damaged-" + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
  Kept kept;
  for (int n = 1; n <= 1000; ++n) {
    const QString candidate = n == 1 ? base : base + "-" + QString::number(n);
    const auto error = ProjectFolders::renameNoReplace(file, candidate);
    if (!error) {
      kept.path = candidate;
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

}  // namespace ox::DamagedSession
