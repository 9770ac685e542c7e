/*
 * Creates, parses, prints and checks identifiers. random takes its bytes from a fresh Qt UUID in
 * RFC 4122 byte order, while fromString and toString use the 36-character hex text grouped
 * 8-4-4-4-12 with dashes.
 */
#include "model/uuid.h"

#include <QByteArray>
#include <QUuid>

#include <cstring>

namespace ox {

Uuid Uuid::random() {
  const QByteArray raw = QUuid::createUuid().toRfc4122();
  Uuid u;
  std::memcpy(u.bytes.data(), raw.constData(), u.bytes.size());
  return u;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

// Rejects any length other than 36, a missing dash at 8, 13, 18 or 23, and any non-hex digit. Both
// letter cases are read.
std::optional<Uuid> Uuid::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0 || isDashPosition(i + 1)) return std::nullopt;
    u.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return u;
}

std::string Uuid::toString() const {
  // Writes upper case, so a lower-case id read by fromString prints back in upper case.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

bool Uuid::isNil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace ox
