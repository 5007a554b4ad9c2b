// "Commander.XYZ": the bottom-bar panel "XYZ Coords" with the x, y and z positions, their origin
// buttons and the switch among up to three XY stages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/dialog.h"

class QObject;

namespace qor::xystage {

namespace panel {
inline constexpr int kTemplate = 2000;
// The X constants are bases for three consecutive ids: kShowX + 2 is the z check box and kOriginX
// follows directly. A new control must not fall inside these groups.
inline constexpr int kShowX = 2000, kOriginX = 2003, kLabelX = 2006, kSwitch = 2009, kGroup = 2010,
                     kMouse = 2011, kEditX = 9000;
} // namespace panel

os::res::DialogTemplate PanelTemplate();

class XyzPanel;

class XyzCommander final : public sdk::CommanderBase {
public:
    XyzCommander();
    ~XyzCommander() override;
    HResult CreateWidget(std::int32_t index, const char* bar, WindowHandle parent,
                         WindowHandle* child) override;
    HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui, std::int32_t* state) override;

    // Saved as "Show": bits 0 to 2 are the check boxes of x, y and z, and bits 8 and 9 hold the
    // selected stage.
    std::uint32_t show_ = 0;
    double pos_[3] = {0, 0, 0};
    std::uint32_t motors_ = 0; // bit 0 "x", 1 "y", 2 "z"
    // Makes the next OnUpdateCommand poll and reload without waiting for nextRefresh_.
    bool force_ = true;
    std::uint64_t nextRefresh_ = 0;
    bool pointerInside_ = false;
    void PanelGone(XyzPanel* p);

private:
    std::unique_ptr<XyzPanel> panel_;
};

class XyzPanel final : public ui::Dialog {
public:
    explicit XyzPanel(XyzCommander* owner);
    ~XyzPanel() override;
    bool OnCommand(int id, int code) override;
    // Empty, so OK and Cancel cannot close a panel that lives inside a bar.
    void OnOK() override {}
    void OnCancel() override {}
    void OnDestroy() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void Enter(int id);
    void Reload();

protected:
    bool OnInitDialog() override;

private:
    void Origin(int axis);
    void SwitchStage();
    void Select(int stage);
    void SetTitle();

    // Not owned, and null after OnDestroy.
    XyzCommander* owner_;
    IQorObject* stages_[3] = {nullptr, nullptr, nullptr};
    IQorObject* current_ = nullptr;
    // Set while a check box click is being stored, so that no move starts.
    bool fromCheck_ = false;
    std::unique_ptr<QObject> filter_;
};

} // namespace qor::xystage
