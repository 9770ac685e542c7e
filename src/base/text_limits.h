#pragma once
// Bounds for outside text (names, paths, error descriptions) on its way to
// the screen and the log: layout and shaping cost grows with the text, and a
// line of megabytes helps nobody.
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace ox {

// A printed line longer than this is cut in the middle: the log file keeps
// no more of a line either.
inline constexpr std::size_t kMaxPrintedLineBytes = 64 * 1024;

// Texts shown in a notice, a status line or a dialog are cut in the middle
// to this many characters before they are laid out.
inline constexpr qsizetype kMaxShownTextChars = 1000;

// `text` with its middle replaced by "…" so that it holds at most
// `maxChars` characters (pairs of surrogates are not split).
QString elidedMiddle(const QString& text, qsizetype maxChars = kMaxShownTextChars);

// UTF-8 `text` cut in the middle at character boundaries to at most
// `maxBytes` bytes, the cut marked with how many bytes went.
std::string elidedMiddle(std::string_view text, std::size_t maxBytes);

}  // namespace ox
