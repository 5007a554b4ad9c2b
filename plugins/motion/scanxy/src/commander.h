// "Commander.ScanXY": makes the laser spot sweep a small zone while the detector exposes. The
// zone comes from its own settings (section "Twinsweep") or from the video mapping set-up; it
// becomes a closed zig-zag path that "Controller.Scanlab" runs in a loop. "Trigger.ScanXY"
// writes the zone size into the "Acq" table of acquired data.
#pragma once

#include <cstdint>
#include <vector>

#include <QWidget>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::scanxy {

class ScanDialog;

// The spot record of the command "setspot" (little-endian, filled by other modules).
#pragma pack(push, 1)
struct SpotRecord {
    std::int32_t size;  // 40
    std::int32_t flags; // bit 0 start scanning; bit 1 the exposure is valid
    double width, height, exposure;
    std::int32_t sweepsH, sweepsV;
};
#pragma pack(pop)
static_assert(sizeof(SpotRecord) == 40);

os::res::DialogTemplate ScanDialogTemplate();

class ScanCommander final : public sdk::CommanderBase {
public:
    ScanCommander();
    ~ScanCommander() override;
    HResult Init() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override { return kOk; }
    HResult OnCommand(std::int32_t command, const char** argument) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;
    HResult GetItem(std::int32_t, const char*, const char**, const char**, Word, BitmapHandle*) override {
        return kOk;
    }
    HResult Exec(const char* command, Word first, Word second, Word third) override;

    // Starts (builds the zone, checks it, hands the path to the scanner) or stops scanning.
    HResult Start();
    HResult StopScan();
    // The zone of Mode and Size (or of the video set-up) and its path.
    HResult BuildZone();
    HResult CheckZone();
    // The dialog's periodic refresh: time to cover and the zone size of Modes 1 and 2.
    void Refresh();

    double size[2] = {10.0, 10.0};
    std::uint32_t mode = 0, laserSpot = 10;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    std::int32_t sweepsH = 0, sweepsV = 0;
    double exposure = 0;
    bool scanning = false;
    std::vector<double> path; // count x values, then count y values
    std::int32_t count = 0;

private:
    void BuildPath(bool ellipse);
    ScanDialog* dialog_ = nullptr;
};

class ScanTrigger final : public sdk::TriggerBase {
public:
    HResult Go(IQorObject*, std::int32_t, std::uint32_t, const std::int32_t*, const std::uint32_t*,
               const std::int32_t*, std::int32_t, double*, IQorObject*, IQorObject* data) override;
};

} // namespace qor::scanxy
