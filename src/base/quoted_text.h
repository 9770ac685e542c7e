#pragma once
// Names in the operator's texts stand between curly quotes.
#include <QString>

namespace ox {

inline QString quoted(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

}  // namespace ox
