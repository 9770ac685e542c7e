/*
 * Cuts text in the middle to a size limit. The QString form counts UTF-16 units and keeps
 * surrogate pairs whole. The UTF-8 form counts bytes, steps off continuation bytes so characters
 * stay whole, and states how many bytes were cut.
 */
#include "base/text_limits.h"

namespace ox {

namespace {
// Bytes of the form 10xxxxxx continue a UTF-8 character.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

QString elidedMiddle(const QString& text, qsizetype maxChars) {
  if (text.size() <= maxChars) return text;
  if (maxChars < 1) return {};
  // One unit goes to the ellipsis: maxChars 10 gives head 4 and tail 5.
  qsizetype head = (maxChars - 1) / 2;
  qsizetype tail = maxChars - 1 - head;
  if (head > 0 && text.at(head - 1).isHighSurrogate()) --head;
  if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) --tail;
  return text.left(head) + QChar(0x2026) + text.right(tail);
}

std::string elidedMiddle(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // Room for the marker, whose digits never exceed 20.
  constexpr std::size_t kMarkerRoom = 48;
  // Too little room for a marker: only a head is kept, backed up to a character start.
  if (maxBytes <= kMarkerRoom) {
    std::size_t keep = maxBytes;
    while (keep > 0 && isContinuation(text[keep])) --keep;
    return std::string(text.substr(0, keep));
  }
  const std::size_t room = maxBytes - kMarkerRoom;
  std::size_t head = room / 2;
  while (head > 0 && isContinuation(text[head])) --head;
  // maxBytes 1048 leaves room 1000, so 500 head and 500 tail bytes, less any continuation bytes
  // stepped over.
  std::size_t tailStart = text.size() - (room - room / 2);
  while (tailStart < text.size() && isContinuation(text[tailStart])) ++tailStart;
  std::string out(text.substr(0, head));
  out += " \u2026[" + std::to_string(tailStart - head) + " bytes cut]\u2026 ";
  out += text.substr(tailStart);
  return out;
}

}  // namespace ox
