#pragma once
// Holds what is typed or pasted into a field to what a restored project keeps
// of it (cleaned, cut at a whole character), so a restart never shortens it.
#include <QValidator>

#include <cstddef>

namespace ox {

class RestoredLengthValidator final : public QValidator {
 public:
  RestoredLengthValidator(std::size_t maxBytes, bool lineBreaks, QObject* parent);
  State validate(QString& input, int& pos) const override;

 private:
  std::size_t maxBytes_;
  bool lineBreaks_;
};

}  // namespace ox
