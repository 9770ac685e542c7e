#pragma once
// Number texts and value rules of the tool bar's controls, kept apart from
// the widgets so the rules can be checked without drawing anything.
#include <QString>

#include <cstdint>
#include <optional>

#include "model/layer_transform.h"
#include "model/tool_settings.h"

namespace ox::toolbar {

// The whole-number part (fraction dropped, towards zero). Numbers a project
// file can hold but an integer cannot are brought into range first: NaN
// reads 0, values past the 64-bit range read its ends.
std::int64_t wholePart(double value);
// wholePart printed with "%lld", directly followed by `unit`.
QString wholeNumberText(double value, const QString& unit = {});
// "%+lld" of the whole part: -0.6 reads +0.
QString signedWholeText(double value);
// "%+.1f", for exposure.
QString signedTenthsText(double value);

// Slider-row writes: the nearest whole number, halves away from zero.
double roundedSliderValue(double value);
double clampedTo(double value, double lo, double hi);

// --- Crop ---------------------------------------------------------------------
enum class CropEdge { left, right, top, bottom };
// One slider value for an edge: all four edges with Aspect Lock on.
CropSettings withCropEdge(CropSettings s, CropEdge edge, double value);

// --- Placement (transform and the mix medium) ---------------------------------
bool isDefaultPlacement(const LayerTransform& t);
LayerTransform defaultPlacement();
// "Lock Aspect": turning it off carries the one scale over to both axes.
LayerTransform withAspectLock(LayerTransform t, bool on);
// Both offsets moved by the steps and kept within -100...100.
LayerTransform nudged(LayerTransform t, double x, double y);
// The angle turned by `degrees` and brought back into -180...180.
LayerTransform rotated(LayerTransform t, double degrees);

// --- Speed ---------------------------------------------------------------------
// "= 12.5 fps" for percent, "= 200% of 25 fps" for frame rates.
QString speedEquivalenceText(const SpeedSettings& s, double nativeFPS);
// "Reset": percent, 100 %, 25 fps; the switch as it was.
SpeedSettings speedReset(SpeedSettings s);
// A preset's button title: whole part, then the unit text.
QString presetTitle(double value, const QString& unit);
// The speed number field: up to two fraction digits in the user's locale.
QString speedFieldText(double value);
// A typed number brought into the range; none when it does not read as a
// number in the user's locale.
std::optional<double> speedFieldValue(const QString& text, double lo, double hi);
// "Shorter: Input 1 — 12.4 s": the input with the shorter play time (input 1
// on a tie); none unless both times are known.
std::optional<QString> playSyncNoteText(std::optional<double> t1, std::optional<double> t2, const QString& name1,
                                        const QString& name2);

}  // namespace ox::toolbar
