# oxbrill_precompile(<target> [USE <group>...])
# Precompiles the standard library and the heavy outside headers a target's
# units share (one header per target, built once instead of parsed in every
# unit). Groups: QT_CORE QT_GUI QT_WIDGETS JSON FFMPEG GTEST; the standard
# library always. Project headers stay out: they change every day.
# Builds with ccache need CCACHE_SLOPPINESS to include pch_defines,time_macros.
# Off by default: with these sets each header is 200-250 MB under -g and the
# sanitizers, and loading it cost a unit as much CPU as parsing saved (a small
# unit more), so the cold build got no cheaper.
option(OXBRILL_PCH "Precompile the shared heavy headers" OFF)

set(OXBRILL_PCH_STD
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(OXBRILL_PCH_QT_CORE
  <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QList> <QObject> <QPointer>
  <QString> <QStringList> <QThread> <QTimer> <QUrl> <QUuid>)
set(OXBRILL_PCH_QT_GUI
  <QColor> <QFont> <QFontMetricsF> <QGuiApplication> <QImage> <QKeyEvent> <QMouseEvent> <QPainter> <QPainterPath>)
set(OXBRILL_PCH_QT_WIDGETS
  <QApplication> <QComboBox> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton> <QScrollArea> <QScrollBar>
  <QVBoxLayout> <QWidget>)
set(OXBRILL_PCH_JSON <nlohmann/json.hpp>)
set(OXBRILL_PCH_FFMPEG ${CMAKE_CURRENT_LIST_DIR}/pch/ffmpeg.h)
set(OXBRILL_PCH_GTEST <gtest/gtest.h> <QTemporaryDir>)

function(oxbrill_precompile target)
  if(NOT OXBRILL_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "" "USE" ${ARGN})
  set(headers ${OXBRILL_PCH_STD})
  foreach(group IN LISTS P_USE)
    if(NOT DEFINED OXBRILL_PCH_${group})
      message(FATAL_ERROR "oxbrill_precompile: no header group ${group}")
    endif()
    list(APPEND headers ${OXBRILL_PCH_${group}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
