/*
 * Paints the stack of banners over a room. banners() rebuilds the list on each call from the
 * standing conditions and the current notice; bannerHeight measures one banner with its wrapped
 * text, stackHeight adds them up, and draw paints them top-down or, on the foot, bottom-up.
 * Repaints follow changes to the notice, project operations, conditions and the status panel
 * setting. Action buttons and the close cross register hits, and the buttons are dimmed and
 * disabled while a project operation runs.
 */
#include "ui/window/notice_banners.h"

#include <utility>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/notices_state.h"
#include "app/project_operations.h"
#include "tools/look.h"
#include "ui/settings/project_file_choices.h"

namespace ox {

namespace {
constexpr double kBannerPadX = 14, kBannerPadY = 10, kBannerGap = 10, kSymbol = 14, kClose = 10 + 8, kBannerSpacing = 6;
constexpr double kActionHeight = 24, kActionPadX = 12, kActionGap = 8;

QFont actionFont() { return look::textFont(12, QFont::DemiBold); }

constexpr double kBannerShadow = NoticeBanners::kShadowMargin;

QFont bannerFont() { return look::textFont(12, QFont::Medium); }
}  // namespace

NoticeBanners::NoticeBanners(AppState& state, QWidget* parent) : PaintedBar(parent), state_(state) {
  setAttribute(Qt::WA_TranslucentBackground);
  confirmOpenFileOnDisk = [this](QWidget* parent, const QString& name) {
    return askOpenFileOnDisk(state_, parent, name);
  };
  connect(&state_.notices(), &NoticesState::noticeChanged, this, [this] { update(); });
  connect(&state_.projects(), &ProjectOperations::operationInProgressChanged, this, [this] { update(); });
  onConditionsChanged(state_, this, [this] { update(); });
  connect(&state_.appearance(), &AppearanceState::showStatusPanelChanged, this, [this] { update(); });
}

std::vector<NoticeBanners::Banner> NoticeBanners::banners() const {
  std::vector<Banner> out;
  // Each condition stands, without a close button, while it holds.
  for (const Condition& c : standingConditions(state_)) {
    Banner b{c.text, c.level == NoticesState::Notice::Level::critical, false, {}};
    if (c.kind == Condition::Kind::projectFile) {
      // banners() is const, but the actions need a mutable bar to act on; they capture a raw
      // pointer, so they are valid only while the bar exists.
      auto* self = const_cast<NoticeBanners*>(this);
      b.actions = {{kKeepMyVersion, [self] { ox::keepMyVersion(self->state_, self); }},
                   {kOpenFileOnDisk, [self] { ox::openFileOnDisk(self->state_, self, self->confirmOpenFileOnDisk); }}};
    }
    out.push_back(std::move(b));
  }
  // The notice only with the status panel on; the Project room tells the
  // conditions either way, where its ways out are.
  if (const auto& notice = state_.notices().notice(); notice && state_.appearance().showStatusPanel())
    out.push_back({notice->text, notice->level == NoticesState::Notice::Level::critical, true, {}});
  return out;
}

void NoticeBanners::setStandsOnFoot(bool onFoot) {
  // exchange returns the old value, so a repaint happens only when the setting actually changes.
  if (std::exchange(onFoot_, onFoot) != onFoot) update();
}

double NoticeBanners::bannerHeight(const Banner& b, double width) const {
  // Text width is the banner width minus the paddings, the symbol and its gap, plus a gap and the
  // close size when closable, with a floor of 40. Example: width 600, closable: 600 − 28 − 14 − 10
  // − 28 = 520. The height is the larger of text and symbol, plus 32 for an action row, plus 20 of
  // padding.
  const double textW = std::max(40.0, width - 2 * kBannerPadX - kSymbol - kBannerGap - (b.closable ? kBannerGap + kClose : 0));
  const QRectF bounds = QFontMetricsF(bannerFont()).boundingRect(QRectF(0, 0, textW, 10000), Qt::TextWordWrap, b.text);
  const double actions = b.actions.empty() ? 0 : kActionGap + kActionHeight;
  return std::max(bounds.height(), kSymbol) + actions + 2 * kBannerPadY;
}

double NoticeBanners::stackHeight(double width) const {
  const auto list = banners();
  if (list.empty()) return 0;
  double h = 0;
  // Each banner is measured without the two shadow margins. Example, banners of 50 and 60: 50 + 6
  // + 60 + 6, minus the trailing 6, plus 28 of margins = 144.
  for (const Banner& b : list) h += bannerHeight(b, width - 2 * kBannerShadow) + kBannerSpacing;
  return h - kBannerSpacing + 2 * kBannerShadow;
}

void NoticeBanners::draw(QPainter& p, paint::HitList& hits) {
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width() - 2 * kBannerShadow;
  // On the foot, each banner is placed up from the bottom edge, so the
  // lowest keeps its place to the pixel whatever stands above it.
  double y = onFoot_ ? height() - kBannerShadow : kBannerShadow;
  for (const Banner& b : banners()) {
    const double h = bannerHeight(b, w);
    const QRectF box(kBannerShadow, onFoot_ ? y - h : y, w, h);
    const QColor tone = b.critical ? paint::red() : paint::orange();
    // Five shadow rings (i = 10, 8, 6, 4, 2), shifted 4 px down; the widest is drawn first and
    // faintest: alpha 0.08 × (1 − i/12), about 0.013 at i = 10 and 0.067 at i = 2.
    for (int i = 10; i > 0; i -= 2) {
      QPainterPath shadow;
      shadow.addRoundedRect(box.translated(0, 4).adjusted(-i, -i, i, i), 8 + i, 8 + i);
      p.fillPath(shadow, look::black(0.4 / 5.0 * (1.0 - i / 12.0)));
    }
    paint::roundedBox(p, box, 8, look::withOpacity(look::grey(0.1), 0.97), look::withOpacity(tone, 0.6));
    look::paintSymbol(p, b.critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill",
                      QPointF(box.left() + kBannerPadX + kSymbol / 2, box.top() + kBannerPadY + kSymbol / 2 + 1), kSymbol, tone);
    const double textX = box.left() + kBannerPadX + kSymbol + kBannerGap;
    // The same text width as in bannerHeight, so the drawn text wraps exactly as it was measured.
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
      // The hit is disabled while an operation runs, matching the dimmed button, so clicks do
      // nothing until it ends.
      hits.add({button, a.run, a.title, !busy});
      x += w + kActionGap;
    }
    if (b.closable) {
      const QRectF close(box.right() - kBannerPadX - kClose, box.top() + kBannerPadY - 2, kClose, kClose);
      look::paintSymbol(p, "xmark", close.center(), 12, look::white(0.5));
      hits.add({close, [this] { state_.notices().setNotice(std::nullopt); }, {}, true});
    }
    // Moves by height plus spacing, upward when standing on the foot.
    y += onFoot_ ? -(h + kBannerSpacing) : h + kBannerSpacing;
  }
}

}  // namespace ox
