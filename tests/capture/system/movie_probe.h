#pragma once
// Reads back a movie file written by a test: stream parameters and every
// packet's time stamp.
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ox::test {

struct ProbedStream {
  bool present = false;
  std::string codec;  // e.g. "prores", "h264", "aac", "pcm_s16le"
  int profile = -99;
  std::string tag;  // fourcc, e.g. "apch"
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int sampleFormat = -1;
  // Frames a second, as ffprobe tells them: the average over the stream
  // (avg_frame_rate) and the base rate libavformat reads from the stamps
  // (r_frame_rate); 0 when unknown.
  double averageFrameRate = 0;
  double baseFrameRate = 0;
  std::vector<double> pts;  // seconds, in file order
  double durationSeconds() const {
    return pts.size() < 2 ? 0.0 : pts.back() - pts.front();
  }
};

struct ProbedMovie {
  bool opened = false;
  std::string format;  // demuxer name list, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::string majorBrand;
  ProbedStream video;
  ProbedStream audio;
  int64_t audioSamples = 0;
};

inline ProbedMovie probeMovie(const std::string& path) {
  ProbedMovie m;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return m;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return m;
  }
  m.opened = true;
  m.format = fmt->iformat->name;
  if (auto* e = av_dict_get(fmt->metadata, "major_brand", nullptr, 0)) m.majorBrand = e->value;
  int vi = -1;
  int ai = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    ProbedStream* s = nullptr;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && vi < 0) {
      vi = static_cast<int>(i);
      s = &m.video;
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && ai < 0) {
      ai = static_cast<int>(i);
      s = &m.audio;
    }
    if (!s) continue;
    s->present = true;
    s->codec = avcodec_get_name(p->codec_id);
    s->profile = p->profile;
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {0};
    av_fourcc_make_string(tag, p->codec_tag);
    s->tag = tag;
    s->width = p->width;
    s->height = p->height;
    s->sampleRate = p->sample_rate;
    s->channels = p->ch_layout.nb_channels;
    s->sampleFormat = p->format;
    s->averageFrameRate = fmt->streams[i]->avg_frame_rate.den ? av_q2d(fmt->streams[i]->avg_frame_rate) : 0;
    s->baseFrameRate = fmt->streams[i]->r_frame_rate.den ? av_q2d(fmt->streams[i]->r_frame_rate) : 0;
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVRational tb = fmt->streams[pkt->stream_index]->time_base;
    if (pkt->stream_index == vi && pkt->pts != AV_NOPTS_VALUE) m.video.pts.push_back(pkt->pts * av_q2d(tb));
    if (pkt->stream_index == ai) {
      if (pkt->pts != AV_NOPTS_VALUE) m.audio.pts.push_back(pkt->pts * av_q2d(tb));
      m.audioSamples += pkt->duration;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return m;
}

inline bool strictlyIncreasing(const std::vector<double>& v) {
  for (size_t i = 1; i < v.size(); ++i) {
    if (!(v[i] > v[i - 1])) return false;
  }
  return true;
}

}  // namespace ox::test
