#pragma once
// The sample plate: a grid of wells, their flags, names, values and stored positions, the
// reference targets and the alignment of the plate on the stage. Plate coordinates are in
// micrometres from reference target 1; stage coordinates are the positions of "X", "Y", "Z".
// Well (c, r) is element c + r * columns of every per-well array.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qor/types.h"

namespace qor::os {
class Archive;
}

namespace qor::multiwell {

using Xyz = std::array<double, 3>;

// A question to the operator: (text, caption) -> true for Yes.
using AskYesNo = std::function<bool(const std::string& text, const std::string& caption)>;

enum WellFlag : std::uint32_t { kWellDisabled = 1, kWellSelected = 2 };
enum GridType : std::int32_t {
    kGridRect = 0,
    kGridHexBack = 1,
    kGridHexForward = 2,
    kGridCircle = 3,
    kGridCustom = 4
};

inline constexpr std::uint32_t kPlateVersion = 0x60301;
// Plates larger than this are refused (the set-up allows 100 x 100).
inline constexpr std::int64_t kMaxWells = 1 << 20;

class Plate {
public:
    Plate();

    // Published parameters (the plug-in object registers their storage).
    std::int32_t size[2] = {12, 8}; // columns, rows
    std::int32_t nref = 0;
    std::int32_t zref = 0;
    std::int32_t shape = 0; // 0 rectangle, 1 circle
    std::int32_t grid = 0;
    double step[2] = {9000, 9000};
    double ref[3] = {0, 0, 0}; // offset from target 1 to the centre of well (0, 0)
    double org[3] = {0, 0, 0}; // stage position of target 1
    double wsizes[3] = {8000, 8000, 0};
    std::vector<std::uint32_t> flags;
    std::vector<std::string> names;
    std::string fileName;
    double spLimits[2] = {0, 0};

    // Reference targets 2 and 3 (plate coordinates relative to target 1).
    Xyz target2{}, target3{};
    // Alignment.
    double angle = 0, cosA = 1, sinA = 0, slopeX = 0, slopeY = 0;

    // Called after changes that the view must show; after the selection changed ("SpLimits").
    std::function<void()> onRedraw;
    std::function<void()> onSelectionChanged;

    std::int32_t Columns() const { return size[0]; }
    std::int32_t Rows() const { return size[1]; }
    bool Inside(std::int32_t c, std::int32_t r) const {
        return c >= 0 && r >= 0 && c < size[0] && r < size[1];
    }
    std::size_t Index(std::int32_t c, std::int32_t r) const {
        return static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * static_cast<std::size_t>(size[0]);
    }

    // 0, or -1 when a count is not positive or the plate would be too large (plate unchanged).
    std::int32_t SetSize(std::int32_t columns, std::int32_t rows);
    void SetGeometry(std::int32_t columns, std::int32_t rows, double columnPitch, double rowPitch,
                     std::int32_t gridType, std::int32_t nRef, std::int32_t zRef, double width, double height,
                     double depth, std::int32_t wellShape);

    std::uint32_t GetWellFlags(std::int32_t c, std::int32_t r) const;
    void ChangeWell(std::int32_t c, std::int32_t r, std::int32_t mode);
    HResult NextWell(bool restart);
    std::int32_t SelectedColumn() const { return selected_[0]; }
    std::int32_t SelectedRow() const { return selected_[1]; }
    std::int32_t CurrentColumn() const { return current_[0]; }
    std::int32_t CurrentRow() const { return current_[1]; }

    std::string GetWellName(std::int32_t c, std::int32_t r) const;
    std::int32_t SetWellLabel(std::int32_t c, std::int32_t r, const char* text);
    void SetNameFormats(const std::string& column, const std::string& row, const std::string& templ);

    void ApplyGrid(std::int32_t type);
    std::int32_t DetectGrid() const;

    Xyz PlateToStage(const Xyz& p) const;
    Xyz StageToPlate(const Xyz& s) const;

    HResult GetNominalPosition(Xyz& out, std::int32_t c, std::int32_t r) const;
    HResult GetWellPosition(Xyz& out, std::int32_t c, std::int32_t r) const;
    // Nearest well when a pointer is missing or negative; clamped, written back; stores p when asked.
    void StoreWellPosition(const Xyz& p, std::int32_t* c, std::int32_t* r, bool store);
    void ClearWellPositions();
    const std::vector<double>& StoredPositions() const { return positions_; }

    // The stage positions of the reference targets (NRef of them).
    std::int32_t GetTargetStagePositions(std::vector<Xyz>* out) const;
    // Aligns the plate on the measured stage positions of targets 1..NRef. A refused angle
    // keeps the previous origin, angle and tilt.
    HResult AlignPlate(const std::vector<Xyz>& measured, const AskYesNo& ask);
    // Names of the positions to measure for a definition, in order.
    std::vector<std::string> GetDefinitionTargets();
    HResult DefinePlate(const std::vector<Xyz>& measured, const AskYesNo& ask);

    double GetWellValue(std::int32_t c, std::int32_t r) const;
    std::int32_t SetWellValue(std::int32_t c, std::int32_t r, double v);
    void GetValueRange(double& min, double& max);

    // The archive record (version 0x60301). Load refuses another version, a short or corrupt
    // record, and leaves the plate unchanged then.
    HResult Save(os::Archive& ar) const;
    HResult Load(os::Archive& ar);

    // The six definition wells of the last GetDefinitionTargets.
    const std::array<std::array<std::int32_t, 2>, 6>& DefinitionWells() const { return defWells_; }

private:
    void Redraw() const {
        if (onRedraw && !suppressRedraw_) onRedraw();
    }
    std::string ColumnPart(std::int32_t d) const;
    std::string RowPart(std::int32_t f) const;
    bool NamesFull() const;
    bool PatternMatches(std::int32_t type) const;

    std::array<std::int32_t, 2> selected_{-1, -1};
    std::array<std::int32_t, 2> current_{-1, -1};
    std::vector<double> values_;
    double min_ = 0, max_ = 0;
    bool dirty_ = true;
    std::vector<double> positions_;
    std::array<std::array<std::int32_t, 2>, 6> defWells_{};
    std::string columnFormat_ = "%i", rowFormat_ = "%c", template_ = "yx";
    bool suppressRedraw_ = false;
};

// A counter as a well name part: the number through a "%i"/"%d" conversion, or a letter
// ('A'.. for 1..26, 'a'.. from 27) when the format holds a 'c'.
std::string FormatIndex(const std::string& format, std::int32_t n);

} // namespace qor::multiwell
