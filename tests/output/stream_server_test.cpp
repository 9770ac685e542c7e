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

// A server on 127.0.0.1 without advertisement, recording its callbacks.
struct ServerFixture : ::testing::Test {
  FakeClock clock{100.0};
  std::mutex mutex;
  std::vector<std::vector<std::string>> reports;
  std::vector<std::string> errors;
  std::atomic<int> keyframeRequests{0};
  // Last, so it goes first: its thread reports viewers that drop at the end
  // of a test into the members above.
  std::unique_ptr<StreamServer> server;

  void SetUp() override {
    ensureApp();
    StreamServer::Options options;
    options.address = QHostAddress::LocalHost;
    options.makeAdvertiser = nullptr;
    options.clock = &clock;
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

  // Serves the server's thread until `done` holds; a loaded machine can take
  // seconds, so the deadline is generous.
  bool settle(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      server->sync();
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
    server->sync();
    return true;
  }

  // Moves the server's clock on and has it look at its connections, as it
  // does by itself every check interval.
  void tick(double seconds) {
    clock.advance(seconds);
    server->checkNow();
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

TEST_F(ServerFixture, NewViewerGetsHelloThenKeyframesFirst) {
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

TEST_F(ServerFixture, StatusGoesToEveryViewer) {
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

TEST_F(ServerFixture, ViewerHelloRenamesAndListIsSorted) {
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

TEST_F(ServerFixture, KeyframeRequestsAreLimitedPerViewer) {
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

TEST_F(ServerFixture, GarbageClosesOnlyThatViewer) {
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

TEST_F(ServerFixture, OversizedInboundMessageClosesTheConnection) {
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
TEST_F(ServerFixture, SilentConnectionIsAViewerAnUnfinishedMessageIsClosed) {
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

// With every slot taken by sixteen addresses, a seventeenth waits: not
// listed, sent nothing, not closed. The first slot that frees is its own,
// and it starts like a new viewer, with the hello.
TEST_F(ServerFixture, SeventeenthViewerWaitsForASlot) {
  std::vector<std::unique_ptr<StreamTestViewer>> viewers;
  for (int i = 0; i < StreamServer::kMaxViewers; ++i) {
    viewers.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(viewers.back()->connect(server->port(), true, ("127.0.0." + std::to_string(2 + i)).c_str()));
  }
  ASSERT_TRUE(waitForViewers(16));
  StreamTestViewer extra;
  ASSERT_TRUE(extra.connect(server->port(), false, "127.0.0.40"));
  ASSERT_TRUE(extra.sendViewerHello("Extra"));  // read while it waits
  ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 1}; }));
  const StreamStatus missed{true, "00:00:01:00", {"", ""}, {"Live", "Live"}, "", 0};
  server->broadcastStatus(missed);
  server->broadcast(frame(0, true, 1));
  server->sync();
  EXPECT_EQ(lastReport().size(), 16u);

  viewers.front()->close();
  ASSERT_TRUE(settle([&] {
    const auto names = lastReport();
    return names.size() == 16 && std::find(names.begin(), names.end(), "Extra") != names.end();
  }));
  const StreamStatus status{false, "", {"", ""}, {"Live", "Live"}, "", 0};
  server->broadcastStatus(status);
  server->broadcast(frame(0, true, 2));
  ASSERT_TRUE(extra.pumpUntil(60, [&] { return extra.statuses().size() == 1 && extra.arrivals().size() == 1; }));
  EXPECT_EQ(extra.helloCount(), 1);
  EXPECT_EQ(extra.statuses()[0], status);
  EXPECT_FALSE(extra.peerClosed());
}

// Sixteen viewers from one address hold four slots; the others wait or
// are closed, the oldest waiting first. A viewer from another address gets
// in and gets both views.
TEST_F(ServerFixture, OneAddressCannotTakeEverySlot) {
  std::vector<std::unique_ptr<StreamTestViewer>> same;
  for (int i = 0; i < 16; ++i) {
    same.push_back(std::make_unique<StreamTestViewer>());
    ASSERT_TRUE(same.back()->connect(server->port(), false, "127.0.0.2"));
    same.back()->sendViewerHello("Same " + std::to_string(i));  // one refused may be closed first
    // One at a time, so that the first are known.
    ASSERT_TRUE(settle([&] {
      const auto c = server->connections();
      return c.viewers + c.waiting == std::min(i + 1, 8);
    }));
  }
  EXPECT_EQ(server->connections(), (StreamServer::Connections{4, 4}));
  // Past its share of the waiting list each later one is refused; those
  // waiting keep their places.
  for (int i = 8; i < 16; ++i) EXPECT_TRUE(same[size_t(i)]->pumpUntil(60, [&] { return same[size_t(i)]->peerClosed(); })) << i;
  for (int i = 4; i < 8; ++i) EXPECT_FALSE(same[size_t(i)]->resetByPeer()) << i;
  EXPECT_TRUE(settle([&] { return lastReport() == std::vector<std::string>{"Same 0", "Same 1", "Same 2", "Same 3"}; }));

  StreamTestViewer other;
  ASSERT_TRUE(other.connect(server->port(), false, "127.0.0.3"));
  ASSERT_TRUE(other.sendViewerHello("Other"));
  ASSERT_TRUE(settle([&] { return lastReport().size() == 5; }));
  server->broadcast(frame(0, true, 1));
  server->broadcast(frame(1, true, 2));
  EXPECT_TRUE(other.pumpUntil(5, [&] { return other.arrivals().size() == 2; }));
  EXPECT_EQ(other.helloCount(), 1);
}

// A viewer that sent its hello, read and then stopped reading keeps its
// slot, on a server that is not full however long (a minute here), on a
// full one with a newcomer waiting for under 30 s, and gets frames again
// when it reads again.
TEST_F(ServerFixture, AViewerThatStoppedReadingKeepsItsSlot) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full, a newcomer waiting" : "not full");
    const int steps = full ? 100 : 240;  // 25 s, 60 s
    std::vector<std::unique_ptr<StreamTestViewer>> viewers;  // [0] stops reading, the others read
    const int count = full ? StreamServer::kMaxViewers : 2;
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
// whether they come from many addresses or from the viewer's own: it waits
// at worst until their deadline has closed them.
TEST_F(ServerFixture, HalfHellosDoNotKeepARealViewerOut) {
  const StreamBytes hello = StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{"x"}.toJson());
  const StreamBytes half(hello.begin(), hello.begin() + long(hello.size() / 2));
  struct Case {
    const char* name;
    int count;
    bool ownAddress;  // from 127.0.0.1 like the viewer, else over 127.0.0.2 to .17
    StreamServer::Connections held;
  };
  for (const Case c : {Case{"64 over sixteen addresses", 64, false, {16, 48}}, Case{"8 from its own address", 8, true, {4, 4}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<StreamTestViewer>> idle;
    for (int i = 0; i < c.count; ++i) {
      const std::string address = c.ownAddress ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i % 16);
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
    EXPECT_EQ(attempts > 1, c.ownAddress) << attempts;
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
TEST_F(ServerFixture, StalledViewerKeepsItsSlotWithABoundedBacklog) {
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
TEST_F(ServerFixture, PeerLinesAtMostOnceASecondOfEachKind) {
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
// sixteen other addresses, sixteen new ones every second on a full server.
// The newcomers never take a viewer's slot, and both get every frame.
TEST_F(ServerFixture, TwoViewersOnOneAddressOutlastRenewedHalfHellos) {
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
    if (step == 20) {
      EXPECT_EQ(server->connections().viewers, StreamServer::kMaxViewers);
    }
    tick(0.1);
  }
  EXPECT_GE(clock.now() - start, 20.0 - 1e-9);
  EXPECT_EQ(opened, 320);
  EXPECT_TRUE(isListed("A") && isListed("127.0.0.1"));
  EXPECT_FALSE(a.peerClosed() || b.peerClosed());
}

// Connections that never read, each from an address of its own, which
// connect again at once when the server closes them, asking the kernel for
// `receiveBuffer` bytes (0: its own choice) and sending `hello` first.
struct NeverReaders {
  struct Peer {
    std::string address;
    int receiveBuffer = 0;
    std::unique_ptr<StreamTestViewer> connection;
    bool grown = false;
  };
  std::vector<Peer> peers;
  StreamBytes hello;
  int closed = 0;

  bool connect(uint16_t port, Peer& peer) {
    peer.connection = std::make_unique<StreamTestViewer>();
    peer.grown = false;
    return peer.connection->connect(port, false, peer.address.c_str(), peer.receiveBuffer) &&
           (hello.empty() || peer.connection->sendRaw(hello));
  }
  // Asks the kernel for `bytes` of receive buffer on each connection that
  // has not yet.
  void grow(int bytes) {
    for (Peer& peer : peers)
      if (!peer.grown) peer.grown = peer.connection->setReceiveBuffer(bytes);
  }
  bool connectAll(uint16_t port) {
    for (Peer& peer : peers)
      if (!connect(port, peer)) return false;
    return true;
  }
  // Connects again those the server closed.
  bool reconnectClosed(uint16_t port) {
    for (Peer& peer : peers) {
      if (!peer.connection->resetByPeer()) continue;
      ++closed;
      if (!connect(port, peer)) return false;
    }
    return true;
  }
};

// Fifteen connections from fifteen addresses that never read, five each
// with the kernel's own receive buffer, 4 KB and 1 MB, connecting again
// when closed, beside a viewer without a hello that reads and then pauses
// 25 s and one that reads 1.5 Mbit/s of a 4 Mbit/s stream: a reading
// newcomer gets pictures within 10 s, and the two readers keep their slots.
TEST_F(ServerFixture, NeverReadersGiveTheirSlotsToAReadingNewcomer) {
  StreamTestViewer pauser, slow;
  ASSERT_TRUE(pauser.connect(server->port(), false, "127.0.0.2"));
  ASSERT_TRUE(slow.connect(server->port(), false, "127.0.0.3"));
  ASSERT_TRUE(waitForViewers(2));
  // The pauser reads 3 s of the stream first.
  for (int i = 0; i < 30; ++i) streamPicture({&pauser, &slow}, 50'000, 0.1);
  NeverReaders never;
  for (int i = 0; i < 15; ++i) never.peers.push_back({loopback(10 + i), std::array{0, 4096, 1 << 20}[size_t(i % 3)], {}});
  ASSERT_TRUE(never.connectAll(server->port()));
  ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 1}; }));
  StreamTestViewer newcomer;
  ASSERT_TRUE(newcomer.connect(server->port(), false, "127.0.0.40"));
  ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 2}; }));
  ::testing::internal::CaptureStdout();
  const double arrived = clock.now();
  std::optional<double> picturesFrom;
  const double pausedAt = clock.now();
  double resumedAt = 0;
  size_t slowBytes = 0, slowPictures = 0;
  // 50 KB pictures, ten a second; the slow viewer takes 19 KB in each tenth.
  while (clock.now() - arrived < 30 - 1e-9) {
    const bool paused = clock.now() - pausedAt < 25 - 1e-9;
    if (!paused && resumedAt == 0) resumedAt = clock.now();
    pictureTimes.push_back(clock.now());
    server->broadcast(bigKeyframe(uint8_t(pictureTimes.size() % 2), 50'000, double(pictureTimes.size())));
    server->sync();
    slowBytes += slow.readAvailable(19'000);
    if (!paused) pauser.pumpFor(0.001);
    newcomer.pumpFor(0.001);
    if (!picturesFrom && !newcomer.arrivals().empty()) picturesFrom = clock.now();
    ASSERT_TRUE(never.reconnectClosed(server->port()));
    ASSERT_FALSE(pauser.peerClosed() || slow.peerClosed() || newcomer.peerClosed()) << "at " << clock.now() - arrived;
    if (clock.now() - arrived < 20) slowPictures = slow.arrivals().size();
    tick(0.1);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(picturesFrom) << out;
  EXPECT_LE(*picturesFrom - arrived, 10.0) << out;
  EXPECT_GE(never.closed, 10) << out;  // the small buffers' at least, some more than once
  EXPECT_EQ(server->connections().viewers, StreamServer::kMaxViewers);
  // The slow one took the stream all along, at 1-2 Mbit/s.
  EXPECT_GE(double(slowBytes) * 8 / (clock.now() - arrived), 1e6);
  EXPECT_GT(slow.arrivals().size(), slowPictures);  // in the last 10 s too
  // Reading again, the pauser gets pictures made after its pause.
  for (int i = 0; i < 600 && newestSeenSentAt(pauser) < resumedAt; ++i) {
    streamPicture({&newcomer}, 50'000, 0.1);
    pauser.pumpFor(0.01);
  }
  EXPECT_GE(newestSeenSentAt(pauser), resumedAt);
  EXPECT_FALSE(pauser.peerClosed() || slow.peerClosed() || newcomer.peerClosed());
}

// 64 connections from 64 addresses that each send a 6-byte viewer hello
// and never read, connecting again at once when closed: a reading newcomer
// gets pictures within 60 s, whether it stays connected or, as a viewer app
// does, connects again every 2 s while it gets no hello. Those closed come
// back behind it.
TEST_F(ServerFixture, NeverReadersTakingTurnsDoNotKeepANewcomerOut) {
  for (const bool reconnects : {false, true}) {
    SCOPED_TRACE(reconnects ? "connecting again every 2 s" : "staying connected");
    NeverReaders never;
    never.hello = {0, 0, 0, 2, 10, '{'};
    // Addresses of their own in each case: the server remembers those that never read.
    const std::string net = reconnects ? "127.0.2." : "127.0.1.";
    for (int i = 0; i < 64; ++i) never.peers.push_back({net + std::to_string(100 + i), 0, {}});
    ASSERT_TRUE(never.connectAll(server->port()));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 48}; }));
    auto newcomer = std::make_unique<StreamTestViewer>();
    ASSERT_TRUE(newcomer->connect(server->port(), false, "127.0.0.20"));
    ::testing::internal::CaptureStdout();
    const double arrived = clock.now();
    double connectedAt = arrived;
    int attempts = 1;
    // 50 KB pictures, ten a second.
    while (newcomer->arrivals().empty() && clock.now() - arrived < 60 - 1e-9) {
      if (reconnects && newcomer->helloCount() == 0 && clock.now() - connectedAt >= 2 - 1e-9) {
        newcomer = std::make_unique<StreamTestViewer>();
        ASSERT_TRUE(newcomer->connect(server->port(), false, "127.0.0.20"));
        connectedAt = clock.now();
        ++attempts;
      }
      server->broadcast(bigKeyframe(0, 50'000));
      server->sync();
      newcomer->pumpFor(0.001);
      ASSERT_TRUE(never.reconnectClosed(server->port()));
      tick(0.1);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(newcomer->arrivals().empty()) << attempts << " attempts, " << never.closed << " closed\n" << out;
    EXPECT_LE(clock.now() - arrived, 60.0);
    EXPECT_GE(never.closed, 16);
    EXPECT_FALSE(newcomer->peerClosed());
    newcomer.reset();
    never.peers.clear();
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// Viewers that read 2-15 s and then pause 20 s, over and over, with
// receive buffers of 4 KB, 128 KB, 256 KB, 1 MB, 8 MB and the kernel's
// own, beside never-readers of every buffer size that connect again at
// once when closed, on a full server with connections waiting, streams of
// 4, 10 and 20 Mbit/s (both views at the low, standard and high quality):
// none is closed, and each gets pictures made after its last pause. Each
// reads only 2 s before its first pause, and again 2 s after it: a 1 MB
// buffer, whose window a newer kernel makes nearly 2 MB, has its kernel
// full 4 s into a pause at 4 Mbit/s; an 8 MB one pauses while its window
// still grows, and its kernel is full within its pause at 10 and 20.
TEST_F(ServerFixture, ReadersThatPauseKeepTheirSlotsBesideNeverReaders) {
  struct Reader {
    int buffer;
    std::vector<double> reads;  // seconds it reads before each 20 s pause
    std::unique_ptr<StreamTestViewer> viewer;
    bool reading = true;
    double resumedAt = 0;
  };
  const std::vector<std::pair<int, std::vector<double>>> kinds = {
      {4096, {2, 2, 15}}, {128 * 1024, {2, 2, 5}}, {256 * 1024, {2, 3, 2}},
      {1 << 20, {2, 2, 4}}, {8 << 20, {2, 2, 2}},  {0, {2, 2, 4}}};
  auto reads = [](const Reader& r, double t) {
    for (double read : r.reads) {
      if (t < read) return true;
      if (t < read + 20) return false;
      t -= read + 20;
    }
    return true;
  };
  int round = 0;
  // Pictures ten a second.
  for (const size_t pictureBytes : {50'000, 125'000, 250'000}) {
    SCOPED_TRACE(std::to_string(pictureBytes * 80 / 1'000'000) + " Mbit/s");
    std::vector<Reader> readers;
    double end = 0;
    for (const auto& [buffer, reads] : kinds) {
      readers.push_back({buffer, reads, std::make_unique<StreamTestViewer>()});
      ASSERT_TRUE(
          readers.back().viewer->connect(server->port(), false, loopback(2 + int(readers.size())).c_str(), buffer));
      double total = 5;
      for (double read : reads) total += read + 20;
      end = std::max(end, total);
    }
    ASSERT_TRUE(waitForViewers(readers.size()));
    NeverReaders never;
    // Addresses of their own in each round: the server remembers those that never read.
    for (int i = 0; i < 14; ++i)
      never.peers.push_back({"127.0." + std::to_string(30 + round) + "." + std::to_string(10 + i),
                             std::array{0, 4096, 1 << 20}[size_t(i % 3)], {}});
    ++round;
    ASSERT_TRUE(never.connectAll(server->port()));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 4}; }));
    ::testing::internal::CaptureStdout();
    const double start = clock.now();
    while (clock.now() - start < end - 1e-9) {
      const double t = clock.now() - start;
      pictureTimes.push_back(clock.now());
      server->broadcast(bigKeyframe(uint8_t(pictureTimes.size() % 2), pictureBytes, double(pictureTimes.size())));
      server->sync();
      for (Reader& r : readers) {
        const bool now = reads(r, t);
        if (now && !r.reading) r.resumedAt = clock.now();
        r.reading = now;
        if (now) r.viewer->readAvailable(SIZE_MAX);
        ASSERT_FALSE(r.viewer->peerClosed()) << "buffer " << r.buffer << " closed at " << t << "\n"
                                             << ::testing::internal::GetCapturedStdout();
      }
      ASSERT_TRUE(never.reconnectClosed(server->port()));
      tick(0.1);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(never.closed, 10) << out;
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

// Fifteen never-readers from fifteen addresses, each sending a viewer
// hello and connecting again at once when closed, that grow their receive
// buffers to 256 KB or 8 MB once their kernels have filled the first: a
// reading newcomer gets pictures within the time their kernels take to
// fill plus 6 s; with their buffers left as they were, within 10 s.
TEST_F(ServerFixture, NeverReadersGrowingTheirBuffersDoNotKeepANewcomerOut) {
  int round = 0;
  for (const int grownTo : {0, 256 * 1024, 8 << 20}) {
    SCOPED_TRACE(grownTo);
    StreamTestViewer reader;
    ASSERT_TRUE(reader.connect(server->port(), false, "127.0.0.2"));
    NeverReaders never;
    never.hello = {0, 0, 0, 2, 10, '{'};
    // Addresses of their own in each round: the server remembers those that never read.
    for (int i = 0; i < 15; ++i) never.peers.push_back({"127.0." + std::to_string(10 + round) + "." + std::to_string(10 + i), 0, {}});
    ++round;
    ASSERT_TRUE(never.connectAll(server->port()));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 0}; }));
    StreamTestViewer newcomer;
    ASSERT_TRUE(newcomer.connect(server->port(), false, "127.0.0.40"));
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 1}; }));
    ::testing::internal::CaptureStdout();
    const double arrived = clock.now();
    // When the kernels of those it arrived beside last took a byte.
    double filled = arrived;
    std::vector<int> unread(never.peers.size(), 0);
    std::vector<bool> first(never.peers.size(), true);
    std::optional<double> picturesFrom;
    // 50 KB pictures, ten a second.
    while (!picturesFrom && clock.now() - arrived < 60 - 1e-9) {
      streamPicture({}, 50'000, 0);
      reader.readAvailable(SIZE_MAX);
      newcomer.readAvailable(SIZE_MAX);
      if (!newcomer.arrivals().empty()) picturesFrom = clock.now();
      if (grownTo && clock.now() - arrived >= 1 - 1e-9) never.grow(grownTo);
      // Our kernel finds a window grown by its probes, on its own clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (size_t i = 0; i < never.peers.size(); ++i) {
        if (!first[i]) continue;
        if (never.peers[i].connection->resetByPeer()) {
          first[i] = false;
          continue;
        }
        const int now = never.peers[i].connection->unreadBytes();
        if (now > unread[i]) filled = clock.now();
        unread[i] = now;
      }
      ASSERT_TRUE(never.reconnectClosed(server->port()));
      ASSERT_FALSE(reader.peerClosed() || newcomer.peerClosed());
      tick(0.1);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(picturesFrom) << out;
    std::printf("grown to %d: their kernels filled after %.1f s, the newcomer got pictures after %.1f s\n", grownTo,
                filled - arrived, *picturesFrom - arrived);
    EXPECT_LE(*picturesFrom - arrived, grownTo ? filled - arrived + 6 + 0.2 : 10.0) << out;
    newcomer.close();
    reader.close();
    never.peers.clear();
    ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{0, 0}; }));
  }
}

// Connections that send a viewer hello and then nothing, each from an
// address of its own, four a second for 120 s: the waiting list never
// passes its bound, and a reading newcomer that waits gets pictures within
// 60 s.
TEST_F(ServerFixture, AFloodFromFreshAddressesDoesNotKeepANewcomerOut) {
  const StreamBytes hello = {0, 0, 0, 2, 10, '{'};
  std::vector<std::unique_ptr<StreamTestViewer>> flood;
  std::unique_ptr<StreamTestViewer> newcomer;
  std::optional<double> arrived, picturesFrom;
  ::testing::internal::CaptureStdout();
  const double start = clock.now();
  int sent = 0, maxWaiting = 0;
  // 50 KB pictures, four a second; a new connection with each.
  for (int n = 0; clock.now() - start < 120 - 1e-9; ++n) {
    flood.push_back(std::make_unique<StreamTestViewer>());
    const std::string from = "127." + std::to_string(1 + n / 250) + "." + std::to_string(n % 250) + ".9";
    ASSERT_TRUE(flood.back()->connect(server->port(), false, from.c_str()));
    flood.back()->sendRaw(hello);
    ++sent;
    if (n == 40) {
      newcomer = std::make_unique<StreamTestViewer>();
      ASSERT_TRUE(newcomer->connect(server->port(), false, "127.0.0.40"));
      arrived = clock.now();
    }
    streamPicture({}, 50'000, 0);
    if (newcomer) newcomer->readAvailable(SIZE_MAX);
    if (newcomer && !picturesFrom && !newcomer->arrivals().empty()) picturesFrom = clock.now();
    // Those the server closed or refused are closed here too.
    std::erase_if(flood, [](const auto& c) { return c->resetByPeer(); });
    maxWaiting = std::max(maxWaiting, server->connections().waiting);
    tick(0.25);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(picturesFrom) << sent << " sent\n" << out;
  std::printf("the newcomer got pictures after %.1f s of %d connections\n", *picturesFrom - *arrived, sent);
  EXPECT_LE(*picturesFrom - *arrived, 60.0);
  EXPECT_LE(maxWaiting, StreamServer::kMaxWaiting);
  EXPECT_FALSE(newcomer->peerClosed());
}

// A full server of viewers that read and never send a hello; one stops
// reading for 6 s, its kernel's buffer small, while a newcomer that sends
// nothing waits. The one that paused keeps its slot, and gets pictures
// again when it reads again.
TEST_F(ServerFixture, AViewerWithoutAHelloThatPausesKeepsItsSlot) {
  auto viewers = connectMany(StreamServer::kMaxViewers, 2, 4, 64 * 1024);
  ASSERT_TRUE(waitForViewers(16));
  std::vector<StreamTestViewer*> all, others;
  for (auto& v : viewers) all.push_back(v.get());
  others.assign(all.begin() + 1, all.end());
  StreamTestViewer& paused = *viewers.front();
  for (int i = 0; i < 10; ++i) streamPicture(all, 50'000, 0.1);
  StreamTestViewer newcomer;
  ASSERT_TRUE(newcomer.connect(server->port(), false, "127.0.0.20"));
  ASSERT_TRUE(settle([&] { return server->connections() == StreamServer::Connections{16, 1}; }));
  const double pausedAt = clock.now();
  while (clock.now() - pausedAt < 6 - 1e-9) streamPicture(others, 50'000, 0.1);
  EXPECT_EQ(server->connections(), (StreamServer::Connections{16, 1}));

  // Reading again: once through what was kept for it, it gets pictures
  // made after the pause.
  const double resumedAt = clock.now();
  for (int i = 0; i < 600 && newestSeenSentAt(paused) < resumedAt; ++i) {
    streamPicture(others, 50'000, 0.1);
    paused.pumpFor(0.01);
  }
  EXPECT_GE(newestSeenSentAt(paused), resumedAt);
  EXPECT_FALSE(paused.peerClosed());
  EXPECT_EQ(server->connections(), (StreamServer::Connections{16, 1}));
  EXPECT_EQ(newcomer.helloCount(), 0);
}

// A viewer that takes one picture a second of a stream of four, on a full
// server with a newcomer waiting, keeps its slot for five minutes: it
// takes the stream, however slowly, and however far behind the stream it
// has fallen. Its small receive buffer shows its reading within a second
// (a kernel opens a shut window again once it has room for a segment or
// half its buffer).
TEST_F(ServerFixture, ASlowReaderKeepsItsSlotOnAFullServer) {
  StreamTestViewer slow;
  ASSERT_TRUE(slow.connect(server->port(), false, "127.0.0.2", 16 * 1024));
  auto readers = connectMany(StreamServer::kMaxViewers - 1, 3, 4);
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
  EXPECT_GT(behind, StreamServer::kIdleAfter);  // it had fallen far behind
  EXPECT_EQ(server->connections(), (StreamServer::Connections{16, 1}));
  EXPECT_TRUE(slow.readMessage(60));
  EXPECT_FALSE(slow.peerClosed());
  EXPECT_EQ(newcomer.helloCount(), 0);
}

// A peer whose every write completes one message and begins the next has
// each message timed from its own first byte: a message every 0.5 s for
// 10 s keeps it; the one it then leaves unfinished closes it 5 s after
// that message began.
TEST_F(ServerFixture, EachMessageIsTimedFromItsOwnFirstByte) {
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

TEST_F(ServerFixture, ClosingAndStopping) {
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
  server->sync();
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
