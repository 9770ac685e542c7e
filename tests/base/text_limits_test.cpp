// Long texts are cut in the middle before they are printed or laid out.
#include "base/text_limits.h"

#include "base/print.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace ox {
namespace {

// Bytes are valid UTF-8 exactly when a round trip through QString gives them back unchanged, since
// invalid sequences come back replaced.
bool validUtf8(const std::string& s) {
  const QString back = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return back.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

TEST(PrintLimits, ShownTextsKeepBothEndsWithinTheLimit) {
  struct Case {
    QString text;
    qsizetype max;
    QString want;
  } cases[] = {
      {"short", 10, "short"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 5, QStringLiteral("ab\u2026jk")},
      {QString(1 << 20, 'x') + "END", 1000, {}},
  };
  for (const auto& c : cases) {
    // Example: "abcdefghijk" with a max of 5 keeps two leading characters, the ellipsis and two
    // trailing ones, five in all.
    const QString got = elidedMiddle(c.text, c.max);
    EXPECT_LE(got.size(), c.max);
    // An empty want checks only the length and both ends, as for the million-character case whose
    // exact cut is not pinned.
    if (!c.want.isEmpty()) {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(got.front(), c.text.front());
    EXPECT_EQ(got.back(), c.text.back());
  }
  // A character outside the basic plane is never split into a lone half.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC");
  // Three ASCII letters, then ten characters of two UTF-16 units each, with a limit of 6, so the
  // cut lands where a surrogate pair could be split.
  const QString cut = elidedMiddle(QString(3, 'a') + emoji.repeated(10), 6);
  for (qsizetype i = 0; i < cut.size(); ++i) {
    if (cut.at(i).isHighSurrogate()) {
      EXPECT_TRUE(i + 1 < cut.size() && cut.at(i + 1).isLowSurrogate());
    }
    if (cut.at(i).isLowSurrogate()) {
      EXPECT_TRUE(i > 0 && cut.at(i - 1).isHighSurrogate());
    }
  }
}

TEST(PrintLimits, PrintedLinesAreCutAtCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "\xC3\xA9";  // é, 200,000 bytes
  const std::string cut = elidedMiddle(text, kMaxPrintedLineBytes);
  EXPECT_LE(cut.size(), kMaxPrintedLineBytes);
  // The cut uses the limit nearly in full, to within 64 bytes, ends on a whole two-byte character
  // and carries a "bytes cut" marker.
  EXPECT_GT(cut.size(), kMaxPrintedLineBytes - 64);
  EXPECT_TRUE(validUtf8(cut));
  EXPECT_NE(cut.find("bytes cut"), std::string::npos);

  ::testing::internal::CaptureStdout();
  printLine(std::string(1 << 20, 'y') + "TAIL");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // One byte over the limit allows for the newline that printLine ends with; the head and the TAIL
  // both survive the cut.
  EXPECT_LE(out.size(), kMaxPrintedLineBytes + 1);
  EXPECT_EQ(out.substr(out.size() - 5), "TAIL\n");
  EXPECT_EQ(out.substr(0, 3), "yyy");
}

}  // namespace
}  // namespace ox
