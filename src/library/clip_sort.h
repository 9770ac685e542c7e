#pragma once
// The clip list's order and the small rules of the clip library that need no
// state object: sorting, the sort toggle, imported clips and status texts.
#include "model/clip.h"
#include "model/enums.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace ox::ClipLibrary {

// Rating and duration start with the highest first; every other key ascending.
bool firstDirectionAscending(ClipSort::Key key);

// The same key flips its direction; another key starts in its first direction.
ClipSort toggledSort(const std::optional<ClipSort>& current, ClipSort::Key key);

// `clips` (stored newest first) in the order of `sort`; the stored order when
// there is none. Text keys compare like a file browser (case-insensitive,
// digit runs by value); empty slate and comment texts last in both
// directions; equal values oldest first.
QList<Clip> displayedClips(const QList<Clip>& clips, const std::optional<ClipSort>& sort);

// A new library entry for a file imported where it lies.
Clip importedClip(const QUrl& file);

// "<verb> <n> clip" with "s" unless n is 1, e.g. "Imported 3 clips".
QString countText(const QString& verb, qsizetype count);

}  // namespace ox::ClipLibrary
