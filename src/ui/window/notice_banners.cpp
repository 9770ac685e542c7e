#include "ui/window/notice_banners.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "tools/look.h"

namespace ox {

namespace {
constexpr double kBannerPadX = 14, kBannerPadY = 10, kBannerGap = 10, kSymbol = 14, kClose = 10 + 8, kBannerSpacing = 6;
constexpr double kBannerShadow = NoticeBanners::kShadowMargin;

QFont bannerFont() { return look::textFont(12, QFont::Medium); }
}  // namespace

NoticeBanners::NoticeBanners(AppState& state, QWidget* parent) : PaintedBar(parent), state_(state) {
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&state_.notices(), &NoticesState::noticeChanged, this, [this] { update(); });
  connect(&state_.inputs(), &InputsState::conflictingAJAAppsChanged, this, [this] { update(); });
}

std::vector<NoticeBanners::Banner> NoticeBanners::banners() const {
  std::vector<Banner> out;
  const QString conflict = state_.capture().ajaConflictText();
  if (!conflict.isEmpty()) out.push_back({conflict, false, false});
  if (const auto& notice = state_.notices().notice())
    out.push_back({notice->text, notice->level == NoticesState::Notice::Level::critical, true});
  return out;
}

double NoticeBanners::bannerHeight(const Banner& b, double width) const {
  const double textW = std::max(40.0, width - 2 * kBannerPadX - kSymbol - kBannerGap - (b.closable ? kBannerGap + kClose : 0));
  const QRectF bounds = QFontMetricsF(bannerFont()).boundingRect(QRectF(0, 0, textW, 10000), Qt::TextWordWrap, b.text);
  return std::max(bounds.height(), kSymbol) + 2 * kBannerPadY;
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
    p.drawText(QRectF(textX, box.top() + kBannerPadY, textW, h - 2 * kBannerPadY), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               b.text);
    if (b.closable) {
      const QRectF close(box.right() - kBannerPadX - kClose, box.top() + kBannerPadY - 2, kClose, kClose);
      look::paintSymbol(p, "xmark", close.center(), 12, look::white(0.5));
      hits.add({close, [this] { state_.notices().setNotice(std::nullopt); }, {}, true});
    }
    y += h + kBannerSpacing;
  }
}

}  // namespace ox
