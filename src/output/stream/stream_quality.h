#pragma once
// Encoded size and bit rate of each stream quality preset.
#include <QSize>
#include <QString>

#include <cstdint>

#include "model/enums.h"

namespace ox {

QSize streamQualitySize(StreamQuality quality);
int64_t streamQualityBitRate(StreamQuality quality);
// "960×540 · 2.5 Mb/s per view"
QString streamQualitySummary(StreamQuality quality);

}  // namespace ox
