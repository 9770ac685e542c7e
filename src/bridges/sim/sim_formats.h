#pragma once
// Video formats known to the simulated hardware: the card's numbered formats
// and the DeckLink display modes (four-character codes).
#include <cstdint>
#include <string>
#include <vector>

namespace ox::sim {

struct CardFormat {
  int id;            // the card library's video format number
  const char* name;  // its short name
  int width;
  int height;
  int rateNum;  // frames per second = rateNum / rateDen
  int rateDen;
};

// Known card formats; id 0 (unknown) is not listed.
const std::vector<CardFormat>& cardFormats();
const CardFormat* cardFormat(int id);
const CardFormat* cardFormatNamed(const std::string& name);

constexpr uint32_t fourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

struct DisplayMode {
  uint32_t code;
  const char* name;
  int width;
  int height;
  int64_t frameDuration;  // in timeScale units
  int64_t timeScale;
  uint32_t fieldDominance;
};

const std::vector<DisplayMode>& displayModes();
const DisplayMode* displayMode(uint32_t code);
// By name ("1080p25") or by code text ("Hp25").
const DisplayMode* displayModeNamed(const std::string& name);

constexpr uint32_t kModeUnknown = fourCC("iunk");
constexpr uint32_t kModeHD1080p25 = fourCC("Hp25");
constexpr uint32_t kFormat8BitYUV = fourCC("2vuy");
constexpr uint32_t kFormat8BitARGB = 32;

}  // namespace ox::sim
