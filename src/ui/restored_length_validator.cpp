/*
 * Makes a field hold only what RestoredNames::cleaned keeps of its text. An edit that differs is
 * replaced by the cleaned text, so validate always answers Acceptable.
 */
#include "ui/restored_length_validator.h"

#include <algorithm>

#include "library/restored_names.h"

namespace ox {

RestoredLengthValidator::RestoredLengthValidator(std::size_t maxBytes, bool lineBreaks, QObject* parent)
    : QValidator(parent), maxBytes_(maxBytes), lineBreaks_(lineBreaks) {}

QValidator::State RestoredLengthValidator::validate(QString& input, int& pos) const {
  const QString kept = QString::fromStdString(RestoredNames::cleaned(input.toStdString(), maxBytes_, lineBreaks_));
  if (kept != input) {
    input = kept;
    // The cursor is pulled back when cleaning shortens the text; otherwise it would point past the
    // end.
    pos = std::min(pos, static_cast<int>(kept.size()));
  }
  return Acceptable;
}

}  // namespace ox
