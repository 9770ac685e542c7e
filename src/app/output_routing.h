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
struct StreamStateSource;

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
  // Stops the stream and lets go of what it reads, at the end of the run.
  void endStream();
  // What the stream service reads of the state (held weakly by the service).
  const StreamStateSource& streamStateSource() const { return *streamSource_; }
  // What an input's panel shows, as the SDI output and the stream both read it.
  PanelInputState panelInputState(InputSource input);

 private:
  std::shared_ptr<StreamStateSource> makeStreamStateSource();
  std::shared_ptr<OutputStateSource> makeOutputStateSource();

  AppState& app_;
  std::shared_ptr<StreamStateSource> streamSource_;  // the stream service holds it weakly
  std::shared_ptr<OutputStateSource> outputSource_;  // the compositor holds it weakly
};

}  // namespace ox
