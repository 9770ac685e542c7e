/*
 * Formats a frame rate for log lines, appending ".0" when no decimal point prints.
 */
#include "output/sdi/output_scene.h"

#include <QString>

namespace ox {

std::string frameRateText(double fps) {
  std::string text = QString::number(fps, 'g', 10).toStdString();
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace ox
