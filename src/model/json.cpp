#include "model/json.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace ox {

QUrl fileUrlFromPath(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

std::filesystem::path pathFromFileUrl(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  return std::filesystem::path(url.toLocalFile().toStdString());
}

namespace {

bool isAbsoluteFileUrl(const QUrl& url) {
  return url.isValid() && url.scheme().compare(QStringLiteral("file"), Qt::CaseInsensitive) == 0 &&
         url.path().startsWith(QLatin1Char('/'));
}

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// nlohmann prefixes its messages with "[json.exception.x.y] "; the operator
// reads the rest.
std::string plainMessage(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

}  // namespace

// --- writing ---------------------------------------------------------------

void writeJson(Json& j, bool v) { j = v; }
void writeJson(Json& j, std::int64_t v) { j = v; }

void writeJson(Json& j, double v) {
  if (!std::isfinite(v)) throw JsonError("a number is not finite (" + std::to_string(v) + ") and can't be written");
  // Whole numbers are written without a fraction ("10", not "10.0"): the
  // shortest form that reads back to the same value.
  constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53
  if (v == std::trunc(v) && std::fabs(v) < kExactIntegerLimit && !(v == 0 && std::signbit(v))) {
    j = static_cast<std::int64_t>(v);
  } else {
    j = v;
  }
}

void writeJson(Json& j, const std::string& v) { j = v; }
void writeJson(Json& j, const Uuid& v) { j = v.toString(); }
void writeJson(Json& j, const Date& v) { writeJson(j, v.secondsSinceReferenceDate); }

void writeJson(Json& j, const QUrl& v) {
  if (!isAbsoluteFileUrl(v)) throw JsonError("\"" + v.toString().toStdString() + "\" is not an absolute file URL");
  j = v.toString(QUrl::FullyEncoded).toStdString();
}

void writeJson(Json& j, const std::map<std::string, bool>& v) {
  j = Json::object();
  for (const auto& [key, value] : v) j[key] = value;
}

std::string dumpJson(const Json& j) {
  // Invalid UTF-8 in a text becomes U+FFFD rather than losing the whole save.
  const std::string compact = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // "/" only occurs inside strings, and never as part of another escape.
  std::string out;
  out.reserve(compact.size() + compact.size() / 16);
  for (char c : compact) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// --- reading ---------------------------------------------------------------

void JsonReader::fail(const std::string& what) const {
  if (path_.empty()) throw JsonError(what);
  throw JsonError(what + " at " + path_);
}

void JsonReader::wrongType(const char* expected) const {
  fail(std::string("expected ") + expected + ", found " + typeName(value_));
}

void JsonReader::expectObject() const {
  if (!value_.is_object()) wrongType("object");
}

bool JsonReader::has(const char* key) const {
  if (!value_.is_object()) return false;
  const auto it = value_.find(key);
  return it != value_.end() && !it->is_null();
}

JsonReader JsonReader::member(const char* key) const {
  expectObject();
  const auto it = value_.find(key);
  if (it == value_.end()) fail(std::string("missing key \"") + key + "\"");
  return JsonReader(*it, path_.empty() ? std::string(key) : path_ + "." + key);
}

JsonReader JsonReader::element(std::size_t index) const {
  return JsonReader(value_.at(index), path_ + "[" + std::to_string(index) + "]");
}

void readJson(const JsonReader& in, bool& out) {
  if (!in.value().is_boolean()) in.wrongType("boolean");
  out = in.value().get<bool>();
}

void readJson(const JsonReader& in, std::int64_t& out) {
  const Json& v = in.value();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      in.fail("number " + std::to_string(u) + " doesn't fit a 64-bit integer");
    out = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 is the first double past the signed 64-bit range.
    if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
      in.fail("number " + v.dump() + " is not a whole number");
    out = static_cast<std::int64_t>(d);
  } else {
    in.wrongType("integer");
  }
}

void readJson(const JsonReader& in, double& out) {
  if (!in.value().is_number()) in.wrongType("number");
  const double d = in.value().get<double>();
  if (!std::isfinite(d)) in.fail("number is not finite");
  out = d;
}

void readJson(const JsonReader& in, std::string& out) {
  if (!in.value().is_string()) in.wrongType("string");
  out = in.value().get<std::string>();
}

void readJson(const JsonReader& in, Uuid& out) {
  if (!in.value().is_string()) in.wrongType("UUID string");
  const auto& text = in.value().get_ref<const std::string&>();
  const auto uuid = Uuid::fromString(text);
  if (!uuid) in.fail("malformed UUID \"" + text + "\"");
  out = *uuid;
}

void readJson(const JsonReader& in, Date& out) {
  double seconds = 0;
  readJson(in, seconds);
  out = Date{seconds};
}

void readJson(const JsonReader& in, QUrl& out) {
  if (!in.value().is_string()) in.wrongType("URL string");
  const auto& text = in.value().get_ref<const std::string&>();
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  // Only local files: a take's media is opened from this location.
  if (!isAbsoluteFileUrl(url)) in.fail("\"" + text + "\" is not an absolute file URL");
  out = url;
}

void readJson(const JsonReader& in, std::map<std::string, bool>& out) {
  in.expectObject();
  std::map<std::string, bool> map;
  for (const auto& [key, value] : in.value().items()) {
    bool flag = false;
    readJson(JsonReader(value, in.path().empty() ? key : in.path() + "." + key), flag);
    map[key] = flag;
  }
  out = std::move(map);
}

namespace {

// Deepest nesting of arrays and objects in `bytes`, counted outside strings;
// stops counting once `limit` is passed. Malformed text is left to the parser.
std::size_t nestingDepth(std::string_view bytes, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit) break;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

namespace {

// Builds the document from the reader's events, leaving out what the filter
// (if any) leaves out. A key goes into its object without the ordered map's
// scan of every key before it: a large object finds a repeated key in an
// index of its own, so the build stays linear in the document's size. A
// repeated key keeps its first place and takes the last value, as the
// library's own reader does. Containers that are still open are never
// changed but by their newest child, so the pointers to them stay valid.
class DocumentBuilder {
 public:
  DocumentBuilder(Json& root, JsonReadFilter* filter) : root_(root), filter_(filter) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return true; }  // JSON text holds none
  bool start_object(std::size_t) { return start(Json::value_t::object); }
  bool start_array(std::size_t) { return start(Json::value_t::array); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(Json::string_t& k) {
    if (skipping_) return true;
    Open& object = open_.back();
    object.keyKept = !filter_ || filter_->key(k);
    if (object.keyKept) object.key = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  using Kind = JsonReadFilter::Kind;
  using Take = JsonReadFilter::Take;
  // Objects up to this size are searched key by key.
  static constexpr std::size_t kScannedKeys = 16;

  struct Open {
    Json* value = nullptr;
    std::string key;  // of the coming value, in an object
    bool keyKept = true;
    std::unordered_map<std::string, std::size_t> index;  // a large object's keys
  };

  Take decide(Kind kind) {
    if (!open_.empty() && open_.back().value->is_object() && !open_.back().keyKept) return Take::skip;
    return filter_ ? filter_->enter(kind) : Take::build;
  }

  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& o = open_.back();
    if (o.value->is_array()) {
      auto& list = o.value->get_ref<Json::array_t&>();
      list.push_back(std::move(v));
      return &list.back();
    }
    // The map's own [] looks a key up; its entries are a plain list.
    auto& entries = static_cast<Json::object_t::Container&>(o.value->get_ref<Json::object_t&>());
    std::size_t at = entries.size();
    if (entries.size() <= kScannedKeys) {
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == o.key) {
          at = i;
          break;
        }
    } else {
      if (o.index.empty())
        for (std::size_t i = 0; i < entries.size(); ++i) o.index.emplace(entries[i].first, i);
      at = o.index.try_emplace(o.key, entries.size()).first->second;
    }
    if (at < entries.size()) {
      entries[at].second = std::move(v);
      return &entries[at].second;
    }
    entries.emplace_back(std::move(o.key), std::move(v));
    return &entries.back().second;
  }

  bool scalar(Json&& v) {
    if (skipping_ || decide(Kind::scalar) == Take::skip) return true;
    place(std::move(v));
    return true;
  }
  bool start(Json::value_t type) {
    if (skipping_) {
      ++skipping_;
      return true;
    }
    const Take take = decide(type == Json::value_t::object ? Kind::object : Kind::array);
    if (take == Take::skip) {
      ++skipping_;
      return true;
    }
    Json* made = place(Json(type));
    if (take == Take::empty) {
      ++skipping_;
      return true;
    }
    open_.push_back(Open{made, {}, true, {}});
    return true;
  }
  bool end() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    if (filter_) filter_->leave();
    return true;
  }

  Json& root_;
  JsonReadFilter* const filter_;
  std::vector<Open> open_;
  std::size_t skipping_ = 0;  // depth inside a container passed over
};

std::optional<std::string> refused(std::string_view bytes) {
  // Nested values are copied and compared recursively: a document built of
  // nothing but brackets would exhaust the stack.
  if (bytes.size() > kMaxJsonDocumentBytes)
    return "the data is larger than " + std::to_string(kMaxJsonDocumentBytes >> 20) + " MB (" +
           std::to_string(bytes.size()) + " bytes)";
  if (nestingDepth(bytes, kMaxJsonNesting) > kMaxJsonNesting)
    return "the data is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
  return std::nullopt;
}

JsonResult<Json> buildDocument(std::string_view bytes, JsonReadFilter* filter) {
  if (auto why = refused(bytes)) return JsonResult<Json>::failure(*why);
  try {
    Json doc;
    DocumentBuilder builder(doc, filter);
    Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    return JsonResult<Json>::success(std::move(doc));
  } catch (const Json::exception& e) {
    return JsonResult<Json>::failure("the data isn't valid JSON: " + plainMessage(e.what()));
  }
}

}  // namespace

JsonResult<Json> parseJsonDocument(std::string_view bytes) { return buildDocument(bytes, nullptr); }

JsonResult<Json> parseJsonDocument(std::string_view bytes, JsonReadFilter& filter) {
  return buildDocument(bytes, &filter);
}

}  // namespace ox
