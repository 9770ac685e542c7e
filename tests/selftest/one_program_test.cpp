// One program per user data folder: a second start while the first runs, or
// while the first, quit, still finishes a take's file, says so and exits
// without reading or writing the user's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

// Every file under `home` with its size and modification time; log files
// (the first program's grows while it runs) by name alone.
std::map<QString, QString> filesUnder(const QString& home) {
  std::map<QString, QString> out;
  QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo f(it.next());
    out[f.filePath()] = f.suffix() == "log" ? QString()
                                            : QString::number(f.size()) + " " +
                                                  QString::number(f.lastModified().toMSecsSinceEpoch());
  }
  return out;
}

// Starts a second program on `home` (through `launcher`, when given) and
// returns its lines once it ended.
QStringList secondStart(const QString& home, int* exitCode, const QStringList& launcher = {}) {
  ProgramRun second(home);
  second.launcher = launcher;
  EXPECT_TRUE(second.start());
  const auto code = second.waitForExit();
  EXPECT_TRUE(code.has_value()) << "the second start ends by itself";
  if (exitCode) *exitCode = code.value_or(-2);
  return second.lines();
}

// What runs a program in a network namespace of its own: as root, or in a
// user namespace of its own where those may be made; {"none"} where neither.
QStringList otherNetwork() {
  for (const QStringList& launcher : {QStringList{"unshare", "-n"}, QStringList{"unshare", "-r", "-n"}}) {
    QProcess probe;
    probe.start(launcher.front(), launcher.mid(1) << "true");
    if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
      return launcher;
  }
  return {"none"};
}

TEST(OneProgram, ASecondStartWhileOneRunsChangesNothing) {
  QTemporaryDir home;
  ProjectSnapshot s;
  s.projectName = "Day 1";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  Clip take = test::take("Clip 001", std::nullopt);
  take.comment = "kept note";
  // Nothing left to measure: the first program saves once, at its start.
  take.recordedAt = Date::fromUnixSeconds(1.7e9);
  take.durationFrames = 50;
  s.clips = {take};
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);
  test::writeSnapshot(home.path() + "/dest/Day 1/project.oxproj.json", s);

  ProgramRun first(home.path());
  ASSERT_TRUE(first.start());
  // Its start-up save has landed once the recent list, written last, is there.
  ASSERT_TRUE(test::waitForFile(home.path() + "/data/Oxbrill/recentProjects.json")) << first.lines().join('\n').toStdString();
  const auto before = filesUnder(home.path());

  struct Second {
    const char* what;
    QStringList launcher;
  };
  const Second seconds[] = {{"a start beside it", {}}, {"a start in another network namespace", otherNetwork()}};
  for (const Second& c : seconds) {
    SCOPED_TRACE(c.what);
    if (c.launcher == QStringList{"none"}) {
      std::printf("[  SKIPPED ] %s: can't be made here\n", c.what);
      continue;
    }
    int code = 0;
    const QStringList lines = secondStart(home.path(), &code, c.launcher);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(lines.contains("[APP] Oxbrill is already running with the user data in " + home.path() +
                               "/data/Oxbrill; this start changes nothing and exits"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("[SESSION]").size(), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(filesUnder(home.path()), before) << "no file written, removed or added (a log file included)";
    EXPECT_TRUE(first.isRunning());
  }

  first.terminate();
  ASSERT_EQ(first.waitForExit(), 0) << first.lines().join('\n').toStdString();
  const auto saved = test::readSnapshot(home.path() + "/dest/Day 1/project.oxproj.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->clips.size(), 1u);
  EXPECT_EQ(saved->clips[0].comment, "kept note");
}

// Another user's process on the abstract socket name the guard once bound for
// a data folder ("oxbrill:<uid>:<sha256 of its real path>"), held as `how`
// says until the object goes; a forked child that becomes nobody.
class OldNameHeldByNobody {
 public:
  enum class How { answering, silent, fullBacklog };

  OldNameHeldByNobody(const QString& dataFolder, How how) {
    const QByteArray real = QFileInfo(dataFolder).canonicalFilePath().toUtf8();
    name_ = "oxbrill:" + QByteArray::number(::getuid()) + ":" +
            QCryptographicHash::hash(real, QCryptographicHash::Sha256).toHex();
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::_exit(hold(how, ready[1], stop[0]));
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char c = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OldNameHeldByNobody() {
    if (stop_ >= 0) ::close(stop_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

  // A connection to the name now: 0, or why not (EAGAIN: the backlog is full).
  int connectNow() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = addressOf(&length);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
    ::close(fd);
    return result;
  }

 private:
  sockaddr_un addressOf(socklen_t* length) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name_.constData(), name_.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    return address;
  }

  // In the child: only calls safe after a fork.
  int hold(How how, int ready, int stop) {
    const auto fail = [ready] {
      (void)!::write(ready, "n", 1);
      return 1;
    };
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      return fail();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = addressOf(&length);
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listening, how == How::fullBacklog ? 0 : 8) != 0)
      return fail();
    if (how == How::fullBacklog) {
      for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) break;
      }
    }
    (void)!::write(ready, "y", 1);
    static const char kRunning[] = "running                        \n";
    pollfd fds[2] = {{stop, POLLIN, 0}, {listening, static_cast<short>(how == How::answering ? POLLIN : 0), 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
      if (fds[0].revents) return 0;
      if (fds[1].revents & POLLIN) {
        const int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          (void)!::send(peer, kRunning, sizeof kRunning - 1, MSG_NOSIGNAL);
          ::close(peer);
        }
      }
    }
  }

  QByteArray name_;
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
};

// The name the guard once bound, held first by another user in any way:
// the user's first start runs all the same, and a second of the same user's
// is refused as always.
TEST(OneProgram, AnotherUserOnTheOldSocketNameKeepsNoStartOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  struct Case {
    const char* what;
    OldNameHeldByNobody::How how;
  } cases[] = {{"answering", OldNameHeldByNobody::How::answering},
               {"silent", OldNameHeldByNobody::How::silent},
               {"with a full backlog", OldNameHeldByNobody::How::fullBacklog}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.path() + "/data/Oxbrill"));
    const OldNameHeldByNobody squatter(home.path() + "/data/Oxbrill", c.how);
    ASSERT_TRUE(squatter.ready());
    if (c.how == OldNameHeldByNobody::How::fullBacklog) {
      ASSERT_EQ(squatter.connectNow(), EAGAIN);
    }

    ProgramRun first(home.path());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForLine("[APP] launch")) << first.lines().join('\n').toStdString();
    int code = 0;
    const QStringList lines = secondStart(home.path(), &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(lines.contains("[APP] Oxbrill is already running with the user data in " + home.path() +
                               "/data/Oxbrill; this start changes nothing and exits"))
        << lines.join('\n').toStdString();
    first.terminate();
    EXPECT_EQ(first.waitForExit(), 0) << first.lines().join('\n').toStdString();
  }
}

// Quit while a take records: the take's file is finished after the window
// has gone (held here for 10 s); a start meanwhile is told so.
TEST(OneProgram, ASecondStartWhileAQuitFinishesATakeSaysSo) {
  QTemporaryDir home;
  const QString devices = home.path() + "/decklink.json";
  test::writeAll(devices, R"({"devices": [{"displayName": "Cam A", "recordTrigger": true, "recording": true},
                                          {"displayName": "Cam B"}]})");
  ProjectSnapshot s;
  s.projectName = "Quit";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  s.input1CaptureDeviceID = "bmd:0";
  s.autoRecUsesRecordFlag = true;
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);

  ProgramRun first(home.path(), {{"OXBRILL_SIM_DECKLINK", devices}, {"OXBRILL_TEST_HOLD_TAKE_FINISH_MS", "10000"}});
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.waitForLine("[BMD-REC] startWriting()=true")) << first.lines().join('\n').toStdString();
  first.terminate();
  ASSERT_TRUE(first.waitForLine("[APP] finishing the take's file before quitting"))
      << first.lines().join('\n').toStdString();

  int code = 0;
  const QStringList lines = secondStart(home.path(), &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(lines.contains("[APP] Oxbrill is still finishing a take after a quit with the user data in " +
                             home.path() + "/data/Oxbrill; this start changes nothing and exits"))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(first.isRunning()) << "the first was still finishing its take when the second looked";
  // The first writes on meanwhile; of the second's there is no trace.
  EXPECT_EQ(lines.filter("[SESSION]").size() + lines.filter("[REC]").size(), 0) << lines.join('\n').toStdString();
  EXPECT_EQ(QDir(home.path() + "/state/Oxbrill/logs").entryList({"*.log"}, QDir::Files).size(), 1) << "one run's log";

  ASSERT_EQ(first.waitForExit(), 0) << first.lines().join('\n').toStdString();
  const auto saved = test::readSnapshot(home.path() + "/dest/Quit/project.oxproj.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->clips.size(), 1u) << first.lines().join('\n').toStdString();
  ASSERT_TRUE(saved->clips[0].fileURL);
  const QString file = saved->clips[0].fileURL->toLocalFile();
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                          "csv=p=0", file});
  ASSERT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "prores") << "a finished, readable movie";
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardError()).trimmed(), "");
}

}  // namespace
}  // namespace ox
