#include "output/stream/stream_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "../support/stream_test_viewer.h"
#include "output/stream/stream_fanout.h"
#include "output_test_support.h"

namespace ox {
namespace {

using test::StreamTestViewer;

// The server's thread needs an application object, as in the program.
using test::ensureApp;

// Connected from 127.0.0.`n`.
std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

// A server on 127.0.0.1 without advertisement, recording its callbacks. It
// looks at its connections only when a test moves its clock on; whenever
// a test waits for it, its slot holders must be exactly the sockets it
// lists and greets.
struct StreamServerFixture : ::testing::Test {
  FakeClock clock{100.0};
  std::mutex mutex;
  std::vector<std::vector<std::string>> reports;
  std::vector<std::string> errors;
  std::atomic<int> keyframeRequests{0};
  // Last, so it goes first: its thread reports viewers that drop at the end
  // of a test into the members above.
  std::unique_ptr<StreamServer> server;

  void SetUp() override { makeServer(StreamAdmission::Limits{}); }

  // A server with these slots and times, in place of any before.
  void makeServer(const StreamAdmission::Limits& limits) {
    ensureApp();
    if (server) {
      server.reset();
      std::lock_guard g(mutex);
      reports.clear();
    }
    StreamServer::Options options;
    options.address = QHostAddress::LocalHost;
    options.makeAdvertiser = nullptr;
    options.clock = &clock;
    options.admission = limits;
    options.checkInterval = 3600;  // only when the clock moves
    server = std::make_unique<StreamServer>(options);
    server->hello = [] { return StreamHello{1, "Test Host", "Proj", {{0, "Input 1", 1280, 720}, {1, "Input 2", 1280, 720}}}; };
    server->onKeyframeNeeded = [this] { keyframeRequests++; };
    server->onViewersChanged = [this](std::vector<std::string> names) {
      std::lock_guard g(mutex);
      reports.push_back(std::move(names));
    };
    server->onError = [this](std::string e) {
      std::lock_guard g(mutex);
      errors.push_back(std::move(e));
    };
    server->start("Test Host");
    ASSERT_TRUE(settle([&] { return server->port() != 0; })) << "the listener never opened";
  }

  // Waits for the server's thread; its slot holders are then exactly the
  // sockets it lists and has greeted, and those waiting the others.
  void sync() {
    server->sync();
    EXPECT_EQ(server->auditSlots(), "");
  }

  // Serves the server's thread until `done` holds; a loaded machine can take
  // seconds, so the deadline is generous.
  bool settle(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      sync();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<std::string> lastReport() {
    std::lock_guard g(mutex);
    return reports.empty() ? std::vector<std::string>{} : reports.back();
  }
  size_t reportCount() {
    std::lock_guard g(mutex);
    return reports.size();
  }

  // Waits until the server has seen `n` viewers and has finished the work
  // that reported them: a new viewer is reported before its keyframe request.
  bool waitForViewers(size_t n) {
    if (!settle([&] { return lastReport().size() == n; })) return false;
    sync();
    return true;
  }

  // Moves the server's clock on and has it look at its connections, as it
  // does by itself every check interval.
  void tick(double seconds) {
    clock.advance(seconds);
    server->checkNow();
    EXPECT_EQ(server->auditSlots(), "");
  }

  bool isListed(const std::string& name) {
    const auto names = lastReport();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  static VideoFrame frame(uint8_t view, bool key, uint8_t marker) {
    VideoFrame f{view, key, 1.0, {}, {}, {0, 0, 0, 1, marker}};
    if (key) {
      f.sps = {0x67};
      f.pps = {0x68};
    }
    return f;
  }

  // A keyframe of `bytes` sample bytes (a zero NAL length: not decoded).
  static VideoFrame bigKeyframe(uint8_t view, size_t bytes, double hostTime = 1.0) {
    return VideoFrame{view, true, hostTime, {0x67}, {0x68}, StreamBytes(bytes, 0)};
  }

  // Connections from `count` loopback addresses from 127.0.0.`first` on,
  // four to an address, each asking for `receiveBuffer` (0: the kernel's).
  std::vector<std::unique_ptr<StreamTestViewer>> connectMany(int count, int first, int addresses, int receiveBuffer = 0) {
    std::vector<std::unique_ptr<StreamTestViewer>> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(std::make_unique<StreamTestViewer>());
      EXPECT_TRUE(out.back()->connect(server->port(), false, loopback(first + i % addresses).c_str(), receiveBuffer));
    }
    return out;
  }

  // One picture of `bytes` to every viewer, its number as its time, and
  // `readers` read it; then `seconds` pass.
  void streamPicture(const std::vector<StreamTestViewer*>& readers, size_t bytes, double seconds) {
    pictureTimes.push_back(clock.now());
    const double number = double(pictureTimes.size());
    const uint8_t view = uint8_t(pictureTimes.size() % 2);
    server->broadcast(bigKeyframe(view, bytes, number));
    for (StreamTestViewer* r : readers) {
      ASSERT_TRUE(r->pumpUntil(60, [&] {
        const auto& frames = r->view(view).frames;
        return !frames.empty() && frames.back().hostTime == number;
      })) << "picture " << number;
    }
    tick(seconds);
  }
  // When the newest picture a viewer has read was sent.
  double newestSeenSentAt(const StreamTestViewer& viewer) const {
    double newest = 0;
    for (const auto& [id, view] : viewer.views())
      if (!view.frames.empty()) newest = std::max(newest, view.frames.back().hostTime);
    return newest >= 1 ? pictureTimes.at(size_t(newest) - 1) : -1;
  }
  std::vector<double> pictureTimes;  // by picture number, from 1
};

TEST_F(StreamServerFixture, NewViewerGetsHelloThenKeyframesFirst) {
  StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(server->port()));
  ASSERT_TRUE(viewer.pumpUntil(60, [&] { return viewer.helloCount() == 1; }));
  EXPECT_EQ(viewer.hello()->serverName, "Test Host");
  ASSERT_TRUE(waitForViewers(1));
  EXPECT_EQ(lastReport(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_GE(keyframeRequests.load(), 1);  // every new viewer asks for keyframes

  server->broadcast(frame(0, false, 1));
  server->broadcast(frame(1, false, 2));
  server->broadcast(frame(0, true, 3));
  server->broadcast(frame(0, false, 4));
  server->broadcast(frame(1, true, 5));
  ASSERT_TRUE(viewer.pumpUntil(60, [&] { return viewer.arrivals().size() == 3; }));
  const std::vector<std::pair<uint8_t, bool>> expected = {{0, true}, {0, false}, {1, true}};
  EXPECT_EQ(viewer.arrivals(), expected);
  EXPECT_TRUE(viewer.views().at(0).frames[0].hadParameterSets);
  EXPECT_EQ(viewer.helloCount(), 1);
}

TEST_F(StreamServerFixture, StatusGoesToEveryViewer) {
  StreamTestViewer a, b;
  ASSERT_TRUE(a.connect(server->port()));
  ASSERT_TRUE(b.connect(server->port()));
  ASSERT_TRUE(waitForViewers(2));
  StreamStatus status{false, "", {"", ""}, {"Live", "Live"}, "", 0};
  server->broadcastStatus(status);
  ASSERT_TRUE(a.pumpUntil(60, [&] { return a.statuses().size() == 1; }));
  ASSERT_TRUE(b.pumpUntil(60, [&] { return b.statuses().size() == 1; }));
  EXPECT_EQ(a.statuses()[0], status);
}

TEST_F(StreamServerFixture, ViewerHelloRenamesAndListIsSorted) {
  StreamTestViewer a, b;
  ASSERT_TRUE(a.connect(server->port()));
  ASSERT_TRUE(b.connect(server->port()));
  ASSERT_TRUE(waitForViewers(2));
  a.sendViewerHello("Zed's iPad");
  // Control characters and invisible format characters go.
  b.sendViewerHello("Al\u202Epha\u200B\u2066\x07 Phone\u200F\u2069");
  EXPECT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{"Alpha Phone", "Zed's iPad"}; }));
  EXPECT_EQ(lastReport(), (std::vector<std::string>{"Alpha Phone", "Zed's iPad"}));
  // The same name again, or a record that does not decode, reports nothing.
  const size_t before = reportCount();
  // Counted before sending: the server may act on the request before the next line runs.
  const int requestsBefore = keyframeRequests.load();
  a.sendViewerHello("Zed's iPad");
  a.sendRaw(StreamProtocol::message(StreamProtocol::MessageType::viewerHello, std::string(R"({"deviceName":3})")));
  a.sendRaw(StreamProtocol::message(StreamProtocol::MessageType::keyframeRequest, StreamBytes{}));
  ASSERT_TRUE(settle([&] { return keyframeRequests.load() != requestsBefore; })) << "the request after them was read";
  EXPECT_EQ(reportCount(), before);
  EXPECT_EQ(lastReport(), (std::vector<std::string>{"Alpha Phone", "Zed's iPad"}));
}

TEST_F(StreamServerFixture, KeyframeRequestsAreLimitedPerViewer) {
  StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(server->port()));
  ASSERT_TRUE(waitForViewers(1));
  const int base = keyframeRequests.load();
  auto requestAndSettle = [&] {
    viewer.sendKeyframeRequest();
    viewer.sendViewerHello("marker" + std::to_string(clock.now()));  // read after the request
    const std::string name = cleanDeviceName("marker" + std::to_string(clock.now()));
    ASSERT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{name}; })) << name;
  };
  requestAndSettle();
  EXPECT_EQ(keyframeRequests.load(), base + 1);
  clock.advance(0.2);
  requestAndSettle();  // within 0.5 s: ignored
  EXPECT_EQ(keyframeRequests.load(), base + 1);
  clock.advance(0.4);
  requestAndSettle();
  EXPECT_EQ(keyframeRequests.load(), base + 2);

  // A request makes the viewer wait for keyframes again.
  server->broadcast(frame(0, true, 1));
  server->broadcast(frame(1, true, 2));
  ASSERT_TRUE(viewer.pumpUntil(60, [&] { return viewer.arrivals().size() == 2; }));
  clock.advance(1);
  requestAndSettle();
  server->broadcast(frame(0, false, 3));
  server->broadcast(frame(0, true, 4));
  ASSERT_TRUE(viewer.pumpUntil(60, [&] { return viewer.arrivals().size() == 3; }));
  EXPECT_TRUE(viewer.arrivals()[2].second);
}

TEST_F(StreamServerFixture, GarbageClosesOnlyThatViewer) {
  StreamTestViewer good, bad;
  ASSERT_TRUE(good.connect(server->port()));
  ASSERT_TRUE(bad.connect(server->port()));
  ASSERT_TRUE(waitForViewers(2));
  ::testing::internal::CaptureStdout();
  bad.sendRaw({0, 0, 0, 0, 1, 2, 3});  // length 0
  ASSERT_TRUE(waitForViewers(1));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[STREAM] viewer 127.0.0.1 sent a message of length 0; connection closed"), std::string::npos) << out;
  EXPECT_TRUE(bad.pumpUntil(60, [&] { return bad.peerClosed(); }));
  server->broadcast(frame(0, true, 1));
  EXPECT_TRUE(good.pumpUntil(60, [&] { return good.arrivals().size() == 1; }));
}

TEST_F(StreamServerFixture, OversizedInboundMessageClosesTheConnection) {
  StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(server->port()));
  ASSERT_TRUE(waitForViewers(1));
  // A 4 KiB JSON record is accepted, one byte more is not.
  std::string name(4096 - 1 - 17, 'n');
  ASSERT_EQ(ViewerHello{name}.toJson().size() + 1, 4096u);
  viewer.sendViewerHello(name);
  EXPECT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{std::string(64, 'n')}; }));
  EXPECT_EQ(lastReport(), std::vector<std::string>{std::string(64, 'n')});
  viewer.sendViewerHello(name + "n");
  EXPECT_TRUE(waitForViewers(0));
}

// A viewer may never send its hello: it is listed by its address and gets
// the hello, both views and status like any other, and silence does not
// close it. A message left unfinished past the deadline does.
TEST_F(StreamServerFixture, SilentConnectionIsAViewerAnUnfinishedMessageIsClosed) {
  StreamTestViewer silent;
  ASSERT_TRUE(silent.connect(server->port(), false));
  ASSERT_TRUE(waitForViewers(1));
  EXPECT_EQ(lastReport(), std::vector<std::string>{"127.0.0.1"});
  const StreamStatus status{false, "", {"", ""}, {"Live", "Live"}, "", 0};
  server->broadcast(frame(0, true, 1));
  server->broadcast(frame(1, true, 2));
  server->broadcastStatus(status);
  ASSERT_TRUE(silent.pumpUntil(60, [&] { return silent.arrivals().size() == 2 && silent.statuses().size() == 1; }));
  EXPECT_EQ(silent.helloCount(), 1);

  const StreamBytes hello = StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{"x"}.toJson());
  StreamTestViewer half;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(half.connect(server->port(), false, "127.0.0.2"));
  // A whole hello and the start of another in one write: the name shows
  // when the server has read both.
  StreamBytes wholeAndHalf = hello;
  wholeAndHalf.insert(wholeAndHalf.end(), hello.begin(), hello.begin() + 7);
  ASSERT_TRUE(half.sendRaw(wholeAndHalf));
  ASSERT_TRUE(settle([&] { return isListed("x"); }));
  tick(4.9);
  EXPECT_EQ(server->connections(), (StreamServer::Connections{2, 0}));
  EXPECT_FALSE(half.pumpUntil(0.05, [&] { return half.peerClosed(); }));
  tick(0.1);
  EXPECT_TRUE(half.pumpUntil(60, [&] { return half.peerClosed(); }));
  ASSERT_TRUE(waitForViewers(1));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[STREAM] closed connection from 127.0.0.2: a message unfinished after 5 s"), std::string::npos)
      << out;
  EXPECT_EQ(lastReport(), std::vector<std::string>{"127.0.0.1"});
  server->broadcastStatus(status);
  EXPECT_TRUE(silent.pumpUntil(60, [&] { return silent.statuses().size() == 2; }));
  EXPECT_FALSE(silent.peerClosed());
}

// With every one of the 64 slots taken, four to an address, one more
// waits: not listed, sent nothing, not closed. The first slot that frees is
// its own, and it starts like a new viewer, with the hello.
TEST_F(StreamServerFixture, AViewerBeyondTheSlotsWaitsForOne) {
  ASSERT_EQ(StreamServer::kMaxViewers, 64);
  std::vector<std::unique_ptr<StreamTestViewer>> viewers;
  for (int i = 0; i < StreamServer::kMaxViewers; ++i) {
    viewers.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(viewers.back()->connect(server->port(), true, loopback(2 + i / 4).c_str()));
  }
  ASSERT_TRUE(waitForViewers(64));
  StreamTestViewer extra;
  ASSERT_TRUE(extra.connect(server->port(), false, "127.0.0.40"));
  ASSERT_TRUE(extra.sendViewerHello("Extra"));  // read while it waits
  ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{64, 1}; }));
  const StreamStatus missed{true, "00:00:01:00", {"", ""}, {"Live", "Live"}, "", 0};
  server->broadcastStatus(missed);
  server->broadcast(frame(0, true, 1));
  sync();
  EXPECT_EQ(lastReport().size(), 64u);

  viewers.front()->close();
  ASSERT_TRUE(settle([&] {
    const auto names = lastReport();
    return names.size() == 64 && std::find(names.begin(), names.end(), "Extra") != names.end();
  }));
  const StreamStatus status{false, "", {"", ""}, {"Live", "Live"}, "", 0};
  server->broadcastStatus(status);
  server->broadcast(frame(0, true, 2));
  ASSERT_TRUE(extra.pumpUntil(60, [&] { return extra.statuses().size() == 1 && extra.arrivals().size() == 1; }));
  EXPECT_EQ(extra.helloCount(), 1);
  EXPECT_EQ(extra.statuses()[0], status);
  EXPECT_FALSE(extra.peerClosed());
}

// Five viewers behind one address, on a server with free slots, each get
// the hello and both views at once (sixteen here): an address's share binds
// only on a full server.
TEST_F(StreamServerFixture, ViewersBehindOneAddressAllGetSlotsWhileSlotsAreFree) {
  std::vector<std::unique_ptr<StreamTestViewer>> same;
  for (int i = 0; i < 16; ++i) {
    same.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(same.back()->connect(server->port(), false, "127.0.0.2"));
    ASSERT_TRUE(same.back()->sendViewerHello("Same " + std::to_string(10 + i)));
  }
  ASSERT_TRUE(settle([&] { return lastReport().size() == 16 && isListed("Same 25"); }));
  EXPECT_EQ(server->connections(), (StreamServer::Connections{16, 0}));
  server->broadcast(frame(0, true, 1));
  server->broadcast(frame(1, true, 2));
  for (auto& v : same) {
    EXPECT_TRUE(v->pumpUntil(60, [&] { return v->arrivals().size() == 2; }));
    EXPECT_EQ(v->helloCount(), 1);
    EXPECT_FALSE(v->peerClosed());
  }
}

// Two viewers, then 62 connections from 127.0.0.2 that send a hello and
// read everything fill the server. A reading newcomer from another address
// gets its hello and pictures at once, with no time passing: 127.0.0.2's
// newest slot goes to it, none standing still. Newcomers from 57 more
// addresses each take the next newest, until 127.0.0.2 holds its first 4; the
// one after them waits, and so does a further one from 127.0.0.2. The two
// first viewers keep theirs all along.
TEST_F(StreamServerFixture, OnAFullServerOneAddressKeepsOnlyItsShare) {
  StreamTestViewer first, second;
  ASSERT_TRUE(first.connect(server->port(), false, "127.0.0.3"));
  ASSERT_TRUE(second.connect(server->port(), false, "127.0.0.4"));
  ASSERT_TRUE(waitForViewers(2));
  std::vector<std::unique_ptr<StreamTestViewer>> same;
  for (int i = 0; i < 62; ++i) {
    same.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(same.back()->connect(server->port(), true, "127.0.0.2"));
    ASSERT_TRUE(settle([&] { return server->connections().viewers == 3 + i; }));  // held in this order
  }
  std::vector<StreamTestViewer*> readers = {&first, &second};
  for (auto& v : same) readers.push_back(v.get());
  streamPicture(readers, 20'000, 0);
  std::vector<std::unique_ptr<StreamTestViewer>> newcomers;
  std::string out = test::captured([&] {
    for (int i = 0; i < 58; ++i) {
      newcomers.push_back(std::make_unique<StreamTestViewer>());
      StreamTestViewer& newcomer = *newcomers.back();
      ASSERT_TRUE(newcomer.connect(server->port(), true, loopback(40 + i).c_str()));
      ASSERT_TRUE(newcomer.pumpUntil(60, [&] { return newcomer.helloCount() == 1; })) << i;
      ASSERT_TRUE(settle([&] { return same[size_t(61 - i)]->resetByPeer(); })) << i;
      EXPECT_EQ(server->connections(), (StreamServer::Connections{64, 0}));
    }
  });
  EXPECT_NE(out.find("[STREAM] closed connection from 127.0.0.2: its address held more than its share of 4 slots on "
                     "a full server, and its viewer slot went to 127.0.0.40\n"),
            std::string::npos)
      << out;
  readers = {&first, &second};
  for (size_t i = 0; i < 4; ++i) readers.push_back(same[i].get());
  for (auto& v : newcomers) readers.push_back(v.get());
  streamPicture(readers, 20'000, 0);
  StreamTestViewer fresh, fifth;
  out = test::captured([&] {
    ASSERT_TRUE(fresh.connect(server->port(), true, "127.0.0.100"));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{64, 1}; }));
    ASSERT_TRUE(fifth.connect(server->port(), true, "127.0.0.2"));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{64, 2}; }));
  });
  EXPECT_NE(out.find("[STREAM] viewer 127.0.0.100 waiting for a viewer slot: the server is full\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[STREAM] viewer 127.0.0.2 waiting for a viewer slot: the server is full and its address holds "
                     "its share of 4 slots\n"),
            std::string::npos)
      << out;
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(same[i]->resetByPeer()) << i;
  EXPECT_FALSE(first.resetByPeer() || second.resetByPeer());
}

// Four viewers that read behind one address and four never-readers, each
// from an address of its own, fill a server of eight. The address's fifth
// reading viewer waits, and the log says why; once a never-reader's edge
// has stood still its time, that slot is the fifth's, whoever held it, and
// it gets its hello and pictures. The four readers keep theirs, also when
// the never-reader closed connects again.
TEST_F(StreamServerFixture, AFifthViewerBehindOneAddressTakesASlotThatStoodStill) {
  StreamAdmission::Limits limits;
  limits.viewers = 8;
  makeServer(limits);
  std::vector<std::unique_ptr<StreamTestViewer>> readers;
  std::vector<StreamTestViewer*> reading;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(readers.back()->connect(server->port(), true, "127.0.0.2"));
    reading.push_back(readers.back().get());
  }
  auto never = connectMany(4, 10, 4, 4096);
  ASSERT_TRUE(waitForViewers(8));
  const double start = clock.now();
  for (int i = 0; i < 5; ++i) streamPicture(reading, 50'000, 1);  // the never-readers' kernels are full: standing from the first
  StreamTestViewer fifth;
  const std::string out = test::captured([&] {
    ASSERT_TRUE(fifth.connect(server->port(), true, "127.0.0.2"));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{8, 1}; }));
  });
  EXPECT_NE(out.find("[STREAM] viewer 127.0.0.2 waiting for a viewer slot: the server is full and its address holds "
                     "its share of 4 slots\n"),
            std::string::npos)
      << out;
  tick(start + StreamServer::kStandingStill - 1 - clock.now());
  EXPECT_EQ(server->connections(), (StreamServer::Connections{8, 1}));
  tick(2);
  streamPicture(reading, 50'000, 0);
  ASSERT_TRUE(fifth.pumpUntil(60, [&] { return fifth.helloCount() == 1 && !fifth.arrivals().empty(); }));
  EXPECT_EQ(server->connections(), (StreamServer::Connections{8, 0}));
  auto neverClosed = [&] {
    int n = 0;
    for (auto& v : never) n += v->resetByPeer() ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(settle([&] { return neverClosed() == 1; }));
  // The one closed connects again: it takes the slot of another that stood
  // still its time, not a reader's.
  for (size_t i = 0; i < never.size(); ++i) {
    if (!never[i]->resetByPeer()) continue;
    never[i] = std::make_unique<StreamTestViewer>();
    ASSERT_TRUE(never[i]->connect(server->port(), false, loopback(10 + int(i)).c_str(), 4096));
  }
  EXPECT_TRUE(settle([&] { return neverClosed() == 1 && server->connections() == StreamServer::Connections{8, 0}; }));
  tick(1);
  streamPicture(reading, 50'000, 0);
  for (auto& r : readers) EXPECT_FALSE(r->resetByPeer());
}

// A viewer that sent its hello, read and then stopped reading keeps its
// slot, on a server that is not full however long (two minutes here), on a
// full one (of four slots) with a newcomer waiting for 59 s, and gets
// frames again when it reads again.
TEST_F(StreamServerFixture, AViewerThatStoppedReadingKeepsItsSlot) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full, a newcomer waiting" : "not full");
    StreamAdmission::Limits limits;
    if (full) limits.viewers = 4;
    makeServer(limits);
    const int steps = full ? 236 : 480;  // 59 s, 120 s
    std::vector<std::unique_ptr<StreamTestViewer>> viewers;  // [0] stops reading, the others read
    const int count = full ? 4 : 2;
    for (int i = 0; i < count; ++i) {
      viewers.push_back(std::make_unique<StreamTestViewer>());
      ASSERT_TRUE(viewers.back()->connect(server->port(), false, loopback(2 + i).c_str()));
      ASSERT_TRUE(viewers.back()->sendViewerHello("Viewer " + std::to_string(100 + i)));
    }
    ASSERT_TRUE(settle([&] { return lastReport().size() == size_t(count) && isListed("Viewer 100"); }));
    StreamTestViewer newcomer;
    if (full) {
      ASSERT_TRUE(newcomer.connect(server->port(), false, "127.0.0.40"));
    }
    const StreamServer::Connections held{count, full ? 1 : 0};
    ASSERT_TRUE(settle([&] { return server->connections() == held; }));

    StreamTestViewer& stalled = *viewers[0];
    // All read; the stalled one only the first 2 s.
    for (int step = 0; step < steps; ++step) {
      server->broadcast(bigKeyframe(uint8_t(step % 2), 100'000));
      for (auto& v : viewers) {
        if (v.get() == &stalled && step >= 8) continue;
        ASSERT_TRUE(v->pumpUntil(60, [&] { return v->arrivals().size() == size_t(step + 1); }));
      }
      tick(0.25);
    }
    EXPECT_EQ(server->connections(), held);
    EXPECT_TRUE(isListed("Viewer 100"));
    auto backlog = [&] {
      int64_t held = 0;
      for (const auto& [name, bytes] : server->pendingBytes())
        if (name == "Viewer 100") held = bytes;
      return held;
    };
    EXPECT_GT(backlog(), 0) << "it really stopped reading";
    // Reading again, it gets what was kept for it, then a new keyframe.
    ASSERT_TRUE(settle([&] {
      stalled.pumpFor(0.05);
      return backlog() == 0;
    }));
    server->broadcast(bigKeyframe(0, 100));
    EXPECT_TRUE(stalled.pumpUntil(60, [&] {
      const auto& frames = stalled.view(0).frames;
      return !frames.empty() && frames.back().bytes < 1000;
    }));
    EXPECT_FALSE(stalled.peerClosed());
    EXPECT_FALSE(newcomer.pumpUntil(0.1, [&] { return newcomer.helloCount() > 0; }));  // still waiting
    viewers.clear();
    newcomer.close();
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// Connections that never finish a message cannot keep a real viewer out,
// whether they come from many addresses or, on a full server, fill its own
// address's share of the waiting list: it waits, or connects again, at
// worst until their deadline has closed them.
TEST_F(StreamServerFixture, HalfHellosDoNotKeepARealViewerOut) {
  const StreamBytes hello = StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{"x"}.toJson());
  const StreamBytes half(hello.begin(), hello.begin() + long(hello.size() / 2));
  struct Case {
    const char* name;
    int others;  // over 127.0.0.2 to .25, four each
    int own;     // then from 127.0.0.1 like the viewer
    StreamServer::Connections held;
  };
  for (const Case c : {Case{"96 over 24 addresses", 96, 0, {64, 32}},
                       Case{"64 over 16 addresses, then 4 from its own address", 64, 4, {64, 4}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<StreamTestViewer>> idle;
    for (int i = 0; i < c.others + c.own; ++i) {
      const std::string address = i >= c.others ? "127.0.0.1" : loopback(2 + i / 4);
      idle.push_back(std::make_unique<StreamTestViewer>());
      ASSERT_TRUE(idle.back()->connect(server->port(), false, address.c_str()));
      ASSERT_TRUE(idle.back()->sendRaw(half));
    }
    ASSERT_TRUE(settle([&] { return server->connections() == c.held; }));
    // As a viewer app does, it connects again when closed: refused while
    // its address's share of the waiting list is full, it gets in once the
    // half hellos are closed for being unfinished.
    auto viewerPtr = std::make_unique<StreamTestViewer>();
    int attempts = 0;
    ASSERT_TRUE(settle([&] {
      if (attempts == 0 || viewerPtr->resetByPeer()) {
        viewerPtr = std::make_unique<StreamTestViewer>();
        if (!viewerPtr->connect(server->port(), false, "127.0.0.1")) return false;
        viewerPtr->sendViewerHello("Real");
        ++attempts;
      }
      tick(0.5);
      return isListed("Real");
    }));
    StreamTestViewer& viewer = *viewerPtr;
    EXPECT_EQ(attempts > 1, c.own > 0) << attempts;
    ASSERT_TRUE(settle([&] {
      tick(0.5);
      return server->connections() == StreamServer::Connections{1, 0};
    }));
    for (auto& v : idle) EXPECT_TRUE(v->pumpUntil(60, [&] { return v->peerClosed(); }));
    ASSERT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{"Real"}; }));
    server->broadcast(frame(0, true, 1));
    EXPECT_TRUE(viewer.pumpUntil(60, [&] { return viewer.arrivals().size() == 1; }));
    EXPECT_EQ(viewer.helloCount(), 1);
    EXPECT_FALSE(viewer.peerClosed());
    viewer.close();
    ASSERT_TRUE(waitForViewers(0));
  }
}

// A viewer that stops reading keeps its slot and its backlog stays near
// 3 MB, while a viewer beside it gets every frame; when it reads again it
// resumes at a keyframe. The pause is longer than the 20 s after which
// unacknowledged data used to end a connection.
TEST_F(StreamServerFixture, StalledViewerKeepsItsSlotWithABoundedBacklog) {
  StreamTestViewer stalled, good;
  ASSERT_TRUE(stalled.connect(server->port()));
  ASSERT_TRUE(good.connect(server->port()));
  stalled.sendViewerHello("Stalled");
  good.sendViewerHello("Good");
  ASSERT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{"Good", "Stalled"}; }));
  constexpr size_t kFrameBytes = 150'000;
  auto big = [&](bool key, double hostTime) {
    VideoFrame f{0, key, hostTime, {}, {}, StreamBytes(kFrameBytes, 0)};  // a zero length: not decoded
    if (key) {
      f.sps = {0x67};
      f.pps = {0x68};
    }
    return f;
  };
  int sent = 0;
  int64_t most = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(25)) {
    server->broadcast(big(sent % 25 == 0, 1.0));
    ++sent;
    good.pumpFor(0.04);
    for (const auto& [name, bytes] : server->pendingBytes())
      if (name == "Stalled") most = std::max(most, bytes);
  }
  ASSERT_TRUE(good.pumpUntil(60, [&] { return int(good.arrivals().size()) == sent; }));
  EXPECT_GT(most, 2'000'000);  // it really fell behind
  EXPECT_LE(most, kStreamMaxPendingBytes + int64_t(kFrameBytes) + 100);
  EXPECT_EQ(lastReport(), (std::vector<std::string>{"Good", "Stalled"}));

  // Reading again: the backlog drains, then the view resumes at a keyframe.
  stalled.pumpFor(2);
  server->broadcast(big(false, 2.0));
  server->broadcast(big(true, 2.0));
  server->broadcast(big(false, 2.0));
  auto fresh = [&] {
    std::vector<bool> keys;
    for (const auto& f : stalled.view(0).frames)
      if (f.hostTime == 2.0) keys.push_back(f.isKeyframe);
    return keys;
  };
  ASSERT_TRUE(stalled.pumpUntil(60, [&] { return fresh().size() == 2; }));
  EXPECT_EQ(fresh(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(stalled.peerClosed());
}

// A peer that connects again and again, each time sending what cannot be
// framed, writes one line a second of each kind, each with the count of its
// own kind held back.
TEST_F(StreamServerFixture, PeerLinesAtMostOnceASecondOfEachKind) {
  auto connectAndSendGarbage = [&] {
    StreamTestViewer v;
    ASSERT_TRUE(v.connect(server->port(), false));
    ASSERT_TRUE(waitForViewers(1));
    ASSERT_TRUE(v.sendRaw({0, 0, 0, 0, 1}));  // length 0
    ASSERT_TRUE(waitForViewers(0));
  };
  const std::string out = test::captured([&] {
    for (int i = 0; i < 30; ++i) connectAndSendGarbage();
    clock.advance(1.0);
    connectAndSendGarbage();
  });
  const std::string connected = "[STREAM] viewer 127.0.0.1 connected";
  const std::string garbage = "[STREAM] viewer 127.0.0.1 sent a message of length 0; connection closed";
  for (const std::string& line : {connected, garbage}) {
    SCOPED_TRACE(line);
    size_t lines = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find(line + " (29 more such lines from 127.0.0.1 held back)"), std::string::npos) << out;
  }
}

// Two viewers on one address, one that sent its hello and one that only
// reads, the second joining as the storm starts: 20 s of half hellos from
// sixteen other addresses, sixteen new ones every second, which fill the
// server once the first are five seconds old.
// The newcomers never take a viewer's slot, and both get every frame.
TEST_F(StreamServerFixture, TwoViewersOnOneAddressOutlastRenewedHalfHellos) {
  StreamTestViewer a, b;
  ASSERT_TRUE(a.connect(server->port(), false, "127.0.0.1"));
  ASSERT_TRUE(a.sendViewerHello("A"));
  ASSERT_TRUE(settle([&] { return isListed("A"); }));
  ASSERT_TRUE(b.connect(server->port(), false, "127.0.0.1"));
  ASSERT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{"127.0.0.1", "A"}; }));
  const StreamBytes hello = StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{"x"}.toJson());
  const StreamBytes half(hello.begin(), hello.begin() + long(hello.size() / 2));
  std::deque<std::pair<double, std::unique_ptr<StreamTestViewer>>> halves;
  const double start = clock.now();
  size_t sent = 0;
  int opened = 0;
  for (int step = 0; step < 200; ++step) {  // 20 s
    if (step % 10 == 0) {
      for (int i = 0; i < 16; ++i) {
        auto peer = std::make_unique<StreamTestViewer>();
        ASSERT_TRUE(peer->connect(server->port(), false, loopback(2 + i).c_str()));
        // Past its address's share of the waiting list the server refuses
        // it, and may have closed it before its half hello goes.
        peer->sendRaw(half);
        halves.emplace_back(clock.now(), std::move(peer));
        ++opened;
      }
    }
    while (!halves.empty() && clock.now() - halves.front().first > 7) halves.pop_front();  // closed by the server
    server->broadcast(frame(uint8_t(step % 2), true, uint8_t(step)));
    ++sent;
    for (StreamTestViewer* v : {&a, &b}) {
      ASSERT_TRUE(v->pumpUntil(60, [&] { return v->arrivals().size() == sent; })) << "step " << step;
    }
    if (step == 50) {
      EXPECT_EQ(server->connections().viewers, StreamServer::kMaxViewers);
    }
    tick(0.1);
  }
  EXPECT_GE(clock.now() - start, 20.0 - 1e-9);
  EXPECT_EQ(opened, 320);
  EXPECT_TRUE(isListed("A") && isListed("127.0.0.1"));
  EXPECT_FALSE(a.peerClosed() || b.peerClosed());
}

// Four slots (two here) and a waiting list: a slot falls due, and before
// anyone has looked, a fifth connection comes from an address that has
// four waiting. Its arrival gives the slot to the one waiting first, which
// gets its hello, closes the one that stood still and refuses the newcomer,
// all at once; and slots keep moving after it.
TEST_F(StreamServerFixture, AnArrivalWhileASlotIsDueIsAppliedWhole) {
  StreamAdmission::Limits limits;
  limits.viewers = 2;
  makeServer(limits);
  StreamTestViewer idle, reader, first;
  ASSERT_TRUE(idle.connect(server->port(), false, "127.0.0.2", 4096));
  ASSERT_TRUE(reader.connect(server->port(), false, "127.0.0.3"));
  ASSERT_TRUE(waitForViewers(2));
  // The idle one's kernel is full within the first pictures; its edge stands from then.
  for (int i = 0; i < 10; ++i) streamPicture({&reader}, 50'000, 0.1);
  ASSERT_TRUE(first.connect(server->port(), false, "127.0.0.4", 4096));
  std::vector<std::unique_ptr<StreamTestViewer>> same;
  for (int i = 0; i < 4; ++i) {
    same.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(same.back()->connect(server->port(), false, "127.0.0.5"));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{2, 2 + i}; }));
  }
  clock.advance(StreamServer::kStandingStill + 1);
  StreamTestViewer fifth;
  ASSERT_TRUE(fifth.connect(server->port(), false, "127.0.0.5"));
  ASSERT_TRUE(settle([&] { return idle.resetByPeer() && fifth.resetByPeer(); }));
  EXPECT_EQ(server->connections(), (StreamServer::Connections{2, 4}));
  EXPECT_TRUE(first.pumpUntil(60, [&] { return first.helloCount() == 1; }));
  EXPECT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{"127.0.0.3", "127.0.0.4"}; }));
  for (auto& s : same) {
    s->readAvailable(SIZE_MAX);
    EXPECT_FALSE(s->peerClosed() || s->helloCount() > 0);  // waiting: sent nothing
  }

  // The one promoted never reads past its hello: once its edge has stood
  // its time, the first from 127.0.0.5 gets its slot.
  for (int i = 0; i < 10; ++i) streamPicture({&reader}, 50'000, 0.1);
  tick(StreamServer::kStandingStill - 1.5);
  EXPECT_FALSE(first.resetByPeer());
  tick(2);
  EXPECT_TRUE(same.front()->pumpUntil(60, [&] { return same.front()->helloCount() == 1; }));
  EXPECT_TRUE(settle([&] { return first.resetByPeer(); }));
  EXPECT_EQ(server->connections(), (StreamServer::Connections{2, 3}));
  EXPECT_FALSE(reader.peerClosed());
}

// Connections that never read, each from an address of its own, which
// connect again at once when the server closes them, asking the kernel for
// `receiveBuffer` bytes (0: its own choice), sending `hello` first, and
// asking for `grownTo` bytes `growAfter` seconds after they connected.
struct NeverReaders {
  struct Peer {
    std::string address;
    int receiveBuffer = 0;
    std::unique_ptr<StreamTestViewer> connection;
    int grownTo = 0;
    double growAfter = 0;
    double connectedAt = 0;
    bool grown = false;
    int firstUnread = 0;  // what its first connection's kernel held at the last look
  };
  std::vector<Peer> peers;
  StreamBytes hello;
  int closed = 0;
  std::optional<double> filled;  // when a first connection's kernel last took a byte

  bool connect(uint16_t port, Peer& peer, double now) {
    peer.connection = std::make_unique<StreamTestViewer>();
    peer.grown = false;
    peer.connectedAt = now;
    return peer.connection->connect(port, false, peer.address.c_str(), peer.receiveBuffer) &&
           (hello.empty() || peer.connection->sendRaw(hello));
  }
  bool connectAll(uint16_t port, double now) {
    for (Peer& peer : peers)
      if (!connect(port, peer, now)) return false;
    return true;
  }
  // Grows the buffers that are due, notes when the kernels of the first
  // connections last took a byte, and connects again those the server
  // closed.
  bool step(uint16_t port, double now) {
    for (Peer& peer : peers) {
      if (peer.grownTo && !peer.grown && now - peer.connectedAt >= peer.growAfter)
        peer.grown = peer.connection->setReceiveBuffer(peer.grownTo);
      if (!peer.connection->resetByPeer()) {
        if (peer.firstUnread >= 0 && peer.connection->unreadBytes() > peer.firstUnread) {
          peer.firstUnread = peer.connection->unreadBytes();
          filled = now;
        }
        continue;
      }
      ++closed;
      peer.firstUnread = -1;
      if (!connect(port, peer, now)) return false;
    }
    return true;
  }
};

// Fifteen connections from fifteen addresses that never read, five each
// with the kernel's own receive buffer, 4 KB and 1 MB, grown by their
// programs to 256 KB or 8 MB at some moment in their first 3 s or not,
// connecting again when closed, beside a viewer without a hello that reads
// and then pauses 25 s and one that reads 1.5 Mbit/s of a 4 Mbit/s stream:
// a reading newcomer gets the first picture made after it came, and
// nobody is closed.
TEST_F(StreamServerFixture, ANewcomerBesideFifteenNeverReadersGetsPicturesAtOnce) {
  std::mt19937 random(94);
  int round = 0;
  for (const int grownTo : {0, 256 * 1024, 8 << 20}) {
    SCOPED_TRACE(grownTo);
    StreamTestViewer pauser, slow;
    ASSERT_TRUE(pauser.connect(server->port(), false, "127.0.0.2"));
    ASSERT_TRUE(slow.connect(server->port(), false, "127.0.0.3"));
    ASSERT_TRUE(waitForViewers(2));
    for (int i = 0; i < 30; ++i) streamPicture({&pauser, &slow}, 50'000, 0.1);
    NeverReaders never;
    never.hello = {0, 0, 0, 2, 10, '{'};
    for (int i = 0; i < 15; ++i) {
      never.peers.push_back({"127.0." + std::to_string(10 + round) + "." + std::to_string(10 + i),
                             std::array{0, 4096, 1 << 20}[size_t(i % 3)], {}, grownTo,
                             std::uniform_real_distribution<double>(0, 3)(random)});
    }
    ++round;
    ASSERT_TRUE(never.connectAll(server->port(), clock.now()));
    StreamTestViewer newcomer;
    ASSERT_TRUE(newcomer.connect(server->port(), false, "127.0.0.40"));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{18, 0}; }));
    const double arrived = clock.now();
    std::optional<double> picturesFrom;
    double resumedAt = 0;
    size_t slowBytes = 0;
    // 50 KB pictures, ten a second; the slow viewer takes 19 KB in each tenth.
    while (clock.now() - arrived < 30 - 1e-9) {
      const bool paused = clock.now() - arrived < 25 - 1e-9;
      if (!paused && resumedAt == 0) resumedAt = clock.now();
      pictureTimes.push_back(clock.now());
      server->broadcast(bigKeyframe(uint8_t(pictureTimes.size() % 2), 50'000, double(pictureTimes.size())));
      if (!picturesFrom) {
        ASSERT_TRUE(newcomer.pumpUntil(60, [&] { return !newcomer.arrivals().empty(); }));
        picturesFrom = clock.now();
      }
      sync();
      slowBytes += slow.readAvailable(19'000);
      if (!paused) pauser.pumpFor(0.001);
      newcomer.readAvailable(SIZE_MAX);
      ASSERT_TRUE(never.step(server->port(), clock.now()));
      ASSERT_FALSE(pauser.peerClosed() || slow.peerClosed() || newcomer.peerClosed()) << "at " << clock.now() - arrived;
      tick(0.1);
    }
    EXPECT_EQ(*picturesFrom, arrived);
    EXPECT_EQ(never.closed, 0);
    EXPECT_GE(double(slowBytes) * 8 / (clock.now() - arrived), 1e6);
    // Reading again, the pauser gets pictures made after its pause.
    for (int i = 0; i < 600 && newestSeenSentAt(pauser) < resumedAt; ++i) {
      streamPicture({&newcomer}, 50'000, 0.1);
      pauser.pumpFor(0.01);
    }
    EXPECT_GE(newestSeenSentAt(pauser), resumedAt);
    EXPECT_FALSE(pauser.peerClosed() || slow.peerClosed() || newcomer.peerClosed());
    newcomer.close();
    pauser.close();
    slow.close();
    never.peers.clear();
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// 64 connections from 64 addresses that each send a 6-byte viewer hello
// and never read, connecting again at once when closed, hold every slot:
// a reading newcomer gets pictures within 60 s, the time their kernels
// took to fill and 5 s, whether it stays connected or, as a viewer app
// does, connects again every 2 s while it gets no hello, and whether their
// buffers are the kernel's own or grown to 8 MB at some moment in their
// first 5 s. Those closed come back behind it.
TEST_F(StreamServerFixture, SixtyFourNeverReadersDoNotKeepANewcomerOut) {
  std::mt19937 random(64);
  for (const bool reconnects : {false, true}) {
    SCOPED_TRACE(reconnects ? "connecting again every 2 s, their buffers grown" : "staying connected");
    NeverReaders never;
    never.hello = {0, 0, 0, 2, 10, '{'};
    // Addresses of their own in each case: the server remembers those it closed.
    const std::string net = reconnects ? "127.0.2." : "127.0.1.";
    for (int i = 0; i < 64; ++i)
      never.peers.push_back({net + std::to_string(100 + i), 0, {}, reconnects ? 8 << 20 : 0,
                             std::uniform_real_distribution<double>(0, 5)(random)});
    ASSERT_TRUE(never.connectAll(server->port(), clock.now()));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{64, 0}; }));
    auto newcomer = std::make_unique<StreamTestViewer>();
    ASSERT_TRUE(newcomer->connect(server->port(), false, "127.0.0.20"));
    ::testing::internal::CaptureStdout();
    const double arrived = clock.now();
    double connectedAt = arrived;
    int attempts = 1;
    // 50 KB pictures, ten a second.
    while (newcomer->arrivals().empty() && clock.now() - arrived < 120 - 1e-9) {
      if (reconnects && newcomer->helloCount() == 0 && clock.now() - connectedAt >= 2 - 1e-9) {
        newcomer = std::make_unique<StreamTestViewer>();
        ASSERT_TRUE(newcomer->connect(server->port(), false, "127.0.0.20"));
        connectedAt = clock.now();
        ++attempts;
      }
      server->broadcast(bigKeyframe(0, 50'000));
      sync();
      newcomer->readAvailable(SIZE_MAX);
      ASSERT_TRUE(never.step(server->port(), clock.now()));
      tick(0.1);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(newcomer->arrivals().empty()) << attempts << " attempts, " << never.closed << " closed\n" << out;
    const double filled = never.filled.value_or(arrived) - arrived;
    std::printf("%s: their kernels filled after %.1f s, the newcomer got pictures after %.1f s\n",
                reconnects ? "connecting again, buffers grown" : "staying", filled, clock.now() - arrived);
    EXPECT_LE(clock.now() - arrived, StreamServer::kStandingStill + std::max(filled, 0.0) + 5) << out;
    EXPECT_GE(never.closed, 1);
    EXPECT_FALSE(newcomer->peerClosed());
    newcomer.reset();
    never.peers.clear();
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// A server full of viewers, with never-readers waiting and connecting
// again at once when closed: viewers without a hello, with receive buffers
// of 4 KB, 64 KB, 256 KB, 1 MB, 4 MB, 16 MB and the kernel's own, that
// read 1-15 s and pause 20-55 s, twice, at 4 Mbit/s (both views at the low
// quality; every kernel is full within 16 s of a pause). None is closed,
// each gets pictures made after its last pause, and never-readers take
// turns in the other slots.
TEST_F(StreamServerFixture, ReadersThatPauseKeepTheirSlotsBesideNeverReaders) {
  struct Reader {
    int buffer;
    std::vector<std::pair<double, double>> phases;  // seconds it reads, then pauses
    std::unique_ptr<StreamTestViewer> viewer;
    bool reading = true;
    double resumedAt = 0;
  };
  const std::vector<std::pair<int, std::vector<std::pair<double, double>>>> kinds = {
      {4096, {{1, 55}, {15, 20}}},  {64 * 1024, {{2, 40}, {1, 55}}}, {256 * 1024, {{15, 55}, {1, 20}}},
      {1 << 20, {{1, 50}, {2, 55}}}, {4 << 20, {{3, 55}, {10, 30}}},  {16 << 20, {{1, 55}, {1, 55}}},
      {0, {{5, 55}, {1, 30}}}};
  auto reads = [](const Reader& r, double t) {
    for (const auto& [read, pause] : r.phases) {
      if (t < read) return true;
      if (t < read + pause) return false;
      t -= read + pause;
    }
    return true;
  };
  // Pictures four a second.
  {
    constexpr size_t pictureBytes = 125'000;
    std::vector<Reader> readers;
    double end = 0;
    for (const auto& [buffer, phases] : kinds) {
      readers.push_back({buffer, phases, std::make_unique<StreamTestViewer>()});
      ASSERT_TRUE(
          readers.back().viewer->connect(server->port(), false, loopback(2 + int(readers.size())).c_str(), buffer));
      double total = 5;
      for (const auto& [read, pause] : phases) total += read + pause;
      end = std::max(end, total);
    }
    ASSERT_TRUE(waitForViewers(readers.size()));
    NeverReaders never;
    const int others = StreamServer::kMaxViewers - int(readers.size()) + 8;
    for (int i = 0; i < others; ++i)
      never.peers.push_back({"127.0.30." + std::to_string(10 + i), std::array{0, 4096, 1 << 20}[size_t(i % 3)], {}});
    ASSERT_TRUE(never.connectAll(server->port(), clock.now()));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{64, 8}; }));
    ::testing::internal::CaptureStdout();
    const double start = clock.now();
    while (clock.now() - start < end - 1e-9) {
      const double t = clock.now() - start;
      pictureTimes.push_back(clock.now());
      server->broadcast(bigKeyframe(uint8_t(pictureTimes.size() % 2), pictureBytes, double(pictureTimes.size())));
      sync();
      for (Reader& r : readers) {
        const bool now = reads(r, t);
        if (now && !r.reading) r.resumedAt = clock.now();
        r.reading = now;
        if (now) r.viewer->readAvailable(SIZE_MAX);
        ASSERT_FALSE(r.viewer->peerClosed()) << "buffer " << r.buffer << " closed at " << t << "\n"
                                             << ::testing::internal::GetCapturedStdout();
      }
      ASSERT_TRUE(never.step(server->port(), clock.now()));
      tick(0.25);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(never.closed, 57) << out;
    for (Reader& r : readers) {
      SCOPED_TRACE(r.buffer);
      ASSERT_TRUE(r.viewer->pumpUntil(60, [&] { return newestSeenSentAt(*r.viewer) >= r.resumedAt; })) << out;
      EXPECT_FALSE(r.viewer->peerClosed());
    }
    readers.clear();
    never.peers.clear();
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// Connections that send a viewer hello and then nothing, each from an
// address of its own, every other one with a 4 KB receive buffer and the
// others with the kernel's own, for 120 s at 4 a second, and for 40 s at
// 20 a second, beside a viewer that reads all along: the waiting list
// never passes its bound, the log tells of the flood once, and the reader
// keeps its slot. At 4 a second a patient reading newcomer, coming once
// the slots are taken and connecting again when refused, gets pictures
// within 60 s of the time the kernels of those holding slots took to fill,
// and 5 s: every peer's kernel takes the hello and so moves its edge, and
// each keeps the usual time.
TEST_F(StreamServerFixture, FloodsFromFreshAddressesAreToldAndDoNotKeepANewcomerOut) {
  const StreamBytes hello = {0, 0, 0, 2, 10, '{'};
  int subnet = 0;
  for (const auto& [rate, seconds] : {std::pair{4, 120.0}, std::pair{20, 40.0}}) {
    SCOPED_TRACE(std::to_string(rate) + " a second");
    makeServer(StreamAdmission::Limits{});  // one that has not seen the other flood
    StreamTestViewer reader;
    ASSERT_TRUE(reader.connect(server->port(), false, "127.0.0.2"));
    ASSERT_TRUE(waitForViewers(1));
    std::vector<std::unique_ptr<StreamTestViewer>> flood;
    // The first, which take the free slots: what their kernels held at the
    // last look, and when one last took a byte.
    std::vector<std::pair<StreamTestViewer*, int>> holders;
    double filled = 0;
    std::unique_ptr<StreamTestViewer> newcomer;
    std::optional<double> arrived, picturesFrom;
    ::testing::internal::CaptureStdout();
    const double start = clock.now();
    int sent = 0, maxWaiting = 0, attempts = 0;
    // 100 KB pictures, two a second; the flood's connections with each.
    for (int n = 0; clock.now() - start < seconds - 1e-9; ++n) {
      for (int i = 0; i < rate / 2; ++i, ++sent) {
        flood.push_back(std::make_unique<StreamTestViewer>());
        const std::string from = "127." + std::to_string(10 + subnet + sent / 62500) + "." +
                                 std::to_string(sent / 250 % 250) + "." + std::to_string(1 + sent % 250);
        ASSERT_TRUE(flood.back()->connect(server->port(), false, from.c_str(), sent % 2 ? 4096 : 0));
        flood.back()->sendRaw(hello);
        if (sent < StreamServer::kMaxViewers - 1) holders.push_back({flood.back().get(), 0});
      }
      if (rate == 4 && (n == 50 || (newcomer && !picturesFrom && newcomer->resetByPeer()))) {
        newcomer = std::make_unique<StreamTestViewer>();
        ASSERT_TRUE(newcomer->connect(server->port(), false, "127.0.0.40"));
        ++attempts;
        if (!arrived) arrived = clock.now();
      }
      streamPicture({&reader}, 100'000, 0);
      if (newcomer) newcomer->readAvailable(SIZE_MAX);
      if (newcomer && !picturesFrom && !newcomer->arrivals().empty()) picturesFrom = clock.now();
      for (auto& [holder, held] : holders) {
        if (!holder || holder->unreadBytes() <= held) continue;
        held = holder->unreadBytes();
        filled = clock.now();
      }
      // Those the server closed or refused are closed here too.
      std::erase_if(flood, [&](const auto& c) {
        if (!c->resetByPeer()) return false;
        for (auto& holder : holders)
          if (holder.first == c.get()) holder.first = nullptr;
        return true;
      });
      maxWaiting = std::max(maxWaiting, server->connections().waiting);
      tick(0.5);
    }
    subnet += 10;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_LE(maxWaiting, StreamAdmission::Limits{}.waiting);
    size_t told = 0;
    for (size_t at = out.find("the port is flooded"); at != std::string::npos; at = out.find("the port is flooded", at + 1))
      ++told;
    EXPECT_EQ(told, 1u) << out;
    EXPECT_FALSE(reader.peerClosed());
    if (rate == 4) {
      ASSERT_TRUE(picturesFrom) << sent << " sent\n" << out;
      std::printf("at 4 a second the newcomer got pictures after %.1f s of %d connections, %d attempts; the kernels "
                  "of those holding slots last took a byte %.1f s after it came\n",
                  *picturesFrom - *arrived, sent, attempts, filled - *arrived);
      EXPECT_LE(*picturesFrom - *arrived, StreamServer::kStandingStill + std::max(filled - *arrived, 0.0) + 5);
    }
    flood.clear();
    newcomer.reset();
    reader.close();
    // Those waiting are closed with the rest.
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// A viewer that takes one picture a second of a stream of four, on a full
// server (of sixteen here) with a newcomer waiting, keeps its slot for five
// minutes: it takes the stream, however slowly, and however far behind the
// stream it has fallen.
TEST_F(StreamServerFixture, ASlowReaderKeepsItsSlotOnAFullServer) {
  StreamAdmission::Limits limits;
  limits.viewers = 16;
  makeServer(limits);
  StreamTestViewer slow;
  ASSERT_TRUE(slow.connect(server->port(), false, "127.0.0.2", 16 * 1024));
  auto readers = connectMany(15, 3, 4);
  ASSERT_TRUE(waitForViewers(16));
  std::vector<StreamTestViewer*> others;
  for (auto& r : readers) others.push_back(r.get());
  StreamTestViewer newcomer;
  ASSERT_TRUE(newcomer.connect(server->port(), false, "127.0.0.20"));
  ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 1}; }));
  const double start = clock.now();
  int taken = 0;
  double behind = 0;
  while (clock.now() - start < 300 - 1e-9) {
    streamPicture(others, 20'000, 0.25);
    if (pictureTimes.size() % 4 == 0) {
      ASSERT_TRUE(slow.readMessage(60)) << "at " << clock.now() - start << " s";
      ++taken;
      if (const double sentAt = newestSeenSentAt(slow); sentAt >= 0) behind = std::max(behind, clock.now() - sentAt);
    }
  }
  EXPECT_GE(taken, 300);
  EXPECT_GT(behind, StreamServer::kStandingStill);  // it had fallen far behind
  EXPECT_EQ(server->connections(), (StreamServer::Connections{16, 1}));
  EXPECT_TRUE(slow.readMessage(60));
  EXPECT_FALSE(slow.peerClosed());
  EXPECT_EQ(newcomer.helloCount(), 0);
}

// A peer whose every write completes one message and begins the next has
// each message timed from its own first byte: a message every 0.5 s for
// 10 s keeps it; the one it then leaves unfinished closes it 5 s after
// that message began.
TEST_F(StreamServerFixture, EachMessageIsTimedFromItsOwnFirstByte) {
  StreamTestViewer peer;
  ASSERT_TRUE(peer.connect(server->port(), false));
  ASSERT_TRUE(waitForViewers(1));
  auto hello = [](int n) {
    return StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{"n" + std::to_string(n)}.toJson());
  };
  const size_t cut = 9;  // inside every one of them
  const StreamBytes first = hello(0);
  ASSERT_TRUE(peer.sendRaw(StreamBytes(first.begin(), first.begin() + cut)));
  for (int n = 0; n < 20; ++n) {
    const StreamBytes current = hello(n), next = hello(n + 1);
    StreamBytes write(current.begin() + cut, current.end());
    write.insert(write.end(), next.begin(), next.begin() + cut);
    ASSERT_TRUE(peer.sendRaw(write));
    ASSERT_TRUE(settle([&] { return isListed("n" + std::to_string(n)); })) << n;
    tick(0.5);
  }
  EXPECT_EQ(server->connections(), (StreamServer::Connections{1, 0}));
  tick(4.4);
  EXPECT_EQ(server->connections(), (StreamServer::Connections{1, 0}));
  tick(0.1);
  EXPECT_TRUE(peer.pumpUntil(60, [&] { return peer.peerClosed(); }));
}

TEST_F(StreamServerFixture, ClosingAndStopping) {
  {
    StreamTestViewer viewer;
    ASSERT_TRUE(viewer.connect(server->port()));
    ASSERT_TRUE(waitForViewers(1));
  }
  EXPECT_TRUE(waitForViewers(0));  // the viewer closed its side
  StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(server->port()));
  ASSERT_TRUE(waitForViewers(1));
  const size_t before = reportCount();
  server->start("again");  // a listener exists: nothing happens
  server->stop();
  sync();
  EXPECT_EQ(reportCount(), before + 1);  // one empty report
  EXPECT_TRUE(lastReport().empty());
  EXPECT_EQ(server->port(), 0);
  EXPECT_TRUE(viewer.pumpUntil(60, [&] { return viewer.peerClosed(); }));
}

TEST(StreamServerTest, ListenerFailureIsReported) {
  ensureApp();
  StreamServer::Options options;
  options.address = QHostAddress::LocalHost;
  options.makeAdvertiser = nullptr;
  StreamServer first(options);
  first.start("a");
  for (int i = 0; i < 200 && first.port() == 0; ++i) first.sync();
  ASSERT_NE(first.port(), 0);
  options.port = first.port();  // taken
  StreamServer second(options);
  std::mutex m;
  std::vector<std::string> errors;
  second.onError = [&](std::string e) {
    std::lock_guard g(m);
    errors.push_back(e);
  };
  second.start("b");
  second.sync();
  std::lock_guard g(m);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Network stream couldn't start: ", 0), 0u) << errors[0];
}

}  // namespace
}  // namespace ox
