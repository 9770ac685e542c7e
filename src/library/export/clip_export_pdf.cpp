// The printable shot log: A4 landscape, one row per take, continued over as
// many pages as needed. Coordinates are points, origin top left.
#include "library/export/clip_export.h"

#include "base/print.h"

#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <memory>

namespace ox::ClipExport {

namespace {

// 842 × 595 points is A4 in landscape.
constexpr double kPageWidth = 842;
constexpr double kPageHeight = 595;
constexpr double kMargin = 28;
// The column widths in kColumns add up to exactly this 786.
constexpr double kTableWidth = kPageWidth - 2 * kMargin;
// Caps the number of stars drawn for one rating.
constexpr double kMaxStars = 5;

enum class Face { plain, bold, digits, label };

// Digits uses the same size as plain; only label is smaller, at 7 points.
QFont font(Face face) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  switch (face) {
    case Face::plain: f.setPointSizeF(8); break;
    case Face::digits: f.setPointSizeF(8); break;  // DejaVu Sans digits share one width
    case Face::bold: f.setPointSizeF(8); f.setBold(true); break;
    case Face::label: f.setPointSizeF(7); f.setBold(true); break;
  }
  return f;
}

QFont titleFont() {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSizeF(14);
  f.setBold(true);
  return f;
}

const QColor kBlack = Qt::black;
const QColor kDarkGray = QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3);
const QColor kGray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
const QColor kRed = QColor(255, 59, 48);
const QColor kLightGray = QColor::fromRgbF(0.85f, 0.85f, 0.85f);

struct Column {
  const char* label;
  double width;
};
// In the same order as the cells that cells() returns; a row is drawn column by column against
// this table.
constexpr Column kColumns[] = {
    {"Clip", 62},  {"Cam", 30},      {"Ep", 34},   {"Sc", 34},   {"Sh", 34},   {"Tk", 30},
    {"Rating", 48}, {"TC In", 68}, {"Duration", 64}, {"IN / OUT", 132}, {"Lost", 34}, {"Comment", 216},
};

struct Cell {
  QString text;
  Face face;
  QColor colour;
};

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Stars: a rating of 3 gives three stars, and a zero or negative rating gives none. The IN/OUT
// cell has one line per range, or is left empty when the take is marked whole.
std::vector<Cell> cells(const Take& t) {
  const Clip& c = t.clip;
  QString stars;
  // A rating from a damaged project file could be huge; five stars is the scale.
  for (int64_t i = 0; i < std::min<int64_t>(c.rating, kMaxStars); ++i) stars += QChar(0x2605);
  QString inOut;
  // Whole means a single range equal to {0, durationFrames}; for example, duration 250 with ranges
  // {{0, 250}} leaves the cell blank.
  const bool wholeClip = t.ranges.size() == 1 && t.ranges[0] == Range{0, t.durationFrames};
  if (!wholeClip) {
    QStringList lines;
    for (const Range& r : t.ranges)
      lines << fromUtf8(timecode(r.inFrame)) + QStringLiteral(" \u2013 ") + fromUtf8(timecode(r.outFrame));
    inOut = lines.join(u'\n');
  }
  // Lost frames appear, in red bold, only when there is at least one.
  const int64_t lost = c.droppedFrames.value_or(0);
  return {
      {fromUtf8(c.name), Face::bold, kBlack},
      {fromUtf8(c.cameraLetter), Face::plain, kBlack},
      {fromUtf8(c.episode), Face::plain, kBlack},
      {fromUtf8(c.scene), Face::plain, kBlack},
      {fromUtf8(c.shot), Face::plain, kBlack},
      {fromUtf8(c.take), Face::plain, kBlack},
      {stars, Face::plain, kBlack},
      {fromUtf8(c.timecodeIn), Face::digits, kBlack},
      {fromUtf8(timecode(t.durationFrames)), Face::digits, kBlack},
      {inOut, Face::digits, kBlack},
      {lost >= 1 ? QString::number(lost) : QString(), Face::bold, kRed},
      {fromUtf8(c.comment), Face::plain, kBlack},
  };
}

// Lays out text in a box of the given width, wrapping at word boundaries and
// inside words that are longer than the box.
class WrappedText {
 public:
  // Every kind of line break becomes a LineSeparator so QTextLayout breaks inside one paragraph.
  // "\r\n" is replaced first so it becomes one break, not two. Lines are then created until none
  // remain, each set to the box width and stacked by its height.
  WrappedText(QString text, const QFont& f, double width, QPaintDevice* device) {
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\r', QChar::LineSeparator);
    text.replace(u'\n', QChar::LineSeparator);
    layout_ = std::make_unique<QTextLayout>(text, f, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);
    layout_->beginLayout();
    double y = 0;
    while (true) {
      QTextLine line = layout_->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout_->endLayout();
    // Empty text reports height 0 even if a line was created for it.
    height_ = text.isEmpty() ? 0 : y;
  }
  double height() const { return height_; }
  void draw(QPainter& p, QPointF at) const { layout_->draw(&p, at); }

 private:
  std::unique_ptr<QTextLayout> layout_;
  double height_ = 0;
};

// Each label is upper-cased and inset 2 points on each side of its column.
void drawHeader(QPainter& p, double y) {
  p.setFont(font(Face::label));
  p.setPen(kDarkGray);
  double x = kMargin;
  for (const Column& col : kColumns) {
    WrappedText label(QString::fromLatin1(col.label).toUpper(), font(Face::label), col.width - 4, p.device());
    label.draw(p, QPointF(x + 2, y));
    x += col.width;
  }
}

}  // namespace

// The result reads "<n> takes · exported <long date> <short time> ·" followed by the program name;
// n = 1 still says "takes".
std::string shotLogSubtitle(size_t takeCount, const QDateTime& now, const QLocale& locale) {
  const QString when = locale.toString(now.date(), QLocale::LongFormat) + u' ' +
                       locale.toString(now.time(), QLocale::ShortFormat);
  return std::to_string(takeCount) + " takes \u00b7 exported " + when.toStdString() + " \u00b7 Oxbrill";
}

bool writeShotLogPDF(const std::vector<Take>& takes, const std::string& projectName,
                     const std::filesystem::path& file, const QDateTime& now, const QLocale& locale) {
  // Written beside the target and renamed into place, so a reader never sees half a file.
  QSaveFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly)) {
    ox::printf("[EXPORT] couldn't write %s: %s", file.string().c_str(), out.errorString().toUtf8().constData());
    return false;
  }
  {
    QPdfWriter writer(&out);
    // At 72 dots per inch one device unit is one point, matching the constants above.
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("Oxbrill"));
    writer.setTitle(fromUtf8(projectName) + QStringLiteral(" \u2014 Shot Log"));
    // The size is already landscape, so the orientation stays portrait. Zero margins make the
    // origin the corner of the paper.
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(kPageWidth, kPageHeight), QPageSize::Point, QString(),
                                               QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    QPainter p;
    if (!p.begin(&writer)) {
      ox::printf("[EXPORT] couldn't write %s", file.string().c_str());
      // Cancelling leaves any existing file at the target untouched.
      out.cancelWriting();
      return false;
    }
    p.setPen(kBlack);
    p.setFont(titleFont());
    // The first page is laid out as: title at 28, subtitle at 48, header at 66, rule at 78, first
    // row at 81.
    WrappedText title(fromUtf8(projectName) + QStringLiteral(" \u2014 Shot Log"), titleFont(), kTableWidth, &writer);
    title.draw(p, QPointF(kMargin, 28));
    p.setPen(kDarkGray);
    WrappedText subtitle(fromUtf8(shotLogSubtitle(takes.size(), now, locale)), font(Face::plain), kTableWidth, &writer);
    subtitle.draw(p, QPointF(kMargin, 48));
    drawHeader(p, 66);
    p.fillRect(QRectF(kMargin, 78, kTableWidth, 0.7), kGray);

    double y = 81;
    for (const Take& take : takes) {
      const std::vector<Cell> row = cells(take);
      std::vector<std::unique_ptr<WrappedText>> laid;
      // The fallback height of 10 covers a row without cells; cells() always returns twelve.
      double h = row.empty() ? 10 : 0;
      // Cells beyond the number of columns are dropped.
      for (size_t i = 0; i < row.size() && i < std::size(kColumns); ++i) {
        laid.push_back(std::make_unique<WrappedText>(row[i].text, font(row[i].face), kColumns[i].width - 4, &writer));
        h = std::max(h, laid.back()->height());
      }
      // A row and its 6-point gap must end above 567. Example: y = 540 and h = 22 give 568, so a
      // new page starts with its header at 28, a rule at 40 and rows from 43.
      if (y + h + 6 > kPageHeight - kMargin) {
        writer.newPage();
        drawHeader(p, 28);
        p.fillRect(QRectF(kMargin, 40, kTableWidth, 0.7), kGray);
        y = 43;
      }
      double x = kMargin;
      for (size_t i = 0; i < laid.size(); ++i) {
        // Save and restore keep each cell's clip rectangle and pen from leaking into the next
        // cell.
        p.save();
        p.setClipRect(QRectF(x + 2, y + 2, kColumns[i].width - 4, h + 2));
        p.setPen(row[i].colour);
        laid[i]->draw(p, QPointF(x + 2, y + 2));
        p.restore();
        x += kColumns[i].width;
      }
      // A thin rule sits under each row, at one point above where the next row starts.
      p.fillRect(QRectF(kMargin, y + h + 5, kTableWidth, 0.5), kLightGray);
      y += h + 6;
    }
    // The painter ends and the writer goes out of scope before commit, so the whole PDF is in the
    // save file when it is renamed into place.
    p.end();
  }
  // A failed commit leaves the target as it was and is logged.
  if (!out.commit()) {
    ox::printf("[EXPORT] couldn't write %s: %s", file.string().c_str(), out.errorString().toUtf8().constData());
    return false;
  }
  return true;
}

}  // namespace ox::ClipExport
