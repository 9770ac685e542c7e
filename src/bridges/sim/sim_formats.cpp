/*
 * Holds the simulated hardware's two format tables, the card's numbered formats and the display
 * modes keyed by four-character code, and finds entries by number, code or name. Each table is
 * built on first call and never freed. Each lookup scans its table in order and returns a pointer
 * into it, or nullptr when nothing matches, and the pointers stay valid for the life of the
 * process.
 */
#include "bridges/sim/sim_formats.h"

namespace ox::sim {

// Rates are frames per second as a fraction: 1080p29.97 is 30000/1001, about 29.97 frames a
// second. The interlaced entries carry the frame rate, so 1080i50 is 25/1.
const std::vector<CardFormat>& cardFormats() {
  // Read by device threads, which may run past static destructors at exit.
  static const auto& formats = *new const std::vector<CardFormat>{
      {1, "1080i50", 1920, 1080, 25, 1},         {2, "1080i59.94", 1920, 1080, 30000, 1001},
      {3, "1080i60", 1920, 1080, 30, 1},         {4, "720p59.94", 1280, 720, 60000, 1001},
      {5, "720p60", 1280, 720, 60, 1},           {6, "1080psf23.98", 1920, 1080, 24000, 1001},
      {7, "1080psf24", 1920, 1080, 24, 1},       {8, "1080p29.97", 1920, 1080, 30000, 1001},
      {9, "1080p30", 1920, 1080, 30, 1},         {10, "1080p25", 1920, 1080, 25, 1},
      {11, "1080p23.98", 1920, 1080, 24000, 1001}, {12, "1080p24", 1920, 1080, 24, 1},
      {17, "720p50", 1280, 720, 50, 1},          {23, "1080p50", 1920, 1080, 50, 1},
      {24, "1080p59.94", 1920, 1080, 60000, 1001}, {25, "1080p60", 1920, 1080, 60, 1},
      {32, "525i59.94", 720, 486, 30000, 1001},
      {33, "625i50", 720, 576, 25, 1},
  };
  return formats;
}

// Id 0 is not in the table, so asking for it returns nullptr.
const CardFormat* cardFormat(int id) {
  for (const auto& f : cardFormats())
    if (f.id == id) return &f;
  return nullptr;
}

const CardFormat* cardFormatNamed(const std::string& name) {
  for (const auto& f : cardFormats())
    if (name == f.name) return &f;
  return nullptr;
}

// Display modes give a frame's length rather than a rate: 1080p29.97 lasts 1001 units of a 30000
// time scale, about 33.4 ms a frame.
const std::vector<DisplayMode>& displayModes() {
  // Field dominance: progressive "ppf", upper field first "uppr", lower "lowr".
  static const auto& modes = *new const std::vector<DisplayMode>{
      {fourCC("ntsc"), "NTSC", 720, 486, 1001, 30000, fourCC("lowr")},
      {fourCC("pal "), "PAL", 720, 576, 1000, 25000, fourCC("uppr")},
      {fourCC("hp50"), "720p50", 1280, 720, 1000, 50000, fourCC("prog")},
      {fourCC("hp59"), "720p59.94", 1280, 720, 1001, 60000, fourCC("prog")},
      {fourCC("hp60"), "720p60", 1280, 720, 1000, 60000, fourCC("prog")},
      {fourCC("23ps"), "1080p23.98", 1920, 1080, 1001, 24000, fourCC("prog")},
      {fourCC("24ps"), "1080p24", 1920, 1080, 1000, 24000, fourCC("prog")},
      {fourCC("Hp25"), "1080p25", 1920, 1080, 1000, 25000, fourCC("prog")},
      {fourCC("Hp29"), "1080p29.97", 1920, 1080, 1001, 30000, fourCC("prog")},
      {fourCC("Hp30"), "1080p30", 1920, 1080, 1000, 30000, fourCC("prog")},
      {fourCC("Hi50"), "1080i50", 1920, 1080, 1000, 25000, fourCC("uppr")},
      {fourCC("Hi59"), "1080i59.94", 1920, 1080, 1001, 30000, fourCC("uppr")},
  };
  return modes;
}

const DisplayMode* displayMode(uint32_t code) {
  for (const auto& m : displayModes())
    if (m.code == code) return &m;
  return nullptr;
}

const DisplayMode* displayModeNamed(const std::string& name) {
  for (const auto& m : displayModes()) {
    if (name == m.name) return &m;
    // Rebuilds the code's text with the most significant byte first, as fourCC packs it, plus a
    // terminator, so "Hp25" finds the entry coded fourCC("Hp25"). Each entry's name is tried
    // before its code.
    const char code[5] = {char(m.code >> 24), char(m.code >> 16), char(m.code >> 8), char(m.code), 0};
    if (name == code) return &m;
  }
  return nullptr;
}

}  // namespace ox::sim
