/*
 * Inert window functions: no templates, a null real-time window that is not alive, and refresh and
 * open calls that do nothing.
 */
#include "pmt.h"
#include "pmt_ids.h"

namespace qor::pmt {

std::vector<os::res::DialogTemplate> DialogTemplates() {
    return {};
}
CQorPMTRTDProperty* OpenRealTimeWindow() {
    return nullptr;
}
bool RealTimeWindowAlive(CQorPMTRTDProperty*) {
    return false;
}
void RefreshRealTimeWindow(CQorPMTRTDProperty*) {}
void OpenParametersDialog() {}

} // namespace qor::pmt
