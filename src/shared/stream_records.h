#pragma once
// The JSON records of the network stream. Written compact with keys in the
// order below ("/" escaped, as the viewers' own encoder writes it); read by
// key name, every key required, a wrong type failing the whole record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

struct StreamViewInfo {
  int64_t id = 0;  // view number, the viewID of that view's video messages
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const StreamViewInfo&) const = default;
};

struct StreamHello {
  int64_t version = 1;
  std::string serverName;
  std::string projectName;
  std::vector<StreamViewInfo> views;

  std::string toJson() const;
  static std::optional<StreamHello> fromJson(std::string_view text);
  bool operator==(const StreamHello&) const = default;
};

struct StreamStatus {
  bool recording = false;
  std::string takeTime;                // "HH:MM:SS:FF" while recording, else empty
  std::vector<std::string> clipNames;  // input 1 first
  std::vector<std::string> modes;      // "Live" or "Disk", input 1 first
  std::string slate;
  int64_t activeView = 0;

  std::string toJson() const;
  static std::optional<StreamStatus> fromJson(std::string_view text);
  bool operator==(const StreamStatus&) const = default;
};

struct ViewerHello {
  std::string deviceName;

  std::string toJson() const;
  static std::optional<ViewerHello> fromJson(std::string_view text);
  bool operator==(const ViewerHello&) const = default;
};

}  // namespace ox
