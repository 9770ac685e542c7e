#pragma once
// A take (or imported file) of the project, an Edit-room sequence, and a row
// of the project browser.
#include "model/date.h"
#include "model/json_fwd.h"
#include "model/player_state.h"
#include "model/uuid.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ox {

// Equality compares every field, the identity included: a lookup by identity
// compares `id` alone.
struct Clip {
  Uuid id = Uuid::random();
  std::string name;
  std::string timecodeIn;
  std::string durationPlaceholder;
  std::string sourceLabel;           // "Input 1", "Input 2" or "Imported"
  std::string thumbnailSystemImage;  // "film" or "square.and.arrow.down"
  std::string cameraLetter;
  std::string episode;
  std::string scene;
  std::string shot;
  std::string take;
  std::int64_t rating = 0;  // 0 = not rated, else 1..5
  std::string comment;
  std::optional<QUrl> fileURL;
  std::optional<double> editInFraction;
  std::optional<double> editOutFraction;
  std::optional<std::string> inPoint;
  std::optional<std::string> outPoint;
  std::optional<std::vector<MarkerPair>> markedRanges;
  std::optional<std::int64_t> droppedFrames;
  std::optional<Date> recordedAt;
  std::optional<std::int64_t> durationFrames;  // at 25 frames per second

  bool operator==(const Clip&) const = default;
};

struct EditSequence {
  Uuid id = Uuid::random();
  std::string name;
  std::vector<Uuid> clipIDs;  // timeline order; may name takes that are gone

  bool operator==(const EditSequence&) const = default;
};

// One row of the project browser; never saved. Identified by its folder path.
struct ProjectSummary {
  QUrl folderURL;
  std::string name;
  std::int64_t clipCount = 0;
  std::optional<Date> modified;

  std::string identity() const { return folderURL.path().toStdString(); }
  bool operator==(const ProjectSummary&) const = default;
};

void writeJson(Json& j, const Clip& v);
void readJson(const JsonReader& in, Clip& out);
void writeJson(Json& j, const EditSequence& v);
void readJson(const JsonReader& in, EditSequence& out);

std::size_t hashValue(const Clip& c);
std::size_t hashValue(const EditSequence& s);
std::size_t hashValue(const ProjectSummary& p);

}  // namespace ox

template <>
struct std::hash<ox::Clip> {
  std::size_t operator()(const ox::Clip& c) const noexcept { return ox::hashValue(c); }
};
template <>
struct std::hash<ox::EditSequence> {
  std::size_t operator()(const ox::EditSequence& s) const noexcept { return ox::hashValue(s); }
};
template <>
struct std::hash<ox::ProjectSummary> {
  std::size_t operator()(const ox::ProjectSummary& p) const noexcept { return ox::hashValue(p); }
};
