#pragma once
// What a connected TCP socket's own state tells of the stream's progress to
// its peer (Linux TCP_INFO). Its own unit: <linux/tcp.h> and the C
// library's <netinet/tcp.h> cannot meet in one translation unit.
#include <cstdint>
#include <optional>

namespace ox {

struct TcpPeerState {
  int64_t notSent = 0;  // bytes the kernel holds that have not gone out
  int64_t acked = 0;    // bytes the peer acknowledged
  // The receive window the peer offered last; none on kernels before 5.4.
  std::optional<int64_t> window;
  int64_t segment = 65536;  // the connection's segment size
};

// None when the socket tells nothing.
std::optional<TcpPeerState> tcpPeerState(int fd);

}  // namespace ox
