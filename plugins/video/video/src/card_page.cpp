// The "Card" page of "Video.VFW" (10017): the cameras of the capture layer; the selected one
// becomes the source's "Device".
#include <QWidget>

#include "qor/io/capture.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "video.h"

namespace qor::video {

namespace {
using namespace os::res;

constexpr std::uint32_t kCardCombo = 10005;

// The page writes a selection straight through device_, with no OK step in between. It does not
// own that number, which must outlive the page.
class CardPage : public ui::Dialog {
public:
    explicit CardPage(std::uint32_t* device)
        : ui::Dialog(sdk::ThisModule(), kCardPage, nullptr), device_(device) {}
    bool OnCommand(int id, int code) override {
        if (id == static_cast<int>(kCardCombo) && code == ui::CBN_SELCHANGE) {
            if (loading_) return true; // our own filling of the list
            const int sel = ui::GetCurSel(GetDlgItem(static_cast<int>(kCardCombo)));
            // The list is filled in driver order, so the row is the device number. No selection
            // gives a negative row and leaves the device unchanged.
            if (sel >= 0 && sel < 64) *device_ = static_cast<std::uint32_t>(sel);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        loading_ = true;
        QWidget* combo = GetDlgItem(static_cast<int>(kCardCombo));
        ui::ResetContent(combo);
        const std::vector<std::string> names = io::capture::CurrentDriver().Devices();
        for (std::size_t i = 0; i < names.size() && i < 64; ++i)
            ui::AddItem(combo, names[i]);
        // A stored number beyond the list, such as 2 with two cameras present, is not selected and
        // stays stored until the user picks a camera.
        if (*device_ < names.size()) ui::SetCurSel(combo, static_cast<int>(*device_));
        loading_ = false;
        return true;
    }

private:
    std::uint32_t* device_;
    bool loading_ = false;
};

} // namespace

os::res::DialogTemplate CardTemplate() {
    DialogTemplate t;
    t.id = kCardPage;
    t.width = 200;
    t.height = 40;
    t.style = WS_CHILD | WS_VISIBLE;
    DialogControl label;
    label.id = IDC_STATIC;
    label.kind = ControlKind::Static;
    label.caption = "Card";
    label.rect = {6, 8, 30, 10};
    label.style = WS_VISIBLE | WS_CHILD;
    DialogControl combo;
    combo.id = kCardCombo;
    combo.kind = ControlKind::ComboBox;
    combo.rect = {40, 6, 154, 80};
    // There is no CBS_SORT here: sorting would break the match between row and device number.
    combo.style = WS_VISIBLE | WS_CHILD | CBS_DROPDOWNLIST | WS_VSCROLL;
    t.controls = {label, combo};
    return t;
}

HResult ShowCardPage(std::unique_ptr<ui::Dialog>& page, WindowHandle parent, std::uint32_t* device) {
    // Any earlier page is destroyed here, even if creating the new one then fails; the caller is
    // left with either a working page or null.
    page = std::make_unique<CardPage>(device);
    if (!page->CreateChild(static_cast<QWidget*>(parent))) {
        page.reset();
        return kFail;
    }
    return kOk;
}

} // namespace qor::video
