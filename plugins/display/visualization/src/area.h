// The area object of the visualization module and the window that shows it (module-internal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/display/display.h"
#include "qor/sdk/object_base.h"

class QWidget;

namespace qor::display {

class CAreaWindow;

// Scroll-bar state the area computes for its window (range 0..max, page, position).
struct ScrollState {
    bool visible = false, enabled = false;
    int max = 0, page = 0, pos = 0;
};

class DisplayArea : public sdk::ObjectBase<IQorArea> {
public:
    DisplayArea();
    ~DisplayArea() override;

    HResult Reset() override;
    HResult Properties(WindowHandle parent, std::int32_t flags, void** window) override;
    HResult Update(const char* name, void* value, void* livePainter) override;

    HResult Paint(DcHandle dc, Rect* rect, std::uint32_t flags) override;
    HResult OnScroll(WindowHandle window, std::int32_t position, std::int32_t bar) override;
    HResult OnSize(WindowHandle window) override;
    HResult GetAreaState(void* s1, void* s2, void* s3, void* s4, void* s5, void* s6, void* s7, void* s8,
                         void* s9) override;
    HResult SetOwner(WindowHandle window) override;
    HResult OnMouseMove(WindowHandle window, std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    HResult OnMouseDown(WindowHandle window, std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    HResult OnMouseUp(WindowHandle window, std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    HResult OnDoubleClick(WindowHandle window, std::uint32_t keys, std::int32_t x, std::int32_t y) override;
    HResult OnSetCursor(WindowHandle window, std::uint32_t keys, std::int32_t x, std::int32_t y,
                        CursorHandle* cursor) override;
    HResult AddData(IQorObject* data, const char* typeName) override;
    HResult RemoveData(IQorObject* data, std::uint32_t flags) override;
    HResult AcceptData(IQorObject* data, const char* typeName) override;
    HResult GetActiveData(IQorObject** data) override;
    HResult GetDataList(IQorObject*** list, std::int32_t* count) override;
    HResult SetActiveData(IQorObject* data, std::int32_t* index) override;
    HResult GetPalette(void* p1, void* p2, void* p3) override;
    HResult GetFormat(void* format) override;
    HResult SetViewDimension(Word, std::int32_t dimension) override;
    HResult SetAreaInfo(std::uint32_t* flags, Word, const char* text, std::uint32_t* kindFilter, Word,
                        std::uint32_t* extraFlags) override;
    HResult GetDataScale(IQorObject* data, void* topLeft, void* bottomRight, void** drawing) override;
    HResult DetachWindow() override;
    HResult SelectDataScale(IQorObject* data, std::int32_t* index, std::int32_t leave) override;
    HResult GetDataStyles(void* options, void* pens, Word index, Word, Word, Word) override;

    // Keys from the window: kind 0, the key or character, repeat count, key data.
    void HandleKey(int kind, int key, int repeat, Word keyData);
    // Called by the window when its corner button is pressed.
    void OnCornerButton();
    // The state of the horizontal (0) or vertical (1) bar after the last OnSize.
    const ScrollState& Scroll(int bar) const { return scroll_[bar]; }
    void WindowGone(CAreaWindow* window);

    CAreaDrawContext& Context() { return dc_; }

private:
    IQorPainter* Painter(std::size_t i) const { return static_cast<IQorPainter*>(children_[i]); }
    std::uint32_t Mode() const { return funcMode_ & DISPLAY_MODE_MASK; }
    bool OverlayMode() const;
    bool HasPaintersAndData() const { return !children_.empty() && !data_.empty(); }
    void ClampIndexes();
    void GrowLists();
    void RegisterLists();
    void SyncPainterLists();
    void BuildPainterList(const std::string& type, IQorObject* data, int dims, int view);
    void AddPainters(const std::string& key, IQorObject* data, int dims, std::uint32_t& accumulated,
                     bool fromAll, int depth);
    void ShowAreaMenu(WindowHandle window, int x, int y);
    void ShowCornerButton(int painter);
    void PlaceCornerButton();
    MouseRecord MouseAt(int x, int y);
    // Runs `call` with the pointer at (x, y) in the current data object's scale, the stack
    // offset in force meanwhile.
    template <class F> void AtPointer(int x, int y, F&& call) {
        dc_.stackOffset = stackOffset_;
        EnterDataScale(index_);
        call(MouseAt(x, y));
        LeaveDataScale(index_);
        dc_.stackOffset = 0;
    }

    // drawing and scales
    std::pair<float, float> DataRange(IQorObject* data, int axis);
    void UpdateRanges(ui::DC* dc);
    void UpdateFrameCount();
    void EnterDataScale(std::size_t k);
    void LeaveDataScale(std::size_t k);
    void Draw(ui::DC& dc, const RECT& rect, int mode);
    void DrawTile(ui::DC& dc, const RECT& tile, int dataIndex, int mode);
    void DrawPlotBackground(ui::DC& dc, bool prepared, int mode);
    void MaskBoxOutside(ui::DC& dc);
    int TileAt(int x, int y, int current) const;
    void UpdateScrollBars();

    // parameters and lists
    std::string type_ = "Spectrum";
    std::string emptyText_ = "No Data";
    std::string areaKey_;
    std::uint32_t funcMode_ = 0x1001;
    std::uint32_t scaleMode_[5] = {SCALE_AUTO, SCALE_AUTO, SCALE_AUTO, 0, 0};
    std::uint32_t flagColor_[11] = {};
    Record12 brush_[2];
    std::int32_t viewD_ = -1;
    std::uint32_t active_ = 1024;
    std::uint32_t index_ = 0;
    std::uint32_t oldSizes_[2] = {};
    std::uint32_t kindFilter_ = 0xFFFFFFFFu;
    std::vector<IQorObject*> data_;
    std::vector<Record16> pens_;
    std::vector<std::uint32_t> options_;
    std::vector<float> minz_[3], maxz_[3];
    std::vector<IQorObject*> children_;
    std::vector<std::int32_t> priorities_;
    std::vector<std::uint32_t> numbers_;
    std::vector<IQorObject*> painterOrder_; // children_ as last synchronised with the two lists above
    std::uint8_t format_[96] = {};
    std::string xIdentity_[2];

    // state
    bool dataGiven_ = false;
    bool twoD_ = false;
    int dims_ = 0;
    bool tileSwitch_ = false;
    bool mouseDown_ = false;
    bool zSeen_ = false;
    bool scrollUpdate_ = true;
    std::uint32_t paintFlags_ = 0;
    std::int32_t results_ = 0;
    int tileRows_ = 1, tileCols_ = 1, tileCount_ = 0;
    int frame_ = 0, frameCount_ = 1, firstFrame_ = 0, tilesPerPage_ = 16;
    int stackOffset_ = 0;
    POINT lastDown_{};
    int windowSize_[2] = {};
    double savedLo_[5] = {}, savedHi_[5] = {};
    double scaleLo_[5] = {}, scaleHi_[5] = {};
    IQorPainter* live_ = nullptr;
    bool paintingWindow_ = false; // set by the window around its own paint
    // Paint runs its painters over the one drawing context dc_: a paint asked for while one
    // runs (a painter's notification that updates this area, an event loop pumped inside a
    // paint) waits for the next paint instead of drawing over it.
    int painting_ = 0;
    bool updateDeferred_ = false;
    IQorPainter* deferredLive_ = nullptr; // the live painter the deferred update named
    struct PaintScope {
        explicit PaintScope(DisplayArea& area);
        ~PaintScope();
        PaintScope(const PaintScope&) = delete;
        PaintScope& operator=(const PaintScope&) = delete;
        DisplayArea& area_;
    };
    HResult PaintNow(ui::DC& dc, Rect* rect, std::uint32_t flags);
    int lastPaintSize_[2] = {};
    POINT silhouette_[6] = {};
    int cornerPainter_ = -1;
    ScrollState scroll_[2];

    CAreaDrawContext dc_;
    PaintBitmap picture_;
    ui::Bitmap* cache_ = nullptr;
    CAreaWindow* window_ = nullptr;
    QWidget* corner_ = nullptr;
    WindowHandle owner_ = nullptr;

    friend class CAreaWindow;
};

// The module-wide flag set when the area menu closed without a choice: the next press and
// release in any area are swallowed.
extern bool g_menuClosed;

// Window side (area_window.cpp).
WindowHandle CreateAreaWindow(DisplayArea* area, WindowHandle parent);
QWidget* CreateCornerButton(DisplayArea* area, WindowHandle owner);
void PlaceCornerButtonIn(QWidget* button, WindowHandle owner);
void ApplyScrollBars(WindowHandle owner, const ScrollState* bars);
// Paints the window now; inside any area's paint (a repaint there would start a paint inside
// the running one) it is repainted when the loop is idle instead.
void RepaintWindow(WindowHandle owner);
// The module-wide count of area paints under way.
void EnterAreaPaint();
void LeaveAreaPaint();
bool AnyAreaPainting();
void InvalidateWindow(WindowHandle owner); // repainted when the loop is idle
void DestroyAreaWindow(CAreaWindow* window);
// Shows the area menu (a qor::os::res::Menu) at a screen point; the chosen command or 0.
int TrackAreaMenu(const void* menu, bool checkFast, int x, int y, WindowHandle owner);
// Client size of the area window (0, 0 for another or no window).
void ClientSizeOf(WindowHandle owner, int& width, int& height);

} // namespace qor::display
