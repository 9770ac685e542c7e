#pragma once
// A picker's entries replaced only when they changed, so an open list is not
// reset under the pointer by a refresh that found the same devices.
#include <QString>

#include <vector>

class QComboBox;

namespace ox::settings {

struct PickerEntry {
  QString text;
  QString value;  // the item's data
  bool separator = false;
};

// True when the picker's items are these entries, in this order.
bool hasEntries(const QComboBox* picker, const std::vector<PickerEntry>& entries);
// Puts the entries in (only when they differ) and selects the one holding
// `current`; a value no entry holds leaves the picker blank rather than
// pretending another entry is chosen. Emits no signal of the picker.
void setEntries(QComboBox* picker, const std::vector<PickerEntry>& entries, const QString& current);

}  // namespace ox::settings
