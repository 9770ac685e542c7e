#pragma once
// Movie writers whose finishing waits on `hold` (run on the writer's thread,
// where a slow drive would keep it) before the real writer finishes the
// file: a stopped take then stays "being finished" long enough to act in
// that window. Used by tests and by OXBRILL_TEST_HOLD_TAKE_FINISH_MS.
#include <functional>

#include "capture/system/movie_writer.h"

namespace ox {

MovieWriterFactory heldFinishWriters(MovieWriterFactory inner, std::function<void()> hold);

// The FFmpeg writers held for the milliseconds OXBRILL_TEST_HOLD_TAKE_FINISH_MS
// gives; none when the variable is unset or not a positive number.
MovieWriterFactory heldFinishWritersFromEnvironment();

}  // namespace ox
