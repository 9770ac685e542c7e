#pragma once
// The banners laid over the top of a room: the AJA conflict warning (no
// close button) and the current notice (closing it clears the notice; the
// status log keeps it).
#include "ui/window/painted_bar.h"

namespace ox {

class AppState;

class NoticeBanners : public PaintedBar {
  Q_OBJECT
 public:
  static constexpr double kMaxWidth = 640;
  // Room kept around each banner for its shadow.
  static constexpr int kShadowMargin = 14;
  explicit NoticeBanners(AppState& state, QWidget* parent = nullptr);

  struct Banner {
    QString text;
    bool critical = false;
    bool closable = false;
  };
  std::vector<Banner> banners() const;
  // Height of the stack at a width (0 without banners).
  double stackHeight(double width) const;

 protected:
  void draw(QPainter& p, paint::HitList& hits) override;

 private:
  double bannerHeight(const Banner& b, double width) const;
  AppState& state_;
};

}  // namespace ox
