// Property pages and verbs of controls: the list of an object's property pages
// (ISpecifyPropertyPages), the page a property frame shows (IPropertyPage) and the verbs a
// container runs on an object it embeds (IObjectVerbs; OLEIVERB_PROPERTIES shows the object's
// property frame). The frame itself is platform/ui's ShowPropertyFrame (qor/ui/property_frame.h).
// Windows are the UI layer's windows (QWidget) passed as void*. The identifiers are this
// layer's own.
#pragma once

#include <qor/com/base.h>

#include <string>

// A counted array of GUIDs. The callee allocates pElems with CoTaskMemAlloc; the caller frees it
// with CoTaskMemFree.
struct CAUUID {
    ULONG cElems = 0;
    GUID* pElems = nullptr;
};

// What a page tells its frame: the title of its tab and its size in pixels. The callee
// allocates pszTitle with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
struct PROPPAGEINFO {
    LPOLESTR pszTitle = nullptr;
    LONG cx = 0;
    LONG cy = 0;
};

// The property pages of an object, by CLSID, in the order the frame shows them.
struct ISpecifyPropertyPages : IUnknown {
    static constexpr IID uuid = QOR_GUID("624BF5F8-6EBA-4D41-90CB-895FBA7ED9FC");
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// A property page: a child window that shows and edits properties of the objects it is given.
struct IPropertyPage : IUnknown {
    static constexpr IID uuid = QOR_GUID("70B83842-1FC5-4500-A111-BC672EBF366F");
    // The objects the page works on (count 0: none; the page lets go of those it held).
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    // Creates the page's window as a child of `parent` at (x, y) with the size cx x cy (pixels).
    virtual HRESULT Activate(void* parent, LONG x, LONG y, LONG cx, LONG cy) = 0;
    // Destroys the page's window.
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // S_OK when the page holds changes not written to the objects yet, else S_FALSE.
    virtual HRESULT IsPageDirty() = 0;
    // Writes the page's changes to the objects. A page that fails tells the user why itself.
    virtual HRESULT Apply() = 0;
};

// Verbs: 0 and above are the object's own; the standard ones are negative.
inline constexpr LONG OLEIVERB_PROPERTIES = -7;

// The verbs of an embedded object, run by its container (a menu or a command).
struct IObjectVerbs : IUnknown {
    static constexpr IID uuid = QOR_GUID("F3F06FDC-3789-4D3C-8CD8-AA76A7E66322");
    // Runs `verb`; `parent` is the container's window (may be null). E_NOTIMPL for a verb the
    // object does not have.
    virtual HRESULT DoVerb(LONG verb, void* parent) = 0;
};

namespace qor::com {

// Fills `out` with a copy of `count` CLSIDs (E_POINTER, E_OUTOFMEMORY; `out` is empty then).
QOR_COM_API HRESULT MakePageList(const CLSID* pages, ULONG count, CAUUID* out);
// Fills `info` with the title (UTF-8) and the size in pixels (E_POINTER, E_OUTOFMEMORY).
QOR_COM_API HRESULT MakePageInfo(const std::string& title, LONG cx, LONG cy, PROPPAGEINFO* info);

} // namespace qor::com
