// A plug-in for the configuration program's tests: a configuration item "Mine" whose choices make
// a page that keeps its values on OK, fail, make no window, or carry a number too large for the
// page mode; built in two variants that differ in their version description.

#include <string>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

using namespace qor;

namespace {

const os::res::DialogTemplate& PageTemplate() {
    static const os::res::DialogTemplate t = [] {
        os::res::DialogTemplate d;
        d.name = "MinePage";
        d.width = 120;
        d.height = 40;
        os::res::DialogControl c;
        c.id = 100;
        c.kind = os::res::ControlKind::Edit;
        c.rect = {10, 10, 100, 12};
        d.controls.push_back(c);
        return d;
    }();
    return t;
}

class Page : public ui::Dialog {
public:
    Page() : ui::Dialog(&PageTemplate()) {}

protected:
    void OnOK() override {
        sdk::Kernel()->AddRegistration("MinePageKept", ui::GetDlgItemText(window(), 100).c_str(), 0, 0,
                                       nullptr);
    }
};

enum class Kind { Good, Fail, None };

template <Kind K> class PageObject : public sdk::PlainObject {
public:
    HResult Properties(WindowHandle parent, std::int32_t mode, void**) override {
        sdk::Kernel()->AddRegistration("MinePageMode", std::to_string(mode).c_str(), 0, 0, nullptr);
        if (K == Kind::Fail) return kFail;
        if (K == Kind::None) return kOk;
        QWidget* host = ui::toWidget(parent);
        if (!host) return kFail;
        page_ = std::make_unique<Page>();
        if (!page_->CreateChild(host)) return kFail;
        ui::SetDlgItemText(page_->window(), 100, "kept value");
        return kOk;
    }

private:
    std::unique_ptr<Page> page_;
};

const sdk::CreatorEntry kObjects[] = {
    {"Detector.MineGood", &sdk::Make<PageObject<Kind::Good>>},
    {"Detector.MineFail", &sdk::Make<PageObject<Kind::Fail>>},
    {"Detector.MineNone", &sdk::Make<PageObject<Kind::None>>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_MODULE_RESOURCES({.strings = {{1, "Mine"} PAGE_STRINGS},
                      .version = {.fileVersion = {1, 0, 0, 0},
                                  .productVersion = {1, 0, 0, 0},
                                  .strings = {{"FileDescription", PAGE_DESCRIPTION}}}})
