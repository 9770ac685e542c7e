// Starts the built program headless with its own HOME and XDG folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "app/instance_lock.h"

namespace {

class ProgramRun {
 public:
  explicit ProgramRun(const QString& home) : home_(home) {}

  QString logDir() const { return home_ + "/state/Oxbrill/logs"; }

  bool withRuntimeDir = true;
  QString platform = "offscreen";
  QString display;  // set: a run the program takes for one with a screen

  void start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_);
    env.insert("XDG_STATE_HOME", home_ + "/state");
    env.insert("XDG_DATA_HOME", home_ + "/data");
    env.insert("XDG_CONFIG_HOME", home_ + "/config");
    if (withRuntimeDir) {
      env.insert("XDG_RUNTIME_DIR", home_ + "/runtime");
    } else {
      env.remove("XDG_RUNTIME_DIR");  // Qt warns about it
    }
    env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    // No bus answers: the power inhibits must fail.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-session-bus");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_ + "/no-system-bus");
    env.remove("XCTestConfigurationFilePath");
    QDir().mkpath(home_ + "/runtime");
    QFile::setPermissions(home_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    before_ = logFiles();
    process_.setProcessEnvironment(env);
    process_.setProgram(OXBRILL_BIN);
    process_.start();
    ASSERT_TRUE(process_.waitForStarted(30000));
  }

  // The log text once it holds `needle`, or what there is after the wait.
  QString waitForLog(const QString& needle, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    QString text;
    while (t.elapsed() < timeoutMs) {
      text = logText();
      if (text.contains(needle)) break;
      QThread::msleep(100);
    }
    return text;
  }

  QStringList logFiles() const {
    return QDir(logDir()).entryList({"Oxbrill_*.log"}, QDir::Files, QDir::Name);
  }

  // This run's own log file name, empty until it exists.
  QString runLogName() const {
    for (const QString& name : logFiles()) {
      if (!before_.contains(name)) return name;
    }
    return {};
  }

  QString logText() const {
    const QString name = runLogName();
    if (name.isEmpty()) return {};
    QFile f(logDir() + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }

  void terminate() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }

  bool waitForFinished() { return process_.waitForFinished(60000); }
  QProcess& process() { return process_; }

 private:
  QString home_;
  QStringList before_;
  QProcess process_;
};

constexpr const char* kSecondPowerLine = "[Oxbrill] failed to create power assertion screensaver";

TEST(ProgramRun, LogsEveryLineAndQuitsCleanlyOnSigterm) {
  QTemporaryDir home;
  ProgramRun run(home.path());
  run.start();
  run.waitForLog(kSecondPowerLine);
  // The default simulated hardware has two DeckLink devices: the start-up
  // scan binds them to the inputs.
  const QString text = run.waitForLog("[BMD] auto-assigned inputs:");
  run.terminate();
  ASSERT_TRUE(run.waitForFinished());
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.process().exitCode(), 0);

  const QStringList files = run.logFiles();
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^Oxbrill_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$)").match(files[0]).hasMatch())
      << files[0].toStdString();
  const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 3);
  const QRegularExpression stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d )");
  for (const QString& line : lines) EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
  EXPECT_TRUE(lines[0].mid(13).startsWith("[APP] launch — Oxbrill ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(", log " + run.logDir() + "/" + files[0])) << lines[0].toStdString();
  EXPECT_TRUE(text.contains("[Oxbrill] failed to create power assertion sleep:idle\n"));
  EXPECT_LT(text.indexOf("power assertion sleep:idle"), text.indexOf(kSecondPowerLine));
  EXPECT_TRUE(QRegularExpression(R"(\[BMD\] auto-assigned inputs: input1=bmd:\d+ input2=bmd:\d+\n)").match(text).hasMatch())
      << text.toStdString();
  // The console gets the same lines, without time stamps.
  const QString console = QString::fromUtf8(run.process().readAllStandardOutput());
  EXPECT_TRUE(console.startsWith("[APP] launch — Oxbrill ")) << console.toStdString();
}

// The program runs as the image it was started as: system tools find it by
// its name, and its environment is the one it was given (a start that
// replaced itself to change the allocator's settings showed as "exe").
TEST(ProgramRun, KeepsItsNameAndTheImageItWasStartedAs) {
  QTemporaryDir home;
  ProgramRun run(home.path());
  run.start();
  const QString text = run.waitForLog("[APP] launch");
  ASSERT_TRUE(text.contains("[APP] launch")) << text.toStdString();
  const QString proc = QString("/proc/%1/").arg(run.process().processId());
  QFile comm(proc + "comm");
  ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(comm.readAll()).trimmed(), QFileInfo(OXBRILL_BIN).fileName().left(15));
  QFile environment(proc + "environ");
  ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
  const QStringList given = run.process().processEnvironment().toStringList();
  for (const QByteArray& entry : environment.readAll().split('\0')) {
    if (!entry.isEmpty()) { EXPECT_TRUE(given.contains(QString::fromUtf8(entry))) << entry.toStdString(); }
  }
  run.terminate();
  ASSERT_TRUE(run.waitForFinished());
}

// Refused, the second start shows why in a message box; on a display no one
// watches (a remote session gone, a start from a script) a signal must still
// end it.
TEST(ProgramRun, ARefusedSecondStartEndsOnSigtermWhileItsMessageIsUp) {
  QTemporaryDir home;
  // Taken here in the data folder the program is given.
  const ox::InstanceLock first = ox::InstanceLock::take((home.path() + "/data/Oxbrill").toStdString());
  ASSERT_TRUE(first.held()) << first.error().value_or("");
  ProgramRun second(home.path());
  second.platform = "vnc:port=0";  // a screen without a viewer: the box stays up
  second.display = ":0";
  second.start();
  QElapsedTimer waited;
  waited.start();
  QString out;
  while (!out.contains("[APP] Oxbrill is already running") && waited.elapsed() < 60000) {
    second.process().waitForReadyRead(100);
    out += QString::fromUtf8(second.process().readAllStandardOutput());
  }
  ASSERT_TRUE(out.contains("[APP] Oxbrill is already running")) << out.toStdString();
  second.terminate();
  const bool ended = second.process().waitForFinished(60000);
  if (!ended) {
    second.process().kill();
    second.process().waitForFinished();
  }
  EXPECT_TRUE(ended) << "the refused start waits on with SIGTERM unread";
}

TEST(ProgramRun, PrunesOldLogsAndKeepsAnEarlierRunsLog) {
  QTemporaryDir home;
  ProgramRun run(home.path());
  QDir().mkpath(run.logDir());
  const QDateTime now = QDateTime::currentDateTime();
  struct Old {
    const char* name;
    int ageDays;
    bool kept;
  };
  // A log of this very second stands in for a run started just before.
  const QString sameSecond = "Oxbrill_" + now.toString("yyyy-MM-dd_HH-mm-ss") + ".log";
  const Old files[] = {{"Oxbrill_old.log", 15, false}, {"Oxbrill_recent.log", 13, true}, {"notes.txt", 20, true}};
  for (const auto& f : files) {
    QFile file(run.logDir() + "/" + f.name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier\n");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(now.addDays(-f.ageDays), QFileDevice::FileModificationTime));
  }
  {
    QFile file(run.logDir() + "/" + sameSecond);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("earlier run\n");
  }
  run.withRuntimeDir = false;
  run.start();
  const QString text = run.waitForLog(kSecondPowerLine);
  run.terminate();
  ASSERT_TRUE(run.waitForFinished());
  // Qt's own warnings reach the log too.
  EXPECT_TRUE(text.contains("[QT] warning: QStandardPaths: XDG_RUNTIME_DIR not set")) << text.toStdString();
  for (const auto& f : files) EXPECT_EQ(QFile::exists(run.logDir() + "/" + f.name), f.kept) << f.name;
  QFile earlier(run.logDir() + "/" + sameSecond);
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  EXPECT_EQ(earlier.readAll(), "earlier run\n");
  // The run wrote a log of its own besides the kept ones.
  const QString own = run.runLogName();
  ASSERT_FALSE(own.isEmpty());
  EXPECT_NE(own, sameSecond);
  EXPECT_TRUE(run.logText().contains("[APP] launch"));
}

}  // namespace
