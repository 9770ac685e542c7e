#pragma once
// The fragments of a fragmented QuickTime/MP4 take, written straight from
// the encoded packets. FFmpeg's muxer copies each fragment into a memory
// buffer that grows as it fills; at ProRes HQ rates that copy and the fresh
// memory behind it cost the writer's thread more than a core. The muxer still
// writes the header boxes, from each track's first packet, so the file
// describes its tracks as it always did; the fragments, in the muxer's form,
// and their index are written here. The header goes to the file with the
// first picture, its fragment defaults holding the input's own frame
// duration when it is known, and every picture follows as it comes.
//
// A fragment's pictures go to the file as they come, so that a fragment of
// ProRes HQ (some 40 MB) is never held in memory: the fragment opens with
// room for its header (a free box) and a media box that runs to the file's
// end, and at its cut the held sound follows the pictures, the header goes
// into the room left for it and the media box gets its size. A take cut off
// mid-fragment ends in that free box and an open media box, which the
// finish cuts off.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace ox {

class MovFragments {
 public:
  // `fmt`: a MOV/MP4 muxer after avformat_write_header, which writes its
  // header boxes when first flushed and cuts no fragment of its own (movflags
  // delay_moov, frag_custom and default_base_moof), on a seekable output.
  // Its trailer is never written: it would add the first packets again. A
  // fragment closes once a video packet comes `intervalSeconds` after the
  // fragment's first, or a track reaches the samples a fragment's header has
  // room for. With the file's descriptor, each fragment starts on its way to
  // the disk once written, so the take's last sync waits for its last
  // fragment alone. `pictureDuration`: the input's own frame duration in
  // the picture track's time base (0: not known), which the header's
  // fragment defaults hold from its first byte: a take cut off before its
  // first fragment is cut has no other record of its rate.
  MovFragments(AVFormatContext* fmt, double intervalSeconds, int fd = -1, int64_t pictureDuration = 0);
  ~MovFragments();
  MovFragments(const MovFragments&) = delete;
  MovFragments& operator=(const MovFragments&) = delete;

  // Takes the packet's data (the packet is left blank); stamped in its
  // stream's time base, dts increasing per stream. An empty result is success.
  std::string add(AVPacket* pkt);
  // Writes what is held as the last fragment, then the random-access index
  // at the file's end.
  std::string finish();

 private:
  struct Track;
  struct Sample;
  struct Run;
  class Store;
  std::string cut(int64_t at, int atStream, bool all);
  std::string writeHeader(const std::vector<const Sample*>& firsts);
  std::optional<size_t> pictureDurationAt(const uint8_t* head, size_t size) const;
  void putPictureDuration(uint8_t* to) const;
  void notePictureDurationInFile();
  std::string openFragment();
  std::string writeHeldPictures();
  std::string writeOwn(std::vector<Run>& runs);
  std::string closeFailed(std::vector<Run>& runs);
  std::string writeFragmentHeader(const std::vector<Run>& runs, bool closeMedia);
  std::string writeIndex();
  std::string ioError(const char* what) const;
  int64_t indexTime(const Run& run) const;

  AVFormatContext* fmt_;
  double interval_;
  int fd_;
  int64_t pictureDuration_;
  std::unique_ptr<Store> store_;
  std::vector<Track> tracks_;
  int direct_ = -1;  // the track whose media goes to the file as it comes: the pictures
  size_t room_ = 0;  // bytes left for a fragment's header, free box included
  int64_t bytes_ = 0;  // media bytes of the samples pending, written or held
  bool headerWritten_ = false;
  bool open_ = false;  // a fragment's room and media box are in the file
  int64_t moofAt_ = 0;  // the open fragment's room
  int64_t written_ = 0;  // media bytes in the open fragment's media box
  uint32_t sequence_ = 0;
};

}  // namespace ox
