// The property frame: a PropertySheet whose pages are COM property pages, each inside an empty
// child dialog of the size the page asks for.

#include "qor/ui/property_frame.h"

#include <QSize>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "qor/com/bstr.h"
#include "qor/com/module.h"
#include "qor/com/variant.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"

namespace qor::ui {

namespace {

namespace res = qor::os::res;

// A page's size is the page's word: kept within what a screen can show.
constexpr LONG kMaxPageSide = 8192;

struct PageTemplate {
    res::DialogTemplate tmpl;
};

// One property page in the sheet: an empty child dialog titled as the page; the page's window
// is made inside it when the sheet builds the tab, and the data exchange applies the page.
class FramePage : private PageTemplate, public Dialog {
public:
    FramePage(CComPtr<IPropertyPage> page, const std::string& title, QSize size)
        : PageTemplate{}, Dialog(&tmpl), page_(std::move(page)), size_(size) {
        tmpl.caption = title;
        tmpl.style = res::WS_CHILD;
    }
    IPropertyPage* page() const { return page_; }
    void Deactivate() {
        if (active_) page_->Deactivate();
        active_ = false;
    }

protected:
    bool OnInitDialog() override {
        QWidget* w = window();
        w->resize(size_);
        active_ = SUCCEEDED(page_->Activate(w, 0, 0, size_.width(), size_.height()));
        return true;
    }
    void DoDataExchange(DataExchange& dx) override {
        if (!dx.saving() || !active_ || page_->IsPageDirty() != S_OK) return;
        if (FAILED(page_->Apply())) dx.Fail(0, {}); // the page has told the user why
    }

private:
    CComPtr<IPropertyPage> page_;
    QSize size_;
    bool active_ = false;
};

// Deactivates the pages and takes the objects back from them on every way out.
struct PagesRelease {
    std::vector<std::unique_ptr<FramePage>>& pages;
    std::size_t withObjects = 0;
    ~PagesRelease() {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            pages[i]->Deactivate();
            if (i < withObjects) pages[i]->page()->SetObjects(0, nullptr);
        }
    }
};

} // namespace

HRESULT ShowPropertyFrame(QWidget* owner, const std::string& caption, IUnknown* const* objects,
                          std::uint32_t objectCount, const CLSID* pages, std::uint32_t pageCount) {
    if (!pages || pageCount == 0) return E_INVALIDARG;
    if (objectCount != 0 && !objects) return E_POINTER;
    if (!UiApp::instance() || !UiApp::isGuiThread()) return E_UNEXPECTED;
    try {
        std::vector<std::unique_ptr<FramePage>> frames;
        for (std::uint32_t i = 0; i < pageCount; ++i) {
            CComPtr<IPropertyPage> page;
            HRESULT hr = page.CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER);
            if (FAILED(hr)) return hr;
            if (!page) return E_NOINTERFACE;
            PROPPAGEINFO info;
            hr = page->GetPageInfo(&info);
            std::string title = info.pszTitle ? com::Utf16ToUtf8(info.pszTitle) : std::string();
            CoTaskMemFree(info.pszTitle);
            if (FAILED(hr)) return hr;
            const QSize size(std::clamp<LONG>(info.cx, 0, kMaxPageSide),
                             std::clamp<LONG>(info.cy, 0, kMaxPageSide));
            frames.push_back(std::make_unique<FramePage>(page, title, size));
        }
        PagesRelease release{frames};
        std::vector<IUnknown*> objs(objects, objects + objectCount);
        for (auto& f : frames) {
            const HRESULT hr = f->page()->SetObjects(objectCount, objs.empty() ? nullptr : objs.data());
            if (FAILED(hr)) return hr;
            ++release.withObjects;
        }
        PropertySheet sheet(caption, owner);
        for (auto& f : frames)
            sheet.AddPage(f.get());
        sheet.DoModal();
        // The pages' windows go before the sheet's.
        for (auto& f : frames)
            f->Deactivate();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

} // namespace qor::ui
