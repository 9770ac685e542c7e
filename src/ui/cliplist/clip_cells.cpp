/*
 * Formatting rules of the clip list: the column table with titles, widths and sort keys, and
 * per-column cell text, dimming, tooltips and elision. It also numbers clips, maps star positions
 * and taps to ratings, picks camera badge colours, and sizes and places the hover card.
 * deleteConfirmation builds the delete dialog by sorting the selected clips into files removed
 * from disk, clips that only leave the list, and files kept for other projects.
 */
#include "ui/cliplist/clip_cells.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>

#include "library/clip_sort.h"
#include "library/project_folders.h"
#include "playback/timecode.h"
#include "tools/look.h"

namespace ox::ClipCells {

const QString kEmptyMark = QStringLiteral("\u2013");
const QString kDeleteMessage =
    QStringLiteral("This permanently removes the recorded file(s) from disk, not just this list.");
const QString kListOnlyDeleteMessage =
    QStringLiteral("No file is deleted from disk: the clip(s) below only leave this list.");
const QString kCheckingOtherProjectsNote =
    QStringLiteral("Checking whether other projects list these files\u2026 Delete can be chosen once that is known.");

namespace {
using K = ClipSort::Key;
// info indexes this by Column, so entries must stay in the enum's order; Date and Start share the
// start key and sort alike.
const std::array<ColumnInfo, kColumnCount> kColumns{{
    {Column::number, "#", 28, K::number},
    {Column::name, "Name", 84, K::name},
    {Column::camera, "Cam", 36, K::camera},
    {Column::rating, "Rating", 58, K::rating},
    {Column::date, "Date", 76, K::start},
    {Column::start, "Start", 58, K::start},
    {Column::duration, "Duration", 80, K::duration},
    {Column::episode, "Ep", 28, K::episode},
    {Column::scene, "Sc", 28, K::scene},
    {Column::shot, "Sh", 28, K::shot},
    {Column::take, "Tk", 28, K::take},
    {Column::comment, "Comment", 180, K::comment},
    {Column::timecode, "TC In", 80, K::timecode},
    {Column::source, "Source", 70, K::source},
}};

QString q(const std::string& s) { return QString::fromStdString(s); }

// One shared instance each: no cell makes a formatter of its own.
const QLocale& englishDays() {
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

QDateTime localTime(const Date& d) { return d.toQDateTime().toLocalTime(); }
}  // namespace

const std::array<ColumnInfo, kColumnCount>& columns() { return kColumns; }
const ColumnInfo& info(Column c) { return kColumns[size_t(c)]; }

int contentInset(Column c) { return c == Column::number ? 12 : 8; }

// Cell width plus insets: number 12 before, name 8 each side, source 8 before and 12 after, others
// 8 before; name gives 100.
int sectionWidth(Column c) {
  switch (c) {
    case Column::number: return 12 + 28;
    case Column::name: return 8 + 84 + 8;
    case Column::source: return 8 + 70 + 12;
    default: return 8 + info(c).width;
  }
}

std::unordered_map<Uuid, int> clipNumbers(const QList<Clip>& clips) {
  std::unordered_map<Uuid, int> numbers;
  numbers.reserve(size_t(clips.size()));
  const int n = int(clips.size());
  // Numbers count down, so three clips get 3, 2, 1; a repeated id keeps its first number, since
  // emplace does not overwrite.
  for (int i = 0; i < n; ++i) numbers.emplace(clips[i].id, n - i);
  return numbers;
}

// Compares local calendar days, so a clip from 23:59 reads Yesterday a minute later; older days
// use the fixed English locale whatever the system language.
QString dayText(const QDateTime& date, const QDateTime& now) {
  const QDate day = date.toLocalTime().date();
  const QDate today = now.toLocalTime().date();
  if (day == today) return QStringLiteral("Today");
  if (day == today.addDays(-1)) return QStringLiteral("Yesterday");
  return englishDays().toString(day, QStringLiteral("d MMM yyyy"));
}

QString cellText(Column c, const Clip& clip, int number, const QDateTime& now) {
  // Empty slate fields show the dash mark; isDimmed flags the same four cases.
  auto slate = [](const std::string& s) { return s.empty() ? kEmptyMark : q(s); };
  switch (c) {
    case Column::number: return QString::number(number);
    case Column::name: return q(clip.name);
    case Column::camera: return q(clip.cameraLetter);
    // No text; rating cells are handled through starAt and starsFilled.
    case Column::rating: return {};
    case Column::date: return clip.recordedAt ? dayText(localTime(*clip.recordedAt), now) : kEmptyMark;
    case Column::start:
      return clip.recordedAt ? localTime(*clip.recordedAt).toString(QStringLiteral("HH:mm:ss")) : kEmptyMark;
    case Column::duration: return clip.durationFrames ? q(timecodeFromFrames(*clip.durationFrames)) : kEmptyMark;
    case Column::episode: return slate(clip.episode);
    case Column::scene: return slate(clip.scene);
    case Column::shot: return slate(clip.shot);
    case Column::take: return slate(clip.take);
    case Column::comment: return q(clip.comment);
    case Column::timecode: return q(clip.timecodeIn);
    case Column::source: return q(clip.sourceLabel);
  }
  return {};
}

bool isDimmed(Column c, const Clip& clip) {
  switch (c) {
    case Column::episode: return clip.episode.empty();
    case Column::scene: return clip.scene.empty();
    case Column::shot: return clip.shot.empty();
    case Column::take: return clip.take.empty();
    default: return false;
  }
}

QString toolTip(Column c, const Clip& clip) {
  if (c == Column::name) return q(clip.name);
  if (c == Column::comment) return q(clip.comment);
  return {};
}

Qt::TextElideMode elideMode(Column c) { return c == Column::name ? Qt::ElideMiddle : Qt::ElideRight; }

// x 30 gives i 2, star 3; x 60 or more gives 0, off the row.
int starAt(double x) {
  if (x < 0) return 0;
  const int i = int(x / 12.0);  // 11 wide plus the 1 between
  return i < 5 ? i + 1 : 0;
}

// Out-of-range ratings clamp: 7 fills five, -1 none.
int starsFilled(std::int64_t rating) { return int(std::clamp<std::int64_t>(rating, 0, 5)); }

// Tapping the current rating clears it: rating 3, tap 3 gives 0, tap 4 gives 4.
std::int64_t ratingAfterTap(std::int64_t rating, int star) { return star == rating ? 0 : star; }

QColor badgeColor(const std::string& cameraLetter) {
  return cameraLetter == "B" ? look::cyan() : look::orange();
}

QColor accent(AccentColorChoice choice) { return look::accent(choice); }

const std::array<std::string_view, 10>& symbols() {
  static const std::array<std::string_view, 10> names = {
      "dot.radiowaves.left.and.right", "chevron.up", "chevron.down", "star.fill", "star", "film.slash",
      "checkmark.circle", "square.and.arrow.down", "square.and.arrow.up", "trash"};
  return names;
}

double imageHeight(std::optional<QSizeF> image) {
  // Keeps the picture's aspect at the fixed width; no size or zero width falls back to 16:9.
  if (image && image->width() > 0) return kPreviewWidth * image->height() / image->width();
  return kPreviewWidth * 9.0 / 16.0;
}

double cardTop(double sidebarHeight, double hoverY, double cardHeight) {
  // Centres the card on the hover point, kept 4 from the top and bottom; if the card is taller
  // than the sidebar the top wins. Sidebar 500, card 200, hover 450: min(296, 350) = 296.
  return std::min(std::max(sidebarHeight - cardHeight - 4, 4.0), std::max(hoverY - cardHeight / 2, 4.0));
}

DeleteConfirmation deleteConfirmation(const QList<Clip>& clips, const std::unordered_set<Uuid>& selected,
                                      const QString& projectFolder, const std::optional<TakeFileOwners::Kept>& kept) {
  QStringList removed;
  QStringList listOnly;
  const QString folder = ProjectFolders::standardized(projectFolder);
  for (const Clip& c : clips) {
    if (!selected.count(c.id)) continue;
    const QString path = c.fileURL ? ProjectFolders::standardized(c.fileURL->toLocalFile()) : QString();
    const QFileInfo file(path);
    // The same rule deleting follows: only files inside the project folder go.
    const bool ours = !path.isEmpty() && path != folder && ProjectFolders::isSameOrInside(path, projectFolder) &&
                      file.exists() && !file.isDir();
    // Files kept for other projects go in neither list; the kept text appended below explains
    // them.
    if (ours && kept && kept->files.contains(path)) continue;  // told below, with why
    if (ours)
      removed << file.fileName();
    else
      listOnly << q(c.name);
  }
  const QString stays = kept ? TakeFileOwners::keptText(*kept) : QString();
  auto listed = [](const QStringList& names) {
    // Eleven names give eight lines and "and 3 more".
    constexpr int kShown = 8;
    QStringList lines;
    for (int i = 0; i < std::min<int>(kShown, int(names.size())); ++i) lines << QStringLiteral("  ") + names[i];
    if (names.size() > kShown) lines << QStringLiteral("  and %1 more").arg(names.size() - kShown);
    return lines.join('\n');
  };
  DeleteConfirmation out;
  out.title = ClipLibrary::countText(QStringLiteral("Delete"), qsizetype(selected.size())) + QStringLiteral("?");
  // The files that go follow the sentence, one a line; when none goes, the
  // message says so instead of warning of files that stay.
  QStringList parts;
  // With nothing removed the message only says no file is deleted, listing list-only clips when
  // there are any.
  if (removed.isEmpty()) {
    parts << (listOnly.isEmpty() ? QStringLiteral("No file is deleted from disk: the clip(s) only leave this list.")
                                 : kListOnlyDeleteMessage + QStringLiteral("\n") + listed(listOnly));
  } else {
    parts << kDeleteMessage + QStringLiteral("\n") + listed(removed);
    if (!listOnly.isEmpty())
      parts << QStringLiteral("These only leave the list; their files stay where they are:\n") + listed(listOnly);
  }
  if (!stays.isEmpty()) parts << stays;
  out.message = parts.join(QStringLiteral("\n\n"));
  return out;
}

DeleteConfirmation deleteConfirmationWhileChecking(const QList<Clip>& clips, const std::unordered_set<Uuid>& selected,
                                                   const QString& projectFolder) {
  // Built without kept information, since other projects are not known yet, so every file inside
  // the folder is listed as removed; the note tells why Delete waits.
  DeleteConfirmation out = deleteConfirmation(clips, selected, projectFolder);
  out.message += QStringLiteral("\n\n") + kCheckingOtherProjectsNote;
  return out;
}

}  // namespace ox::ClipCells
