#pragma once
// IQorSpectrometer: the interface of the "Spectrometer" object that describes the instrument
// (detectors and their zones, pixel calibration, motors). Slot order is the contract; the
// acquisition engine calls it by name through the kernel ("Spectrometer").
//
// Declared here for the acquisition engine until the spectrometer's own module publishes it;
// the declaration follows the slot table of the spectrometer object exactly.

#include <cstdint>

#include "qor/object.h"

namespace qor {

class IQorSpectrometer : public IQorObject {
public:
  // 8: wavelengths in nm of pixels first..last (1-based) into count floats; centre in nm or
  // null (the "Spectro" position); mode 0 averages into bins, other modes the two end pixels.
  virtual HResult Calibrate(float* values, std::int32_t count, std::uint32_t first, std::uint32_t last,
                            const double* centre, IQorObject* detector, std::int32_t mode,
                            const char** unit, Word ignored) = 0;
  // 9: spatial positions of rows from..to; scanner flag 1 when the scanner sweeps "Y".
  virtual HResult GetScannerAxis(float* values, std::int32_t count, std::uint32_t from, std::uint32_t to,
                                 Word w5, Word w6, Word w7, const char** unit, std::int32_t* scannerFlag) = 0;
  virtual HResult SetScannerCalibration(const double* coefficients, std::int32_t count) = 0; // 10
  virtual HResult GetVideoCalibration(double* limits, double* laser, double* centre, double* scanner,
                                      std::int32_t* videoIndex, IQorObject** video) = 0; // 11
  virtual HResult SetVideoCalibration(const double* limits, const double* laser, const double* centre,
                                      const double* scanner, std::int32_t* videoIndex) = 0; // 12
  virtual HResult GetGratingGrooves(std::int32_t index, double* grooves, double* current) = 0; // 13
  // 14: the active detector, its zones (six unsigned words each, valid until the next call),
  // their count and the active detector's name ("Main", "Second", ...).
  virtual HResult GetDetector(IQorObject** detector, const std::uint32_t** zones, std::int32_t* count,
                              std::int32_t imageMode, const char** name) = 0;
  virtual HResult SetDetector(const char* name, const std::uint32_t* zone, std::int32_t zoneIndex,
                              std::int32_t imageMode) = 0; // 15
  virtual HResult GetMotor(std::int32_t index, const char** name, double* value, const char** unit,
                           Word controller) = 0; // 16
  virtual HResult GetDevice(const char* type, const char** objectName, const char* detectorName) = 0; // 17
  virtual HResult SetDevice(const char* type, const char* objectName, const char* detectorName) = 0; // 18
  virtual HResult GetMotorName(std::int32_t index, const char** name, const char** displayName) = 0; // 19
  virtual HResult GetBandpass(double* value) = 0; // 20
  virtual HResult GetValue(std::int32_t index, double* value, Word ignored) = 0; // 21
  virtual HResult SetValue(std::int32_t index, double value, Word ignored) = 0; // 22
  virtual HResult CalibrateEx(float* values, std::int32_t count, std::uint32_t first, std::uint32_t last,
                              const double* centre, IQorObject* detector, std::int32_t* centrePixel,
                              std::int32_t* pixelCount, double* pixelWidth, double* focal, double* angle,
                              double* grooves, Word w13, double* tilt, Word w15) = 0; // 23
  virtual ~IQorSpectrometer() = default; // 24
};

} // namespace qor
