#pragma once
// The Network Stream page: the stream switch, its quality, the name the
// computer is found under, the connected viewers and the server's last error.
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ox {

class AppState;
class NetworkStreamService;
namespace settings {
class SegmentedControl;
class PillSwitch;
}

class StreamPage : public QWidget {
  Q_OBJECT
 public:
  StreamPage(AppState& state, NetworkStreamService& stream, std::function<QString()> hostName,
             QWidget* parent = nullptr);

  settings::PillSwitch* streamSwitch() const { return switch_; }
  settings::SegmentedControl* qualityControl() const { return quality_; }
  QLabel* summaryLabel() const { return summary_; }
  // The block shown while the service runs; null otherwise.
  QWidget* networkBlock() const { return network_; }
  QLabel* nameLine() const { return nameLine_; }
  // The texts of the block's lines, top to bottom (the viewers' names).
  QStringList networkLines() const;
  QLabel* errorLine() const { return error_; }

 private:
  void refresh();
  // The block is made when the stream starts and goes when it stops; while
  // it runs its lines are updated in place and the viewer rows made anew
  // only when the viewers change.
  void updateNetworkBlock();

  AppState& state_;
  NetworkStreamService& stream_;
  std::function<QString()> hostName_;
  settings::PillSwitch* switch_;
  settings::SegmentedControl* quality_;
  QLabel* summary_;
  QVBoxLayout* networkHolder_;
  QWidget* network_ = nullptr;
  QLabel* nameLine_ = nullptr;
  QWidget* viewerRows_ = nullptr;
  std::optional<QStringList> shownViewers_;
  QLabel* error_;
};

}  // namespace ox
