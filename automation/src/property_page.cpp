// The control's property page (dialog 200, "General": an empty child page of 242 x 118 dialog
// units), the list of pages the control gives its container and the Properties verb, which shows
// the property frame with that page.

#include <QWidget>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "control.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/property_frame.h"
#include "qor/ui/window.h"

namespace qor::automation {

namespace {

const os::res::DialogTemplate& PageTemplate() {
    static const os::res::DialogTemplate t = [] {
        os::res::DialogTemplate d;
        d.id = 200;
        d.caption = "General";
        d.width = 242, d.height = 118;
        d.style = os::res::WS_CHILD;
        return d;
    }();
    return t;
}

bool OnWindowThreadNow() {
    return ui::UiApp::instance() && ui::UiApp::isGuiThread();
}

// CQorActiveXPropPage: the page has no controls and exchanges no properties; it keeps the
// objects it is given as every page does.
class CQorActiveXPropPage : public CComObjectRoot, public IPropertyPage {
public:
    static constexpr bool kAggregatable = false;
    BEGIN_COM_MAP(CQorActiveXPropPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()

    void FinalRelease() {
        // The window belongs to the window thread: a page let go elsewhere ends it there.
        if (page_ && !OnWindowThreadNow() && ui::UiApp::instance())
            ui::UiApp::postToGuiThread([page = page_.release()] { delete page; });
        page_.reset();
    }

    HRESULT SetObjects(ULONG count, IUnknown** objects) override {
        if (count != 0 && !objects) return E_POINTER;
        try {
            std::vector<CComPtr<IUnknown>> kept(objects, objects + count);
            objects_.swap(kept);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT Activate(void* parent, LONG x, LONG y, LONG cx, LONG cy) override {
        if (!parent) return E_POINTER;
        if (!OnWindowThreadNow()) return E_UNEXPECTED;
        QWidget* p = ui::toWidget(parent);
        if (!p) return E_INVALIDARG;
        if (page_ && page_->window()) return E_UNEXPECTED; // active already
        try {
            auto page = std::make_unique<ui::Dialog>(&PageTemplate());
            if (!page->CreateChild(p)) return E_FAIL;
            if (cx > 0 && cy > 0)
                page->window()->setGeometry(x, y, cx, cy);
            else
                page->window()->move(x, y);
            page_ = std::move(page);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT Deactivate() override {
        if (page_ && !OnWindowThreadNow()) return E_UNEXPECTED;
        page_.reset(); // with its window, unless the parent took it already
        return S_OK;
    }

    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        if (!OnWindowThreadNow()) return E_UNEXPECTED; // the size follows the window font
        try {
            const QSize size = ui::DialogUnitsToPixels(PageTemplate().width, PageTemplate().height);
            return com::MakePageInfo(PageTemplate().caption, size.width(), size.height(), info);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT IsPageDirty() override { return S_FALSE; }
    HRESULT Apply() override { return S_OK; }

private:
    std::vector<CComPtr<IUnknown>> objects_;
    std::unique_ptr<ui::Dialog> page_;
};

} // namespace

com::ClassEntry PropertyPageClassEntry() {
    return com::MakeClassEntry<CQorActiveXPropPage>(CLSID_QorActiveXPropPage, kQorActiveXPropPageProgId, "",
                                                    "QorActiveX Property Page", "Apartment");
}

HRESULT CQorActiveXCtrl::GetPages(CAUUID* pages) {
    return com::MakePageList(&CLSID_QorActiveXPropPage, 1, pages);
}

HRESULT CQorActiveXCtrl::DoVerb(LONG verb, void* parent) {
    if (verb != OLEIVERB_PROPERTIES) return E_NOTIMPL;
    try {
        CAUUID pages;
        HRESULT hr = GetPages(&pages);
        if (FAILED(hr)) return hr;
        const std::vector<CLSID> list(pages.pElems, pages.pElems + pages.cElems);
        CoTaskMemFree(pages.pElems);
        IUnknown* self = GetControllingUnknown();
        hr = E_UNEXPECTED;
        OnWindowThread([&] {
            hr = ui::ShowPropertyFrame(ui::toWidget(parent), "QorActiveX Control Properties", &self, 1,
                                       list.data(), static_cast<std::uint32_t>(list.size()));
        });
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace qor::automation
