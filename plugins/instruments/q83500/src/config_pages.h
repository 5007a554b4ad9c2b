// The configuration of the triple spectrometer: the child pages that the host's configuration
// dialog shows for "Controller.Q83500" (spectrometer 6024, slits 6025, stage and gratings 6026,
// premonochromator 6033), the grating list (6031) and the dialogs the controller opens itself:
// the grating to mount by hand (6032), the slit that the slit channel addresses (6000) and the
// laser-security margins (6030).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/dialog.h"

namespace qor::q83500 {

class CQ83500Controller;

inline constexpr int kSpectroPageTemplate = 6024, kSlitsPageTemplate = 6025, kStagePageTemplate = 6026,
                     kPremonoPageTemplate = 6033, kSelectSlitsTemplate = 6000, kSecurityTemplate = 6030,
                     kGratingListTemplate = 6031, kGratingSelectTemplate = 6032;

// Stage page 6026.
inline constexpr int kStagePos1 = 4004, kStagePos2 = 4052, kStageGrating = 6049, kStageList = 6078,
                     kStagePresent = 4045, kStageAddressLabel = 6100, kStageAddress = 4065,
                     kStageAngle = 4060, kStageFocal = 4061, kStageCenter = 4062, kStageMonoLabel = 6101,
                     kStageMonoAngle = 4063, kStageMonoFocal = 4064, kStageDetector = 27019,
                     kStageInvert = 6087, kStageMonoGratingLabel = 6102, kStageMonoGrating = 6058,
                     kStageMonoList = 6079, kStageBase = 6059;
// Grating list 6031: rows 1 to 5.
inline constexpr int kListValue[5] = {6085, 6081, 6082, 6083, 6084},
                     kListName[5] = {6086, 6087, 6088, 6089, 6090},
                     kListPresent[5] = {6065, 6067, 6069, 6071, 6073}, kListHeading = 6080;
// Grating selection 6032.
inline constexpr int kSelectGratingList = 6083;
// Spectrometer page 6024.
inline constexpr int kSpInvert = 6090, kSpAddress = 4095, kSpSpeed = 4093, kSpAcc = 4094, kSpBack = 6050,
                     kSpHighLimit = 4103, kSpLowLimit = 4105, kSpGrating1 = 4073, kSpGrating2 = 4074,
                     kSpKoef1 = 4070, kSpOffset1 = 4083, kSpKoef2 = 4076, kSpOffset2 = 4088,
                     kSpMonoInvert = 6089, kSpMonoAddress = 4098, kSpMonoSpeed = 4099, kSpMonoAcc = 4100,
                     kSpMonoBack = 6051, kSpMonoGrating = 6057, kSpMonoKoef = 4082, kSpTarvic = 6086,
                     kSpOldTarvic = 6087, kSpK7420 = 6118, kSpSimulation = 6091, kSpSineBar = 6099,
                     kSpCosecantBar = 6100, kSpV1 = 6101, kSpV2 = 6102, kSpCounter = 6103, kSpSwitch = 6104,
                     kSpShutterLabel = 6105, kSpShutterAddress = 4104, kSpDiode1 = 4071, kSpDiode2 = 4077,
                     kSpMonoOffset = 4081, kSpOptMode[4] = {4096, 4097, 4101, 4102};
// Premonochromator page 6033.
inline constexpr int kPmInvert = 6089, kPmAddress = 4098, kPmSpeed = 4099, kPmAcc = 4100, kPmBack = 6111,
                     kPmGrating = 6057, kPmKoef = 6109, kPmOffset = 6110;
// Slits page 6025: the check of each slit (the intermediate slits 2 and 5 have Pres and Motor).
inline constexpr int kSlitCheck[9] = {6047, 6048, 6049, 6050, 6051, 6052, 6053, 6054, 6055},
                     kSlitMotor2 = 6056, kSlitMotor5 = 6057, kSlitSpeed2 = 6079, kSlitSpeed5 = 6080,
                     kSlitAddress2 = 6081, kSlitAddress5 = 6082, kSlitHole = 6090;
// Slit selection 6000.
inline constexpr int kSelectSlitList = 6001;
// Security 6030.
inline constexpr int kSecCcdMargin = 6042, kSecCcdUnit = 6072, kSecCcdActive = 6070, kSecPmtMargin = 6043,
                     kSecPmtUnit = 6073, kSecPmtActive = 6071, kSecOptimize = 6074;

std::vector<os::res::DialogTemplate> ConfigTemplates();

// The user may edit the motor settings: the two low bits of the user level are 3.
bool MotorSettingsAllowed();

class StagePage : public ui::Dialog {
public:
    StagePage();
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    int Position() const { return position_; }

protected:
    bool OnInitDialog() override;

private:
    void Load();
    // False (with a message, nothing written) when a text is not a number or a division by a
    // typed value would follow.
    bool Save();
    int position_ = 0, detector_ = 0;
};

class GratingListDlg : public ui::Dialog {
public:
    // kind 0 and 1: the lists of turret position 0 or 1; 2: the premonochromator's.
    GratingListDlg(int kind, QWidget* parent);
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void EnableRow(int row, bool on);
    int kind_;
};

class GratingSelectDlg : public ui::Dialog {
public:
    GratingSelectDlg(int kind, QWidget* parent);
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void SavePlacement();
    int kind_;
    std::vector<int> entries_; // list entry of each line
};

class SpectrometerPage : public ui::Dialog {
public:
    SpectrometerPage();
    bool OnCommand(int id, int code) override;
    void OnOK() override;

protected:
    bool OnInitDialog() override;
};

class PremonoPage : public ui::Dialog {
public:
    PremonoPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
};

class SlitsPage : public ui::Dialog {
public:
    SlitsPage();
    void OnOK() override;

protected:
    bool OnInitDialog() override;
};

class SelectSlitsDlg : public ui::Dialog {
public:
    SelectSlitsDlg(CQ83500Controller* controller, QWidget* parent);
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void SavePlacement(std::uint32_t flags);
    CQ83500Controller* controller_;
    std::vector<std::string> names_;
};

class SecurityDlg : public ui::Dialog {
public:
    // The unit the margins are shown in and the laser line in that unit (margins in "1/cm" are
    // shown as they are; other units relative to the laser line).
    struct Frame {
        std::string unit = "1/cm";
        double laser = 0;
        bool abs = false;
    };
    SecurityDlg();
    bool Open();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    Frame frame_;
    std::string ccdText_, pmtText_;
    bool optimizeWasOff_ = false;
};

} // namespace qor::q83500
