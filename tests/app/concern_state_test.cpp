// The concern objects announce the work that follows an assignment (the
// <name>Assigned signals) before the change, and only as often as that
// work must run.
#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <string>

#include "app/inputs_state.h"
#include "app/output_state.h"
#include "app/project_state.h"
#include "test_app.h"

namespace ox {
namespace {

// Each row pairs an Assigned signal (mark 'A') with its Changed signal (mark 'C') on one shared
// string. An equal assignment must give assignedOnSame 'A's and no 'C'; a new value must give
// exactly "AC", Assigned first. Rows with 0 (source system, output format, output processing)
// announce no work on an equal value, the others announce it once.
TEST(ConcernState, AssignedSignalsRunBeforeTheChangeAndAsOftenAsTheirWork) {
  test::ensureApp();
  InputsState inputs;
  OutputState output;
  ProjectState project;
  // assignSame passes the value the fresh objects start with, such as input 1, "Untitled Project"
  // or "sdi"; the rows run in turn on the same three objects, but each row touches a different
  // property, so an earlier assignNew does not spoil a later equal-value check.
  struct Case {
    const char* what;
    std::function<QMetaObject::Connection(std::string&)> assigned, changed;
    std::function<void()> assignSame, assignNew;
    int assignedOnSame;
  };
  // Appends `mark` to the order on each emission of the signal.
  auto on = [](auto* sender, auto signal, char mark) {
    // The slot holds order by reference, so the returned connection must be cut before order goes
    // out of scope.
    return [=](std::string& order) { return QObject::connect(sender, signal, [&order, mark] { order += mark; }); };
  };
  const Case cases[] = {
      {"active input", on(&inputs, &InputsState::activeInputAssigned, 'A'), on(&inputs, &InputsState::activeInputChanged, 'C'),
       [&] { inputs.setActiveInput(InputSource::input1); }, [&] { inputs.setActiveInput(InputSource::input2); }, 1},
      {"source system", on(&inputs, &InputsState::captureSourceSystemAssigned, 'A'), on(&inputs, &InputsState::captureSourceSystemChanged, 'C'), [&] { inputs.setCaptureSourceSystem(CaptureSourceSystem::blackmagic); },
       [&] { inputs.setCaptureSourceSystem(CaptureSourceSystem::system); }, 0},
      {"Auto-REC record flag", on(&inputs, &InputsState::autoRecUsesRecordFlagAssigned, 'A'), on(&inputs, &InputsState::autoRecUsesRecordFlagChanged, 'C'), [&] { inputs.setAutoRecUsesRecordFlag(false); },
       [&] { inputs.setAutoRecUsesRecordFlag(true); }, 1},
      {"Auto-REC timecode", on(&inputs, &InputsState::autoRecUsesTimecodeAssigned, 'A'), on(&inputs, &InputsState::autoRecUsesTimecodeChanged, 'C'), [&] { inputs.setAutoRecUsesTimecode(false); },
       [&] { inputs.setAutoRecUsesTimecode(true); }, 1},
      {"output device", on(&output, &OutputState::videoOutDeviceIDAssigned, 'A'), on(&output, &OutputState::videoOutDeviceIDChanged, 'C'),
       [&] { output.setVideoOutDeviceID(std::nullopt); }, [&] { output.setVideoOutDeviceID(QString("aja:0:1")); }, 1},
      {"output format", on(&output, &OutputState::videoOutFormatLabelAssigned, 'A'), on(&output, &OutputState::videoOutFormatLabelChanged, 'C'), [&] { output.setVideoOutFormatLabel(std::nullopt); },
       [&] { output.setVideoOutFormatLabel(QString("1080p25")); }, 0},
      {"output processing", on(&output, &OutputState::videoOutProcessingEnabledAssigned, 'A'), on(&output, &OutputState::videoOutProcessingEnabledChanged, 'C'), [&] { output.setVideoOutProcessingEnabled(true); },
       [&] { output.setVideoOutProcessingEnabled(false); }, 0},
      {"stream", on(&output, &OutputState::streamEnabledAssigned, 'A'), on(&output, &OutputState::streamEnabledChanged, 'C'),
       [&] { output.setStreamEnabled(false); }, [&] { output.setStreamEnabled(true); }, 1},
      {"project name", on(&project, &ProjectState::projectNameAssigned, 'A'), on(&project, &ProjectState::projectNameChanged, 'C'),
       [&] { project.setProjectName("Untitled Project"); }, [&] { project.setProjectName("Day 2"); }, 1},
      {"destination", on(&project, &ProjectState::recordingDestinationPathAssigned, 'A'), on(&project, &ProjectState::recordingDestinationPathChanged, 'C'),
       [&] { project.setRecordingDestinationPath(project.recordingDestinationPath()); },
       [&] { project.setRecordingDestinationPath("/media/shoot"); }, 1},
      {"record audio", on(&project, &ProjectState::recordAudioAssigned, 'A'), on(&project, &ProjectState::recordAudioChanged, 'C'),
       [&] { project.setRecordAudio(false); }, [&] { project.setRecordAudio(true); }, 1},
      {"audio source", on(&project, &ProjectState::audioSourceIDAssigned, 'A'), on(&project, &ProjectState::audioSourceIDChanged, 'C'),
       [&] { project.setAudioSourceID("sdi"); }, [&] { project.setAudioSourceID("system"); }, 1},
  };
  for (const auto& c : cases) {
    std::string order;
    const auto a = c.assigned(order);
    const auto ch = c.changed(order);
    c.assignSame();
    // std::string(n, 'A') gives "" for 0 and "A" for 1.
    EXPECT_EQ(order, std::string(c.assignedOnSame, 'A')) << c.what << ": equal value";
    order.clear();
    c.assignNew();
    EXPECT_EQ(order, "AC") << c.what << ": new value";
    // order is made anew each iteration; both connections are cut so no slot appends to a
    // destroyed string.
    QObject::disconnect(a);
    QObject::disconnect(ch);
  }
}

}  // namespace
}  // namespace ox
