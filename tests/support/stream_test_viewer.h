#pragma once
// A viewer of the network stream written from the wire format alone: it
// connects over loopback, greets, asks for keyframes, decodes both views with
// libavcodec and keeps what it saw for the tests to check. Header-only so
// unit, end-to-end tests and the benchmark share it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/stream_protocol.h"
#include "shared/stream_records.h"

namespace ox::test {

inline double viewerClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The most statuses a quarter-second timer can send within `seconds`. Qt's
// default (coarse) timer may fire each one up to 5 % early to meet a round
// time, and one fired late is followed by the next on its time.
inline double mostStatusesWithin(double seconds) {
  constexpr double interval = 0.25, early = interval / 20;
  return (seconds + early) / (interval - early) + 2;
}

class StreamTestViewer {
 public:
  struct FrameSeen {
    bool isKeyframe = false;
    double hostTime = 0;
    double receivedAt = 0;
    size_t bytes = 0;
    bool hadParameterSets = false;
  };
  struct View {
    std::vector<FrameSeen> frames;
    int decoded = 0;
    int decodeErrors = 0;
    int width = 0;  // of the last decoded picture
    int height = 0;
    std::vector<std::pair<double, double>> decodedTimes;  // (hostTime, decoded at)
    std::vector<std::pair<int, int>> sizes;               // every distinct decoded size, in order
  };

  StreamTestViewer() = default;
  ~StreamTestViewer() { close(); }
  StreamTestViewer(const StreamTestViewer&) = delete;
  StreamTestViewer& operator=(const StreamTestViewer&) = delete;

  // Connects from `from` (a loopback address) and, with `hello`, sends a
  // ViewerHello without a name (it stays listed under its address). A
  // `receiveBuffer` (bytes) is asked of the kernel, as any peer may: what it
  // takes on behalf of a viewer that does not read.
  bool connect(uint16_t port, bool hello = true, const char* from = nullptr, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close();
        return false;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close();
      return false;
    }
    return !hello || sendViewerHello("");
  }

  // Asks the kernel for another receive buffer once connected, as any peer
  // may at any time.
  bool setReceiveBuffer(int bytes) { return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0; }
  // Bytes its kernel holds unread.
  int unreadBytes() const {
    int n = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool sendRaw(const StreamBytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  bool sendViewerHello(const std::string& name) {
    return sendRaw(StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{name}.toJson()));
  }
  bool sendKeyframeRequest() {
    return sendRaw(StreamProtocol::message(StreamProtocol::MessageType::keyframeRequest, StreamBytes{}));
  }

  // Reads and handles messages until `done` holds, the peer closes, or
  // `seconds` pass. Returns whether `done` held.
  bool pumpUntil(double seconds, const std::function<bool()>& done) {
    const double end = viewerClock() + seconds;
    while (!done()) {
      if (fd_ < 0 || peerClosed_) return false;
      const double left = end - viewerClock();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(std::min(left, 0.05) * 1000) + 1) <= 0) continue;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        peerClosed_ = true;
        return done();
      }
      try {
        for (auto& m : parser_.feed(std::span(buffer, size_t(n)))) handle(m);
      } catch (const StreamError&) {
        framingErrors_++;
        return false;
      }
    }
    return true;
  }
  void pumpFor(double seconds) {
    pumpUntil(seconds, [] { return false; });
  }
  // Reads what has come, `maxBytes` at most, without waiting, as a viewer
  // on a slow link takes the stream. Returns the bytes read.
  size_t readAvailable(size_t maxBytes) {
    size_t total = 0;
    uint8_t buffer[65536];
    while (fd_ >= 0 && !peerClosed_ && total < maxBytes) {
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, maxBytes - total), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
      if (n <= 0) break;
      total += size_t(n);
      try {
        for (auto& m : parser_.feed(std::span(buffer, size_t(n)))) handle(m);
      } catch (const StreamError&) {
        framingErrors_++;
        break;
      }
    }
    return total;
  }
  // Whether the server reset the connection, seen without reading what it
  // had sent before (a peer that never reads learns it so).
  bool resetByPeer() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }
  // Reads exactly one message, no byte beyond it, and handles it, as a
  // viewer that takes one picture at a time does. False when it did not
  // come within `seconds` or half of one was read before.
  bool readMessage(double seconds) {
    if (fd_ < 0 || peerClosed_ || parser_.bufferedBytes() > 0) return false;
    const double end = viewerClock() + seconds;
    uint8_t header[4];
    if (!readExactly(header, sizeof header, end)) return false;
    const size_t length = size_t(header[0]) << 24 | size_t(header[1]) << 16 | size_t(header[2]) << 8 | header[3];
    StreamBytes message(header, header + 4);
    message.resize(4 + length);
    if (length > 0x800000 || !readExactly(message.data() + 4, length, end)) return false;
    try {
      for (auto& m : parser_.feed(message)) handle(m);
    } catch (const StreamError&) {
      framingErrors_++;
      return false;
    }
    return true;
  }

  const std::optional<StreamHello>& hello() const { return hello_; }
  int helloCount() const { return helloCount_; }
  const std::vector<StreamStatus>& statuses() const { return statuses_; }
  const std::vector<double>& statusTimes() const { return statusTimes_; }
  // For each status, the host time of the last video frame read before it
  // (0 before any): the program made that frame before it sent the status.
  const std::vector<double>& statusesSentAfter() const { return statusesSentAfter_; }
  // The span within which the statuses from `first` on can have been sent:
  // from the frame read before the first (made before it was sent) to when
  // the last was read. 0 when no frame came before the first.
  double statusSendSpan(size_t first) const {
    if (first >= statusTimes_.size() || statusesSentAfter_[first] <= 0) return 0;
    return statusTimes_.back() - statusesSentAfter_[first];
  }
  const View& view(uint8_t id) { return views_[id]; }
  const std::map<uint8_t, View>& views() const { return views_; }
  int badRecords() const { return badRecords_; }
  int framingErrors() const { return framingErrors_; }
  bool peerClosed() const { return peerClosed_; }
  // Video messages in arrival order (view, keyframe).
  const std::vector<std::pair<uint8_t, bool>>& arrivals() const { return arrivals_; }

 private:
  struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Decoder() {
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&context);
    }
  };

  void handle(const StreamMessage& m) {
    const std::string_view text(reinterpret_cast<const char*>(m.payload.data()), m.payload.size());
    if (m.type == StreamProtocol::MessageType::hello) {
      hello_ = StreamHello::fromJson(text);
      helloCount_++;
      if (!hello_) badRecords_++;
    } else if (m.type == StreamProtocol::MessageType::status) {
      auto s = StreamStatus::fromJson(text);
      if (!s) {
        badRecords_++;
        return;
      }
      statuses_.push_back(*s);
      statusTimes_.push_back(viewerClock());
      statusesSentAfter_.push_back(lastFrameHostTime_);
    } else if (m.type == StreamProtocol::MessageType::video) {
      auto f = VideoFrame::fromPayload(m.payload);
      if (!f) {
        badRecords_++;
        return;
      }
      arrivals_.emplace_back(f->viewID, f->isKeyframe);
      lastFrameHostTime_ = f->hostTime;
      View& v = views_[f->viewID];
      v.frames.push_back({f->isKeyframe, f->hostTime, viewerClock(), m.payload.size(), !f->sps.empty() && !f->pps.empty()});
      decode(*f, v);
    }
  }

  bool readExactly(uint8_t* out, size_t n, double end) {
    size_t at = 0;
    while (at < n) {
      const double left = end - viewerClock();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(std::min(left, 0.05) * 1000) + 1) <= 0) continue;
      const ssize_t got = ::recv(fd_, out + at, n - at, 0);
      if (got <= 0) {
        peerClosed_ = true;
        return false;
      }
      at += size_t(got);
    }
    return true;
  }

  static void appendAnnexB(StreamBytes& out, const uint8_t* nal, size_t n) {
    static const uint8_t startCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    out.insert(out.end(), nal, nal + n);
  }

  void decode(const VideoFrame& f, View& v) {
    auto& d = decoders_[f.viewID];
    if (!d) {
      d = std::make_unique<Decoder>();
      d->context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
      d->context->thread_count = 1;
      d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
      avcodec_open2(d->context, nullptr, nullptr);
      d->packet = av_packet_alloc();
      d->frame = av_frame_alloc();
    }
    StreamBytes annexB;
    if (f.isKeyframe) {
      if (!f.sps.empty()) appendAnnexB(annexB, f.sps.data(), f.sps.size());
      if (!f.pps.empty()) appendAnnexB(annexB, f.pps.data(), f.pps.size());
    }
    size_t at = 0;
    while (at + 4 <= f.sampleData.size()) {  // AVCC: 4-byte big-endian lengths
      const size_t n = size_t(f.sampleData[at]) << 24 | size_t(f.sampleData[at + 1]) << 16 |
                       size_t(f.sampleData[at + 2]) << 8 | f.sampleData[at + 3];
      at += 4;
      if (n == 0 || at + n > f.sampleData.size()) {
        v.decodeErrors++;
        return;
      }
      appendAnnexB(annexB, f.sampleData.data() + at, n);
      at += n;
    }
    if (at != f.sampleData.size()) {
      v.decodeErrors++;
      return;
    }
    const size_t size = annexB.size();
    annexB.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);  // the decoder reads past the end
    d->packet->data = annexB.data();
    d->packet->size = int(size);
    if (avcodec_send_packet(d->context, d->packet) < 0) {
      v.decodeErrors++;
      return;
    }
    while (avcodec_receive_frame(d->context, d->frame) == 0) {
      v.decoded++;
      v.width = d->frame->width;
      v.height = d->frame->height;
      if (v.sizes.empty() || v.sizes.back() != std::pair(v.width, v.height)) v.sizes.emplace_back(v.width, v.height);
      v.decodedTimes.emplace_back(f.hostTime, viewerClock());
      av_frame_unref(d->frame);
    }
  }

  int fd_ = -1;
  bool peerClosed_ = false;
  StreamMessageParser parser_;
  std::optional<StreamHello> hello_;
  int helloCount_ = 0;
  std::vector<StreamStatus> statuses_;
  std::vector<double> statusTimes_;
  std::vector<double> statusesSentAfter_;
  double lastFrameHostTime_ = 0;
  std::map<uint8_t, View> views_;
  std::map<uint8_t, std::unique_ptr<Decoder>> decoders_;
  std::vector<std::pair<uint8_t, bool>> arrivals_;
  int badRecords_ = 0;
  int framingErrors_ = 0;
};

}  // namespace ox::test
