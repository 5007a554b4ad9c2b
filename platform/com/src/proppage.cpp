// Helpers for objects that list property pages and for the pages themselves.
#include <qor/com/bstr.h>
#include <qor/com/proppage.h>
#include <qor/com/variant.h>

#include <cstring>
#include <new>

namespace qor::com {

// Fills the structures that describe property pages to a container: a list of page CLSIDs, and a
// page's title and size. The output is cleared before anything can fail, and its memory comes from
// CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. An empty list succeeds with a null
// pointer.
HRESULT MakePageList(const CLSID* pages, ULONG count, CAUUID* out) {
    if (!out) return E_POINTER;
    out->cElems = 0;
    out->pElems = nullptr;
    if (count == 0) return S_OK;
    if (!pages) return E_POINTER;
    auto* elems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * count));
    if (!elems) return E_OUTOFMEMORY;
    std::memcpy(elems, pages, sizeof(GUID) * count);
    out->cElems = count;
    out->pElems = elems;
    return S_OK;
}

HRESULT MakePageInfo(const std::string& title, LONG cx, LONG cy, PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    info->pszTitle = nullptr;
    info->cx = info->cy = 0;
    try {
        const std::u16string w = Utf8ToUtf16(title);
        auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
        if (!text) return E_OUTOFMEMORY;
        std::memcpy(text, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
        info->pszTitle = text;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    info->cx = cx;
    info->cy = cy;
    return S_OK;
}

} // namespace qor::com
