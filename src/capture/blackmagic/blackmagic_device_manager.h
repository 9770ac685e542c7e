#pragma once
// The list of DeckLink capture inputs and their device IDs ("bmd:N").
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ox {

struct BlackmagicInputEntry {
  std::string id;
  std::string deviceDisplayName;
  std::string label;
  std::string videoFormat;
  bool hasSignal = false;
  bool operator==(const BlackmagicInputEntry&) const = default;

  // The device index of a "bmd:N" device ID.
  static std::optional<int32_t> parse(const std::string& deviceID);
};

class BlackmagicDeviceManager : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Scans on the shared scan queue; on the main thread sets the list and calls
  // `completion` with it (also when the manager is gone by then).
  void refresh(std::function<void(const std::vector<BlackmagicInputEntry>&)> completion = {});
  const std::vector<BlackmagicInputEntry>& inputs() const { return inputs_; }
  static std::vector<BlackmagicInputEntry> scan();

 signals:
  void inputsChanged();

 private:
  std::vector<BlackmagicInputEntry> inputs_;
};

}  // namespace ox
