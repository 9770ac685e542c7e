/*
 * Declares, as constexpr tables, the type and bound of every key in a saved project, take and
 * running-take record, then applies them in two passes. parse streams the bytes through
 * RecordBounds, which builds only the keys the tables name, stops lists and flag maps at their
 * bounds, and builds a mistyped container empty. check then walks the built document: it clamps
 * numbers, cleans text, drops overlong identifiers, paths and file URLs, and zeroes or drops
 * unreadable timecodes. Both passes report changed keys as paths such as clips[3].name. fieldNamed
 * gives the filter one shared index over all the tables.
 */
#include "library/restored_fields.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace ox::RestoredFields {

using namespace RestoredNames;

namespace {

// --- how the table is written ---
constexpr Field flag(const char* key) { return {key, Kind::flag}; }
constexpr Field choice(const char* key) { return {key, Kind::choice}; }
constexpr Field uuid(const char* key) { return {key, Kind::uuid}; }
constexpr Field integer(const char* key, double min, double max) { return {key, Kind::integer, min, max}; }
constexpr Field number(const char* key, double min, double max) { return {key, Kind::number, min, max}; }
// Every tool value shares one symmetric bound, from -kMaxToolValue to +kMaxToolValue.
constexpr Field toolValue(const char* key) { return number(key, -kMaxToolValue, kMaxToolValue); }
constexpr Field frames(const char* key) { return integer(key, 0, kMaxFrames); }
constexpr Field fraction(const char* key) { return number(key, 0, 1); }
constexpr Field rating(const char* key) { return integer(key, 0, 5); }
constexpr Field date(const char* key) { return {key, Kind::date, -kMaxDateSeconds, kMaxDateSeconds}; }
constexpr Field name(const char* key) { return {key, Kind::text, 0, 0, kMaxNameBytes}; }
// Only a note sets lineBreaks, so cleaning keeps line breaks in comments but not in names or
// labels.
constexpr Field note(const char* key) { return {key, Kind::text, 0, 0, kMaxNoteBytes, true}; }
constexpr Field label(const char* key) { return {key, Kind::text, 0, 0, kMaxLabelBytes}; }
constexpr Field place(const char* key, std::size_t maxBytes) { return {key, Kind::place, 0, 0, maxBytes}; }
constexpr Field identifier(const char* key) { return {key, Kind::identifier, 0, 0, kMaxLabelBytes}; }
constexpr Field path(const char* key) { return {key, Kind::path, 0, 0, kMaxPathBytes}; }
constexpr Field fileURL(const char* key) { return {key, Kind::fileURL, 0, 0, kMaxPathBytes}; }
// Each timecode field states what happens to text that does not read. Field's default is
// Unread::zero.
constexpr Field timecode(const char* key, Unread unread) {
  Field f{key, Kind::timecode};
  f.unread = unread;
  return f;
}
// A list without an item table has only its length bounded; its elements, such as take IDs, are
// never checked one by one.
constexpr Field list(const char* key, std::size_t maxItems, const Record* item = nullptr) {
  Field f{key, Kind::list};
  f.maxItems = maxItems;
  f.item = item;
  return f;
}
// Stores the address of `item`, so the nested table must outlive this Field. Every table here is a
// namespace-scope constexpr, which keeps it valid.
constexpr Field record(const char* key, const Record& item) {
  Field f{key, Kind::record};
  f.item = &item;
  return f;
}
constexpr Field flagMap(const char* key, std::size_t maxItems) {
  Field f{key, Kind::flagMap};
  f.maxItems = maxItems;
  return f;
}

// The span points into `fields`, so each array must be a named constexpr object that lives as long
// as its Record, as every array below does.
template <std::size_t N>
constexpr Record table(const char* recordName, const std::array<Field, N>& fields) {
  return {recordName, std::span<const Field>(fields)};
}

// --- the tables, one per saved record ---

// A range whose IN or OUT does not read is left out of its list.
constexpr std::array kMarkerPairFields{
    timecode("inPoint", Unread::dropRecord),
    timecode("outPoint", Unread::dropRecord),
};
// MarkerPair appears only as an element of markedRanges lists. That is where a dropRecord verdict
// removes the whole pair.
constexpr Record kMarkerPair = table("MarkerPair", kMarkerPairFields);

constexpr std::array kTakeFields{
    uuid("id"),
    name("name"),
    timecode("timecodeIn", Unread::zero),
    timecode("durationPlaceholder", Unread::zero),
    label("sourceLabel"),
    label("thumbnailSystemImage"),
    name("cameraLetter"),
    name("episode"),
    name("scene"),
    name("shot"),
    name("take"),
    rating("rating"),
    note("comment"),
    fileURL("fileURL"),
    fraction("editInFraction"),
    fraction("editOutFraction"),
    timecode("inPoint", Unread::dropField),
    timecode("outPoint", Unread::dropField),
    list("markedRanges", kMaxMarkedRanges, &kMarkerPair),
    frames("droppedFrames"),
    date("recordedAt"),
    frames("durationFrames"),
};
constexpr Record kTake = table("Clip", kTakeFields);

// A running take's record: its take, the frames it had received when the
// record was written, whether the take's file is whole, and the project
// folder that started it.
constexpr auto kRunningTakeFields = [] {
  // Four extra slots follow the take's keys. The value-initialized array is filled in order, so a
  // running take is checked against every take key plus its own four.
  std::array<Field, kTakeFields.size() + 4> fields{};
  std::copy(kTakeFields.begin(), kTakeFields.end(), fields.begin());
  fields[kTakeFields.size()] = frames(kFramesReceivedKey);
  fields[kTakeFields.size() + 1] = flag(kRecordFinishedKey);
  fields[kTakeFields.size() + 2] = path(kRecordProjectKey);
  fields[kTakeFields.size() + 3] = identifier(kRecordKeptInKey);
  return fields;
}();
constexpr Record kRunningTake = table("RunningTake", kRunningTakeFields);

// clipIDs has no item table, so only its element count is bounded.
constexpr std::array kSequenceFields{
    uuid("id"),
    name("name"),
    list("clipIDs", kMaxTakeIDs),
};
constexpr Record kSequence = table("EditSequence", kSequenceFields);

// As in a take, an unreadable in or out point here removes only that field and leaves the rest of
// the player state.
constexpr std::array kPlayerFields{
    choice("mode"),
    uuid("loadedClipID"),
    choice("playbackState"),
    fraction("playbackProgress"),
    flag("loopEnabled"),
    number("durationSeconds", 0, kMaxSeconds),
    timecode("inPoint", Unread::dropField),
    timecode("outPoint", Unread::dropField),
    list("markedRanges", kMaxMarkedRanges, &kMarkerPair),
};
constexpr Record kPlayer = table("PlayerState", kPlayerFields);

constexpr std::array kLayerTransformFields{
    toolValue("scaleX"), toolValue("scaleY"), flag("aspectLocked"),
    toolValue("offsetX"), toolValue("offsetY"), toolValue("rotation"),
};
constexpr Record kLayerTransform = table("LayerTransform", kLayerTransformFields);

constexpr std::array kCropFields{
    flag("isEnabled"), toolValue("left"), toolValue("right"), toolValue("top"), toolValue("bottom"),
    flag("aspectLockEnabled"),
};
constexpr Record kCrop = table("CropSettings", kCropFields);

constexpr std::array kTransformFields{flag("isEnabled"), record("transform", kLayerTransform)};
constexpr Record kTransform = table("TransformSettings", kTransformFields);

// The bound of about ±9.2e18 keeps the clamped value inside what the int64 conversion in cutNumber
// holds.
constexpr std::array kFrameLineFields{
    integer("id", -9.2e18, 9.2e18),  // an identity only: nearly any 64-bit number
    flag("isEnabled"), choice("standard"), choice("color"), toolValue("scale"),
};
constexpr Record kFrameLine = table("FrameLineLayer", kFrameLineFields);

constexpr std::array kMaskFields{
    flag("isEnabled"), choice("shape"), flag("centerCrossEnabled"),
    list("frameLines", kMaxFrameLines, &kFrameLine),
};
constexpr Record kMask = table("MaskSettings", kMaskFields);

constexpr std::array kMixFields{
    flag("isEnabled"), toolValue("opacity"), path("mediaPath"), record("transform", kLayerTransform),
};
constexpr Record kMix = table("MixSettings", kMixFields);

constexpr std::array kSideBySideFields{flag("isEnabled"), choice("layout")};
constexpr Record kSideBySide = table("SideBySideSettings", kSideBySideFields);

constexpr std::array kInfoOverlayFields{
    flag("isEnabled"), flag("showProjectName"), flag("showCodec"), flag("showTimecode"),
    flag("showTotalDuration"), flag("showInOutDuration"), flag("showCameraStatus"),
};
constexpr Record kInfoOverlay = table("InfoOverlaySettings", kInfoOverlayFields);

constexpr std::array kChromaKeyFields{
    flag("isEnabled"), choice("color"), toolValue("tolerance"), toolValue("softness"), choice("background"),
};
constexpr Record kChromaKey = table("ChromaKeySettings", kChromaKeyFields);

constexpr std::array kColorFields{
    flag("isEnabled"), toolValue("exposure"), toolValue("contrast"), toolValue("saturation"),
    toolValue("temperature"),
};
constexpr Record kColor = table("ColorSettings", kColorFields);

constexpr std::array kSpeedFields{flag("isEnabled"), choice("unit"), toolValue("percent"), toolValue("fps")};
constexpr Record kSpeed = table("SpeedSettings", kSpeedFields);

constexpr std::array kProjectFields{
    place("projectName", kMaxNameBytes),
    name("input1Name"),
    name("input2Name"),
    place("recordingDestinationPath", kMaxPathBytes),
    choice("videoCodec"),
    choice("containerFormat"),
    integer("inputCount", 1, 2),
    flag("autoRecordFollowsCameraTimecode"),
    choice("selectedRoom"),
    choice("activeInput"),
    choice("viewLayoutMode"),
    record("input1PlayerState", kPlayer),
    record("input2PlayerState", kPlayer),
    frames("recordedFrameCount"),
    name("slateEpisode"),
    name("slateScene"),
    name("slateShot"),
    name("slateTake"),
    rating("slateRating"),
    flag("videoOutProcessingEnabled"),
    flagMap("toolEnabled", kMaxToolEntries),
    record("input1CropSettings", kCrop),
    record("input2CropSettings", kCrop),
    record("input1MaskSettings", kMask),
    record("input2MaskSettings", kMask),
    record("input1MixSettings", kMix),
    record("input2MixSettings", kMix),
    choice("mixOverlayBlendMode"),
    flag("mixOverlayInput1IsMainLayer"),
    toolValue("mixOverlayOpacity"),
    record("input1SideBySideSettings", kSideBySide),
    record("input2SideBySideSettings", kSideBySide),
    record("input1InfoOverlaySettings", kInfoOverlay),
    record("input2InfoOverlaySettings", kInfoOverlay),
    record("input1ChromaKeySettings", kChromaKey),
    record("input2ChromaKeySettings", kChromaKey),
    choice("accentColorChoice"),
    choice("captureSourceSystem"),
    identifier("input1CaptureDeviceID"),
    identifier("input2CaptureDeviceID"),
    identifier("videoOutDeviceID"),
    identifier("videoOutFormatLabel"),
    list("clips", kMaxTakes, &kTake),
    list("sequences", kMaxSequences, &kSequence),
    uuid("selectedSequenceID"),
    list("editLoadedClipIDs", kMaxTakeIDs),
    note("slateComment"),
    flag("autoRecUsesRecordFlag"),
    flag("autoRecUsesTimecode"),
    choice("recordingScale"),
    record("input1ColorSettings", kColor),
    record("input2ColorSettings", kColor),
    choice("rangePlayMode"),
    flag("recordAudio"),
    identifier("audioSourceID"),
    flag("streamEnabled"),
    choice("streamQuality"),
    flag("showStatusPanel"),
    flag("showClipThumbnails"),
    record("input1TransformSettings", kTransform),
    record("input2TransformSettings", kTransform),
    record("input1SpeedSettings", kSpeed),
    record("input2SpeedSettings", kSpeed),
    flag("clipSyncEnabled"),
    flag("playSyncEnabled"),
    uuid("projectID"),
};
constexpr Record kProject = table("ProjectSnapshot", kProjectFields);

// --- the one walk over a restored document ---

// What checking one value asks of its container.
enum class Verdict { keep, dropField, dropRecord };

// Empty text passes as not yet measured. Otherwise the length is tested before the reader runs, so
// an oversized string never reaches the reader.
bool readsAsTimecode(const std::string& text, const TimecodeReader& read) {
  return text.empty() || (text.size() <= kMaxTimecodeBytes && read(text).has_value());
}

// Returns true only when a finite number lay outside [min, max] and was clamped; a whole field
// then stores a 64-bit integer. E.g. rating 7 in [0, 5] becomes 5 and returns true. A rating of
// 2.5 returns false and stays 2.5, since only clamped values are made whole.
bool cutNumber(Json& v, double min, double max, bool whole) {
  if (!v.is_number()) return false;
  const double x = v.get<double>();
  if (!std::isfinite(x) || (x >= min && x <= max)) return false;  // a non-finite value fails the decoder
  const double cut = std::clamp(x, min, max);
  if (whole) v = static_cast<std::int64_t>(cut);
  else v = cut;
  return true;
}

// The local path of a file URL is at most a third of its escaped form.
bool fileUrlTooLong(const std::string& text, std::size_t maxBytes) {
  // A cheap test before QUrl parses: each escaped byte takes three characters, plus 16 of slack.
  // E.g. maxBytes 1024 rejects text longer than 3088 bytes outright.
  if (text.size() > 3 * maxBytes + 16) return true;
  const QUrl url(QString::fromStdString(text));
  // toLocalFile undoes the escapes, and the bound applies to the path's UTF-8 bytes.
  return static_cast<std::size_t>(url.toLocalFile().toUtf8().size()) > maxBytes;
}

Verdict checkValue(Json& v, const Field& f, const TimecodeReader& read, const std::string& key,
                   std::vector<std::string>& changed);

// A missing or null key is left alone. dropField erases the key in place, while dropRecord only
// raises the flag, so the enclosing list can remove this whole object. A non-object is left for
// the decoder.
std::vector<std::string> checkRecord(Json& object, const Record& r, const TimecodeReader& read, const std::string& at,
                                     bool& dropRecord) {
  std::vector<std::string> changed;
  if (!object.is_object()) return changed;
  for (const Field& f : r.fields) {
    const auto it = object.find(f.key);
    if (it == object.end() || it->is_null()) continue;
    const Verdict verdict = checkValue(*it, f, read, at + f.key, changed);
    if (verdict == Verdict::dropField) object.erase(it);
    if (verdict == Verdict::dropRecord) dropRecord = true;
  }
  return changed;
}

Verdict checkList(Json& v, const Field& f, const TimecodeReader& read, const std::string& key,
                  std::vector<std::string>& changed) {
  if (!v.is_array()) return Verdict::keep;
  bool cut = false;
  // Elements past the bound are cut before checking, so only the kept ones are walked. E.g. 12000
  // marked ranges with bound 10000 keep the first 10000.
  if (v.size() > f.maxItems) {
    v.get_ref<Json::array_t&>().resize(f.maxItems);
    cut = true;
  }
  if (f.item) {
    auto& items = v.get_ref<Json::array_t&>();
    std::size_t kept = 0;
    // Compacts in place: a kept element moves down to slot `kept`, and a dropped one is skipped
    // along with its inner changes. Paths use the original index i, so a logged key names the
    // element's place in the file. E.g. items 0 to 3 with item 1 dropped end as the old items 0, 2
    // and 3.
    for (std::size_t i = 0; i < items.size(); ++i) {
      bool drop = false;
      auto inner = checkRecord(items[i], *f.item, read, key + "[" + std::to_string(i) + "].", drop);
      if (drop) {
        cut = true;
        continue;
      }
      changed.insert(changed.end(), inner.begin(), inner.end());
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
    items.resize(kept);
  }
  // Any cut or dropped element is logged once, as the list's own key.
  if (cut) changed.push_back(key);
  return Verdict::keep;
}

Verdict checkValue(Json& v, const Field& f, const TimecodeReader& read, const std::string& key,
                   std::vector<std::string>& changed) {
  const auto note = [&] { changed.push_back(key); };
  switch (f.kind) {
    case Kind::flag:
    case Kind::choice:
    case Kind::uuid:
    case Kind::place:  // ProjectStore::repairSessionPaths, or the opened folder itself
      return Verdict::keep;
    case Kind::integer:
    case Kind::number:
    case Kind::date:
      // Integer, number and date all clamp, and only integer is stored as a whole number.
      if (cutNumber(v, f.min, f.max, f.kind == Kind::integer)) note();
      return Verdict::keep;
    case Kind::text:
      if (v.is_string()) {
        auto& text = v.get_ref<std::string&>();
        std::string now = cleaned(text, f.maxBytes, f.lineBreaks);
        // The text is replaced and logged only when cleaning changed it.
        if (now != text) {
          text = std::move(now);
          note();
        }
      }
      return Verdict::keep;
    case Kind::identifier:
      // A cut identifier names nothing: it is used whole or not at all.
      if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        // The size test runs first, so an oversized identifier is dropped without being cleaned.
        if (text.size() > f.maxBytes || cleaned(text, f.maxBytes) != text) {
          note();
          return Verdict::dropField;
        }
      }
      return Verdict::keep;
    case Kind::path:
      // A path is never shortened. One over the bound is removed, so the decoder finds it absent.
      if (v.is_string() && v.get_ref<const std::string&>().size() > f.maxBytes) {
        note();
        return Verdict::dropField;
      }
      return Verdict::keep;
    case Kind::fileURL:
      if (v.is_string() && fileUrlTooLong(v.get_ref<const std::string&>(), f.maxBytes)) {
        note();
        return Verdict::dropField;
      }
      return Verdict::keep;
    case Kind::timecode:
      // A non-string is left for the decoder to refuse.
      if (!v.is_string() || readsAsTimecode(v.get_ref<const std::string&>(), read)) return Verdict::keep;
      // zero rewrites the text to kZeroTimecode and keeps the field. E.g. a take's unreadable
      // timecodeIn becomes the zero timecode.
      if (f.unread == Unread::zero) {
        v = std::string(kZeroTimecode);
        note();
        return Verdict::keep;
      }
      if (f.unread == Unread::dropField) note();  // a dropped record is noted by its list
      // dropRecord travels back through checkRecord to checkList, which removes the whole element,
      // such as a marker pair whose in point does not read.
      return f.unread == Unread::dropField ? Verdict::dropField : Verdict::dropRecord;
    case Kind::list:
      return checkList(v, f, read, key, changed);
    case Kind::record: {
      bool drop = false;
      // The drop flag is not passed on here. The only table with dropRecord fields, MarkerPair,
      // appears only as list elements.
      auto inner = checkRecord(v, *f.item, read, key + ".", drop);
      changed.insert(changed.end(), inner.begin(), inner.end());
      return Verdict::keep;
    }
    case Kind::flagMap:
      if (v.is_object() && v.size() > f.maxItems) {
        // A real file holds the ten tools; past the bound the rest is junk.
        auto& map = v.get_ref<Json::object_t&>();
        // Keeps the first maxItems keys in the map's own iteration order and erases the rest.
        map.erase(std::next(map.begin(), static_cast<std::ptrdiff_t>(f.maxItems)), map.end());
        note();
      }
      return Verdict::keep;
  }
  return Verdict::keep;
}

// The field of `key` in `record`, through one index of every table's keys.
const Field* fieldNamed(const Record& record, std::string_view key) {
  struct Hash {
    std::size_t operator()(const std::pair<const Record*, std::string_view>& k) const {
      return std::hash<std::string_view>()(k.second) ^ std::hash<const void*>()(k.first);
    }
  };
  using Index = std::unordered_map<std::pair<const Record*, std::string_view>, const Field*, Hash>;
  static const Index index = [] {
    Index made;
    std::vector<const Record*> todo{&kProject, &kTake, &kRunningTake};
    while (!todo.empty()) {
      const Record* r = todo.back();
      todo.pop_back();
      for (const Field& f : r->fields) {
        const bool added = made.emplace(std::make_pair(r, std::string_view(f.key)), &f).second;
        if (added && f.item) todo.push_back(f.item);
      }
    }
    return made;
  }();
  const auto it = index.find({&record, key});
  return it == index.end() ? nullptr : it->second;
}

using FieldKind = Kind;

// Follows the reader through the document by the table: only the keys a
// table names are built (a decoder ignores the others anyway), a list or a
// map of flags takes its first elements up to its bound and passes over the
// rest, and a container where the table wants another kind of value is
// built empty, so the decoder names the wrong type.
class RecordBounds final : public JsonReadFilter {
 public:
  // Holds references to the root table and to the caller's cut list, so cut entries land in that
  // vector while parsing runs.
  RecordBounds(const Record& root, std::vector<std::string>& cut) : root_(root), cut_(cut) {}

  // Called as each value starts, and takes its rule from the innermost open container. The root
  // must be the record object. Inside a known record, the field from key() supplies the child's
  // table or bound. Inside a bounded list, each element is counted. A scalar is built without
  // being pushed. A container of the wanted kind is pushed; one of any other kind is built empty,
  // and so is any container under a scalar field or inside a flag map.
  Take enter(Kind kind) override {
    Open next;
    Kind wanted = Kind::scalar;
    if (open_.empty()) {
      next.record = &root_;
      wanted = Kind::object;
    } else if (Open& parent = open_.back(); parent.record) {
      const Field& f = *parent.pending;
      // Log paths join keys with dots, e.g. input1MaskSettings.frameLines, and list elements add
      // [i].
      next.key = parent.key + (parent.key.empty() ? "" : ".") + f.key;
      if (f.kind == FieldKind::record) {
        next.record = f.item;
        wanted = Kind::object;
      } else if (f.kind == FieldKind::list || f.kind == FieldKind::flagMap) {
        next.bounded = &f;
        wanted = f.kind == FieldKind::list ? Kind::array : Kind::object;
      }
    } else if (parent.bounded->kind == FieldKind::list) {
      // count becomes 1-based after the increment. With maxItems 10000, the 10001st element and
      // every later one are skipped, and the list is noted once.
      if (++parent.count > parent.bounded->maxItems) {
        noteCut(parent);
        return Take::skip;
      }
      if (parent.bounded->item) {
        next.record = parent.bounded->item;
        next.key = parent.key + "[" + std::to_string(parent.count - 1) + "]";
        wanted = Kind::object;
      }
    }
    if (kind == Kind::scalar) return Take::build;
    if (kind != wanted) return Take::empty;
    open_.push_back(std::move(next));
    return Take::build;
  }

  // In a known record, an unknown key returns false. In a flag map, each key counts toward
  // maxItems, and a key past the bound returns false and notes the cut.
  bool key(std::string_view key) override {
    Open& object = open_.back();
    if (object.record) {
      object.pending = fieldNamed(*object.record, key);
      return object.pending != nullptr;
    }
    if (++object.count <= object.bounded->maxItems) return true;
    noteCut(object);
    return false;
  }

  void leave() override { open_.pop_back(); }

 private:
  struct Open {
    const Record* record = nullptr;   // an object the table knows
    const Field* bounded = nullptr;   // else a list or a map of flags the table bounds
    const Field* pending = nullptr;   // the field of the key just read
    std::size_t count = 0;            // elements or keys so far
    std::string key;                  // its place, for the log
    // Keeps one log entry per container, however many elements it passes over.
    bool noted = false;
  };

  void noteCut(Open& o) {
    if (!o.noted) cut_.push_back(o.key);
    o.noted = true;
  }

  const Record& root_;
  std::vector<std::string>& cut_;
  std::vector<Open> open_;
};

}  // namespace

// The filter writes into `cut` directly, so entries are there even when parsing fails.
JsonResult<Json> parse(std::string_view bytes, const Record& record, std::vector<std::string>& cut) {
  RecordBounds bounds(record, cut);
  return parseJsonDocument(bytes, bounds);
}

const Record& projectRecord() { return kProject; }
const Record& takeRecord() { return kTake; }
const Record& runningTakeRecord() { return kRunningTake; }

// The root's own dropRecord is discarded: a top-level record is only ever changed, never removed.
std::vector<std::string> check(Json& object, const Record& record, const TimecodeReader& readTimecode,
                               const std::string& at) {
  bool dropRecord = false;
  return checkRecord(object, record, readTimecode, at, dropRecord);
}

}  // namespace ox::RestoredFields
