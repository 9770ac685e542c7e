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

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool firstDirectionAscending(ClipSort::Key key) { return key != Key::rating && key != Key::duration; }

ClipSort toggledSort(const std::optional<ClipSort>& current, ClipSort::Key key) {
  if (current && current->key == key) return ClipSort{key, !current->ascending};
  return ClipSort{key, firstDirectionAscending(key)};
}

QList<Clip> displayedClips(const QList<Clip>& clips, const std::optional<ClipSort>& sort) {
  if (!sort) return clips;
  const qsizetype n = clips.size();
  std::unordered_map<Uuid, qsizetype> numbers;
  for (qsizetype i = n - 1; i >= 0; --i) numbers[clips[i].id] = n - i;  // first occurrence wins
  auto number = [&](const Clip& c) {
    auto it = numbers.find(c.id);
    return it == numbers.end() ? qsizetype(0) : it->second;
  };

  // The C locale collates by code point and ignores numeric mode, so a
  // process started without a locale compares like English.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator collator(locale);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const Key key = sort->key;
  const bool ascending = sort->ascending;
  const double distantPast = std::numeric_limits<double>::lowest();

  auto compareValues = [&](const Clip& a, const Clip& b) -> int {
    if (const std::string* ta = textField(a, key)) {
      const std::string* tb = textField(b, key);
      if (*ta == *tb) return 0;
      return collator.compare(QString::fromStdString(*ta), QString::fromStdString(*tb));
    }
    switch (key) {
      case Key::number: return threeWay(number(a), number(b));
      case Key::rating: return threeWay(a.rating, b.rating);
      case Key::start:
        return threeWay(a.recordedAt ? a.recordedAt->secondsSinceReferenceDate : distantPast,
                        b.recordedAt ? b.recordedAt->secondsSinceReferenceDate : distantPast);
      case Key::duration: return threeWay(a.durationFrames.value_or(0), b.durationFrames.value_or(0));
      default: return 0;
    }
  };

  QList<Clip> sorted = clips;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Clip& a, const Clip& b) {
    if (emptiesLast(key)) {
      const bool aEmpty = textField(a, key)->empty();
      const bool bEmpty = textField(b, key)->empty();
      if (aEmpty != bEmpty) return bEmpty;
    }
    const int order = compareValues(a, b);
    if (order != 0) return ascending ? order < 0 : order > 0;
    return number(a) < number(b);
  });
  return sorted;
}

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

QString countText(const QString& verb, qsizetype count) {
  return verb + ' ' + QString::number(count) + QStringLiteral(" clip") + (count == 1 ? "" : "s");
}

}  // namespace ox::ClipLibrary
