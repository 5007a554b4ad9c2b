#pragma once
// The multi-point dialog (19002), the save options dialog (19011) and small helpers.

#include <string>
#include <utility>
#include <vector>

#include "objects.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::multipoint {

inline os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption,
                                  os::res::DialogRect r, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD | os::res::WS_TABSTOP);
}

class MultiPointDialog : public ui::Dialog {
public:
    explicit MultiPointDialog(CommanderMultiPoint& owner);
    // 0 multi-point layout, 1 PL loading layout.
    void SetLayout(int mode);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;

private:
    CommanderMultiPoint& owner_;
};

class SaveOptionsDialog : public ui::Dialog {
public:
    SaveOptionsDialog(RecorderMultiPoint& recorder, QWidget* parent);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    void ApplyEnabling();
    RecorderMultiPoint& recorder_;
};

} // namespace qor::multipoint
