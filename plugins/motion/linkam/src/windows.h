// The operator's windows of the Linkam module: the temperature window (template 10000) and the
// temperature script presets (template 10016).
#pragma once

#include <array>
#include <string>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::linkam {

class LinkamCommander;

os::res::DialogTemplate PropertyTemplate();
os::res::DialogTemplate ScriptTemplate();

// Edits the controller's temperature parameters, shows the temperature, sets one, frees the stage.
class LinkamPropertyDialog final : public ui::Dialog {
public:
    LinkamPropertyDialog();
    bool OnCommand(int id, int code) override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void Read();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void EnableRows(bool rates);
};

// One preset of the presets file: ten rows and the kind of the third value.
struct Preset {
    std::array<float, 10> from{}, to{}, speed{}, step{}, hold{};
    std::array<std::uint32_t, 10> active{};
    std::uint32_t speedTime = 0;
};

class LinkamScriptConfig final : public ui::Dialog {
public:
    explicit LinkamScriptConfig(LinkamCommander* owner);
    bool OnCommand(int id, int code) override;
    void OnRefresh();
    bool Save();
    void PublishPreset();
    void MarkOpenedByScript(bool on) { byScript_ = on; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnAdd();
    void OnRemove();
    void OnRename();
    void OnSelChange();
    void OnStart();
    void OnBrowse();
    bool Take(Preset& p);
    void Show(const Preset& p);
    void EnableRows();
    int SlotOf(const std::string& name, const std::array<std::string, 20>& names) const;
    std::string SelectedName() const;

    LinkamCommander* owner_;
    bool byScript_ = false;
    bool refreshing_ = false;
};

} // namespace qor::linkam
