#pragma once
// Where the microphone source sends converted audio while a take records it:
// interleaved signed 16-bit stereo at 48 kHz (frames x 4 bytes), with the host
// time of the first frame. Called on the microphone queue, in capture order.
// Held weakly (std::weak_ptr) by the source.
#include <cstddef>
#include <cstdint>

namespace ox {

class ExternalAudioSink {
 public:
  virtual ~ExternalAudioSink() = default;
  virtual void appendExternalAudio(const uint8_t* data, size_t byteCount, int frames, double hostTime) = 0;
};

}  // namespace ox
