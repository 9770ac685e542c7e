/*
 * Puts the clip list in display order and holds the small library rules that need no state.
 * displayedClips first gives each clip a recording number from its position in the newest-first
 * list. It then works out one sort value per clip: a collation key for text keys, or a double for
 * number, rating, start and duration. Finally it stable-sorts a vector of indexes and copies the
 * clips out in that order. toggledSort and firstDirectionAscending choose the direction when a key
 * is picked again. importedClip and countText build a new entry and a status text.
 */
#include "library/clip_sort.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace ox::ClipLibrary {

namespace {

using Key = ClipSort::Key;

// Only slate fields and the comment push empty texts to the end. An empty name, camera, timecode
// or source collates like any other text, so it comes first when ascending.
bool emptiesLast(Key key) {
  switch (key) {
    case Key::episode:
    case Key::scene:
    case Key::shot:
    case Key::take:
    case Key::comment:
      return true;
    default:
      return false;
  }
}

// Serves two purposes: a non-null result marks a text key, and the pointer is the value that gets
// compared. Number, rating, start and duration give nullptr.
const std::string* textField(const Clip& c, Key key) {
  switch (key) {
    case Key::name: return &c.name;
    case Key::camera: return &c.cameraLetter;
    case Key::episode: return &c.episode;
    case Key::scene: return &c.scene;
    case Key::shot: return &c.shot;
    case Key::take: return &c.take;
    case Key::comment: return &c.comment;
    case Key::timecode: return &c.timecodeIn;
    case Key::source: return &c.sourceLabel;
    default: return nullptr;
  }
}

// Needs only operator<, so the same helper works for the double values.
template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Rating and duration open descending, so the best or longest clips come first.
bool firstDirectionAscending(ClipSort::Key key) { return key != Key::rating && key != Key::duration; }

// Example: from {name, ascending} a click on name gives {name, descending}. A click on rating
// gives {rating, descending}. With no current sort, the key opens in its first direction.
ClipSort toggledSort(const std::optional<ClipSort>& current, ClipSort::Key key) {
  if (current && current->key == key) return ClipSort{key, !current->ascending};
  return ClipSort{key, firstDirectionAscending(key)};
}

QList<Clip> displayedClips(const QList<Clip>& clips, const std::optional<ClipSort>& sort) {
  // Without a sort the stored newest-first order is returned as is.
  if (!sort) return clips;
  const qsizetype n = clips.size();
  const Key key = sort->key;
  const bool ascending = sort->ascending;

  // Recording numbers by identity (the first occurrence of an identity wins).
  std::unordered_map<Uuid, qsizetype> numberOf;
  // Walks from the end so that, when ids repeat, the lowest index writes last and wins. With n =
  // 3, index 0 (newest) gets 3 and index 2 (oldest) gets 1.
  for (qsizetype i = n - 1; i >= 0; --i) numberOf[clips[i].id] = n - i;
  std::vector<qsizetype> number(n);
  // Clips that share an id also share a number.
  for (qsizetype i = 0; i < n; ++i) number[i] = numberOf[clips[i].id];

  // Each clip's value is worked out once; the sort then compares indexes.
  std::vector<QCollatorSortKey> textKeys;
  std::vector<double> values(n, 0);
  std::vector<char> empty(n, 0);
  // QList::value returns a default Clip when the list is empty, and textField depends only on the
  // key, so this test is valid for n = 0.
  if (textField(clips.value(0), key)) {
    // The C locale collates by code point and ignores numeric mode, so a
    // process started without a locale compares like English.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    textKeys.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
      const std::string& text = *textField(clips[i], key);
      empty[i] = text.empty();
      // One collation key per clip, so each comparison in the sort avoids collating the strings
      // again.
      textKeys.push_back(collator.sortKey(QString::fromStdString(text)));
    }
  } else {
    // A clip without a record date gets the lowest double. It sorts before every dated clip when
    // ascending and after them when descending.
    const double distantPast = std::numeric_limits<double>::lowest();
    for (qsizetype i = 0; i < n; ++i) {
      const Clip& c = clips[i];
      switch (key) {
        case Key::number: values[i] = double(number[i]); break;
        case Key::rating: values[i] = double(c.rating); break;
        case Key::start: values[i] = c.recordedAt ? c.recordedAt->secondsSinceReferenceDate : distantPast; break;
        // A clip with no measured length counts as 0 frames.
        case Key::duration: values[i] = double(c.durationFrames.value_or(0)); break;
        default: break;
      }
    }
  }
  const bool lastIfEmpty = emptiesLast(key);

  std::vector<qsizetype> order(n);
  for (qsizetype i = 0; i < n; ++i) order[i] = i;
  // Empties are decided before the direction is applied, so they stay last both ways. Ties fall
  // back to the recording number in ascending order whatever the direction, which puts equal
  // values oldest first.
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    // Returns true only when b is the empty one, which places a first.
    if (lastIfEmpty && empty[a] != empty[b]) return bool(empty[b]);
    // An empty textKeys means numeric mode; in text mode it is filled for every clip.
    const int cmp = textKeys.empty() ? threeWay(values[a], values[b]) : textKeys[a].compare(textKeys[b]);
    if (cmp != 0) return ascending ? cmp < 0 : cmp > 0;
    return number[a] < number[b];
  });

  QList<Clip> sorted;
  sorted.reserve(n);
  for (qsizetype i : order) sorted << clips[i];
  return sorted;
}

// Each call gives a fresh random id. completeBaseName drops only the last suffix, so "a.b.mov"
// becomes "a.b". Timecode and duration text start at zero.
Clip importedClip(const QUrl& file) {
  Clip clip;
  clip.id = Uuid::random();
  clip.name = QFileInfo(file.path()).completeBaseName().toStdString();
  clip.timecodeIn = "00:00:00:00";
  clip.durationPlaceholder = "00:00:00:00";
  clip.sourceLabel = "Imported";
  clip.thumbnailSystemImage = "square.and.arrow.down";
  clip.cameraLetter = "A";
  clip.rating = 0;
  clip.fileURL = file;
  return clip;
}

// Example: a count of 1 gives "Imported 1 clip", and 0 gives "Imported 0 clips".
QString countText(const QString& verb, qsizetype count) {
  return verb + ' ' + QString::number(count) + QStringLiteral(" clip") + (count == 1 ? "" : "s");
}

}  // namespace ox::ClipLibrary
