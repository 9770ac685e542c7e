#pragma once
// The pages of the Project room, in sidebar order. The raw value is the title.
#include "model/enums.h"

namespace ox {

enum class ProjectSettingsTab { projects, camera, audio, output, appearance, automation, stream };
OX_ENUM_TRAITS(ProjectSettingsTab, true, 7, {ProjectSettingsTab::projects, "Projects"},
               {ProjectSettingsTab::camera, "Camera"}, {ProjectSettingsTab::audio, "Audio"},
               {ProjectSettingsTab::output, "Output Format"}, {ProjectSettingsTab::appearance, "Appearance"},
               {ProjectSettingsTab::automation, "Automation"}, {ProjectSettingsTab::stream, "Network Stream"});

}  // namespace ox
