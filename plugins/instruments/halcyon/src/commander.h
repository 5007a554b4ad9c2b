// "Commander.Halcyon": the laser shutter, the start-up of the commutations, the bottom-bar
// panel (dialog 4078) and the motor list of acquisition templates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::halcyon {

using TemplateLists = ExecTemplateLists;

inline constexpr int kPanelTemplate = 4078, kShutterButton = 6040, kSetupButton = 6041;
inline constexpr int kBitmapClosed = 4008, kBitmapOpen = 5003;
inline constexpr std::uint32_t kRefreshMs = 333;

os::res::DialogTemplate PanelTemplate();

class ControlPanel;
class InstrumentDlg;
class PolarizationDlg;

class HalcyonCommander : public sdk::CommanderBase {
public:
    HalcyonCommander();
    ~HalcyonCommander() override;
    HResult CreateWidget(std::int32_t index, const char*, WindowHandle parent, WindowHandle* child) override;
    HResult OnCommand(std::int32_t command, const char**) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult Exec(const char* command, Word, Word mode, Word lists) override;

    // Toggles "Shutter2"; the value sent (0 or 1), or -1 when nothing was sent.
    int ToggleShutter();
    ControlPanel* Panel() const { return panel_.get(); }
    InstrumentDlg* Instrument() const { return instrument_.get(); }
    PolarizationDlg* Polarization() const { return polarization_.get(); }
    bool CalibrationDone() const { return calibrated_; }

private:
    void Refresh();
    std::unique_ptr<ControlPanel> panel_;
    std::unique_ptr<InstrumentDlg> instrument_;
    std::unique_ptr<PolarizationDlg> polarization_;
    bool calibrated_ = false;
    bool refreshing_ = false;
};

} // namespace qor::halcyon
