// The bottom-bar widgets of the microscope commander: one per motor, the grating and objective
// widget and the acquisition widget; the dialog templates of the module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/qor.h"
#include "qor/ui/dialog.h"

class QObject;
class QWidget;

namespace qor::corvina {

class CorvinaCommander;

// Control ids of the widgets.
namespace widget {
inline constexpr int kTitle = 9010, kPicture = 9002, kEdit = 9000, kUnit = 9017, kSuper = 9032, kList = 9006,
                     kEditList = 9012, kZero = 9003, kMax = 9004, kInit = 9005, kListButton = 9008,
                     kSame = 9009, kDevice = 9011;
inline constexpr int kGratingPicture = 9011, kObjectivePicture = 9012, kNamePicture = 9013,
                     kGratingList = 9006, kObjectiveList = 9007, kDataName = 9000, kGratingButton = 9033;
inline constexpr int kRtd = 9000, kExpo = 9008, kAccNumber = 9009;
} // namespace widget

std::vector<os::res::DialogTemplate> Templates();

class MotorWidget : public ui::Dialog {
public:
    MotorWidget(CorvinaCommander* commander, int slot, std::string motor, std::string title, bool viewUnit);
    ~MotorWidget() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnDestroy() override;
    void DoDataExchange(ui::DataExchange& dx) override;

    // The refresh of the commander (one motor).
    void Refresh(bool viewUnitChanged, const std::string& viewUnit);
    bool NeedsRefresh() const { return !shown_ || editChanged_ || listChanged_; }
    const std::string& motor() const { return motor_; }
    void Enter();       // Enter in the position edit
    void EditLeft();    // the position edit lost the focus
    void Select(int a); // a list entry chosen
    void Typed(const std::string& text);
    void DroppedDown();

protected:
    bool OnInitDialog() override;

private:
    bool Command(int id, int code);
    void ShowButtons(std::uint32_t caps);
    bool Channel(IQorController** controller, std::int32_t* channel) const;
    QWidget* ActiveList() const;

    CorvinaCommander* commander_;
    [[maybe_unused]] int slot_;
    std::string motor_, title_, baseTitle_, lastSuffix_;
    bool viewUnit_;
    std::uint32_t caps_ = 0;
    bool capsShown_ = false;
    int coupling_ = 0;
    bool noList_ = true;
    bool shown_ = false, editChanged_ = false, listChanged_ = false, busy_ = false;
    [[maybe_unused]] bool rereference_ = true;
    double lastValue_ = 0, lastListValue_ = 0;
    std::string text_;
    bool updating_ = false; // list texts set by the widget itself, not typed
    int typedIndex_ = -1;
    double typed_ = 0; // the position edit's number, read whole by the data exchange
    // Beyond any motor's travel in any unit of the bar: the motor refuses what it cannot reach.
    static constexpr double kMaxPosition = 1e9;
    std::string typedText_;
    std::unique_ptr<QObject> filter_;
};

class GratingObjectiveWidget : public ui::Dialog {
public:
    explicit GratingObjectiveWidget(CorvinaCommander* commander);
    ~GratingObjectiveWidget() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnDestroy() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    void Refresh();
    // Enables the lists when the user's level allows moves.
    void Allow(bool allowed);
    void Select(int a);
    bool rebuild = true;

protected:
    bool OnInitDialog() override;

private:
    bool Command(int id, int code);
    void FillGratings();
    CorvinaCommander* commander_;
    int plain_ = 0;
    std::vector<int> modes_; // one mode per grating-change entry
    bool shown_[2] = {false, false};
    double last_[2] = {0, 0};
    bool selChanged_[2] = {false, false};
    bool rereference_ = true;
    bool updating_ = false;
    std::unique_ptr<QObject> filter_;
};

class AcquisitionWidget : public ui::Dialog {
public:
    explicit AcquisitionWidget(CorvinaCommander* commander);
    ~AcquisitionWidget() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnDestroy() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    std::uint32_t mode = 0; // the acquisition-mode word shown

protected:
    bool OnInitDialog() override;

private:
    // Takes the fields once: the focus the range message takes from a field ends no second check.
    void TakeFields();
    CorvinaCommander* commander_;
    std::unique_ptr<QObject> filter_;
    bool taking_ = false;
};

// The detector choice of the acquisition settings: 0 none, 1 the main detector, 2 another.
int ActiveDetectorIndex();

} // namespace qor::corvina
