/*
 * Binds scanned devices to the two inputs. An input keeps its device while the scan still lists
 * it; otherwise it takes the first candidate, with devices that have a signal first in scan order.
 */
#include "app/capture_assignment.h"

#include <QSet>

namespace ox {

InputAssignment autoAssignInputs(const QList<ScannedInput>& scanned, const std::optional<QString>& input1,
                                 const std::optional<QString>& input2) {
  QSet<QString> known;
  QList<QString> ordered;
  for (const auto& e : scanned) {
    known.insert(e.id);
    if (e.hasSignal) ordered << e.id;
  }
  for (const auto& e : scanned) {
    if (!e.hasSignal) ordered << e.id;
  }
  InputAssignment out{input1, input2, false, false};
  if (!input1 || !known.contains(*input1)) {
    out.input1Reassigned = true;
    out.input1 = ordered.isEmpty() ? std::nullopt : std::optional<QString>(ordered.first());
  }
  if (input2 && known.contains(*input2)) return out;
  out.input2Reassigned = true;
  out.input2.reset();
  // Input 2 takes the first candidate that differs from input 1, and may end up empty. For
  // example, a scan of A (no signal) and B (signal) orders the candidates as B, A, giving input1=B
  // and input2=A.
  for (const auto& id : ordered) {
    if (!out.input1 || id != *out.input1) {
      out.input2 = id;
      break;
    }
  }
  return out;
}

}  // namespace ox
