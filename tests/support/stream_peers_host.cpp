// A stream server on 127.0.0.1 with the real clock, sending both views at
// 25 pictures a second (4 Mbit/s in all, a keyframe every 2 s and for each
// new viewer) and a status
// four times a second, for tests/support/stream_hostile_peers.py. Prints
// "port N" and runs until killed.
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>

#include "base/host_clock.h"
#include "output/stream/stream_server.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ox::StreamServer::Options options;
  options.address = QHostAddress::LocalHost;
  options.port = argc > 1 ? uint16_t(std::atoi(argv[1])) : 0;
  options.makeAdvertiser = nullptr;
  ox::StreamServer server(options);
  server.hello = [] { return ox::StreamHello{1, "Peers Host", "Proj", {{0, "Input 1", 1280, 720}, {1, "Input 2", 1280, 720}}}; };
  // As the program's encoders do: a keyframe for each new viewer.
  std::atomic<bool> keyframeNeeded{false};
  server.onKeyframeNeeded = [&] { keyframeNeeded = true; };
  server.start("Peers Host");
  while (server.port() == 0) QCoreApplication::processEvents();
  std::printf("port %u\n", unsigned(server.port()));
  std::fflush(stdout);
  int picture = 0;
  QTimer pictures;
  QObject::connect(&pictures, &QTimer::timeout, [&] {
    for (uint8_t view = 0; view < 2; ++view) {
      const bool key = picture % 50 == 0 || keyframeNeeded;
      // Both views: 250 KB a second each, a keyframe carrying 60 KB.
      server.broadcast(ox::VideoFrame{view, key, ox::hostTimeNow(), key ? ox::StreamBytes{0x67} : ox::StreamBytes{},
                                      key ? ox::StreamBytes{0x68} : ox::StreamBytes{},
                                      ox::StreamBytes(key ? 60'000 : 8'800, uint8_t(picture))});
    }
    ++picture;
    keyframeNeeded = false;
  });
  pictures.start(40);
  QTimer status;
  QObject::connect(&status, &QTimer::timeout, [&] { server.broadcastStatus(ox::StreamStatus{}); });
  status.start(250);
  return app.exec();
}
