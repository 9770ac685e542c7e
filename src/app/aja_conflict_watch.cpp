/*
 * Finds AJA's desktop tools among running processes by reading the comm file of each numeric
 * folder under a proc root and matching it against a fixed table of process names. The sorted
 * display names then feed the banner and log texts.
 */
#include "app/aja_conflict_watch.h"

#include <QDir>
#include <QFile>

namespace ox {

namespace {
struct Tool {
  const char* processName;  // as /proc/<pid>/comm shows it (at most 15 bytes)
  const char* displayName;
};
constexpr Tool kAJATools[] = {
    {"controlpanel", "AJA ControlPanel"},
    {"controlroom", "AJA Control Room"},
    {"systemtest", "AJA System Test"},
};
}  // namespace

QString ajaToolDisplayName(const QString& processName) {
  for (const auto& t : kAJATools) {
    if (processName == QLatin1String(t.processName)) return QString::fromLatin1(t.displayName);
  }
  return {};
}

QStringList runningAJATools(const QString& procRoot) {
  QStringList names;
  const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool isPid = false;
    // Only folders whose names parse as integers are process folders; the rest are skipped.
    entry.toLongLong(&isPid);
    if (!isPid) continue;
    QFile comm(procRoot + "/" + entry + "/comm");
    if (!comm.open(QIODevice::ReadOnly)) continue;  // the process ended meanwhile
    // trimmed() drops the newline that ends comm.
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    const QString display = ajaToolDisplayName(name);
    if (!display.isEmpty()) names << display;
  }
  // Duplicates are kept, so two running instances of one tool give two entries.
  names.sort();
  return names;
}

QString ajaConflictBannerText(const QStringList& names) {
  if (names.isEmpty()) return {};
  // For example, {"AJA ControlPanel", "AJA System Test"} gives "AJA ControlPanel and AJA System
  // Test is open. …".
  return names.join(" and ") +
         " is open. It takes over the AJA device and freezes the live picture. Quit it while Oxbrill runs.";
}

QString ajaConflictLogText(const QStringList& names) {
  return names.join(" and ") + " opened — it fights Oxbrill for the AJA device.";
}

}  // namespace ox
