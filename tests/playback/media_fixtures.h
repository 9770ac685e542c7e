#pragma once
// Movie clips for the player tests, written with the ffmpeg program: every
// frame carries its own index as eight black or white bars (bit 0 at the
// left), so a decoded picture tells which frame it is.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "model/picture.h"

namespace ox::testing {

enum class ClipKind { proResIntra, h264LongGop };

struct ClipRecipe {
  ClipKind kind;
  int fps;
  int frames;
};

// Widgets need the GUI application object; the players only its event loop.
inline void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "playback_tests";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
}

// Serves events until `done` or ten seconds have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

inline std::filesystem::path fixtureDir() {
  static QTemporaryDir dir;
  return std::filesystem::path(dir.path().toStdString());
}

// Writes the clip for `recipe` at `path`: its first `recipe.frames` frames,
// less the `gapLength` frames from `gapFrom` on, the others keeping their
// times (and their index).
inline void writeIndexedClip(const std::filesystem::path& path, const ClipRecipe& recipe, int width, int height,
                             int gapFrom, int gapLength) {
  const bool prores = recipe.kind == ClipKind::proResIntra;
  const QString source = QString("color=c=black:s=%1x%2:r=%3,format=gray,"
                                 "geq=lum='if(mod(floor(N/pow(2,floor(X*8/W))),2),235,16)'")
                             .arg(width)
                             .arg(height)
                             .arg(recipe.fps);
  QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", QString::number(recipe.frames)};
  if (gapLength > 0) {
    args << "-vf" << QString("select='not(between(n,%1,%2))'").arg(gapFrom).arg(gapFrom + gapLength - 1)
         << "-fps_mode" << "passthrough";
  }
  if (prores) {
    args << "-pix_fmt" << "yuv422p10le" << "-c:v" << "prores_ks" << "-profile:v" << "0";
  } else {
    args << "-pix_fmt" << "yuv420p" << "-c:v" << "libx264" << "-preset" << "veryfast" << "-crf" << "12"
         << "-g" << QString::number(recipe.fps) << "-bf" << "2"
         << "-sc_threshold" << "0";  // key frames every second only, as the recipe says
  }
  args << QString::fromStdString(path.string());
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  ffmpeg.waitForFinished(60000);
}

inline std::string clipName(const ClipRecipe& recipe) {
  return std::string(recipe.kind == ClipKind::proResIntra ? "prores" : "h264") + "_" + std::to_string(recipe.fps) +
         "_" + std::to_string(recipe.frames);
}

// The clip for `recipe`, made on first use in this process.
inline std::filesystem::path indexedClip(const ClipRecipe& recipe, int width = 256, int height = 144) {
  const auto path = fixtureDir() / (clipName(recipe) + "_" + std::to_string(width) + ".mov");
  if (!std::filesystem::exists(path)) writeIndexedClip(path, recipe, width, height, 0, 0);
  return path;
}

// A take that missed frames: `recipe.frames` frames, with a gap of
// `gapLength` frames in their times after frame `gapFrom - 1`. Each frame
// shows the index of its time (the frame after the gap `gapFrom + gapLength`).
inline std::filesystem::path gappedClip(const ClipRecipe& recipe, int gapFrom, int gapLength) {
  const auto path = fixtureDir() / (clipName(recipe) + "_gap" + std::to_string(gapFrom) + "x" +
                                    std::to_string(gapLength) + ".mov");
  if (!std::filesystem::exists(path)) writeIndexedClip(path, recipe, 256, 144, gapFrom, gapLength);
  return path;
}

// The index burnt into a decoded picture.
inline int frameIndex(const PicturePtr& picture) {
  if (!picture || picture->isNull()) return -1;
  const QImage& image = picture->image();
  int index = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int x = (2 * bit + 1) * image.width() / 16;
    if (qGray(image.pixel(x, image.height() / 2)) > 128) index |= 1 << bit;
  }
  return index;
}

}  // namespace ox::testing
