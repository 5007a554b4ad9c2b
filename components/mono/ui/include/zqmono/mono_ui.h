// The monochromator component's dialogs on the UI layer (library ZQMonoUi, Qt): "Monochromator
// Configuration" (202). The component holds no windows: a program with a window system calls
// zqmono::InstallDialogs() once. Modal runs go through the prompt service (tests press the
// controls by id).
#pragma once

#include <qor/ui/dialog.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Dialog 204 "Monochromator Accessories Configuration".
enum MonoAccId : int {
    kMonoAccDialogId = 204,
    kAccModel = 301,
    kAccFrontShutter = 273,
    kAccSideShutter = 274,
    kAccEntranceMirror = 275,
    kAccExitMirror = 276,
    kAccTurret = 271,
    kAccTotal = 287,
    kAccDensity1 = 233,
    kAccDensity2 = 234,
    kAccDensity3 = 237,
    kAccBlaze1 = 279,
    kAccBlaze2 = 238,
    kAccBlaze3 = 280,
    kAccDescription1 = 281,
    kAccDescription2 = 282,
    kAccDescription3 = 283,
    kAccOffset1 = 284,
    kAccOffset2 = 285,
    kAccOffset3 = 286,
    kAccUseOffsets = 298,
    kAccClearOffsets = 299,
    kAccSlitFrontEntrance = 263,
    kAccSlitFrontExit = 264,
    kAccSlitSideEntrance = 265,
    kAccSlitSideExit = 266,
    kAccSlitType1 = 267,
    kAccSlitType2 = 268,
    kAccSlitType3 = 269,
    kAccSlitType4 = 270,
    kAccAdvanced = 292,
    kAccOK = 260,
    kAccCancel = 277,
};

// Dialog 207 "Advanced Configuration".
enum MonoAdvId : int {
    kMonoAdvDialogId = 207,
    kAdvName = 297,
    kAdvType = 298,
    kAdvValue = 234,
    kAdvList = 294,
    kAdvAdd = 260,
    kAdvRemove = 277,
    kAdvClear = 296,
};

// Dialog 201 "Monochromator Setup Hardware Dialog".
enum MonoSetupId : int {
    kMonoSetupDialogId = 201,
    kSetupUniqueId = 249,
    kSetupIsBusy = 224,
    kSetupBusy = 246,
    kSetupIsReady = 258,
    kSetupReady = 259,
    kSetupReadWl = 223,
    kSetupWlRead = 225,
    kSetupMovetoWl = 226,
    kSetupWlTarget = 228,
    kSetupCalibrate = 227,
    kSetupWlCalibration = 229,
    kSetupSlitList = 219,
    kSetupReadSw = 230,
    kSetupSwRead = 231,
    kSetupMovetoSw = 232,
    kSetupSwTarget = 234,
    kSetupZeroSw = 233,
    kSetupGetGrating = 243,
    kSetupGrating = 245,
    kSetupGratingList = 221,
    kSetupChangeto = 244,
    kSetupCompress = 253,
    kSetupShutterGroup = 254,
};

// Dialog 206 "Monochromator Calibration".
enum MonoCalibrationId : int {
    kMonoCalibrationDialogId = 206,
    kCalMessage = 290,
    kCalReading = 288,
    kCalUnits = 291,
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

const qor::os::res::DialogTemplate& MonoAccTemplate();
const qor::os::res::DialogTemplate& MonoAdvTemplate();

// "Monochromator Accessories Configuration": the grating, shutter, mirror, turret and slit tables of
// the driver; OK writes them and saves. Cancel is the default button (Enter cancels).
class CMonoConfigAcc : public qor::ui::Dialog {
public:
    explicit CMonoConfigAcc(MonoAccess driver, QWidget* parent = nullptr);
    ~CMonoConfigAcc() override;
    bool OnCommand(int id, int notifyCode) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void EnableRows();
    MonoAccess driver_;
    long dbId_ = 0, gratingCount_ = 0;
    std::array<long, 4> slitTypes_{};
    bool offsetsChanged_ = false;
};

// "Advanced Configuration": the driver's overloaded model constants; OK replaces them and saves.
class CMonoConfigAdv : public qor::ui::Dialog {
public:
    explicit CMonoConfigAdv(MonoAccess driver, QWidget* parent = nullptr);
    ~CMonoConfigAdv() override;
    bool OnCommand(int id, int notifyCode) override;
    // The list view's rows from the top: name, type text, value.
    int RowCount() const;
    std::array<std::string, 3> Row(int index) const;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void InsertRow(const std::string& name, const std::string& type, const std::string& value);
    MonoAccess driver_;
};

const qor::os::res::DialogTemplate& MonoSetupTemplate();
const qor::os::res::DialogTemplate& MonoCalibrationTemplate();

// "Monochromator Setup Hardware Dialog": each button runs one operation of the driver. It opens
// compressed (wavelength, slit and grating groups); ">>" shows the rest.
// The window of an open setup panel (201, modeless: Setup shows it and returns); null when none is.
QWidget* SetupPanelWindow();

class CMonoSetup : public qor::ui::Dialog {
public:
    explicit CMonoSetup(MonoAccess driver, QWidget* parent = nullptr);
    ~CMonoSetup() override;
    bool OnCommand(int id, int notifyCode) override;
    bool Compressed() const;

protected:
    bool OnInitDialog() override;

private:
    template <class F> void Run(const char* handler, F f);
    bool Input(int id, double* value);
    long SlitLocation();
    void Compress(bool on);
    MonoAccess driver_;
    std::vector<double> densities_; // the grating list's densities, in its order
    bool compressed_ = false, widthSet_ = false;
    int fullWidth_ = 0;
};

// "Monochromator Calibration": the reading of the wavelength counter, checked against the
// model's limits. After OK, Value() is the reading.
class CMonoCalibration : public qor::ui::Dialog {
public:
    CMonoCalibration(MonoAccess driver, std::string units, double initial, QWidget* parent = nullptr);
    ~CMonoCalibration() override;
    double Value() const { return value_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    MonoAccess driver_;
    std::string units_;
    double value_;
};

} // namespace zqmono
