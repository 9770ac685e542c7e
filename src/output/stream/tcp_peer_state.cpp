#include "output/stream/tcp_peer_state.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace ox {

std::optional<TcpPeerState> tcpPeerState(int fd) {
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // An older kernel fills less of the record.
  auto has = [&](size_t end) { return size_t(length) >= end; };
  if (!has(offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes)) return std::nullopt;
  TcpPeerState state;
  state.notSent = info.tcpi_notsent_bytes;
  // Counted from the first byte of data; our kernel's window probes
  // carry only bytes it has to send anyway.
  state.acked = int64_t(info.tcpi_bytes_acked);
  // The peer's window, scaled: where it lets us send is acked + window.
  if (has(offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)) state.window = info.tcpi_snd_wnd;
  // Already bounded by half the largest window the peer offered: our kernel
  // sends once the window holds this much, less only by a window probe.
  if (info.tcpi_snd_mss > 0) state.segment = info.tcpi_snd_mss;
  return state;
}

}  // namespace ox
