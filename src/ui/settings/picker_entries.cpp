/*
 * Keeps a combo box's items in step with a list of entries. hasEntries compares the two item by
 * item. setEntries rebuilds the items only on a difference, then selects by value, all with the
 * picker's signals blocked.
 */
#include "ui/settings/picker_entries.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace ox::settings {

namespace {
// How QComboBox::insertSeparator marks its item.
bool isSeparator(const QComboBox* picker, int i) {
  return picker->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}
}  // namespace

bool hasEntries(const QComboBox* picker, const std::vector<PickerEntry>& entries) {
  // Comparing counts first also keeps entries[i] in range below. Separators are compared only as
  // separators; their text and data are ignored.
  if (picker->count() != int(entries.size())) return false;
  for (int i = 0; i < picker->count(); ++i) {
    const PickerEntry& e = entries[size_t(i)];
    if (isSeparator(picker, i) != e.separator) return false;
    if (!e.separator && (picker->itemText(i) != e.text || picker->itemData(i).toString() != e.value)) return false;
  }
  return true;
}

void setEntries(QComboBox* picker, const std::vector<PickerEntry>& entries, const QString& current) {
  const QSignalBlocker quiet(picker);
  if (!hasEntries(picker, entries)) {
    picker->clear();
    for (const PickerEntry& e : entries) {
      if (e.separator)
        picker->insertSeparator(picker->count());
      else
        picker->addItem(e.text, e.value);
    }
  }
  int index = -1;
  // Separators are skipped. With duplicate values the first match wins, and no match leaves index
  // -1.
  for (int i = 0; i < picker->count() && index < 0; ++i)
    if (!isSeparator(picker, i) && picker->itemData(i).toString() == current) index = i;
  if (picker->currentIndex() != index) picker->setCurrentIndex(index);
}

}  // namespace ox::settings
