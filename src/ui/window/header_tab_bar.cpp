/*
 * Paints the top bar: the title, one tab per room, a clock at the right edge and a system readout
 * to its left. It adds hit areas that select rooms and show readout tooltips. readout turns a
 * sample of CPU, memory and disk figures, plus stream viewers, into labelled items with a warning
 * level from 0 to 2. draw colours those items through levelColour. A one-second timer and the
 * state's signals only schedule repaints, and the readout is re-read from the system monitor on
 * each paint. Showing the bar installs the room shortcut and starts the monitor; hiding it removes
 * the shortcut.
 */
#include "ui/window/header_tab_bar.h"

#include <QLocale>
#include <QPainter>
#include <QWindow>

#include <cmath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/project_state.h"
#include "app/recording_format_state.h"
#include "app/system_monitor.h"
#include "output/stream/network_stream_service.h"
#include "tools/look.h"

namespace ox {

namespace {
const QString kTitle = QStringLiteral("OXBRILL");
constexpr double kTabPadX = 16, kTabPadY = 10, kTabGap = 4;
constexpr double kTabBarHeight = 49;

struct Tab {
  AppRoom room;
  const char* symbol;
  const char* title;
};
// The order sets both the painted tab order and the digit shortcuts 1 to 3.
constexpr Tab kTabs[] = {{AppRoom::project, "folder", "Project"},
                         {AppRoom::liveShoot, "video.fill", "Live Shoot"},
                         {AppRoom::edit, "scissors", "Edit"}};

// Level 2 is drawn red, level 1 orange, and anything else near-white.
QColor levelColour(int level) {
  if (level >= 2) return paint::red();
  if (level == 1) return paint::orange();
  return look::white(0.85);
}

QFont itemLabelFont() { return paint::spaced(look::textFont(9, QFont::Bold), 0.6); }
QFont itemValueFont() { return look::monoFont(11, QFont::Medium); }
}  // namespace

// The codec's full-size rate is divided by the square of the scale's integer value. For example,
// proRes422HQ at a scale valued 2 gives 23,000,000 / 4 = 5,750,000 bytes per second.
double recordBytesPerSecond(VideoCodec codec, RecordingScale scale) {
  double full = 0;
  switch (codec) {
    case VideoCodec::proRes422: full = 15'250'000; break;
    case VideoCodec::proRes422HQ: full = 23'000'000; break;
    case VideoCodec::h264: full = 2'500'000; break;
    case VideoCodec::dnxhd: full = 15'250'000; break;
  }
  const double divisor = static_cast<int>(scale);
  return full / (divisor * divisor);
}

HeaderTabBarView::HeaderTabBarView(AppState& state, KeyMonitors& monitors, QWidget* parent)
    : PaintedBar(parent), state_(state), monitors_(monitors), now_([] { return QDateTime::currentDateTime(); }) {
  setFixedHeight(int(kTabBarHeight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto repaint = [this] { update(); };
  connect(&state_.appearance(), &AppearanceState::selectedRoomChanged, this, repaint);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, repaint);
  connect(&state_.recordingFormat(), &RecordingFormatState::videoCodecChanged, this, repaint);
  connect(&state_.recordingFormat(), &RecordingFormatState::recordingScaleChanged, this, repaint);
  connect(&state_.networkStream(), &NetworkStreamService::isRunningChanged, this, repaint);
  connect(&state_.networkStream(), &NetworkStreamService::viewersChanged, this, repaint);
  connect(&state_.project(), &ProjectState::recordingDestinationPathChanged, this, [this] {
    // Keeps the monitor measuring free space on the new destination before repainting.
    if (SystemMonitor* m = state_.systemMonitor()) m->setRecordingPath(state_.project().recordingDestinationPath());
    update();
  });
  if (SystemMonitor* m = state_.systemMonitor()) connect(m, &SystemMonitor::sampled, this, repaint);
  // Repaints once a second so the clock's seconds advance.
  clock_.setInterval(1000);
  connect(&clock_, &QTimer::timeout, this, repaint);
  clock_.start();
}

// Removes the shortcut if the bar is destroyed while it is still installed.
HeaderTabBarView::~HeaderTabBarView() {
  if (roomMonitor_) monitors_.remove(roomMonitor_);
}

QSize HeaderTabBarView::sizeHint() const { return QSize(980, int(kTabBarHeight)); }

QString HeaderTabBarView::formatSpace(double gigabytes) {
  // For example, 1500 gives "1.5 TB" and 250 gives "250 GB".
  if (gigabytes >= 1000) return QString::asprintf("%.1f TB", gigabytes / 1000);
  return QString::asprintf("%.0f GB", gigabytes);
}

QString HeaderTabBarView::timeLeft(double gigabytes, double bytesPerSecond) {
  // The negated test also rejects NaN, so a zero rate gives no time at all.
  if (!(bytesPerSecond > 0)) return {};
  // For example, 100 GB at 15,250,000 bytes per second is about 109.3 minutes. That truncates to
  // 109 and is shown as " · 1h 49m".
  const double minutes = std::trunc(gigabytes * 1e9 / bytesPerSecond / 60);
  if (!std::isfinite(minutes)) return {};
  const long long m = static_cast<long long>(minutes);
  if (m < 60) return QStringLiteral(" · %1m").arg(m);
  // Minutes are zero-padded, so 125 minutes gives " · 2h 05m".
  return QStringLiteral(" · %1h %2m").arg(m / 60).arg(QString::asprintf("%02lld", m % 60));
}

std::vector<ReadoutItem> HeaderTabBarView::readout(const SystemSample& s, std::optional<int> streamViewers,
                                                   double bytesPerSecond, const QString& recordingPath) {
  std::vector<ReadoutItem> items;
  if (streamViewers) {
    // The stream item is added only while streaming, and it uses the singular form for exactly one
    // viewer.
    const int n = *streamViewers;
    items.push_back({QStringLiteral("STREAM"), n == 1 ? QStringLiteral("1 viewer") : QStringLiteral("%1 viewers").arg(n),
                     0, QStringLiteral("Network stream to Oxbrill Monitor")});
  }
  // CPU at 95% or above is level 2, and 80% or above is level 1.
  const int cpuLevel = s.cpuPercent >= 95 ? 2 : s.cpuPercent >= 80 ? 1 : 0;
  items.push_back({QStringLiteral("CPU"), QString::asprintf("%.0f%%", s.cpuPercent), cpuLevel, {}});
  // Memory is shown in units of 1024³ bytes, while disk space below uses 10⁹ bytes.
  const double gib = 1.0 / (1024.0 * 1024.0 * 1024.0);
  // A total of zero gives a fraction of 0 instead of dividing by zero.
  const double used = s.memoryTotalBytes == 0 ? 0 : double(s.memoryUsedBytes) / double(s.memoryTotalBytes);
  items.push_back({QStringLiteral("MEM"),
                   QString::asprintf("%.1f / %.0f GB", double(s.memoryUsedBytes) * gib, double(s.memoryTotalBytes) * gib),
                   used >= 0.95 ? 2 : used >= 0.85 ? 1 : 0, {}});
  ReadoutItem disk{QStringLiteral("DISK"), QStringLiteral("--"), 0,
                   QStringLiteral("Free space on the recording drive (") + recordingPath +
                       QStringLiteral("), and roughly how much recording time that is at the current codec and size")};
  // Without a free-space figure the disk item stays at "--" with level 0.
  if (s.diskFreeBytes) {
    const double gb = double(*s.diskFreeBytes) / 1e9;
    disk.value = formatSpace(gb) + timeLeft(gb, bytesPerSecond);
    // Under 20 GB is level 2, and under 100 GB is level 1.
    disk.level = gb < 20 ? 2 : gb < 100 ? 1 : 0;
  }
  items.push_back(disk);
  return items;
}

std::optional<int> HeaderTabBarView::streamViewers() const {
  const NetworkStreamService& stream = state_.networkStream();
  // Returns nothing when the stream is not running, so readout adds no STREAM item.
  if (!stream.isRunning()) return std::nullopt;
  return int(stream.viewers().size());
}

std::vector<ReadoutItem> HeaderTabBarView::currentReadout() const {
  const SystemMonitor* m = state_.systemMonitor();
  // With no system monitor the readout is empty, and draw then skips the readout box.
  if (!m) return {};
  SystemSample s{m->cpuPercent(), m->memoryUsedBytes(), m->memoryTotalBytes(), m->diskFreeBytes()};
  return readout(s, streamViewers(),
                 recordBytesPerSecond(state_.recordingFormat().videoCodec(), state_.recordingFormat().recordingScale()),
                 state_.project().recordingDestinationPath());
}

QString HeaderTabBarView::dateText() const { return QLocale().toString(now_().date(), QStringLiteral("MMM d, yyyy")); }
QString HeaderTabBarView::timeText() const { return QLocale().toString(now_().time(), QStringLiteral("HH:mm:ss")); }

void HeaderTabBarView::draw(QPainter& p, paint::HitList& hits) {
  p.fillRect(rect(), look::grey(0.05));
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const double cy = height() / 2.0;
  double x = kTabPadX;

  const QFont titleFont = paint::spaced(look::textFont(12, QFont::Bold), 1.2);
  const double titleW = paint::textWidth(titleFont, kTitle);
  paint::text(p, QRectF(x, 0, titleW, height()), titleFont, look::white(0.4), kTitle);
  // Leaves 18 plus the tab gap between the title and the first tab.
  x += titleW + 18 + kTabGap;

  const QFont tabFont = look::textFont(12, QFont::Medium);
  const double tabH = 29;
  for (const Tab& tab : kTabs) {
    const bool selected = state_.appearance().selectedRoom() == tab.room;
    const QString title = QString::fromLatin1(tab.title);
    // Pad 14, symbol 11, gap 6, title, then pad 14.
    const double w = 14 + 11 + 6 + paint::textWidth(tabFont, title) + 14;
    const QRectF r(x, cy - tabH / 2, w, tabH);
    if (selected) paint::roundedBox(p, r, 6, look::withOpacity(accent, 0.18), look::withOpacity(accent, 0.55));
    const QColor ink = selected ? look::white(1) : look::white(0.45);
    look::paintSymbol(p, tab.symbol, QPointF(r.left() + 14 + 5.5, cy), 11, ink);
    paint::text(p, QRectF(r.left() + 14 + 11 + 6, r.top(), w, tabH), tabFont, ink, title);
    const AppRoom room = tab.room;
    hits.add({r, [this, room] { state_.appearance().setSelectedRoom(room); }, {}, true});
    x += w + kTabGap;
  }

  // From the right edge: the clock, then the readout.
  double right = width() - kTabPadX;
  const QFont dateFont = look::textFont(11);
  const QFont timeFont = look::monoFont(13);
  const QString date = dateText(), time = timeText();
  // The clock box has 10 padding at each end and 8 between the date and the time.
  const double clockW = 10 + paint::textWidth(dateFont, date) + 8 + paint::textWidth(timeFont, time) + 10;
  const double clockH = paint::textHeight(timeFont) + 8;
  QRectF clock(right - clockW, cy - clockH / 2, clockW, clockH);
  paint::roundedBox(p, clock, 4, look::grey(0.1));
  double cx = clock.left() + 10;
  paint::text(p, QRectF(cx, clock.top(), clockW, clockH), dateFont, look::white(0.4), date);
  cx += paint::textWidth(dateFont, date) + 8;
  paint::text(p, QRectF(cx, clock.top(), clockW, clockH), timeFont, look::white(0.9), time);
  right = clock.left() - kTabGap;

  const std::vector<ReadoutItem> items = currentReadout();
  if (items.empty()) return;
  const QFont labelFont = itemLabelFont(), valueFont = itemValueFont();
  // Starts with 10 padding on each side, adds label, 5 and value for each item, and 12 between
  // items.
  double w = 20;
  for (std::size_t i = 0; i < items.size(); ++i)
    w += paint::textWidth(labelFont, items[i].label) + 5 + paint::textWidth(valueFont, items[i].value) +
         (i + 1 < items.size() ? 12 : 0);
  const double h = paint::textHeight(valueFont) + 8;
  const QRectF box(right - w, cy - h / 2, w, h);
  if (box.left() < x) return;  // no room left beside the tabs
  paint::roundedBox(p, box, 4, look::grey(0.1));
  double ix = box.left() + 10;
  for (const ReadoutItem& item : items) {
    const double lw = paint::textWidth(labelFont, item.label), vw = paint::textWidth(valueFont, item.value);
    paint::text(p, QRectF(ix, box.top(), lw, h), labelFont, look::white(0.4), item.label);
    paint::text(p, QRectF(ix + lw + 5, box.top(), vw, h), valueFont, levelColour(item.level), item.value);
    // Only items with a tooltip get a hit area, and that area has no action.
    if (!item.tooltip.isEmpty()) hits.add({QRectF(ix, box.top(), lw + 5 + vw, h), {}, item.tooltip, true});
    ix += lw + 5 + vw + 12;
  }
}

bool HeaderTabBarView::roomShortcut(const KeyChord& key) {
  // Only a chord that passes exactly(true, false, false) and carries a row digit from 1 to 3
  // selects the tab at that position. Anything else returns false.
  if (!key.exactly(true, false, false)) return false;
  const std::optional<int> digit = key.rowDigit();
  if (!digit || *digit < 1 || *digit > 3) return false;
  state_.appearance().setSelectedRoom(kTabs[*digit - 1].room);
  return true;
}

void HeaderTabBarView::showEvent(QShowEvent* event) {
  PaintedBar::showEvent(event);
  // Installs the shortcut once per showing. A nonzero handle marks it as installed.
  if (!roomMonitor_)
    roomMonitor_ = monitors_.install([this](const KeyChord& key) { return roomShortcut(key); },
                                     KeyMonitors::Reach::notTyping);
  if (SystemMonitor* m = state_.systemMonitor()) {
    // Points the monitor at the current destination before starting it.
    m->setRecordingPath(state_.project().recordingDestinationPath());
    m->start();
  }
}

void HeaderTabBarView::hideEvent(QHideEvent* event) {
  PaintedBar::hideEvent(event);
  if (roomMonitor_) monitors_.remove(roomMonitor_);
  // Zeroing the handle lets the next show reinstall the shortcut and keeps the destructor from
  // removing it a second time.
  roomMonitor_ = 0;
}

}  // namespace ox
