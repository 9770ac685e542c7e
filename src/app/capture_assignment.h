#pragma once
// Binding scanned DeckLink devices to the two inputs.
#include <QString>
#include <QList>
#include <optional>

namespace ox {

struct ScannedInput {
  QString id;  // "bmd:<n>"
  bool hasSignal = false;
};

struct InputAssignment {
  std::optional<QString> input1;
  std::optional<QString> input2;
  bool input1Reassigned = false;  // false when input 1 kept a present device
  bool input2Reassigned = false;  // likewise for input 2

  bool operator==(const InputAssignment&) const = default;
};

// Devices with a signal are preferred, in scan order; an input keeps a device
// that is still present, even without signal.
InputAssignment autoAssignInputs(const QList<ScannedInput>& scanned, const std::optional<QString>& input1,
                                 const std::optional<QString>& input2);

}  // namespace ox
