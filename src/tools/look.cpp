/*
 * Collects the shared visual vocabulary of the views: colours built from 0..1 values, pixel-sized
 * fonts, plain-text labels, style-sheet colour strings, and symbols drawn through an icon font. A
 * fixed table maps symbol names to the font's ligature names. paintSymbol draws that ligature text
 * centred in a square so that the font renders it as one glyph.
 */
#include "tools/look.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ox::look {

namespace {

// Scales 0..1 to a channel: 0.5 gives 127.5, rounded to 128, and values outside 0..1 clamp to 0 or
// 255.
int channel(double v) { return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255); }

// Pairs a symbol name with the ligature text that the icon font turns into a glyph; several
// symbols may share one ligature.
struct Icon {
  std::string_view symbol;
  const char* ligature;
};

// Symbol names the views use -> Material Icons ligatures.
constexpr Icon kIcons[] = {
    {"antenna.radiowaves.left.and.right", "cell_tower"},
    {"arrow.clockwise", "refresh"},
    {"arrow.down", "arrow_downward"},
    {"arrow.left", "arrow_back"},
    {"arrow.left.arrow.right", "swap_horiz"},
    {"arrow.right", "arrow_forward"},
    {"arrow.up", "arrow_upward"},
    {"arrow.up.left.and.arrow.down.right", "open_in_full"},
    {"arrow.up.left.and.down.right.and.arrow.up.right.and.down.left", "zoom_out_map"},
    {"backward.circle.fill", "fast_rewind"},
    {"backward.fill", "fast_rewind"},
    {"bolt", "flash_on"},
    {"camera", "photo_camera"},
    {"camera.filters", "filter_vintage"},
    {"checkmark", "check"},
    {"checkmark.circle", "check_circle_outline"},
    {"checkmark.circle.fill", "check_circle"},
    {"chevron.down", "expand_more"},
    {"chevron.left", "chevron_left"},
    {"chevron.right", "chevron_right"},
    {"chevron.up", "expand_less"},
    {"circle.lefthalf.filled", "contrast"},
    {"crop", "crop"},
    {"desktopcomputer", "computer"},
    {"doc", "description"},
    {"dot.radiowaves.left.and.right", "podcasts"},
    {"ellipsis.circle", "more_horiz"},
    {"exclamationmark.octagon.fill", "report"},
    {"exclamationmark.triangle.fill", "warning"},
    {"film", "movie"},
    {"film.slash", "videocam_off"},
    {"folder", "folder"},
    {"folder.badge.plus", "create_new_folder"},
    {"gauge.with.dots.needle.67percent", "speed"},
    {"hourglass", "hourglass_empty"},
    {"house", "home"},
    {"info.circle", "info"},
    {"internaldrive", "storage"},
    {"ipad.and.iphone", "devices"},
    {"list.bullet", "view_list"},
    {"network", "lan"},
    {"opticaldisc", "album"},
    {"paintpalette", "palette"},
    {"pause.circle.fill", "pause_circle_filled"},
    {"pause.fill", "pause"},
    {"photo.on.rectangle", "photo_library"},
    {"photo.on.rectangle.angled", "collections"},
    {"play.circle.fill", "play_circle_filled"},
    {"play.fill", "play_arrow"},
    {"plus", "add"},
    {"questionmark.circle", "help_outline"},
    {"record.circle.fill", "fiber_manual_record"},
    {"rectangle.split.2x1", "vertical_split"},
    {"rectangle.stack", "layers"},
    {"rectangle.stack.badge.play", "video_library"},
    {"repeat", "repeat"},
    {"repeat.1", "repeat_one"},
    {"repeat.circle", "repeat"},
    {"repeat.circle.fill", "repeat_on"},
    {"rotate.left", "rotate_left"},
    {"rotate.right", "rotate_right"},
    {"scissors", "content_cut"},
    {"square.2.stack.3d", "filter_none"},
    {"square.and.arrow.down", "download"},
    {"square.and.arrow.up", "ios_share"},
    {"square.grid.2x2", "view_module"},
    {"square.stack", "library_books"},
    {"square.stack.3d.up", "layers"},
    {"star", "star_border"},
    {"star.fill", "star"},
    {"stop.circle.fill", "stop_circle"},
    {"trash", "delete"},
    {"video.fill", "videocam"},
    {"video.slash.fill", "videocam_off"},
    {"waveform", "graphic_eq"},
    {"xmark", "close"},
};

}  // namespace

// One level for all three channels: 0.2 gives (51, 51, 51).
QColor grey(double level) { return QColor(channel(level), channel(level), channel(level)); }

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Plain text, so text containing markup characters is shown as written rather than parsed.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette pal = l->palette();
  // Sets the colour through the palette, leaving the font and any style sheet alone.
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

QString css(const QColor& c) {
  // Alpha goes out as 0..1, the form rgba() takes in a style sheet, while the colour channels stay
  // 0..255.
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QColor white(double opacity) { return QColor(255, 255, 255, channel(opacity)); }

QColor black(double opacity) { return QColor(0, 0, 0, channel(opacity)); }

// Every component, opacity included, passes through channel(), so out-of-range values clamp.
QColor fromSrgb(const SrgbColor& c) {
  return QColor(channel(c.red), channel(c.green), channel(c.blue), channel(c.opacity));
}

QColor accent(AccentColorChoice choice) { return fromSrgb(accentColor(choice)); }

QColor red() { return QColor(255, 69, 58); }
QColor orange() { return QColor(255, 159, 10); }
QColor yellow() { return QColor(Qt::yellow); }
QColor green() { return QColor(Qt::green); }
QColor gray() { return QColor(Qt::gray); }
QColor cyan() { return QColor(Qt::cyan); }

QColor withOpacity(QColor c, double opacity) {
  // Multiplies the alpha rather than replacing it: an opaque colour at 0.85 gets 216.75, rounded
  // to 217, and one already at half alpha ends near 108.
  c.setAlpha(channel(c.alphaF() * opacity));
  return c;
}

QFont textFont(double points, QFont::Weight weight) {
  QFont f(QStringLiteral("Inter"));
  // Sizes are set in pixels from the point value, rounded and at least 1: 0.3 gives 1 and 12.5
  // gives 13.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  f.setWeight(weight);
  return f;
}

QFont monoFont(double points, QFont::Weight weight) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  // The style hint lets the font system pick another monospace face when this one is missing.
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  f.setWeight(weight);
  return f;
}

QFont captionFont(QFont::Weight weight) { return textFont(10, weight); }

QFont caption2Font() { return textFont(10); }

QString iconName(std::string_view symbol) {
  // Linear search through the table; the first matching entry wins.
  for (const auto& i : kIcons)
    if (i.symbol == symbol) return QString::fromLatin1(i.ligature);
  // An unknown symbol falls back to the help glyph rather than drawing nothing.
  return QStringLiteral("help_outline");
}

QFont iconFont(double points) {
  QFont f(QStringLiteral("Material Icons"));
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
  return f;
}

QRectF symbolBox(double points) { return QRectF(0, 0, points, points); }

void paintSymbol(QPainter& p, std::string_view symbol, QPointF centre, double points, const QColor& colour) {
  // save and restore keep the caller's font and pen unchanged.
  p.save();
  p.setFont(iconFont(points));
  p.setPen(colour);
  QRectF box = symbolBox(points);
  // The square is centred on the given point, so the glyph's centre lands there, not its corner.
  box.moveCenter(centre);
  // Generous width: a ligature the font lacks falls back to its letters.
  p.drawText(box, Qt::AlignCenter | Qt::TextDontClip, iconName(symbol));
  p.restore();
}

}  // namespace ox::look
