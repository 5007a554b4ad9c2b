// The controllers' set-up dialogs.
#pragma once

#include <vector>

#include "qor/os/resources.h"
#include "qor/qor.h"

namespace qor::corvina {

std::vector<os::res::DialogTemplate> PageTemplates();
// Child pages in `parent`, shown at once (nothing without a widget application).
HResult ShowSetup(IQorObject* controller, WindowHandle parent, void** out);
HResult ShowFilterNames(IQorObject* controller, WindowHandle parent, void** out);
HResult ShowObjectives(IQorObject* controller, WindowHandle parent, void** out);
HResult ShowLaserLines(IQorObject* controller, WindowHandle parent, void** out);
// The modal calibration dialog of the wavenumber mode; false on Cancel or without widgets.
bool AskCalibration(double& value);

} // namespace qor::corvina
