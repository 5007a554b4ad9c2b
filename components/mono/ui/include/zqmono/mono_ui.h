// The monochromator component's dialogs on the UI layer (library ZQMonoUi, Qt): "Monochromator
// Configuration" (202). The component holds no windows: a program with a window system calls
// zqmono::InstallDialogs() once. Modal runs go through the prompt service (tests press the
// controls by id).
#pragma once

#include <qor/ui/dialog.h>

#include <functional>
#include <map>
#include <string>

#include "zqmono/mono_dialogs.h"
#include "zqmono/mono_work.h"

namespace zqmono {

enum MonoConfigId : int {
    kMonoConfigDialogId = 202,
    kMonoName = 232,
    kMonoUniqueId = 233,
    kMonoDeviceClass = 234,
    kMonoDeviceNumber = 249,
    kMonoGpib = 235,
    kMonoSerial = 236,
    kMonoUsb = 300,
    kMonoPort = 237,
    kMonoComPort = 305,
    kMonoDeviceName = 238,
    kMonoBaud = 219,
    kMonoDataBits = 220,
    kMonoParity = 221,
    kMonoStopBits = 222,
    kMonoPrefix = 301,
    kMonoPrefixLabel = 302,
    kMonoUsbType = 303,
    kMonoUsbTypeLabel = 304,
    kMonoMode = 255,
    kMonoApply = 239,
    kMonoAccessories = 260,
    kMonoHardwareConfig = 250,
    kMonoHelp = 257,
};

// The driver the dialog works on, asked again at every use; null when the object holds none.
using MonoAccess = std::function<CMonoWork*()>;

const qor::os::res::DialogTemplate& MonoConfigTemplate();

class CMonoConfig : public qor::ui::Dialog {
public:
    explicit CMonoConfig(MonoAccess driver, QWidget* parent = nullptr);
    ~CMonoConfig() override;
    bool OnCommand(int id, int notifyCode) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void Layout(long type);
    void FillSerialLists();
    bool Apply();
    MonoAccess driver_;
    long type_ = 0, storedType_ = 0, port_ = 0, baud_ = 0, data_ = 0, parity_ = 0, stop_ = 0;
};

} // namespace zqmono
