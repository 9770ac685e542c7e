#pragma once
// The one place that turns the monitoring views' colours, fonts and symbols
// into Qt values, so every view and every off-screen render draws the same.
// Sizes are in points; on our surfaces a point is one device-independent
// pixel, so fonts get pixel sizes and do not depend on the screen's DPI.
#include "model/enums.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <string_view>

class QPainter;

class QLabel;
class QWidget;

namespace ox::look {

// sRGB grey of a white level 0..1, opaque.
QColor grey(double level);
QColor white(double opacity);
// "rgba(r,g,b,a)" for style sheets.
QString css(const QColor& c);
// A label in `font`, its text in `colour` (through the palette, so style
// sheets of its parents do not override it).
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
QColor black(double opacity);
QColor fromSrgb(const SrgbColor& c);
QColor accent(AccentColorChoice choice);

// The named colours of the views (white, black, red, orange, yellow, green,
// gray, cyan), one value each for the whole program. Red and orange are the
// dark appearance's system colours (errors and live, warnings).
QColor red();
QColor orange();
QColor yellow();
QColor green();
QColor gray();
QColor cyan();
QColor withOpacity(QColor c, double opacity);

// Inter for text, DejaVu Sans Mono where digits must not move.
QFont textFont(double points, QFont::Weight weight = QFont::Normal);
QFont monoFont(double points, QFont::Weight weight = QFont::Normal);
// Caption text styles of the views (10 points each).
QFont captionFont(QFont::Weight weight = QFont::Normal);
QFont caption2Font();

// The Material Icons ligature drawn for a named system symbol; the nearest
// icon where no icon matches. Unknown names give "help_outline".
QString iconName(std::string_view symbol);
QFont iconFont(double points);
// Draws the symbol with its glyph box centred on `centre`.
void paintSymbol(QPainter& p, std::string_view symbol, QPointF centre, double points, const QColor& colour);
// The glyph box of a symbol at a size (square, `points` high).
QRectF symbolBox(double points);

}  // namespace ox::look
