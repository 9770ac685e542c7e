#pragma once
// What the clip table's cells and the hover card show, as plain rules the
// views paint from: column layout, cell texts, stars, card size and place.
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "library/take_file_owners.h"
#include "model/clip.h"
#include "model/enums.h"

namespace ox::ClipCells {

enum class Column { number, name, camera, rating, date, start, duration, episode, scene, shot, take, comment,
                    timecode, source };
constexpr int kColumnCount = 14;
constexpr int kPinnedCount = 2;  // "#" and "Name" stay in place

constexpr int kHeaderHeight = 26;
constexpr int kRowHeight = 32;
constexpr int kSidebarWidth = 500;
constexpr int kPinnedWidth = 140;
constexpr int kScrollingWidth = 858;
constexpr double kPreviewWidth = 280;

struct ColumnInfo {
  Column column;
  const char* title;
  int width;  // the content's width
  ClipSort::Key key;
};
const std::array<ColumnInfo, kColumnCount>& columns();
const ColumnInfo& info(Column c);
inline bool isPinned(Column c) { return int(c) < kPinnedCount; }
// A section of the table: the content's width plus its share of the insets
// and gaps, so the two parts measure 140 and 858.
int sectionWidth(Column c);
// Where the content starts inside its section.
int contentInset(Column c);

// Take numbers by stored position: the oldest take is 1, the newest n.
std::unordered_map<Uuid, int> clipNumbers(const QList<Clip>& clips);

extern const QString kEmptyMark;  // "–"

// "Today", "Yesterday" or e.g. "5 Mar 2025", by the local calendar of `now`.
QString dayText(const QDateTime& date, const QDateTime& now);
// The text of a column for a take (stars and badge are painted: empty).
QString cellText(Column c, const Clip& clip, int number, const QDateTime& now);
// Empty slate fields show a dimmed mark.
bool isDimmed(Column c, const Clip& clip);
// Full texts of the cells that are cut short.
QString toolTip(Column c, const Clip& clip);
Qt::TextElideMode elideMode(Column c);

// Stars 11 x 14, 1 apart; the star (1..5) at x inside the rating content, or 0.
int starAt(double x);
int starsFilled(std::int64_t rating);
// Tapping the star of the current rating clears it; any other sets it.
std::int64_t ratingAfterTap(std::int64_t rating, int star);
QColor badgeColor(const std::string& cameraLetter);

QColor accent(AccentColorChoice choice);
// Every symbol the clip list draws (live row, column titles, stars, card,
// footer), by its name in the one symbol table.
const std::array<std::string_view, 10>& symbols();

// The card's picture area for an image size (none or zero width: 16:9).
double imageHeight(std::optional<QSizeF> image);
// The card's top in the sidebar: centred on the pointer, 4 from the top and,
// where there is room, 4 from the bottom.
double cardTop(double sidebarHeight, double hoverY, double cardHeight);
constexpr double kCardX = -(12 + kPreviewWidth);

// "Delete 3 clips?"; the message says that the files go from disk, lists
// them below, and then what only leaves the list.
extern const QString kDeleteMessage;
extern const QString kListOnlyDeleteMessage;  // when no selected take's file goes
// Ends the question while the other projects' files are still searched.
extern const QString kCheckingOtherProjectsNote;
struct DeleteConfirmation {
  QString title;
  QString message;
};
// `kept`: the files that stay on disk because another project lists them
// (ClipLibraryOperations::whatDeleteKeeps), told with why before the question.
DeleteConfirmation deleteConfirmation(const QList<Clip>& clips, const std::unordered_set<Uuid>& selected,
                                      const QString& projectFolder,
                                      const std::optional<TakeFileOwners::Kept>& kept = std::nullopt);
// The question shown before that search ends: the files that would leave if
// no other project lists them, and that they are being looked for.
DeleteConfirmation deleteConfirmationWhileChecking(const QList<Clip>& clips, const std::unordered_set<Uuid>& selected,
                                                   const QString& projectFolder);

}  // namespace ox::ClipCells
