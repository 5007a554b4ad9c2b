#pragma once
// The acquisition module's windows: the commander's dialogs ("Acquisition Options", "Auto
// exposure", "RTD", "Detector", "Mapping Properties", "Devices", "Extra images"), its
// status-bar widgets (detector pane, overexposure indicator), the mapping axis table model
// and the "Painter.DetectorZone" painter. No Qt in this header.

#include <cstdint>
#include <string>
#include <vector>

#include "objects.h"
#include "qor/dataobject/kinds.h"

namespace qor::ui {
class DC;
}
namespace qor::display {
class CAreaDrawContext;
}

namespace qor::acq {

// True when a window application runs in this process (headless kernels have none: then the
// dialogs do nothing and the widgets are not made).
bool UiAvailable();

// ---- commander dialogs ------------------------------------------------------------------------
// Modal dialogs; each returns IDOK (1), IDCANCEL (2) or -1 when it cannot be shown.
int ShowOptionsDialog(AcquisitionCommander& c);
int ShowAutoExposureDialog(AcquisitionCommander& c);
int ShowRtdDialog(AcquisitionCommander& c);
int ShowDetectorDialog(AcquisitionCommander& c);
// The mapping dialog: modal (28) or the one modeless instance (4).
int ShowMappingDialog(AcquisitionCommander& c, bool modal);
bool MappingDialogOpen();
// The open mapping dialog reloads its controls (axis table changed by a modificator).
void ReloadMappingDialog();
void CloseMappingDialog();
// "Extra images" of "Source.Sensor" (modeless, created once).
int ShowExtraImagesDialog(SensorSource& source);
// The open "Extra images" dialog's window (null when none).
WindowHandle ExtraImagesWindow();
// The raster scan of the "Extra images" dialog's "Image" button: the stage steps over the
// selected X/Y/Z raster and every raster source (bit 7 + i of "Mode") is recorded into an image
// ("Image", or "Profile" along one axis). E_FAIL without a usable axis.
HResult RunRasterScan(SensorSource& source);
void CloseExtraImagesDialog();

// ---- status-bar widgets -----------------------------------------------------------------------
// Index 0: the detector pane; index 1: the overexposure indicator. Null when no window layer.
WindowHandle CreateDetectorPane(WindowHandle parent);
WindowHandle CreateOverexposureWidget(WindowHandle parent);
// The pane's temperature refresh; with a multi-window source name and instance the two state
// icons are updated first.
void RefreshDetectorPane(const char* sourceName = nullptr, const char* instance = nullptr);
bool DetectorPaneExists();
// The indicator shows the module's overexposure text when it changed.
void RefreshOverexposureWidget();
// Drops the widgets (the commander goes away).
void DestroyWidgets();

// Module-wide pending temperature request of the pane: 0 at start, -1 once the stored cooling
// temperature was read, 20 after "Heat detector".
std::int32_t& TemperatureRequest();
// The detector pane's icon for a temperature against the detector's default: 0 normal ("DETN"),
// 1 warm ("DETW"), 2 hot ("DETH").
int TemperatureIcon(double temperature, double defaultTemperature);

// ---- the detector readout mode of the "Detector" dialog (0 "Spectrum", 1 "Image") ------------
std::int32_t& DetectorReadoutMode();

// ---- painter ----------------------------------------------------------------------------------
inline constexpr std::uint32_t kDetectorZonePaintInfo = 18248;
inline constexpr std::uint32_t kSpectrumZoneColour = 0x3FFF3F; // COLORREF
inline constexpr std::uint32_t kImageZoneColour = 0xFF3F3F;
// Draws the first zone of each readout mode (0 spectrum, 1 image) of the active detector.
HResult DrawDetectorZones(IQorSpectrometer* spectrometer, ui::DC* dc, display::CAreaDrawContext* drawing);
IQorObject* MakeDetectorZonePainter();

// ---- mapping ----------------------------------------------------------------------------------
// Axis maintenance while the mapping dialog is open: arrays cut to one length, "Always show
// XY" marks, the modificators' claims; no iterator axis appended, no size recomputed.
void ClaimMappingAxes(AcquisitionCommander& c);
// The open mapping dialog tells which axis table it shows (the idle work reloads it when the
// table changes behind it).
void MappingAxesShown(const AcquisitionCommander& c);
// "Full integration time:" text of the mapping dialog.
std::string FormatIntegrationTime(std::int64_t seconds);
// Expected seconds of a map: accumulations (+1 for the automatic spike filter) x exposure x
// the size of every used axis.
std::int64_t MapIntegrationSeconds(const AcquisitionCommander& c);

// The mapping axis table over the commander's axis arrays.
class MappingTableModel : public qor::IQorTableModel {
public:
    explicit MappingTableModel(AcquisitionCommander& c);
    // The table editor's slots. Cell values by column kind: check boxes (259) an int32, numbers
    // (3, 6) a double, texts (0, 0x4000) a `const char*`.
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override;
    HResult GetCommandName(std::int32_t* kind, const char** text, std::int32_t index) override;
    HResult GetRowTitle(std::int32_t row, const char** title, std::int32_t* available) override;
    HResult GetColumn(std::int32_t column, const char** title, std::int32_t* kind,
                      std::int32_t* kind2) override;
    HResult GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* state) override;
    HResult Command(std::int32_t command, std::int32_t row, Word ignored, std::int32_t* changed) override;
    HResult SetRowTitle(std::int32_t row, const char* title) override;
    HResult SetCell(std::int32_t row, std::int32_t column, const void* value) override;
    HResult GetColumnPair(std::int32_t index, std::int32_t* first, std::int32_t* second, std::int32_t* other1,
                          std::int32_t* other2) override;
    HResult SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                        std::int32_t* changed) override;

    // A value stored with its checks, for the module's own grid: a refused value gives E_FAIL
    // with the message id and the allowed range.
    HResult Store(std::int32_t row, std::int32_t column, double number, const char* text,
                  std::int32_t* messageId, double* lower, double* upper);

    // The axis index of a row (-1 when out of range).
    int AxisOf(std::int32_t row) const;
    // The name chosen in the "Devices" dialog for "Insert" (tests and the dialog set it; empty:
    // ask the dialog).
    std::string pendingDevice;
    std::uint32_t pendingDeviceStatus = 0;
    bool askDevice = true;
    // The text of the last refusal that has no message id.
    std::string lastError;

private:
    // A cell as number, text and state bits; a row command; the live update of dependent cells
    // while a cell is typed.
    HResult Cell(std::int32_t row, std::int32_t column, double* number, const char** text,
                 std::uint32_t* state);
    HResult RunRowCommand(std::int32_t command, std::int32_t row);
    HResult CellTyped(std::int32_t row, std::int32_t column, const char* text);
    void SyncTitles();
    // Formula value at x; false when the formula cannot be evaluated.
    bool Formula(int axis, double x, double* value) const;
    AcquisitionCommander& c_;
    std::vector<std::string> titles_;
    std::string text_;
};

// The "Devices" choices: "Custom", "Time" and the kernel's motors that are not yet axes and
// whose status has no 0x40, first letter upper-case; with the status of each.
struct DeviceChoice {
    std::string name;
    std::uint32_t status = 0;
};
std::vector<DeviceChoice> MappingDeviceChoices(const AcquisitionCommander& c);
// The modal "Devices" dialog; true with a choice.
bool ShowDevicesDialog(const AcquisitionCommander& c, DeviceChoice* choice);

} // namespace qor::acq
