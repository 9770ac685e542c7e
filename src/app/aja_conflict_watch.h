#pragma once
// AJA's own desktop tools take the card over when they run; these find them
// among the running processes.
#include <QString>
#include <QStringList>

namespace ox {

// Display names of the AJA tools running now, one per running instance,
// sorted, read from <procRoot>/<pid>/comm.
QStringList runningAJATools(const QString& procRoot = "/proc");

// The display name for a process name, or empty when it is not an AJA tool.
QString ajaToolDisplayName(const QString& processName);

// The banner text for a list of running tools; empty for an empty list.
QString ajaConflictBannerText(const QStringList& names);
// The status log text when the list changes.
QString ajaConflictLogText(const QStringList& names);

}  // namespace ox
