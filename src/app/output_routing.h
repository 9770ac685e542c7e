#pragma once
// The SDI output and the network stream: which card output shows what
// (processed view, clean camera at a chosen format, or the card's own
// passthrough of the active input), what the compositor and the stream read
// of the state, and the stream switch's start and stop.
#include <memory>

#include "model/enums.h"

namespace ox {

class AppState;
struct OutputStateSource;
struct PanelInputState;

class OutputRouting {
 public:
  explicit OutputRouting(AppState& app);
  ~OutputRouting();
  OutputRouting(const OutputRouting&) = delete;
  OutputRouting& operator=(const OutputRouting&) = delete;

  void updateVideoOutRouting();
  void toggleVideoOutProcessing();
  // Starts or stops the stream as streamEnabled says (not under a test host).
  void streamEnabledSideEffect();
  // Stops the stream and lets go of what the outputs read, at the end of the run.
  void endStream();
  // What the compositor and the stream service read of the state (each holds it weakly).
  const OutputStateSource& stateSource() const { return *source_; }
  // What an input's panel shows, as the SDI output and the stream both read it.
  PanelInputState panelInputState(InputSource input);

 private:
  std::shared_ptr<OutputStateSource> makeStateSource();

  AppState& app_;
  std::shared_ptr<OutputStateSource> source_;
};

}  // namespace ox
