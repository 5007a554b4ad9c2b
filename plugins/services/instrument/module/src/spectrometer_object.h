// "Spectrometer": the instrument description object of QorInstrument.
#pragma once

#include <string>
#include <vector>

#include "qor/sdk/object_base.h"
#include "qor/services/grating.h"
#include "qor/services/spectrometer.h"

namespace qor::services {

// Holds the description of a spectrometer as public parameter tables and answers the calls of
// IQorSpectrometer from them: pixel to wavelength axes, scanner and video calibration, and the
// zones and object of the selected detector. Most calls work on the current state, so SetDetector
// and SetDevice decide what a later GetDetector returns, and changes to the tables show in the
// next calibration. The two calibrations share their opening checks in calibrationSettled.
class SpectrometerObject : public sdk::ObjectBase<IQorSpectrometer> {
public:
    SpectrometerObject();
    HResult Init() override;
    // Spreads `count` values over the pixels `first` to `last`: with 2 values over 0 to 1023, they
    // are the wavelengths of the two end pixels. When the centre is out of the grating's reach it
    // fails, and `dst` holds pixel numbers instead.
    HResult Calibrate(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                      const double* centre, IQorObject* detector, std::int32_t mode, const char** unit,
                      Word) override;
    HResult GetScannerAxis(float* values, std::int32_t count, std::uint32_t from, std::uint32_t to, Word,
                           Word, Word, const char** unit, std::int32_t* scannerFlag) override;
    HResult SetScannerCalibration(const double* coefficients, std::int32_t count) override;
    HResult GetVideoCalibration(double* limits, double* laser, double* centre, double* scanner,
                                const std::int32_t* videoIndex, IQorObject** video) override;
    HResult SetVideoCalibration(const double* limits, const double* laser, const double* centre,
                                const double* scanner, const std::int32_t* videoIndex) override;
    HResult GetGratingGrooves(std::int32_t configuration, double* grooves, double* current) override;
    // A zone takes six values in `zones`, so zone n starts at index 6n. The image mode has zones
    // of its own.
    HResult GetDetector(IQorObject** detector, const std::uint32_t** zones, std::int32_t* zoneCount,
                        std::int32_t imageMode, const char** name) override;
    // A null `name` keeps the selected detector and a null `zone` leaves its zones as they are.
    HResult SetDetector(const char* name, const std::uint32_t* zone, std::int32_t zoneIndex,
                        std::int32_t imageMode) override;
    HResult GetMotor(std::int32_t index, const char** name, double* value, const char** unit, Word) override;
    HResult GetDevice(const char* type, const char** objectName, const char* detectorName) override;
    HResult SetDevice(const char* type, const char* objectName, const char* detectorName) override;
    // Has to fail past the last index: the devices page counts up from 0 until it does.
    HResult GetMotorName(std::int32_t index, const char** motorName, const char** displayName) override;
    HResult GetBandpass(double* bandpass) override;
    HResult GetValue(std::int32_t index, double* value, Word) override;
    HResult SetValue(std::int32_t index, double value, Word) override;
    HResult CalibrateEx(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                        const double* centre, IQorObject* detector, const std::int32_t* centrePixel,
                        const std::int32_t* pixelCount, const double* pixelWidth, const double* focal,
                        const double* angle, const double* grooves, Word, const double* tilt, Word) override;

    // Parameters (public for the configuration page and tests).
    std::vector<std::uint32_t> detLim;
    std::string detector = "Main";
    // `devices` lists type and object name in turn, two strings per entry.
    std::vector<std::string> devices, devSel;
    std::vector<double> grating{1800, 600}, focal{800, 800, 800, 800}, angle{5, 5, 5, 5}, gamma{0, 0, 0, 0};
    // Centre pixels count from 1, so 512 is index 511 of a full axis. An `optMode` of 1 turns the
    // direction of the axis round.
    std::vector<std::uint32_t> center{512, 512, 512, 512}, optMode{0, 0, 0, 0};
    // Records lie end to end, four limits each. The defaults are record 0.
    std::vector<double> videoLimits{-200, -150, 200, 150}, videoCenter{0, 0}, videoLaser{0, 0},
        videoScanner{-1, 1};
    std::uint32_t selGrating[10] = {1800, 600, 2400, 300, 3600, 150, 800, 400, 200, 100};
    std::string suffGrating[10];
    std::uint32_t modeGrating[3] = {0, 0, 0};
    // Must hold at least 24 entries once the object is running, as the tests write up to index 23
    // without resizing it.
    std::vector<double> param;
    std::uint32_t calcMode = 0;
    std::uint32_t exMode = 0;

private:
    bool centreNm(double& nm);
    // The start both calibrations share: checks the output range and finds the centre (the
    // one given or the current one). True when that already settles it, with `result` kFail
    // for a bad range or kOk for a single point, which is the centre itself.
    bool calibrationSettled(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                            const double* centre, double& c, HResult& result);
    void readMotors(double& grooves, double& laser, std::int32_t& config);
    SpectrographGeometry geometry(std::int32_t config, bool second, double grooves);
    double laser_ = 488.0;
    double values_[2] = {0, 0};
    std::vector<double> scannerCoefficients_;
    int scannerFlag_ = -1;
    double cacheGrooves_ = 0, cacheLaser_ = 0;
    std::int32_t cacheConfig_ = 0;
    IQorObject* secondDetector_ = nullptr;
    std::vector<std::uint32_t> zonesOut_;
    int maps_[5][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}};
    std::string motorUnit_, viewUnit_;
};

} // namespace qor::services
