#include "ui/window/notice_banners.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "base/quoted_text.h"
#include "tools/look.h"
#include "ui/settings/question_box.h"

namespace ox {

namespace {
constexpr double kBannerPadX = 14, kBannerPadY = 10, kBannerGap = 10, kSymbol = 14, kClose = 10 + 8, kBannerSpacing = 6;
constexpr double kActionHeight = 24, kActionPadX = 12, kActionGap = 8;

const QString kKeepMyVersion = QStringLiteral("Keep My Version");
const QString kOpenFileOnDisk = QStringLiteral("Open File on Disk");

QFont actionFont() { return look::textFont(12, QFont::DemiBold); }

constexpr double kBannerShadow = NoticeBanners::kShadowMargin;

QFont bannerFont() { return look::textFont(12, QFont::Medium); }
}  // namespace

NoticeBanners::NoticeBanners(AppState& state, QWidget* parent) : PaintedBar(parent), state_(state) {
  setAttribute(Qt::WA_TranslucentBackground);
  confirmOpenFileOnDisk = [this](QWidget* parent, const QString& name) {
    Question q;
    q.text = "Open " + quoted(name) + " as its project file on disk holds it?";
    QStringList takes = state_.projects().takesRecordedSinceFileWritten();
    for (QString& take : takes) take = quoted(take);
    q.detail = takes.isEmpty()
                   ? QStringLiteral("The changes Oxbrill kept that the file lacks are dropped. To keep them, choose "
                                    "“Keep My Version” first.")
                   : (takes.size() == 1 ? "The take recorded since the file was last saved (" + takes.front() +
                                              ") is added to it; the other changes"
                                        : "The takes recorded since the file was last saved (" + takes.join(", ") +
                                              ") are added to it; the other changes") +
                         QStringLiteral(" Oxbrill kept that the file lacks are dropped. To keep them, choose "
                                        "“Keep My Version” first.");
    q.actions = {kOpenFileOnDisk};
    q.destructive = 0;
    q.warning = true;
    return ask(parent, q) == 0;
  };
  connect(&state_.notices(), &NoticesState::noticeChanged, this, [this] { update(); });
  connect(&state_.files(), &ProjectFiles::conflictChanged, this, [this] { update(); });
  connect(&state_.projects(), &ProjectOperations::operationInProgressChanged, this, [this] { update(); });
  connect(&state_.inputs(), &InputsState::conflictingAJAAppsChanged, this, [this] { update(); });
}

std::vector<NoticeBanners::Banner> NoticeBanners::banners() const {
  std::vector<Banner> out;
  const QString conflict = state_.capture().ajaConflictText();
  if (!conflict.isEmpty()) out.push_back({conflict, false, false, {}});
  if (const auto& file = state_.files().conflict()) {
    auto* self = const_cast<NoticeBanners*>(this);
    out.push_back({state_.files().conflictText(*file), false, false,
                   {{kKeepMyVersion, [self] { self->keepMyVersion(); }},
                    {kOpenFileOnDisk, [self] { self->openFileOnDisk(); }}}});
  }
  if (const auto& notice = state_.notices().notice())
    out.push_back({notice->text, notice->level == NoticesState::Notice::Level::critical, true, {}});
  return out;
}

double NoticeBanners::bannerHeight(const Banner& b, double width) const {
  const double textW = std::max(40.0, width - 2 * kBannerPadX - kSymbol - kBannerGap - (b.closable ? kBannerGap + kClose : 0));
  const QRectF bounds = QFontMetricsF(bannerFont()).boundingRect(QRectF(0, 0, textW, 10000), Qt::TextWordWrap, b.text);
  const double actions = b.actions.empty() ? 0 : kActionGap + kActionHeight;
  return std::max(bounds.height(), kSymbol) + actions + 2 * kBannerPadY;
}

double NoticeBanners::stackHeight(double width) const {
  const auto list = banners();
  if (list.empty()) return 0;
  double h = 0;
  for (const Banner& b : list) h += bannerHeight(b, width - 2 * kBannerShadow) + kBannerSpacing;
  return h - kBannerSpacing + 2 * kBannerShadow;
}

void NoticeBanners::draw(QPainter& p, paint::HitList& hits) {
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width() - 2 * kBannerShadow;
  double y = kBannerShadow;
  for (const Banner& b : banners()) {
    const double h = bannerHeight(b, w);
    const QRectF box(kBannerShadow, y, w, h);
    const QColor tone = b.critical ? paint::red() : paint::orange();
    for (int i = 10; i > 0; i -= 2) {
      QPainterPath shadow;
      shadow.addRoundedRect(box.translated(0, 4).adjusted(-i, -i, i, i), 8 + i, 8 + i);
      p.fillPath(shadow, look::black(0.4 / 5.0 * (1.0 - i / 12.0)));
    }
    paint::roundedBox(p, box, 8, look::withOpacity(look::grey(0.1), 0.97), look::withOpacity(tone, 0.6));
    look::paintSymbol(p, b.critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill",
                      QPointF(box.left() + kBannerPadX + kSymbol / 2, box.top() + kBannerPadY + kSymbol / 2 + 1), kSymbol, tone);
    const double textX = box.left() + kBannerPadX + kSymbol + kBannerGap;
    const double textW = box.right() - kBannerPadX - (b.closable ? kBannerGap + kClose : 0) - textX;
    p.setFont(bannerFont());
    p.setPen(look::white(0.92));
    const double actionsH = b.actions.empty() ? 0 : kActionGap + kActionHeight;
    p.drawText(QRectF(textX, box.top() + kBannerPadY, textW, h - 2 * kBannerPadY - actionsH),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, b.text);
    // The ways out, in a row under the text.
    double x = textX;
    const double actionY = box.bottom() - kBannerPadY - kActionHeight;
    const bool busy = state_.projects().operationInProgress().has_value();
    for (const Action& a : b.actions) {
      const double w = paint::textWidth(actionFont(), a.title) + 2 * kActionPadX;
      const QRectF button(x, actionY, w, kActionHeight);
      paint::roundedBox(p, button, 6, look::white(busy ? 0.06 : 0.14), look::withOpacity(tone, 0.5));
      paint::text(p, button, actionFont(), look::white(busy ? 0.4 : 0.92), a.title, Qt::AlignCenter);
      hits.add({button, a.run, a.title, !busy});
      x += w + kActionGap;
    }
    if (b.closable) {
      const QRectF close(box.right() - kBannerPadX - kClose, box.top() + kBannerPadY - 2, kClose, kClose);
      look::paintSymbol(p, "xmark", close.center(), 12, look::white(0.5));
      hits.add({close, [this] { state_.notices().setNotice(std::nullopt); }, {}, true});
    }
    y += h + kBannerSpacing;
  }
}

void NoticeBanners::keepMyVersion() {
  const QString name = state_.project().projectName();
  QPointer<NoticeBanners> self(this);
  state_.projects().keepAsNewProject([this, self, name](const std::optional<QString>& error) {
    if (!self) return;
    if (error) return state_.notices().postNotice(*error, NoticesState::Notice::Level::warning);
    state_.notices().postNotice("Your version of " + quoted(name) + " is kept as the project " +
                                    quoted(state_.project().projectName()) + " in " +
                                    state_.project().recordingDestinationPath() +
                                    ", with its takes; " + quoted(name) + " keeps the project file that is on disk.",
                                NoticesState::Notice::Level::info);
  });
}

void NoticeBanners::openFileOnDisk() {
  const QString name = state_.project().projectName();
  if (!confirmOpenFileOnDisk(window(), name)) return;
  QPointer<NoticeBanners> self(this);
  state_.projects().openFileOnDisk([this, self, name](const std::optional<QString>& error) {
    if (!self) return;
    if (error) return state_.notices().postNotice(*error, NoticesState::Notice::Level::warning);
    state_.notices().postNotice("Opened " + quoted(name) + " as its project file on disk holds it.",
                                NoticesState::Notice::Level::info);
  });
}

}  // namespace ox
