// QorCalibration: the creator and the module resources (menu and dialog 11000).

#include "calibration.h"
#include "qor/os/resources.h"
#include "templates.h"

namespace qor::calibration {

namespace {

// Builds the calibration window's template in code and registers it together with the plugin's two
// objects. QOR_MODULE_RESOURCES takes the finished template with the menu entry and bitmaps, while
// kObjects pairs each object name with the factory that makes it. Template and dialog class meet
// through control ids, so an id changed here must change in the dialog's handlers and in the id
// helpers of calibration.h too.
os::res::DialogTemplate PropertyDialog() {
    using namespace tmpl;
    namespace r = os::res;
    os::res::DialogTemplate d = tmpl::Dialog(11000, "Calibration Property", 341, 307);
    // A sizing border: on a small screen at a large font the window takes the screen's work area
    // and its groups scroll above the buttons.
    d.style = r::WS_POPUP | r::WS_CAPTION | r::WS_SYSMENU | 0x00040000u;
    auto& c = d.controls;
    c.push_back(Group("Spectrum Intensity", 7, 7, 162, 72));
    const char* labels[] = {"Reference ", "2nd Spectrum ", "3rd Spectrum", "4th Spectrum"};
    const char* after[] = {"Counts", "%", "%", "%"};
    for (int i = 0; i < 4; ++i) {
        c.push_back(Label(labels[i], 13, 20 + 15 * i, 50));
        // Ids run from 4150 to 4153. The first shows the reference's counts, the others a
        // percentage of it: a peak of 100 against a reference of 200 gives 50.00.
        c.push_back(Edit(4150 + static_cast<std::uint32_t>(i), 65, 18 + 15 * i, 55, 12, r::ES_READONLY));
        c.push_back(Label(after[i], 124, 20 + 15 * i, 28));
    }
    c.push_back(Group("Calibration Options", 7, 82, 162, 65));
    c.push_back(Check(6040, "Open Shutter", 13, 93, 70));
    c.push_back(Check(4100, "Open Laser Shutter", 85, 93, 70));
    c.push_back(Check(4194, "Move Dual Pos Lens", 13, 106, 82));
    c.push_back(Check(11074, "Unlink Laser/Video", 13, 119, 82));
    c.push_back(Check(4099, "Set Unit to Pixel", 97, 106, 68));
    c.push_back(Check(4101, "Premono Scale", 97, 119, 68));
    c.push_back(Button(11069, "Show Central Pix", 13, 131, 70, 12));
    c.push_back(Group("Motor Calibration", 7, 150, 162, 134));
    c.push_back(Label("Motor :", 13, 164, 30));
    c.push_back(MotorCombo(50, 162, 60));
    c.push_back(Label("Position", 13, 182, 30));
    c.push_back(Button(6030, "<<", 45, 180, 16, 12));
    c.push_back(Edit(6029, 62, 180, 76));
    c.push_back(Button(6031, ">>", 139, 180, 16, 12));
    c.push_back(Label("Inc.", 13, 198, 30));
    c.push_back(Edit(11071, 62, 196, 56));
    c.push_back(Label("Grating :", 13, 214, 40));
    c.push_back(Label("1800", 62, 214, 40, 8, 4055));
    c.push_back(Label("Premono Grating :", 13, 226, 60, 8, 11072));
    c.push_back(Label("", 80, 226, 40, 8, 4056));
    c.push_back(Label("Zero :", 13, 242, 30));
    // Zero is subtracted before Koeff multiplies: with Zero 0.5 and Koeff 1.0002, 500 becomes
    // 1.0002 * (500 - 0.5) = 499.5999.
    c.push_back(Edit(4037, 62, 240, 80));
    c.push_back(Label("Koeff :", 13, 258, 30));
    c.push_back(Edit(4038, 62, 256, 80));
    c.push_back(Button(4080, "Apply", 100, 270, 50, 12));
    c.push_back(Group("Linearity List", 174, 7, 160, 252));
    c.push_back(Label("Theor.", 212, 16, 28));
    c.push_back(Label("Real", 244, 16, 28));
    c.push_back(Label("Diff.", 276, 16, 26));
    c.push_back(Label("Int. Time", 302, 16, 32));
    // Ids and space fit exactly 16 rows. For k = 16, TheorId gives 11048, the id of Go, and TimeId
    // gives 11066, the id of Help; the row would also start at y = 234 and run into the buttons at
    // 240.
    for (int k = 0; k < kLinearityRows; ++k) {
        const int y = 26 + 13 * k;
        // Static storage keeps the c_str() pointers valid after the function returns. A larger
        // kLinearityRows would leave the added captions empty, a smaller one would not compile.
        static const std::string names[kLinearityRows] = {
            "Peak 1 :",  "Peak 2 :",  "Peak 3 :",  "Peak 4 :",  "Peak 5 :",  "Peak 6 :",
            "Peak 7 :",  "Peak 8 :",  "Peak 9 :",  "Peak 10 :", "Peak 11 :", "Peak 12 :",
            "Peak 13 :", "Peak 14 :", "Peak 15 :", "Peak 16 :"};
        c.push_back(Label(names[k].c_str(), 178, y + 2, 32));
        c.push_back(Edit(static_cast<std::uint32_t>(TheorId(k)), 210, y, 30, 12));
        // Real and Diff hold results, so they are disabled; Theor and Int. Time take the user's
        // input.
        c.push_back(Edit(static_cast<std::uint32_t>(RealId(k)), 242, y, 30, 12, r::WS_DISABLED));
        c.push_back(Edit(static_cast<std::uint32_t>(DiffId(k)), 274, y, 28, 12, r::WS_DISABLED));
        c.push_back(Edit(static_cast<std::uint32_t>(TimeId(k)), 304, y, 26, 12));
    }
    c.push_back(Button(11048, "Go", 182, 240, 44, 14));
    c.push_back(Button(11068, "Refresh", 232, 240, 44, 14));
    c.push_back(Button(11049, "Export", 282, 240, 44, 14));
    c.push_back(Group("Calibration", 174, 259, 160, 25));
    c.push_back(Label("Active Windows Peak List", 180, 270, 90));
    // Exports the active data's peak positions, unlike 11049, which exports the linearity list.
    c.push_back(Button(11067, "Export", 278, 267, 50, 13));
    c.push_back(Button(r::IDOK, "OK", 172, 288, 50, 14, r::BS_DEFPUSHBUTTON));
    c.push_back(Button(r::IDCANCEL, "Cancel", 227, 288, 50, 14));
    c.push_back(Button(11066, "Help", 282, 288, 50, 14));
    return d;
}

// The names are the keys used to find these objects. The lambda is there to pass the recorder's
// kind.
const sdk::CreatorEntry kObjects[] = {
    {"Recorder.Calibration", [] { return MakeLinearityRecorder(LinearityKind::Full); }},
    {"Commander.Calibration", &sdk::Make<CalibrationCommander>},
};

} // namespace

} // namespace qor::calibration

// kObjects has internal linkage, so this must stay in the same source file.
QOR_DEFINE_OBJECT_CREATOR(qor::calibration::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "Calibration"}},
    .menus = {{.name = "MAINMENU.SERVICE.MENU0", .items = {qor::os::res::Item(1, "Calibration")}}},
    .bitmaps = {{5001, "", "../common/res/step_down.bmp"}, {5002, "", "../common/res/step_up.bmp"}},
    .dialogs = {qor::calibration::PropertyDialog()},
})
