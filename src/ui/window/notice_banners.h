#pragma once
// The banners laid over the top of a room: the standing conditions (no close
// button: each stands while its cause does; the project file's offers its
// ways out), and the current notice (closing it clears the notice; the
// status log keeps it).
#include <functional>
#include <vector>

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

  struct Action {
    QString title;
    std::function<void()> run;
  };
  struct Banner {
    QString text;
    bool critical = false;
    bool closable = false;
    std::vector<Action> actions;
  };
  // Whether the operator wants the project file as it is on disk, dropping
  // what the project has that it lacks (tests answer it).
  std::function<bool(QWidget* parent, const QString& projectName)> confirmOpenFileOnDisk;
  std::vector<Banner> banners() const;
  // Height of the stack at a width (0 without banners).
  double stackHeight(double width) const;
  // A stack that stands on the page's foot grows upward from its bottom
  // edge: the conditions stand lowest, so a notice coming or going moves
  // none of their buttons.
  void setStandsOnFoot(bool onFoot);

 protected:
  void draw(QPainter& p, paint::HitList& hits) override;

 private:
  double bannerHeight(const Banner& b, double width) const;
  AppState& state_;
  bool onFoot_ = false;
};

}  // namespace ox
