#pragma once
// Lists of the AJA cards' capture inputs and SDI outputs, and the device IDs
// ("aja:D:I", "ajaout:D:O") by which the program names them.
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ox {

struct AJAInputEntry {
  std::string id;
  std::string deviceDisplayName;
  std::string label;
  std::string videoFormat;
  bool hasSignal = false;
  bool operator==(const AJAInputEntry&) const = default;

  // (deviceIndex, inputIndex) of an "aja:D:I" device ID.
  static std::optional<std::pair<int32_t, int32_t>> parse(const std::string& deviceID);
};

struct AJAOutputEntry {
  std::string id;
  std::string deviceDisplayName;
  std::string label;
  bool operator==(const AJAOutputEntry&) const = default;

  // (deviceIndex, outputIndex) of an "ajaout:D:O" device ID.
  static std::optional<std::pair<int32_t, int32_t>> parse(const std::string& deviceID);
};

struct AJAOutputFormat {
  int32_t formatID = 0;
  std::string label;
  bool operator==(const AJAOutputFormat&) const = default;

  static std::vector<AJAOutputFormat> supported(int32_t deviceIndex);
};

class AJADeviceManager : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Scans on the shared scan queue and publishes on the main thread.
  void refresh();
  const std::vector<AJAInputEntry>& inputs() const { return inputs_; }
  const std::vector<AJAOutputEntry>& outputs() const { return outputs_; }

  struct ScanResult {
    std::vector<AJAInputEntry> inputs;
    std::vector<AJAOutputEntry> outputs;
  };
  static ScanResult scan();

 signals:
  void inputsChanged();
  void outputsChanged();

 private:
  std::vector<AJAInputEntry> inputs_;
  std::vector<AJAOutputEntry> outputs_;
};

}  // namespace ox
