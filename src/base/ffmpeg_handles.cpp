/*
 * Defines the deleters behind the unique_ptr aliases for FFmpeg handles, each passing its pointer
 * to FFmpeg's matching free call. Also defines avError, which copies FFmpeg's message for a code
 * into a string.
 */
#include "base/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace ox {

void CodecContextFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void FrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }
void SwsFree::operator()(SwsContext* s) const { sws_freeContext(s); }

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace ox
