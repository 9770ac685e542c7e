#pragma once
// The one JSON layer of saved records (project file, last session, stream
// messages). Conventions:
//  - compact output, keys in the record's field order, "/" written as "\/";
//  - an absent optional is left out; a null reads as absent;
//  - a missing required key or a value of the wrong type fails the whole
//    record, and with it everything that contains it; unknown keys are ignored;
//  - UUIDs upper case (either case read), dates as seconds since 2001-01-01 UTC,
//    file URLs as absolute "file:" strings with percent escapes;
//  - numbers in their shortest round-trip form; a non-finite number makes
//    writing fail, so a corrupt file is never written.
// Exceptions (JsonError) stay inside this layer: encodeJSON/decodeJSON turn
// them into results.
#include "model/date.h"
#include "model/enums.h"
#include "model/json_fwd.h"
#include "model/uuid.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ox {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value or the readable reason why there is none.
template <class T>
class JsonResult {
 public:
  static JsonResult success(T value) {
    JsonResult r;
    r.value_ = std::move(value);
    return r;
  }
  static JsonResult failure(std::string error) {
    JsonResult r;
    r.error_ = std::move(error);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// --- file URLs -------------------------------------------------------------

// The "file:" URL of an absolute local path.
QUrl fileUrlFromPath(const std::filesystem::path& path);
// The local path of a file URL (empty for anything else).
std::filesystem::path pathFromFileUrl(const QUrl& url);

// --- writing ---------------------------------------------------------------

void writeJson(Json& j, bool v);
void writeJson(Json& j, std::int64_t v);
void writeJson(Json& j, double v);  // throws JsonError when not finite
void writeJson(Json& j, const std::string& v);
void writeJson(Json& j, const Uuid& v);
void writeJson(Json& j, const Date& v);
void writeJson(Json& j, const QUrl& v);  // throws JsonError when not an absolute file URL
void writeJson(Json& j, const std::map<std::string, bool>& v);

template <RawTextEnum E>
void writeJson(Json& j, E v) {
  j = std::string(rawValue(v));
}

template <class T>
void writeJson(Json& j, const std::vector<T>& list) {
  j = Json::array();
  for (const auto& item : list) {
    Json element;
    writeJson(element, item);
    j.push_back(std::move(element));
  }
}

// While one lives on a thread, writers put absent optionals down as null, so
// a check can list every key a writer knows; saved files never carry it.
class JsonShowAbsentKeys {
 public:
  JsonShowAbsentKeys() { depth()++; }
  ~JsonShowAbsentKeys() { depth()--; }
  JsonShowAbsentKeys(const JsonShowAbsentKeys&) = delete;
  JsonShowAbsentKeys& operator=(const JsonShowAbsentKeys&) = delete;
  static bool active() { return depth() > 0; }

 private:
  static int& depth() {
    thread_local int d = 0;
    return d;
  }
};

// Builds an object field by field, in the order the fields are given.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(Json& j) : j_(j) { j_ = Json::object(); }

  template <class T>
  JsonObjectWriter& field(const char* key, const T& value) {
    Json v;
    writeJson(v, value);
    j_[key] = std::move(v);
    return *this;
  }
  // Absent values are left out, never written as null.
  template <class T>
  JsonObjectWriter& optional(const char* key, const std::optional<T>& value) {
    if (value) field(key, *value);
    else if (JsonShowAbsentKeys::active()) j_[key] = nullptr;
    return *this;
  }

 private:
  Json& j_;
};

// Compact text with every "/" escaped.
std::string dumpJson(const Json& j);

// --- reading ---------------------------------------------------------------

// A JSON value together with where it sits in the document, for messages like
// `missing key "comment" at clips[3]`.
class JsonReader {
 public:
  JsonReader(const Json& value, std::string path) : value_(value), path_(std::move(path)) {}

  const Json& value() const { return value_; }
  const std::string& path() const { return path_; }

  [[noreturn]] void fail(const std::string& what) const;
  // Fails unless the value is an object.
  void expectObject() const;
  // Fails with a type message naming `expected`.
  [[noreturn]] void wrongType(const char* expected) const;

  // Present and not null.
  bool has(const char* key) const;
  JsonReader member(const char* key) const;  // required: fails when missing
  JsonReader element(std::size_t index) const;

  template <class T>
  T required(const char* key) const {
    T v{};
    readJson(member(key), v);
    return v;
  }
  template <class T>
  void required(const char* key, T& out) const {
    readJson(member(key), out);
  }
  // Missing key or null: none.
  template <class T>
  std::optional<T> optional(const char* key) const {
    if (!has(key)) return std::nullopt;
    T v{};
    readJson(member(key), v);
    return v;
  }
  // Missing key or null: `out` keeps its value (the record's default).
  template <class T>
  void optionalInto(const char* key, T& out) const {
    if (has(key)) readJson(member(key), out);
  }

 private:
  const Json& value_;
  std::string path_;
};

void readJson(const JsonReader& in, bool& out);
void readJson(const JsonReader& in, std::int64_t& out);  // whole numbers only
void readJson(const JsonReader& in, double& out);        // finite numbers only
void readJson(const JsonReader& in, std::string& out);
void readJson(const JsonReader& in, Uuid& out);
void readJson(const JsonReader& in, Date& out);
void readJson(const JsonReader& in, QUrl& out);  // absolute file URLs only
void readJson(const JsonReader& in, std::map<std::string, bool>& out);

template <RawTextEnum E>
void readJson(const JsonReader& in, E& out) {
  if (!in.value().is_string()) in.wrongType("string");
  const auto& text = in.value().template get_ref<const std::string&>();
  const auto value = enumFromRaw<E>(text);
  if (!value) in.fail("unknown " + std::string(EnumTraits<E>::name) + " value \"" + text + "\"");
  out = *value;
}

template <class T>
void readJson(const JsonReader& in, std::vector<T>& out) {
  if (!in.value().is_array()) in.wrongType("array");
  std::vector<T> list;
  list.reserve(in.value().size());
  for (std::size_t i = 0; i < in.value().size(); ++i) {
    T item{};
    readJson(in.element(i), item);
    list.push_back(std::move(item));
  }
  out = std::move(list);
}

// --- whole documents -------------------------------------------------------

template <class T>
JsonResult<std::string> encodeJSON(const T& value) {
  try {
    Json j;
    writeJson(j, value);
    return JsonResult<std::string>::success(dumpJson(j));
  } catch (const std::exception& e) {
    return JsonResult<std::string>::failure(e.what());
  }
}

// Limits of any document we read: saved records are a few levels deep and
// rarely more than a few megabytes.
inline constexpr std::size_t kMaxJsonNesting = 64;
inline constexpr std::size_t kMaxJsonDocumentBytes = std::size_t{64} << 20;

// Parses the bytes as one JSON document; the error text is readable as is.
// Documents over the size limit or nested deeper than the nesting limit are
// refused before parsing.
JsonResult<Json> parseJsonDocument(std::string_view bytes);

// Decides, while a document is read, which values are built at all, so a
// file of a million keys or elements costs no more than its bytes: asked
// before each value, told each key of an object it let in and the end of
// each container it let in.
class JsonReadFilter {
 public:
  enum class Kind { scalar, object, array };
  // What becomes of a value: built; passed over whole and never inserted;
  // or, for an object or an array, built empty with its content passed over
  // (a container where the record wants something else: the decoder then
  // names the wrong type).
  enum class Take { build, skip, empty };
  virtual ~JsonReadFilter() = default;
  virtual Take enter(Kind kind) = 0;
  // A key of an object let in: whether the key and its value are built.
  virtual bool key(std::string_view key) = 0;
  virtual void leave() = 0;
};
// As above; what `filter` leaves out is never built. Both readers take time
// in proportion to the document's size, however many keys an object holds.
JsonResult<Json> parseJsonDocument(std::string_view bytes, JsonReadFilter& filter);

// Reads a record from a parsed document.
template <class T>
JsonResult<T> decodeJsonDocument(const Json& doc) {
  try {
    T value{};
    readJson(JsonReader(doc, {}), value);
    return JsonResult<T>::success(std::move(value));
  } catch (const std::exception& e) {
    return JsonResult<T>::failure(e.what());
  }
}

template <class T>
JsonResult<T> decodeJSON(std::string_view bytes) {
  auto doc = parseJsonDocument(bytes);
  if (!doc) return JsonResult<T>::failure(doc.error());
  return decodeJsonDocument<T>(doc.value());
}

}  // namespace ox
