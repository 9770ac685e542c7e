/*
 * Implements the Qt Multimedia backend. A QtBackend owns a private thread, whose context object
 * owns the QAudioSource and the PushDevice that the source writes into. open and close run on that
 * thread through blocking queued calls, so the caller returns only once the switch is done.
 * PushDevice turns each write into a CapturedAudio with a back-dated host time and hands it to the
 * deliver callback on that thread.
 */
#include <QAudioDevice>
#include "base/main_thread.h"
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <atomic>
#include <cstring>

#include "base/host_clock.h"
#include "capture/audio/audio_capture_backend.h"

namespace ox {

namespace {

std::optional<CapturedAudio::Format> formatOf(QAudioFormat::SampleFormat f) {
  switch (f) {
    case QAudioFormat::UInt8:
      return CapturedAudio::Format::u8;
    case QAudioFormat::Int16:
      return CapturedAudio::Format::s16;
    case QAudioFormat::Int32:
      return CapturedAudio::Format::s32;
    case QAudioFormat::Float:
      return CapturedAudio::Format::f32;
    default:
      return std::nullopt;
  }
}

// Receives what the audio source writes and hands it on with a host time.
class PushDevice final : public QIODevice {
 public:
  PushDevice(QAudioFormat format, CapturedAudio::Format sampleFormat, AudioCaptureBackend::Deliver deliver)
      : format_(format), sampleFormat_(sampleFormat), deliver_(std::move(deliver)) {
    open(QIODevice::WriteOnly);
  }

 protected:
  qint64 readData(char*, qint64) override { return 0; }
  qint64 writeData(const char* data, qint64 len) override {
    const int frameBytes = format_.bytesPerFrame();
    // A zero frame size accepts the bytes and delivers nothing.
    if (frameBytes <= 0) return len;
    CapturedAudio b;
    b.format = sampleFormat_;
    b.channels = format_.channelCount();
    b.sampleRate = format_.sampleRate();
    // Whole frames only: with 4-byte frames, 1030 bytes give 257 frames and the trailing 2 bytes
    // are dropped. len is still returned, so the source sees all of its bytes taken.
    b.frames = static_cast<int>(len / frameBytes);
    if (b.frames < 1) return len;
    // At 48 kHz, 480 frames place the first frame 10 ms before now.
    b.hostTime = hostTimeNow() - double(b.frames) / b.sampleRate;  // the first frame was heard that long ago
    b.bytes.assign(data, data + static_cast<size_t>(b.frames) * frameBytes);
    deliver_(std::move(b));
    return len;
  }

 private:
  QAudioFormat format_;
  CapturedAudio::Format sampleFormat_;
  AudioCaptureBackend::Deliver deliver_;
};

class QtBackend final : public AudioCaptureBackend {
 public:
  QtBackend() {
    thread_.setObjectName("com.oxbrill.MicAudioSource.qt");
    thread_.start();
    // Moving context_ makes every lambda invoked on it run on thread_. The audio objects parented
    // to it live there too.
    context_.moveToThread(&thread_);
  }
  ~QtBackend() override {
    close();
    thread_.quit();
    requireMayBlock("the microphone's Qt thread stopped");
    thread_.wait();
  }

  std::optional<std::string> open(const std::optional<std::string>& id, Deliver deliver) override {
    close();
    if (!QCoreApplication::instance()) return std::nullopt;
    std::optional<std::string> name;
    requireMayBlock("the microphone's Qt thread opening an input");
    // The lambda captures locals by reference. This holds because BlockingQueuedConnection keeps
    // the caller waiting until the lambda returns.
    QMetaObject::invokeMethod(
        &context_,
        [&] {
          QAudioDevice device;
          for (const auto& d : QMediaDevices::audioInputs()) {
            // Without an ID, or when no device matches it, the system default is used below.
            if (id && d.id().toStdString() == *id) device = d;
          }
          if (device.isNull()) device = QMediaDevices::defaultAudioInput();
          if (device.isNull()) return;
          const QAudioFormat format = device.preferredFormat();
          const auto sampleFormat = formatOf(format.sampleFormat());
          // A sample format with no CapturedAudio equivalent leaves name empty, so open reports no
          // usable input.
          if (!sampleFormat) return;
          source_ = new QAudioSource(device, format, &context_);
          push_ = new PushDevice(format, *sampleFormat, std::move(deliver));
          push_->setParent(&context_);
          source_->start(push_);
          if (source_->error() != QAudio::NoError) {
            delete source_;
            delete push_;
            source_ = nullptr;
            push_ = nullptr;
            return;
          }
          running_ = true;
          name = device.description().toStdString();
        },
        Qt::BlockingQueuedConnection);
    return name;
  }

  void close() override {
    requireMayBlock("the microphone's Qt thread closing its input");
    QMetaObject::invokeMethod(
        &context_,
        [this] {
          if (source_) source_->stop();
          delete source_;
          delete push_;
          source_ = nullptr;
          push_ = nullptr;
          running_ = false;
        },
        Qt::BlockingQueuedConnection);
  }

  bool isRunning() const override { return running_; }

  std::vector<AudioInputDevice> devices() const override { return qtAudioInputDevices(); }

 private:
  QThread thread_;
  QObject context_;
  QAudioSource* source_ = nullptr;
  PushDevice* push_ = nullptr;
  // Atomic because isRunning is read from other threads while the Qt thread writes it.
  std::atomic<bool> running_{false};
};

}  // namespace

std::vector<AudioInputDevice> qtAudioInputDevices() {
  std::vector<AudioInputDevice> out;
  // Without a QCoreApplication no device is listed, just as open refuses to open one.
  if (!QCoreApplication::instance()) return out;
  for (const auto& d : QMediaDevices::audioInputs()) out.push_back({d.id().toStdString(), d.description().toStdString()});
  return out;
}

std::unique_ptr<AudioCaptureBackend> makeQtAudioCaptureBackend() { return std::make_unique<QtBackend>(); }

}  // namespace ox
