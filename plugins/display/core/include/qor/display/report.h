// Interfaces of the report page: its items (objects of the kind "Draw") and the page itself
// (the kind "Widget"). Slot order after the eight IQorObject slots.
#pragma once

#include <cstdint>

#include "qor/display/display.h"
#include "qor/object.h"

namespace qor::display {

// Edge flags an item answers from GetAnchors: the edge sits on that page margin.
inline constexpr std::uint32_t ANCHOR_LEFT = 1, ANCHOR_RIGHT = 2, ANCHOR_TOP = 4, ANCHOR_BOTTOM = 8;

class IQorDraw : public IQorObject {
public:
    virtual HResult GetAnchors(std::uint32_t* flags, Word w2, Word w3, Word w4) = 0; // 8
    // 9: draws into `rect` (device pixels) of `dc` with the page's drawing object; E_FAIL when
    // a picture cannot be loaded (its path is drawn instead).
    virtual HResult Draw(std::uint32_t drawFlags, DcHandle dc, Rect* rect, CGdiDrawHelper* gdi) = 0;
    virtual HResult Reserved10(Word w1, Word w2, Word w3) = 0; // 10
    virtual ~IQorDraw() = default;                             // 11
};

class IQorWidget : public IQorObject {
public:
    // 8: prepares the page and creates its view as a child of `parent` in `rect`; visible when
    // `pendingName` (a 256-byte buffer of the designer) is given, hidden otherwise.
    virtual HResult Create(WindowHandle parent, WindowHandle* window, Rect* rect, Word w4, char* pendingName,
                           Word w6, Word w7, Word w8) = 0;
    // 9: a qor::ui::DataExchange*: save commits and closes the page, load rebuilds its items.
    virtual HResult Exchange(void* exchange) = 0;
    // 10: 57609 print preview, 57607 print, 57603 store the layout into the parameters.
    virtual HResult Command(std::int32_t id) = 0;
    virtual ~IQorWidget() = default; // 11
};

} // namespace qor::display
