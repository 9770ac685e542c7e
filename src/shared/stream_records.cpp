/*
 * Converts the three stream records to and from JSON text. Each toJson builds an ordered_json
 * object, so keys come out in the order they are set, and writes it through dump. Each fromJson
 * parses with parseObject and requires every field through the typed read overloads, so one
 * missing key or wrong type makes the whole record none, while extra keys are ignored. StreamHello
 * also requires every entry of "views" to be a complete view object.
 */
#include "shared/stream_records.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ox {

namespace {

using Json = nlohmann::ordered_json;

// Compact, invalid UTF-8 replaced rather than failing, "/" escaped. A "/"
// can only occur inside strings in compact JSON, so a plain replace is safe.
std::string dump(const Json& j) {
  const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // E.g. "a/b" becomes "a\/b", which JSON reads back as the same string.
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::optional<Json> parseObject(std::string_view text) {
  // With exceptions off, bad text yields a discarded value instead of throwing.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Each reader fails (returns false) on a missing key or a wrong type.
bool read(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readInteger(const Json& v, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Unsigned values above INT64_MAX do not fit and fail.
    if (u > uint64_t(INT64_MAX)) return false;
    out = int64_t(u);
    return true;
  }
  if (v.is_number_float()) {  // 2.0 is a whole number; 2.5 is not
    const double d = v.get<double>();
    // 9.2e18 stays below 2^63, so the cast cannot overflow: 3.0 gives 3, while 3.5 and 1e19 fail.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return false;
    out = int64_t(d);
    return true;
  }
  return false;
}

bool read(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  return it != obj.end() && readInteger(*it, out);
}

bool read(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read(const Json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return false;
  // The vector is cleared first; if a later element is not a string it holds only the strings read
  // before it.
  out.clear();
  for (const auto& e : *it) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

// All four keys are required; each field uses the read overload that matches its type.
bool readView(const Json& v, StreamViewInfo& out) {
  return v.is_object() && read(v, "id", out.id) && read(v, "name", out.name) && read(v, "width", out.width) &&
         read(v, "height", out.height);
}

}  // namespace

std::string StreamHello::toJson() const {
  Json views_ = Json::array();
  for (const auto& v : views) {
    Json jv = Json::object();
    jv["id"] = v.id;
    jv["name"] = v.name;
    jv["width"] = v.width;
    jv["height"] = v.height;
    views_.push_back(std::move(jv));
  }
  Json j = Json::object();
  j["version"] = version;
  j["serverName"] = serverName;
  j["projectName"] = projectName;
  j["views"] = std::move(views_);
  return dump(j);
}

std::optional<StreamHello> StreamHello::fromJson(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return std::nullopt;
  StreamHello h;
  if (!read(*j, "version", h.version) || !read(*j, "serverName", h.serverName) ||
      !read(*j, "projectName", h.projectName))
    return std::nullopt;
  auto it = j->find("views");
  if (it == j->end() || !it->is_array()) return std::nullopt;
  // One bad view rejects the whole hello; an empty array is accepted.
  for (const auto& v : *it) {
    StreamViewInfo info;
    if (!readView(v, info)) return std::nullopt;
    h.views.push_back(std::move(info));
  }
  return h;
}

std::string StreamStatus::toJson() const {
  Json j = Json::object();
  j["recording"] = recording;
  j["takeTime"] = takeTime;
  j["clipNames"] = clipNames;
  j["modes"] = modes;
  j["slate"] = slate;
  j["activeView"] = activeView;
  return dump(j);
}

std::optional<StreamStatus> StreamStatus::fromJson(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return std::nullopt;
  StreamStatus s;
  // All six keys must be present with the right types.
  if (!read(*j, "recording", s.recording) || !read(*j, "takeTime", s.takeTime) ||
      !read(*j, "clipNames", s.clipNames) || !read(*j, "modes", s.modes) || !read(*j, "slate", s.slate) ||
      !read(*j, "activeView", s.activeView))
    return std::nullopt;
  return s;
}

std::string ViewerHello::toJson() const {
  Json j = Json::object();
  j["deviceName"] = deviceName;
  return dump(j);
}

std::optional<ViewerHello> ViewerHello::fromJson(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return std::nullopt;
  ViewerHello v;
  if (!read(*j, "deviceName", v.deviceName)) return std::nullopt;
  return v;
}

}  // namespace ox
