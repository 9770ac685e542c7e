// The PDF shot log, read back the way a user's tools read it (poppler).
#include "library_test_support.h"
#include "library/export/clip_export.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace ox {
namespace {

using ClipExport::Take;

using testing::ensureApp;

// Runs a shell command and returns its standard output, or an empty string when popen fails.
std::string capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

// pdfinfo exits with status 0 only when poppler's tools are installed.
bool havePoppler() { return std::system("pdfinfo -v >/dev/null 2>&1") == 0; }

// Returns -1 when pdfinfo prints no "Pages:" line.
int pageCount(const std::string& pdf) {
  QRegularExpression re(QStringLiteral("Pages:\\s+(\\d+)"));
  auto m = re.match(QString::fromStdString(capture("pdfinfo '" + pdf + "'")));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The single range covers the whole 250 frames, which the log treats as no marked range.
Take makeTake(const std::string& name) {
  Take t;
  t.clip.name = name;
  t.clip.cameraLetter = "A";
  t.clip.timecodeIn = "10:00:00:00";
  t.durationFrames = 250;
  t.ranges = {{0, 250}};
  return t;
}

class ExportPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    // GTEST_SKIP in SetUp also skips the test body.
    if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed";
    ASSERT_TRUE(dir_.isValid());
  }
  std::string path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }
  QTemporaryDir dir_;
  // A fixed time and a US English locale make the date line in the title predictable.
  const QDateTime when_{QDate(2026, 3, 14), QTime(9, 41)};
  const QLocale locale_{QLocale::English, QLocale::UnitedStates};
};

TEST_F(ExportPdf, OnePageWithTitleHeaderAndEveryRow) {
  std::vector<Take> takes = {makeTake("A001"), makeTake("B002"), makeTake("C003")};
  takes[0].clip.rating = 3;
  takes[0].clip.droppedFrames = 12;
  takes[0].clip.comment = "focus soft";
  takes[1].ranges = {{0, 50}};
  // Row 2 checks that a rating of 99 is drawn as at most five stars.
  takes[1].clip.rating = 99;  // from a damaged project file
  // Two ranges, which the log prints on two lines.
  takes[2].ranges = {{0, 50}, {100, 125}};
  takes[2].clip.droppedFrames = 0;
  const std::string pdf = path("Day 1 Shot Log.pdf");
  ASSERT_TRUE(ClipExport::writeShotLogPDF(takes, "Day 1", pdf, when_, locale_));

  const std::string info = capture("pdfinfo '" + pdf + "'");
  // 842 × 595 points is A4 landscape.
  EXPECT_TRUE(QString::fromStdString(info).contains(QRegularExpression(QStringLiteral("Page size: +842 x 595 pts"))))
      << info;
  EXPECT_EQ(pageCount(pdf), 1);

  const std::string text = capture("pdftotext -layout '" + pdf + "' -");
  EXPECT_NE(text.find("Day 1 \u2014 Shot Log"), std::string::npos) << text;
  EXPECT_NE(text.find("3 takes \u00b7 exported Saturday, March 14, 2026 9:41"), std::string::npos) << text;
  EXPECT_NE(text.find("\u00b7 Oxbrill"), std::string::npos);
  const QStringList labels = {"CLIP", "CAM", "EP", "SC", "SH", "TK", "RATING", "TC IN", "DURATION", "IN / OUT",
                              "LOST", "COMMENT"};
  for (const QString& label : labels) EXPECT_NE(text.find(label.toStdString()), std::string::npos) << label.toStdString();

  // Row 1: three stars, whole-clip range hidden, lost frames shown.
  QRegularExpression row1(QStringLiteral("A001 +A +\u2605\u2605\u2605 +10:00:00:00 +00:00:10:00 +12 +focus soft"));
  EXPECT_TRUE(row1.match(QString::fromStdString(text)).hasMatch()) << text;
  // Row 2: at most five stars, its one marked range shown.
  QRegularExpression row2(QStringLiteral("B002 +A +\u2605{5} +10:00:00:00 +00:00:10:00 +00:00:00:00 \u2013 00:00:02:00"));
  EXPECT_TRUE(row2.match(QString::fromStdString(text)).hasMatch()) << text;
  // Six stars never appear, so ratings are capped at five.
  EXPECT_EQ(text.find("\u2605\u2605\u2605\u2605\u2605\u2605"), std::string::npos);
  // Row 3: two ranges on two lines, no lost frames for 0.
  EXPECT_NE(text.find("00:00:04:00 \u2013 00:00:05:00"), std::string::npos);
  // The first range ends the line and the second goes on the next; no stars are drawn, and a lost
  // count of 0 is left blank.
  QRegularExpression row3(QStringLiteral("C003 +A +10:00:00:00 +00:00:10:00 +00:00:00:00 \u2013 00:00:02:00\n"));
  EXPECT_TRUE(row3.match(QString::fromStdString(text)).hasMatch()) << text;
}

// Word boxes of the PDF: page number and top edge of each word.
struct Word {
  // Pages count from 1: the counter rises at each "<page" tag, before that page's words.
  int page;
  double yMin;
  std::string text;
};

// Parses pdftotext's bounding-box HTML into words tagged with their page and top edge.
std::vector<Word> words(const std::string& pdf) {
  const QString html = QString::fromStdString(capture("pdftotext -bbox '" + pdf + "' -"));
  std::vector<Word> out;
  int page = 0;
  // The alternation matches page starts and word boxes in document order, which is what makes the
  // page counting work.
  QRegularExpression token(QStringLiteral("<page |<word xMin=\"[^\"]+\" yMin=\"([^\"]+)\"[^>]*>([^<]*)</word>"));
  for (auto it = token.globalMatch(html); it.hasNext();) {
    auto m = it.next();
    if (m.captured(0).startsWith(QStringLiteral("<page"))) {
      ++page;
      continue;
    }
    out.push_back({page, m.captured(1).toDouble(), m.captured(2).toStdString()});
  }
  return out;
}

TEST_F(ExportPdf, LongListsContinueOnPagesWithTheirOwnHeader) {
  std::vector<Take> takes;
  // 120 takes named T1000 to T1119, each a five-character word starting with 'T'.
  for (int i = 0; i < 120; ++i) takes.push_back(makeTake("T" + std::to_string(1000 + i)));
  // A long comment wraps in its column and makes its row taller.
  takes[5].clip.comment = std::string(60, 'w') + " " + std::string(200, 'x');
  const std::string pdf = path("long.pdf");
  ASSERT_TRUE(ClipExport::writeShotLogPDF(takes, "Long", pdf, when_, locale_));

  const std::vector<Word> all = words(pdf);
  std::map<std::string, Word> rows;
  std::map<int, std::vector<double>> headers;
  int titles = 0;
  for (const Word& w : all) {
    if (w.text.size() == 5 && w.text[0] == 'T' && w.text != "TITLE") rows.emplace(w.text, w);
    if (w.text == "CLIP") headers[w.page].push_back(w.yMin);
    if (w.text == "Long") ++titles;
  }
  ASSERT_EQ(rows.size(), takes.size()) << "every take has its row once";
  EXPECT_EQ(titles, 1) << "continuation pages carry no title";

  // The pitch of plain one-line rows, measured on the first page.
  const double pitch = rows["T1001"].yMin - rows["T1000"].yMin;
  ASSERT_GT(pitch, 6);
  // T1005's long comment wraps in its column and should take more than twice the plain pitch.
  const double tall = rows["T1006"].yMin - rows["T1005"].yMin;
  EXPECT_GT(tall, pitch * 2) << "the wrapped comment makes its row taller";

  const int pages = pageCount(pdf);
  ASSERT_GE(pages, 2);
  EXPECT_EQ(static_cast<int>(headers.size()), pages);
  for (int p = 2; p <= pages; ++p) {
    ASSERT_EQ(headers[p].size(), 1u);
    // A continuation page's header sits near the top, around 28 pt; the first page's header is
    // lower, near 66 pt, below the title.
    EXPECT_NEAR(headers[p][0], 28, 2.5) << "header of page " << p;
  }
  EXPECT_NEAR(headers[1][0], 66, 2.5);

  // Rows go on while their bottom (and separator) stays above the margin.
  int previousPage = 1;
  double previousY = 0;
  for (int i = 0; i < static_cast<int>(takes.size()); ++i) {
    const Word& w = rows["T" + std::to_string(1000 + i)];
    if (w.page != previousPage) {
      EXPECT_EQ(w.page, previousPage + 1);
      // A new page's first row starts just under its header, near 45 pt.
      EXPECT_NEAR(w.yMin, 43 + 2, 2.5) << "first row of page " << w.page;
      // A page break is allowed only when one more row would have crossed the 567 pt bottom
      // margin.
      EXPECT_GT(previousY + pitch + pitch, 567) << "page " << previousPage << " had room for T" << 1000 + i;
      previousPage = w.page;
    }
    // The tall wrapped row is left out of the bottom-margin check.
    if (i != 5) {
      EXPECT_LE(w.yMin + pitch, 567 + 2.5);
    }
    previousY = w.yMin;
  }
  EXPECT_EQ(previousPage, pages);
}

TEST_F(ExportPdf, UnwritableDestinationWritesNothing) {
  // The parent folder does not exist, so writing must fail and leave no file.
  const std::string pdf = path("missing folder/x.pdf");
  EXPECT_FALSE(ClipExport::writeShotLogPDF({makeTake("A")}, "P", pdf, when_, locale_));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(pdf)));
}

}  // namespace
}  // namespace ox
