/*
 * Maps each stream quality preset to its encoded frame size, its bit rate and a summary line; a
 * value outside the three presets falls back to the standard one.
 */
#include "output/stream/stream_quality.h"

namespace ox {

QSize streamQualitySize(StreamQuality quality) {
  switch (quality) {
    case StreamQuality::low: return {960, 540};
    case StreamQuality::standard: return {1280, 720};
    case StreamQuality::high: return {1920, 1080};
  }
  return {1280, 720};
}

int64_t streamQualityBitRate(StreamQuality quality) {
  switch (quality) {
    case StreamQuality::low: return 2'500'000;
    case StreamQuality::standard: return 5'000'000;
    case StreamQuality::high: return 10'000'000;
  }
  return 5'000'000;
}

QString streamQualitySummary(StreamQuality quality) {
  const QSize size = streamQualitySize(quality);
  // Kept by hand in step with streamQualityBitRate: high gives "1920×1080 · 10 Mb/s per view", and
  // any other value besides low reads "5".
  const char* rate = quality == StreamQuality::low ? "2.5" : quality == StreamQuality::high ? "10" : "5";
  return QStringLiteral("%1\u00D7%2 \u00B7 %3 Mb/s per view").arg(size.width()).arg(size.height()).arg(QLatin1String(rate));
}

}  // namespace ox
