#pragma once
// The interface of the "Spectrometer" object of QorInstrument: the optical instrument's
// description and its pixel-to-wavelength calibration. Header only (target QorInstrumentApi).

#include <cstdint>

#include "qor/object.h"

namespace qor {

class IQorSpectrometer : public IQorObject {
public:
    // 8: wavelengths in nm of the pixels first..last into dst[count]; centre in nm or null (the
    // "Spectro" motor); mode 0 averages pixels per value, other modes compute the end pixels.
    virtual HResult Calibrate(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                              const double* centre, IQorObject* detector, std::int32_t mode,
                              const char** unit, Word) = 0;
    virtual HResult GetScannerAxis(float* values, std::int32_t count, std::uint32_t from, std::uint32_t to,
                                   Word, Word, Word, const char** unit, std::int32_t* scannerFlag) = 0; // 9
    virtual HResult SetScannerCalibration(const double* coefficients, std::int32_t count) = 0;          // 10
    virtual HResult GetVideoCalibration(double* limits, double* laser, double* centre, double* scanner,
                                        const std::int32_t* videoIndex, IQorObject** video) = 0; // 11
    virtual HResult SetVideoCalibration(const double* limits, const double* laser, const double* centre,
                                        const double* scanner, const std::int32_t* videoIndex) = 0;      // 12
    virtual HResult GetGratingGrooves(std::int32_t configuration, double* grooves, double* current) = 0; // 13
    // 14: zones are records of six values; the array belongs to the object.
    virtual HResult GetDetector(IQorObject** detector, const std::uint32_t** zones, std::int32_t* zoneCount,
                                std::int32_t imageMode, const char** name) = 0;
    virtual HResult SetDetector(const char* name, const std::uint32_t* zone, std::int32_t zoneIndex,
                                std::int32_t imageMode) = 0; // 15
    virtual HResult GetMotor(std::int32_t index, const char** name, double* value, const char** unit,
                             Word controllerArgument) = 0;                                              // 16
    virtual HResult GetDevice(const char* type, const char** objectName, const char* detectorName) = 0; // 17
    virtual HResult SetDevice(const char* type, const char* objectName, const char* detectorName) = 0;  // 18
    virtual HResult GetMotorName(std::int32_t index, const char** motorName,
                                 const char** displayName) = 0;            // 19
    virtual HResult GetBandpass(double* bandpass) = 0;                     // 20
    virtual HResult GetValue(std::int32_t index, double* value, Word) = 0; // 21
    virtual HResult SetValue(std::int32_t index, double value, Word) = 0;  // 22
    // 23: as Calibrate without mode and unit; each override pointer may be null.
    virtual HResult CalibrateEx(float* dst, std::int32_t count, std::int32_t first, std::int32_t last,
                                const double* centre, IQorObject* detector, const std::int32_t* centrePixel,
                                const std::int32_t* pixelCount, const double* pixelWidth, const double* focal,
                                const double* angle, const double* grooves, Word, const double* tilt,
                                Word) = 0;
    virtual ~IQorSpectrometer() = default; // 24
};

} // namespace qor
