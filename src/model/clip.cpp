/*
 * Writes and reads takes and sequences as JSON objects, and hashes takes, sequences and browser
 * rows. Every field is fed in a fixed order through a mixer that treats optionals and lists by
 * their shape, so values that compare equal hash alike.
 */
#include "model/clip.h"
#include "model/json.h"

#include <QHashFunctions>

namespace ox {

void writeJson(Json& j, const Clip& v) {
  // The keys here must match those readJson expects, or saved projects will not load back.
  JsonObjectWriter(j)
      .field("id", v.id)
      .field("name", v.name)
      .field("timecodeIn", v.timecodeIn)
      .field("durationPlaceholder", v.durationPlaceholder)
      .field("sourceLabel", v.sourceLabel)
      .field("thumbnailSystemImage", v.thumbnailSystemImage)
      .field("cameraLetter", v.cameraLetter)
      .field("episode", v.episode)
      .field("scene", v.scene)
      .field("shot", v.shot)
      .field("take", v.take)
      .field("rating", v.rating)
      .field("comment", v.comment)
      .optional("fileURL", v.fileURL)
      .optional("editInFraction", v.editInFraction)
      .optional("editOutFraction", v.editOutFraction)
      .optional("inPoint", v.inPoint)
      .optional("outPoint", v.outPoint)
      .optional("markedRanges", v.markedRanges)
      .optional("droppedFrames", v.droppedFrames)
      .optional("recordedAt", v.recordedAt)
      .optional("durationFrames", v.durationFrames);
}

void readJson(const JsonReader& in, Clip& out) {
  in.expectObject();
  // The fresh Clip's random id is overwritten by the saved one, and out changes only at the final
  // move, after every field has been read.
  Clip c;
  in.required("id", c.id);
  in.required("name", c.name);
  in.required("timecodeIn", c.timecodeIn);
  in.required("durationPlaceholder", c.durationPlaceholder);
  in.required("sourceLabel", c.sourceLabel);
  in.required("thumbnailSystemImage", c.thumbnailSystemImage);
  in.required("cameraLetter", c.cameraLetter);
  in.required("episode", c.episode);
  in.required("scene", c.scene);
  in.required("shot", c.shot);
  in.required("take", c.take);
  in.required("rating", c.rating);
  in.required("comment", c.comment);
  // Each optional field takes whatever the reader yields for its key, which may be empty.
  c.fileURL = in.optional<QUrl>("fileURL");
  c.editInFraction = in.optional<double>("editInFraction");
  c.editOutFraction = in.optional<double>("editOutFraction");
  c.inPoint = in.optional<std::string>("inPoint");
  c.outPoint = in.optional<std::string>("outPoint");
  c.markedRanges = in.optional<std::vector<MarkerPair>>("markedRanges");
  c.droppedFrames = in.optional<std::int64_t>("droppedFrames");
  c.recordedAt = in.optional<Date>("recordedAt");
  c.durationFrames = in.optional<std::int64_t>("durationFrames");
  out = std::move(c);
}

void writeJson(Json& j, const EditSequence& v) {
  JsonObjectWriter(j).field("id", v.id).field("name", v.name).field("clipIDs", v.clipIDs);
}

void readJson(const JsonReader& in, EditSequence& out) {
  in.expectObject();
  EditSequence s;
  in.required("id", s.id);
  in.required("name", s.name);
  in.required("clipIDs", s.clipIDs);
  out = std::move(s);
}

namespace {

class Hasher {
 public:
  // Any type passed here needs a std::hash specialization, as Date has.
  template <class T>
  Hasher& add(const T& v) {
    mix(std::hash<T>{}(v));
    return *this;
  }
  // QUrl is hashed with Qt's qHash instead of std::hash.
  Hasher& add(const QUrl& v) {
    mix(qHash(v));
    return *this;
  }
  template <class T>
  Hasher& add(const std::optional<T>& v) {
    // Presence is mixed first, so an empty optional mixes only 0 while a present one mixes 1 and
    // then its value.
    mix(v.has_value());
    if (v) add(*v);
    return *this;
  }
  template <class T>
  Hasher& add(const std::vector<T>& list) {
    // The length is mixed before the items, so two lists whose items run together across adjacent
    // fields still hash apart.
    mix(list.size());
    for (const auto& item : list) add(item);
    return *this;
  }
  std::size_t value() const { return h_; }

 private:
  // The shifts of the running value make the result depend on order: the same values added in
  // another order give another hash.
  void mix(std::size_t v) { h_ ^= v + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2); }
  std::size_t h_ = 0;
};

}  // namespace

// Every field of Clip is added, matching the defaulted equality, so equal clips always hash the
// same.
std::size_t hashValue(const Clip& c) {
  return Hasher()
      .add(c.id).add(c.name).add(c.timecodeIn).add(c.durationPlaceholder).add(c.sourceLabel)
      .add(c.thumbnailSystemImage).add(c.cameraLetter).add(c.episode).add(c.scene).add(c.shot)
      .add(c.take).add(c.rating).add(c.comment).add(c.fileURL).add(c.editInFraction)
      .add(c.editOutFraction).add(c.inPoint).add(c.outPoint).add(c.markedRanges)
      .add(c.droppedFrames).add(c.recordedAt).add(c.durationFrames)
      .value();
}

std::size_t hashValue(const EditSequence& s) { return Hasher().add(s.id).add(s.name).add(s.clipIDs).value(); }

std::size_t hashValue(const ProjectSummary& p) {
  return Hasher().add(p.folderURL).add(p.name).add(p.clipCount).add(p.modified).value();
}

}  // namespace ox
