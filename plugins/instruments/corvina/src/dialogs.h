// The controllers' set-up dialogs.
#pragma once

#include <vector>

#include "qor/os/resources.h"
#include "qor/qor.h"

namespace qor::corvina {

class CorvinaController;
class FilterModel;
class SelectorModel;

std::vector<os::res::DialogTemplate> PageTemplates();
// Child pages in `parent`, shown at once (nothing without a widget application). They read and
// write the controller's state through its model's accessors.
HResult ShowSetup(CorvinaController* controller, WindowHandle parent, void** out);
HResult ShowFilterNames(FilterModel& wheel, WindowHandle parent, void** out);
HResult ShowObjectives(SelectorModel& objectives, WindowHandle parent, void** out);
HResult ShowLaserLines(SelectorModel& lasers, WindowHandle parent, void** out);
// The modal calibration dialog of the wavenumber mode; false on Cancel or without widgets.
bool AskCalibration(double& value);

} // namespace qor::corvina
