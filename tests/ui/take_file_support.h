#pragma once
// Puts a movie file in the clip list as the newest take, as the player view tests load them.
#include <QUrl>

#include <filesystem>

#include "app/app_state.h"
#include "app/library_state.h"
#include "model/clip.h"

namespace ox::test {

inline Clip addTakeFile(AppState& state, const std::filesystem::path& file) {
  Clip c;
  c.name = file.stem().string();
  c.fileURL = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  auto list = state.library().clips();
  list.prepend(c);
  state.library().setClips(list);
  return c;
}

}  // namespace ox::test
