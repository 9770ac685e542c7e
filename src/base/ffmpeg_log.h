#pragma once
// FFmpeg's own messages (libavcodec, libx264 through it, the muxers) go to
// the program's log as whole lines tagged "[FFMPEG]", warnings and worse
// only: the encoders' statistics stay out.
namespace ox {

// Installs the callback; the first call counts, later ones do nothing.
void routeFfmpegLog();

// One message as formatted from FFmpeg's: `level` is FFmpeg's, `text` a
// piece of a line or one or more whole lines. Whole lines are printed; a
// piece waits, per thread, for the rest of its line.
void ffmpegLogMessage(int level, const char* text);

}  // namespace ox
