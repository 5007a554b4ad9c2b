// The area: a list of data objects and of painters stacked over them, its parameters, the mouse,
// key and menu routing to the painters, and the buffered screen paint.
#include "area.h"
#include "commander.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qor/display/data_access.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/resources.h"

namespace qor::display {

// Set by ShowAreaMenu when the menu closes without a command. While it is set, presses and moves
// are ignored, and the next OnMouseUp clears it and is swallowed too. Being global, it holds for
// all areas, so the release may arrive at a different area from the one that opened the menu.
bool g_menuClosed = false;

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    return os::IEquals(a, b);
}

bool StartsNoCase(const std::string& s, const std::string& prefix) {
    return os::IStartsWith(s, prefix);
}

// The type part of an offered type name: "DataMatrix.Spectrum" -> "Spectrum". A bare
// "DataMatrix" (or nothing) names no type.
std::string TypeOf(const char* typeName) {
    // The comparison ignores case, and null counts as an empty name. A name without the prefix,
    // such as "Spectrum", comes back unchanged. The 11 is the length of "DataMatrix." with its
    // dot.
    std::string t = typeName ? typeName : "";
    if (StartsNoCase(t, "DataMatrix.")) t = t.substr(11);
    if (EqualNoCase(t, "DataMatrix")) t.clear();
    return t;
}

// Returns 0 for a null object, a failed query or a count that is not positive, and then leaves the
// output arguments untouched. The colour starts at -1, which AddData reads as "the data has no
// colour of its own".
int DimsOf(IQorObject* o, std::vector<std::int32_t>* sizes = nullptr, std::int32_t* colour = nullptr) {
    if (!o) return 0;
    std::int32_t n = 0, t = 0, c = -1;
    const std::int32_t* s = nullptr;
    if (Failed(AsMatrix(o)->GetDimensions(&n, &s, &t, 0, &c)) || n <= 0) return 0;
    if (sizes) sizes->assign(s, s + (s ? n : 0));
    if (colour) *colour = c;
    return n;
}

// COLORREF keeps red in the low byte, so 0x0000FF is red. In 1D the second and third rounds of ten
// are darkened by 2 and 3: n = 2 gives 0x0000FF, n = 12 gives 0x00007F and n = 22 gives 0x000055,
// while n = 32 is full red again. Outside 1D the six colours repeat undimmed.
COLORREF ChooseColour(std::size_t n, bool oneD) {
    static constexpr COLORREF k1D[10] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF,
                                         0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF};
    static constexpr COLORREF k2D[6] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF, 0x00FFFF};
    if (!oneD) return k2D[n % 6];
    COLORREF c = k1D[n % 10];
    const std::size_t cycle = n / 10;
    if (cycle == 1 || cycle == 2) {
        const unsigned d = unsigned(cycle) + 1;
        c = ((c & 0xFF) / d) | ((((c >> 8) & 0xFF) / d) << 8) | ((((c >> 16) & 0xFF) / d) << 16);
    }
    return c;
}

} // namespace

// Members are registered by address, so outside writes change them without a call into the area,
// and the counts given must match the array lengths. The per-data lists are registered in
// RegisterLists instead, which AddData calls once it has an object to show.
DisplayArea::DisplayArea() {
    std::copy(std::begin(kDefaultFlagColor), std::end(kDefaultFlagColor), flagColor_);
    dc_.offset[0] = 650, dc_.offset[3] = 400;
    brush_[0].v[0] = 0, brush_[0].v[1] = std::int32_t(ui::GetSysColor(ui::COLOR_BTNFACE));
    brush_[1].v[0] = 0, brush_[1].v[1] = 0xFFFFFF;
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Type", &type_, PARAM_STRING, 1);
    k->RegisterParam(this, "FuncMode", &funcMode_, PARAM_UINT32, 1);
    k->RegisterParam(this, "ScaleMinz", dc_.viewLo, PARAM_DOUBLE, 5);
    k->RegisterParam(this, "ScaleMaxz", dc_.viewHi, PARAM_DOUBLE, 5);
    k->RegisterParam(this, "Scale3D", dc_.box, PARAM_DOUBLE, 12);
    k->RegisterParam(this, "Offset", dc_.offset, PARAM_INT32, 4);
    k->RegisterParam(this, "Brush", brush_, PARAM_RECORD12, 2);
    k->RegisterParam(this, "ScaleMode", scaleMode_, PARAM_UINT32, 5);
    k->RegisterParam(this, "FlagColor", flagColor_, PARAM_UINT32, 11);
    k->RegisterParam(this, "Active", &active_, PARAM_UINT32 | PARAM_NO_INI, 1);
    // the same word under the name the tools and tests use
    k->RegisterParam(this, "ActivePainter", &active_, PARAM_INT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "ViewD", &viewD_, PARAM_INT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "OldSizes", oldSizes_, PARAM_UINT32, 2);
    k->RegisterParam(this, "ScaleDir", dc_.scaleDir, PARAM_INT32, 5);
}

DisplayArea::~DisplayArea() {
    // the window goes with its area; the data objects stay with the kernel that destroys us
    if (window_) {
        // window_ is cleared before the window is destroyed, so a WindowGone or Update that comes
        // back during the destruction finds no window and does nothing with it.
        CAreaWindow* w = window_;
        window_ = nullptr;
        DestroyAreaWindow(w);
    }
    delete cache_;
}

bool DisplayArea::OverlayMode() const {
    const std::uint32_t m = Mode();
    return m == DISPLAY_OVERLAY || m == DISPLAY_PROJECTION || m == DISPLAY_TRACE || m == DISPLAY_STACK;
}

// Indexes can go stale because lists shrink and the kernel can write the index words directly.
// With three data objects an index of 5 becomes 2. With no data index_ becomes 0, and with no
// painters active_ is left as it is, so callers still have to check for empty lists before
// indexing.
void DisplayArea::ClampIndexes() {
    SyncPainterLists();
    if (!data_.empty() && index_ >= data_.size()) index_ = std::uint32_t(data_.size() - 1);
    if (data_.empty()) index_ = 0;
    if (!children_.empty() && active_ >= children_.size()) active_ = std::uint32_t(children_.size() - 1);
}

// The kernel removes a destroyed painter from "Children" in place: the priorities and
// registration numbers follow.
void DisplayArea::SyncPainterLists() {
    // painterOrder_ is the children list as it was when the priorities and numbers last matched
    // it. If the order was A, B, C with priorities 1, 5, 9 and B has gone, the result is 1, 9. A
    // painter not found in the old order gets 0 for both, and number 0 marks it as owned by this
    // area.
    if (painterOrder_ == children_) return;
    std::vector<std::int32_t> prio;
    std::vector<std::uint32_t> num;
    for (IQorObject* c : children_) {
        auto it = std::find(painterOrder_.begin(), painterOrder_.end(), c);
        const std::size_t i = std::size_t(it - painterOrder_.begin());
        prio.push_back(it != painterOrder_.end() ? priorities_[i] : 0);
        num.push_back(it != painterOrder_.end() ? numbers_[i] : 0);
    }
    priorities_ = std::move(prio);
    numbers_ = std::move(num);
    painterOrder_ = children_;
}

// Lists are lengthened here but not cut, and new entries are zero. Growing can move the storage,
// so pointers handed out earlier by GetDataStyles must not be kept across this call.
void DisplayArea::GrowLists() {
    const std::size_t n = data_.size();
    if (options_.size() < n) options_.resize(n, 0);
    if (pens_.size() < n) pens_.resize(n, Record16{});
    for (int i = 0; i < 3; ++i) {
        if (minz_[i].size() < n) minz_[i].resize(n, 0.f);
        if (maxz_[i].size() < n) maxz_[i].resize(n, 0.f);
    }
}

// The vectors themselves are registered, not their elements, so a reallocation does not invalidate
// the registration. The lists marked as following hold one entry per data object, in the order of
// "Data". The range lists are separate vectors for each of three axes, named "Minz[0]" to
// "Maxz[2]".
void DisplayArea::RegisterLists() {
    IHostKernel* k = sdk::Kernel();
    const std::uint32_t follows = PARAM_ARRAY | PARAM_FOLLOWS_LIST;
    k->RegisterParam(this, "Data", &data_, PARAM_OBJECT_LIST | PARAM_ARRAY | PARAM_NO_INI, 1);
    k->RegisterParam(this, "Pens", &pens_, PARAM_RECORD16 | follows | PARAM_NO_INI, 1);
    k->RegisterParam(this, "Option", &options_, PARAM_UINT32 | follows | PARAM_NO_INI, 1);
    for (int i = 0; i < 3; ++i) {
        const std::string lo = "Minz[" + std::to_string(i) + "]", hi = "Maxz[" + std::to_string(i) + "]";
        k->RegisterParam(this, lo.c_str(), &minz_[i], PARAM_FLOAT | follows | PARAM_NO_INI, 1);
        k->RegisterParam(this, hi.c_str(), &maxz_[i], PARAM_FLOAT | follows | PARAM_NO_INI, 1);
    }
    k->RegisterParam(this, "Children", &children_, PARAM_OBJECT_LIST | PARAM_ARRAY | PARAM_NO_INI, 1);
    k->RegisterParam(this, "Index", &index_,
                     PARAM_UINT32 | PARAM_FOLLOWS_LIST | PARAM_LIST_INDEX | PARAM_NO_INI, 1);
}

// The painters are dropped from the lists without being destroyed, and the data list stays. A view
// of -1 lies outside 0..2, so the next BuildPainterList takes the view from the type's
// registration. The empty children list makes AddData build the painters when the next new object
// arrives.
HResult DisplayArea::Reset() {
    children_.clear(), priorities_.clear(), numbers_.clear(), painterOrder_.clear();
    std::fill(dc_.viewLo, dc_.viewLo + 5, 0.0);
    std::fill(dc_.viewHi, dc_.viewHi + 5, 0.0);
    viewD_ = -1;
    live_ = nullptr;
    return kOk;
}

// One entry with two uses: with flags and an output pointer it creates the area's window,
// otherwise it runs the format dialog. A window that could not be created leaves null in the
// output and returns kFail.
HResult DisplayArea::Properties(WindowHandle parent, std::int32_t flags, void** window) {
    if (flags && window) {
        *window = CreateAreaWindow(this, parent);
        return *window ? kOk : kFail;
    }
    RunFormatDialog(this);
    return kOk;
}

// The live painter decides how much the next paint redraws. When it is the active painter,
// PaintNow keeps the stored picture; null makes it draw the whole picture again. Callers that
// changed data, limits or the selection therefore pass null.
HResult DisplayArea::Update(const char*, void*, void* livePainter) {
    ClampIndexes();
    // The live painter is kept even without a window, so that a change reported to an area
    // painted by another caller also ends the reuse of its picture.
    live_ = static_cast<IQorPainter*>(livePainter);
    if (!window_) return kOk;
    if (owner_) {
        if (painting_) {
            // Inside this area's paint: sized and painted again once that paint has ended,
            // which would otherwise keep its picture as current.
            updateDeferred_ = true;
            deferredLive_ = live_;
            InvalidateWindow(owner_);
        } else {
            OnSize(owner_);
            RepaintWindow(owner_);
        }
    }
    sdk::Kernel()->UpdateLinkedObjects(this);
    return kOk;
}

// ---- data list ------------------------------------------------------------------------------

HResult DisplayArea::AcceptData(IQorObject* data, const char* typeName) {
    const int n = DimsOf(data);
    if (n == 0) return kFail;
    // The dimension count is fixed by the first object and stays so even if RemoveData empties the
    // list, since that does not clear dataGiven_.
    if (dataGiven_) {
        if (n != dims_) return kFail;
        // The two texts of the last axis must agree with those stored from the first data. Case is
        // ignored, and an empty text on either side counts as a match, so data without axis texts
        // can still join.
        if (funcMode_ & FUNCMODE_SAME_X) {
            const std::string id[2] = {AxisText(data, n - 1, 1), AxisText(data, n - 1, 2)};
            for (int i = 0; i < 2; ++i)
                if (!id[i].empty() && !xIdentity_[i].empty() && !EqualNoCase(id[i], xIdentity_[i]))
                    return kFail;
        }
    }
    if (!dataGiven_ && data_.empty()) return kOk;
    if (funcMode_ & FUNCMODE_ONE_DATA) return kFail;
    // a bare "DataMatrix" carries no type of its own: it joins an area of its dimension count
    const std::string t = TypeOf(typeName);
    // The type is compared through the area's registration key: "DataMatrix.Image" becomes
    // "Area.Image" and is refused by an area whose key is "Area.Spectrum".
    if (t.empty() || EqualNoCase("Area." + t, areaKey_)) return kOk;
    return kFail;
}

// The order matters: the object is checked, the first one builds the painters and so fixes the
// view, the view then picks the colour, and only after that are the lists extended and registered.
// The new object becomes the active one before the repaint.
HResult DisplayArea::AddData(IQorObject* data, const char* typeName) {
    if (!data || Failed(AcceptData(data, typeName))) return kFail;
    dataGiven_ = true;
    // An object already in the list is not entered twice. The call still succeeds and repaints,
    // but the active index does not move to it.
    if (std::find(data_.begin(), data_.end(), data) != data_.end()) {
        Update(nullptr, nullptr, nullptr);
        return kOk;
    }
    std::int32_t own = -1;
    const int n = DimsOf(data, nullptr, &own);
    // An empty painter list means the area has no type in use yet. A bare "DataMatrix" keeps the
    // type set before. The axis texts stored here are what AcceptData compares later objects with
    // in same-x mode.
    if (children_.empty()) {
        const std::string t = TypeOf(typeName);
        if (!t.empty()) type_ = t;
        dims_ = n;
        BuildPainterList(type_, data, n, viewD_);
        ClampIndexes();
        xIdentity_[0] = AxisText(data, n - 1, 1);
        xIdentity_[1] = AxisText(data, n - 1, 2);
    }
    COLORREF colour = COLORREF(own);
    if (own == -1) {
        const bool oneD = viewD_ == 0;
        const COLORREF base = ChooseColour(pens_.size(), oneD);
        colour = base;
        int changes = 0;
        // Looks for a colour that no pen uses. Each change restarts the scan at the first pen,
        // because the new colour may equal one already passed. After 64 changes the search gives
        // up and takes the base colour, so the loop ends however many pens there are.
        for (std::size_t i = 0; i < pens_.size() && changes < 64;) {
            if (COLORREF(pens_[i].v[3]) != colour) {
                ++i;
                continue;
            }
            // Changes go round red, green and blue. With base 0x0000FF taken, red is already 255
            // and stays, which uses up one change; then green goes from 0 to 127 and gives
            // 0x007FFF. If no pen has that, the scan runs to its end and it is used.
            const int channel = changes % 3; // red, green, blue
            const unsigned shift = unsigned(channel) * 8;
            const unsigned v = (colour >> shift) & 0xFF;
            if (v == 0)
                colour += COLORREF(127u << shift);
            else if (v < 255)
                colour += COLORREF(64u << shift);
            const unsigned r = colour & 0xFF, g = (colour >> 8) & 0xFF;
            // Strong red together with strong green would give a yellow. Red is inverted in that
            // case: 0x00FFFF becomes 0x00FF00.
            if (r >= 170 && g >= 170) colour = (colour & 0xFFFFFF00u) | (255 - r);
            ++changes;
            i = 0;
        }
        if (changes >= 64) colour = base;
    }
    // A line in exactly the background colour would be invisible, so each channel is moved by 128,
    // modulo 255. On white, 255 + 128 = 383 leaves 128, which gives the grey 0x808080. A flat 2D
    // view is left out of this.
    if (viewD_ != 1 && colour == COLORREF(brush_[1].v[1])) {
        const auto ch = [&](unsigned s) { return ((((colour >> s) & 0xFF) + 128) % 255) << s; };
        colour = COLORREF(ch(0) | ch(8) | ch(16));
    }
    data_.push_back(data);
    RegisterLists();
    // An entry that pens_ already has at this position is kept, and the colour worked out above is
    // then not used. Word 3 of the pen holds the colour, the same word the search compares.
    if (pens_.size() < data_.size()) {
        Record16 pen{};
        pen.v[0] = 0, pen.v[1] = 1, pen.v[2] = 1, pen.v[3] = std::int32_t(colour);
        pens_.push_back(pen);
    }
    GrowLists();
    index_ = std::uint32_t(data_.size() - 1);
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Children", &children_, PARAM_OBJECT_LIST | PARAM_ARRAY | PARAM_NO_INI, 1);
    k->RegisterParam(this, "Index", &index_,
                     PARAM_UINT32 | PARAM_FOLLOWS_LIST | PARAM_LIST_INDEX | PARAM_NO_INI, 1);
    Update(nullptr, nullptr, nullptr);
    // Up to eight spare entries are tolerated. With 3 data objects the limit is 11, so an option
    // list of 20 is cut to 11. The range lists are resized along with the options, the pens on
    // their own test.
    const std::size_t limit = data_.size() + 8;
    if (options_.size() > limit) {
        options_.resize(limit);
        for (int i = 0; i < 3; ++i)
            minz_[i].resize(limit), maxz_[i].resize(limit);
    }
    if (pens_.size() > limit) pens_.resize(limit);
    return kOk;
}

// Takes the entry at the same position out of each parallel list, otherwise the later objects
// would take over their neighbours' pens and options. Each list is checked on its own because it
// may be shorter than the data list. An unknown object counts as success, bit 0 of flags leaves
// out the repaint, and the object itself is not destroyed.
HResult DisplayArea::RemoveData(IQorObject* data, std::uint32_t flags) {
    auto it = std::find(data_.begin(), data_.end(), data);
    if (it == data_.end()) return kOk;
    const std::size_t i = std::size_t(it - data_.begin());
    data_.erase(it);
    if (i < pens_.size()) pens_.erase(pens_.begin() + std::ptrdiff_t(i));
    if (i < options_.size()) options_.erase(options_.begin() + std::ptrdiff_t(i));
    for (int a = 0; a < 3; ++a) {
        if (i < minz_[a].size()) minz_[a].erase(minz_[a].begin() + std::ptrdiff_t(i));
        if (i < maxz_[a].size()) maxz_[a].erase(maxz_[a].begin() + std::ptrdiff_t(i));
    }
    ClampIndexes();
    if (!(flags & 1)) Update(nullptr, nullptr, nullptr);
    return kOk;
}

// With no data the output is set to null and the call fails, so a caller may test either.
HResult DisplayArea::GetActiveData(IQorObject** data) {
    if (!data) return kFail;
    ClampIndexes();
    *data = data_.empty() ? nullptr : data_[index_];
    return data_.empty() ? kFail : kOk;
}

// The pointer leads into the area's own vector and holds until data is added or removed. Callers
// that change the list while walking it need a copy.
HResult DisplayArea::GetDataList(IQorObject*** list, std::int32_t* count) {
    if (list) *list = data_.data();
    if (count) *count = std::int32_t(data_.size());
    return kOk;
}

// Matches by pointer or by position, and the first entry that fits either one wins. While
// OnMouseDown is handing a click to a painter the repaint is left out, because OnMouseDown updates
// the area itself afterwards and notices the changed index.
HResult DisplayArea::SetActiveData(IQorObject* data, std::int32_t* index) {
    for (std::size_t i = 0; i < data_.size(); ++i)
        if ((data && data_[i] == data) || (index && *index == std::int32_t(i))) {
            index_ = std::uint32_t(i);
            if (!mouseDown_) Update(nullptr, nullptr, nullptr);
            return kOk;
        }
    return kFail;
}

// p1: the "FlagColor" words, p2: the colour table (256 x B, G, R, spare), p3: the palette type.
HResult DisplayArea::GetPalette(void* p1, void* p2, void* p3) {
    // The palette is built on first need, recognised by a header size other than 40 or by missing
    // pixels. The first two outputs point into this area and must not be freed; the palette type
    // is copied.
    if (picture_.header.biSize != 40 || picture_.pixels.empty()) BuildPalette(flagColor_, picture_);
    if (p1) *static_cast<std::uint32_t**>(p1) = flagColor_;
    if (p2) *static_cast<std::uint8_t**>(p2) = &picture_.colors[0][0];
    if (p3) *static_cast<std::int32_t*>(p3) = picture_.paletteType;
    return kOk;
}

HResult DisplayArea::GetFormat(void* format) {
    if (format) *static_cast<std::uint8_t**>(format) = format_;
    return kOk;
}

HResult DisplayArea::GetAreaState(void* s1, void* s2, void* s3, void* s4, void* s5, void* s6, void* s7,
                                  void* s8, void* s9) {
    // The ranges are brought up to date just for callers that ask for limits or extents. Apart
    // from the view dimension, which is copied, the outputs are pointers to live members, so
    // writing through them changes the area without a repaint.
    if (s3 || s4 || s5 || s6) UpdateRanges(nullptr);
    if (s1) *static_cast<std::uint32_t**>(s1) = &funcMode_;
    if (s2) *static_cast<std::uint32_t**>(s2) = scaleMode_;
    if (s3) *static_cast<double**>(s3) = dc_.viewLo;
    if (s4) *static_cast<double**>(s4) = dc_.viewHi;
    if (s5) *static_cast<double**>(s5) = dc_.extentLo;
    if (s6) *static_cast<double**>(s6) = dc_.extentHi;
    if (s7) *static_cast<std::int32_t**>(s7) = dc_.offset;
    if (s8) *static_cast<double**>(s8) = dc_.box;
    if (s9) *static_cast<std::int32_t*>(s9) = viewD_;
    return kOk;
}

HResult DisplayArea::SetViewDimension(Word, std::int32_t dimension) {
    // The lists must be aligned before numbers_ is read by position. The area's own painters,
    // those with bit 0 clear, are set aside and destroyed last, when no list refers to them any
    // more. Shared ones are left alive. live_ is cleared because it may point to one of the
    // painters about to go. For one-dimensional data the requested dimension has no effect.
    SyncPainterLists();
    std::vector<IQorObject*> own;
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (!(numbers_[i] & 1)) own.push_back(children_[i]);
    children_.clear(), priorities_.clear(), numbers_.clear(), painterOrder_.clear();
    live_ = nullptr;
    ClampIndexes();
    BuildPainterList(type_, data_.empty() ? nullptr : data_[index_], dims_, dimension);
    ClampIndexes();
    for (IQorObject* p : own)
        sdk::Kernel()->DestroyObject(p);
    return kOk;
}

HResult DisplayArea::SetAreaInfo(std::uint32_t* flags, Word, const char* text, std::uint32_t* kindFilter,
                                 Word, std::uint32_t* extraFlags) {
    // The first word replaces the whole mode and the extra word adds bits to it, so with both
    // given the extra bits survive. A null argument leaves its setting unchanged.
    if (flags) funcMode_ = *flags;
    if (text) emptyText_ = text;
    if (kindFilter) kindFilter_ = *kindFilter;
    if (extraFlags) funcMode_ |= *extraFlags;
    return kOk;
}

HResult DisplayArea::DetachWindow() {
    if (window_) {
        CAreaWindow* w = window_;
        window_ = nullptr;
        DestroyAreaWindow(w);
    }
    owner_ = nullptr, dc_.owner = nullptr, corner_ = nullptr;
    if (funcMode_ & FUNCMODE_OWNS_DATA) {
        // The loop runs over a copy, because destroying an object can lead to RemoveData, which
        // would shift data_ under the iteration.
        const std::vector<IQorObject*> shown = data_;
        for (IQorObject* d : shown)
            sdk::Kernel()->DestroyObject(d);
    }
    return kOk;
}

void DisplayArea::WindowGone(CAreaWindow* window) {
    // A late notice from a window that has already been replaced or detached is ignored, so it
    // cannot clear the handles of the current one.
    if (window_ == window) window_ = nullptr, owner_ = nullptr, dc_.owner = nullptr, corner_ = nullptr;
}

// options: &(std::uint32_t*) option words; pens: &(Record16*) pens, parallel to the data list.
// The lists first grow to the data count; `index` picks the entry the pointers start at.
HResult DisplayArea::GetDataStyles(void* options, void* pens, Word index, Word, Word, Word) {
    // The growth happens before the index check, so it takes effect even when the call then fails.
    // The returned pointers hold until one of the lists changes size.
    GrowLists();
    if (data_.empty() || index < 0 || std::size_t(index) >= data_.size()) return kFail;
    if (options) *static_cast<std::uint32_t**>(options) = options_.data() + index;
    if (pens) *static_cast<Record16**>(pens) = pens_.data() + index;
    return kOk;
}

// ---- painter list ---------------------------------------------------------------------------

void DisplayArea::BuildPainterList(const std::string& type, IQorObject* data, int dims, int view) {
    type_ = type;
    // One-dimensional data is shown as 1D whatever view was asked for. Otherwise a view of 0 to 2
    // is taken as given, and any other value, such as the -1 left by Reset, is looked up from the
    // type.
    if (dims == 1) {
        viewD_ = 0, twoD_ = false;
    } else if (view >= 0 && view <= 2) {
        viewD_ = view, twoD_ = view != 0;
    } else {
        const char* value = nullptr;
        const std::string key = "AreaType." + type;
        std::string v = "1D";
        if (Succeeded(sdk::Kernel()->GetRegistration(key.c_str(), &value, 0, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr)) &&
            value)
            v = value;
        // 1D wins when the text names several dimensions: "1D 3D" gives view 0, "3D" gives 2, and
        // a text with neither gives 1. A type without a registration keeps the default "1D".
        const bool oneD = v.find("1D") != std::string::npos;
        twoD_ = !oneD;
        viewD_ = oneD ? 0 : v.find("3D") != std::string::npos ? 2 : 1;
    }
    areaKey_ = "Area." + type;
    std::uint32_t accumulated = 0;
    // The type's own painters come first, so their flags are already in the accumulated word when
    // the common "Area.All" list is read. That is how a second PAINT_SINGLE painter from the
    // common list is recognised and refused.
    AddPainters(areaKey_, data, dims, accumulated, false, 0);
    AddPainters("Area.All", data, dims, accumulated, true, 0);
    painterOrder_ = children_;
}

// Walks the registrations of one key until the kernel reports no more. A value beginning with
// "Painter." names a painter; any other value is taken as a further key and followed recursively,
// with the same accumulated flags. An empty registration is skipped without ending the walk.
void DisplayArea::AddPainters(const std::string& key, IQorObject* data, int dims, std::uint32_t& accumulated,
                              bool fromAll, int depth) {
    if (depth > 8) return; // registrations that name each other
    IHostKernel* k = sdk::Kernel();
    for (std::int32_t i = 0;; ++i) {
        const char* value = nullptr;
        std::int32_t number = 0, priority = 0;
        if (Failed(k->GetRegistration(key.c_str(), &value, i, &number, nullptr, nullptr, nullptr, &priority)))
            break;
        if (!value) continue;
        const std::string v = value;
        if (!StartsNoCase(v, "Painter.")) {
            AddPainters(v, data, dims, accumulated, fromAll, depth + 1);
            continue;
        }
        IQorObject* obj = nullptr;
        // Bit 0 of the registration number marks a shared painter: an existing object is looked up
        // first and one is created only if none is found. The others are created afresh with this
        // area passed along, and belong to it.
        const bool shared = number & 1;
        if (shared) {
            if (Failed(k->FindObject(v.c_str(), nullptr, &obj, nullptr, nullptr)) || !obj) {
                obj = nullptr;
                if (Failed(k->CreateObject(v.c_str(), nullptr, &obj, nullptr, nullptr, nullptr, nullptr,
                                           nullptr)))
                    obj = nullptr;
            }
        } else if (Failed(
                       k->CreateObject(v.c_str(), nullptr, &obj, this, nullptr, nullptr, nullptr, nullptr))) {
            obj = nullptr;
        }
        if (!obj) continue;
        auto* p = static_cast<IQorPainter*>(obj);
        std::uint32_t flags = 0;
        p->GetPaintInfo(&flags, dims, data, this);
        const std::uint32_t dimBit = viewD_ == 0 ? PAINT_1D : viewD_ == 1 ? PAINT_2D : PAINT_3D;
        // Three tests must pass. A painter from the common list may not be a second PAINT_SINGLE;
        // its kind bits must meet the filter, where filter bit 0x1000 admits every kind; and it
        // must support the current view. One reporting PAINT_1D and PAINT_2D passes the last test
        // in views 0 and 1 and fails it in view 2.
        const bool accept = !(fromAll && (flags & PAINT_SINGLE) && (accumulated & PAINT_SINGLE)) &&
                            ((kindFilter_ & 0x1000) || (kindFilter_ & flags & 0xFFF000)) && (flags & dimBit);
        if (!accept) {
            // A refused painter made for this area would otherwise be left over; a shared one may
            // be in use by other areas.
            if (!shared) k->DestroyObject(obj);
            continue;
        }
        accumulated |= flags;
        std::size_t pos = 0;
        // Ascending order, with equal priorities kept in the order of registration. Into 0, 50 a
        // painter of priority 0 goes to position 1, giving 0, 0, 50, and one of -10 goes to the
        // front.
        while (pos < priorities_.size() && priorities_[pos] <= priority)
            ++pos;
        children_.insert(children_.begin() + std::ptrdiff_t(pos), obj);
        priorities_.insert(priorities_.begin() + std::ptrdiff_t(pos), priority);
        numbers_.insert(numbers_.begin() + std::ptrdiff_t(pos), std::uint32_t(number));
        // Kept in step after each insertion, so a SyncPainterLists call made while the next
        // painter is being created sees matching lists.
        painterOrder_ = children_;
    }
}

// ---- paint ----------------------------------------------------------------------------------

HResult DisplayArea::Paint(DcHandle handle, Rect* rect, std::uint32_t flags) {
    auto* dc = static_cast<ui::DC*>(handle);
    if (!dc || !rect) return kFail;
    if (painting_) {
        // A paint inside a paint of this area would run the painters over the drawing
        // context the outer paint is using: the screen gets a later paint, others are refused.
        if (!updateDeferred_) deferredLive_ = live_;
        updateDeferred_ = true;
        if (owner_) InvalidateWindow(owner_);
        return flags == AREA_PAINT_SCREEN ? kOk : kFail;
    }
    PaintScope scope(*this);
    return PaintNow(*dc, rect, flags);
}

DisplayArea::PaintScope::PaintScope(DisplayArea& area) : area_(area) {
    // The counter and the Enter/Leave pair are tied to the scope, so they are undone on each way
    // out of PaintNow.
    ++area_.painting_;
    EnterAreaPaint();
}

DisplayArea::PaintScope::~PaintScope() {
    LeaveAreaPaint();
    // Only the end of the outermost paint carries out what was deferred. PaintNow may have marked
    // its picture as current by setting live_, so the value requested during the paint is put
    // back. If that was null, the next paint draws everything anew.
    if (--area_.painting_ == 0 && area_.updateDeferred_) {
        area_.updateDeferred_ = false;
        area_.live_ = area_.deferredLive_;
        area_.deferredLive_ = nullptr;
        if (area_.window_ && area_.owner_) {
            area_.OnSize(area_.owner_);
            InvalidateWindow(area_.owner_);
        }
    }
}

HResult DisplayArea::PaintNow(ui::DC& dcRef, Rect* rect, std::uint32_t flags) {
    ui::DC* dc = &dcRef;
    dc_.deviceX = dc->GetDeviceCaps(ui::LOGPIXELSX);
    dc_.deviceY = dc->GetDeviceCaps(ui::LOGPIXELSY);
    // A device that reports no resolution is treated as 96 dots per inch, which keeps zero out of
    // later calculations.
    if (dc_.deviceX <= 0) dc_.deviceX = 96;
    if (dc_.deviceY <= 0) dc_.deviceY = 96;
    const bool fromWindow = window_ && owner_ && dc_.owner == owner_ && paintingWindow_;
    // The window size is taken only from paints made by the area's own window. The last paint size
    // below is taken from any paint and is what TileAt divides by.
    if (fromWindow) windowSize_[0] = rect->right - rect->left, windowSize_[1] = rect->bottom - rect->top;
    lastPaintSize_[0] = std::abs(rect->right - rect->left),
    lastPaintSize_[1] = std::abs(rect->bottom - rect->top);
    paintFlags_ = flags;
    dc_.labelsEnabled = (flags & AREA_PAINT_SCREEN) && (funcMode_ & FUNCMODE_FAST);
    results_ = 0;
    // Printing, copying and reversed rectangles are drawn straight to the target in one pass,
    // without the stored bitmap.
    if (rect->right < rect->left || rect->bottom < rect->top || flags != AREA_PAINT_SCREEN) {
        dc_.labels.clear();
        Draw(*dc, *rect, 0);
        return kOk;
    }
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    // The stored picture fits one size only. When the size changes, live_ is cleared as well,
    // since a new bitmap has no contents to reuse. An empty rectangle gets no bitmap, and the
    // paint then ends early with success.
    if (!cache_ || cache_->width() != w || cache_->height() != h) {
        delete cache_;
        cache_ = nullptr;
        live_ = nullptr;
        if (w > 0 && h > 0) cache_ = new ui::Bitmap(w, h);
    }
    IQorPainter* active = nullptr;
    bool activeLive = false;
    if (HasPaintersAndData()) {
        ClampIndexes();
        active = Painter(active_);
        std::uint32_t pf = 0;
        active->GetPaintInfo(&pf, dims_, data_[index_], this);
        activeLive = pf & PAINT_LIVE;
    }
    if (!cache_) return kOk;
    // The picture is reused only if the last Update or paint named the painter that is active now.
    // Switching tools therefore redraws even without an Update.
    const bool redraw = !live_ || live_ != active;
    if (redraw) {
        dc_.labels.clear();
        auto mem = ui::DC::fromBitmap(*cache_);
        // With a live active painter the work is split: a pass with part 1 goes into the bitmap,
        // and part 2 goes directly to the screen at each paint. During a drag the bitmap can then
        // stay while the live part follows the mouse. Without a live painter, part 0 goes into the
        // bitmap in one pass.
        Draw(*mem, RECT{0, 0, w, h}, activeLive ? 1 : 0);
        if (dc_.labelsEnabled) dc_.DrawLabelMarks(mem.get(), -1, false);
    }
    // Bit 4 in the results collected while drawing holds back the copy to the screen, so a picture
    // that is to be replaced is not shown. The UpdateObject call at the end then reports the
    // change.
    if (!((results_ & 4) && (flags & AREA_PAINT_SCREEN))) {
        dc->DrawBitmap(*cache_, rect->left, rect->top);
        if (activeLive) {
            Draw(*dc, *rect, 2);
            live_ = active;
        }
        // a new picture has new labels; over the kept one the label under the mouse stays marked
        if (redraw)
            dc_.currentLabel = -1;
        else if (dc_.currentLabel >= 0 && dc_.currentLabel < int(dc_.labels.size()))
            dc_.DrawLabelMarks(dc, dc_.currentLabel, true);
    }
    // This still runs inside the paint scope, so an Update that comes back to this area is
    // deferred until the paint has ended instead of nesting.
    if (results_) sdk::Kernel()->UpdateObject(this, 1, nullptr);
    return kOk;
}

// The handle is kept twice, and PaintNow compares the two when it decides whether a paint comes
// from the area's own window, so both must change together.
HResult DisplayArea::SetOwner(WindowHandle window) {
    owner_ = window;
    dc_.owner = window;
    if (!window) corner_ = nullptr;
    return kOk;
}

// ---- mouse ----------------------------------------------------------------------------------

MouseRecord DisplayArea::MouseAt(int x, int y) {
    MouseRecord m;
    m.x = x, m.y = y;
    dc_.DeviceToData(&m.dataX, &m.dataY, x, y);
    return m;
}

// Tiles are numbered row by row in whole numbers. With 3 columns and 2 rows on 300 x 200, the
// point (250, 150) is in row 1 and column 2, which gives 3 + 2 = 5. Points outside the picture
// return the current tile, so they do not count as a switch. The result can exceed the number of
// data objects when the last row is not full.
int DisplayArea::TileAt(int x, int y, int current) const {
    if (tileCount_ < 2) return current;
    const int w = lastPaintSize_[0], h = lastPaintSize_[1];
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x >= w || y >= h) return current;
    const int t = tileCols_ * (y * tileRows_ / h) + tileCols_ * x / w;
    return t;
}

HResult DisplayArea::OnMouseDown(WindowHandle window, std::uint32_t keys, std::int32_t x, std::int32_t y) {
    IHostKernel* k = sdk::Kernel();
    // The right button makes this area and its data active before the menu opens, so that a
    // command chosen there finds them. It does not reach the active painter.
    if (keys & 2) {
        if (!HasPaintersAndData()) return kOk;
        ClampIndexes();
        k->SetActiveObject(data_[index_], 0);
        k->SetActiveArea(this);
        ShowAreaMenu(window, x, y);
        return kOk;
    }
    if (g_menuClosed || !HasPaintersAndData()) return kOk;
    ClampIndexes();
    lastDown_ = POINT{x, y};
    const bool projection = Mode() == DISPLAY_PROJECTION;
    // In projection mode the tiles stand for frames counted from firstFrame_; in the other modes
    // the current tile is the active data index.
    const int current = projection ? frame_ - firstFrame_ : int(index_);
    int tile = current;
    if (tileCount_ >= 2) tile = TileAt(x, y, current);
    // Holds back the repaint in SetActiveData while a painter handles the click; the single Update
    // further down covers it.
    mouseDown_ = true;
    const std::uint32_t before = index_;
    IQorPainter* p = Painter(active_);
    IQorPainter* hint = nullptr;
    std::int32_t result = 0;
    if (dc_.currentLabel >= 0 && dc_.currentLabel < int(dc_.labels.size())) {
        // The label is copied, because the painter's handler may cause the label list to be
        // rebuilt. A click on a marked label goes to the painter that owns it, not to the active
        // tool, and the painter number is checked since the list may have shrunk.
        const LabelItem l = dc_.labels[std::size_t(dc_.currentLabel)];
        if (l.painter >= 0 && std::size_t(l.painter) < children_.size()) {
            AtPointer(x, y, [&](const MouseRecord& m) {
                Painter(std::size_t(l.painter))
                    ->EditObject(keys, m, data_[index_], &dc_, this, &result, l.item);
            });
        }
    } else if (tile == current) {
        AtPointer(x, y, [&](const MouseRecord& m) {
            p->OnMouseClick(keys, m, data_[index_], &dc_, this, &result);
        });
    } else {
        // A click on another tile only selects it. tileSwitch_ then keeps the rest of this press,
        // its moves and its release, away from the tool, which never saw the click. An empty place
        // in the tile grid leaves the index alone.
        if (Mode() == DISPLAY_TILE && tile >= 0 && std::size_t(tile) < data_.size())
            index_ = std::uint32_t(tile);
        else if (projection)
            frame_ = tile + firstFrame_;
        tileSwitch_ = true;
    }
    mouseDown_ = false;
    // A painter that changed the data (result set: a manual tool) needs the whole picture anew.
    if (index_ == before && !result) hint = p;
    // The hint stays null, and the whole picture is redrawn, if the click selected other data or
    // changed values. Otherwise the picture is kept. The indexes are checked again afterwards
    // because the handler or the update may have removed data.
    Update(nullptr, nullptr, hint);
    ClampIndexes();
    if (!data_.empty()) k->SetActiveObject(data_[index_], 0);
    k->SetActiveArea(this);
    return kOk;
}

HResult DisplayArea::OnMouseMove(WindowHandle, std::uint32_t keys, std::int32_t x, std::int32_t y) {
    // Moves count only as part of a drag with the left button held, and not after a menu was
    // dismissed or a tile was switched.
    if (g_menuClosed || tileSwitch_ || !(keys & 1) || !HasPaintersAndData()) return kOk;
    ClampIndexes();
    IQorPainter* p = Painter(active_);
    std::int32_t result = 0;
    AtPointer(x, y,
              [&](const MouseRecord& m) { p->OnMouseMove(keys, m, data_[index_], &dc_, this, &result); });
    Update(nullptr, nullptr, result ? nullptr : p);
    return kOk;
}

HResult DisplayArea::OnMouseUp(WindowHandle, std::uint32_t keys, std::int32_t x, std::int32_t y) {
    // This release belongs to the click that dismissed the menu, so it ends the blocked state and
    // goes no further.
    if (g_menuClosed) {
        g_menuClosed = false;
        return kOk;
    }
    funcMode_ &= ~FUNCMODE_TOOL_ACTIVE;
    if (!HasPaintersAndData()) return kOk;
    if (tileSwitch_) {
        tileSwitch_ = false;
        return kOk;
    }
    ClampIndexes();
    IQorPainter* p = Painter(active_);
    std::int32_t result = 0;
    // The offset is in force only for this conversion and the painter's call, and is back at 0
    // before the area is painted again.
    dc_.stackOffset = stackOffset_;
    const MouseRecord m = MouseAt(x, y); // the release is given in the view's scale
    p->OnMouseUp(keys, m, data_[index_], &dc_, this, &result);
    dc_.stackOffset = 0;
    Update(nullptr, nullptr, result ? nullptr : p);
    return kOk;
}

HResult DisplayArea::OnDoubleClick(WindowHandle, std::uint32_t keys, std::int32_t, std::int32_t) {
    // Opens the active painter's settings. This works without data too, since only a painter is
    // needed. The settings can change anything in the picture, so nothing of it is reused.
    if (!(keys & 1) || children_.empty()) return kOk;
    ClampIndexes();
    Painter(active_)->Properties(nullptr, 0, nullptr);
    Update(nullptr, nullptr, nullptr);
    return kOk;
}

HResult DisplayArea::OnSetCursor(WindowHandle, std::uint32_t keys, std::int32_t x, std::int32_t y,
                                 CursorHandle* cursor) {
    IQorObject* activeArea = nullptr;
    sdk::Kernel()->GetActiveArea(&activeArea, nullptr);
    // Only the active area reacts to the pointer, so labels and tool cursors in other areas stay
    // quiet until one of them is clicked.
    if (activeArea != this || !HasPaintersAndData()) return kOk;
    ClampIndexes();
    IQorPainter* p = Painter(active_);
    std::uint32_t pf = 0;
    p->GetPaintInfo(&pf, dims_, data_[index_], this);
    const RECT& r = dc_.plot;
    const bool inPlot = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    // Outside the plot a painter is asked only if it declares PAINT_OUTSIDE or the view is 3D. The
    // right and bottom edges of the plot count as outside. The painter gets a copy of the keys, so
    // what it writes there is lost.
    if ((pf & PAINT_OUTSIDE) || inPlot || viewD_ == 2) {
        AtPointer(x, y, [&](const MouseRecord& m) {
            std::uint32_t k = keys;
            p->OnSetCursor(x, y, m.dataX, m.dataY, cursor, data_[index_], &dc_, this, &k);
        });
    }
    const int before = dc_.currentLabel;
    // Runs after the painter, so the hand over a label replaces the tool's cursor. TrackLabel
    // comes first in the condition so that the label under the mouse is updated even when the
    // caller wants no cursor.
    if (dc_.TrackLabel(nullptr, x, y) && cursor) {
        CursorHandle hand = nullptr;
        if (Failed(sdk::Kernel()->GetCursor(7, &hand)) || !hand) hand = ui::LoadSystemCursor(ui::IDC_HAND);
        *cursor = hand;
    }
    // the marks are drawn with the window's next paint over the kept picture
    if (before != dc_.currentLabel && owner_) InvalidateWindow(owner_);
    return kOk;
}

// ---- keys, corner button, menu --------------------------------------------------------------

void DisplayArea::HandleKey(int kind, int key, int, Word keyData) {
    if (!HasPaintersAndData() || tileSwitch_) return;
    // Checked before the indexes are clamped: a key meant for a painter that has gone is dropped
    // rather than given to the last one in the list.
    if (active_ >= children_.size()) return;
    ClampIndexes();
    IQorPainter* p = Painter(active_);
    std::uint32_t pf = 0;
    p->GetPaintInfo(&pf, dims_, data_[index_], this);
    if (!(pf & PAINT_KEYS)) return;
    std::int32_t redraw = 0;
    p->OnKeyDown(kind, key, keyData, data_[index_], &dc_, this, &redraw);
    // The active painter is passed on, so a key that asks for a redraw keeps the stored picture.
    if (redraw) Update(nullptr, nullptr, p);
}

// The button is created on the first request and reused after that. A later request from another
// painter takes it over, since only one painter index is kept.
void DisplayArea::ShowCornerButton(int painter) {
    if (!owner_) return;
    if (!corner_) corner_ = CreateCornerButton(this, owner_);
    cornerPainter_ = painter;
    PlaceCornerButton();
}

void DisplayArea::PlaceCornerButton() {
    if (corner_ && owner_) PlaceCornerButtonIn(corner_, owner_);
}

void DisplayArea::OnCornerButton() {
    // The painter index was stored when the button was shown, and painters or data may have gone
    // since, so a stale one ends the call here.
    if (cornerPainter_ < 0 || std::size_t(cornerPainter_) >= children_.size() || data_.empty()) return;
    ClampIndexes();
    std::int32_t out = 0;
    // The press travels as a key event of the kind PAINT_CORNER_BUTTON. Unlike HandleKey, this
    // does not ask for PAINT_KEYS, and the redraw answer is not used.
    Painter(std::size_t(cornerPainter_))
        ->OnKeyDown(PAINT_CORNER_BUTTON, 0, 0, data_[index_], &dc_, this, &out);
}

void DisplayArea::ShowAreaMenu(WindowHandle window, int x, int y) {
    IHostKernel* k = sdk::Kernel();
    const os::res::Menu* base = os::LoadMenu(sdk::ThisModule(), 21000);
    if (!base) return;
    // Works on a copy, because the painters' items are appended for this one showing and the
    // loaded resource has to stay as it is.
    os::res::Menu menu = *base;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const char* name = nullptr;
        ModuleInstance module = nullptr;
        k->GetObjectInfo(children_[i], nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
        InfoBlock* info = nullptr;
        children_[i]->QueryInfo(&info, &module, nullptr, nullptr, nullptr);
        std::string n = name ? name : "";
        const os::res::Menu* found = nullptr;
        // Looks for the painter's menu in its own module, shortening the name at the last dot
        // until one is found: "Painter.Zoom.Menu" first, then "Painter.Menu".
        while (!n.empty()) {
            found = os::LoadMenu(static_cast<os::HMODULE>(module), n + ".Menu");
            if (found) break;
            const std::size_t dot = n.rfind('.');
            if (dot == std::string::npos) break;
            n.resize(dot);
        }
        if (!found || found->items.empty()) continue;
        const os::res::MenuItem* first = &found->items.front();
        // Submenus have no command text of their own to offer, so the first item at the bottom of
        // the first branch supplies it.
        while (first->IsPopup() && !first->items.empty())
            first = &first->items.front();
        // The command number carries the painter's position, and a painter without a menu leaves a
        // gap, so number minus 32773 is still the right index. Painter 31 gets 32804, the last
        // number before the fixed item 32805.
        menu.items.push_back(os::res::Item(32773 + std::uint32_t(i), first->text.substr(0, 39)));
    }
    const int command = TrackAreaMenu(&menu, funcMode_ & FUNCMODE_FAST, x, y, window ? window : owner_);
    // Closing without a choice arms the flag that swallows the mouse input up to the next release.
    // A chosen command does not set it.
    if (command <= 0) {
        g_menuClosed = true;
        return;
    }
    IQorObject* commander = nullptr;
    if (Succeeded(k->FindObject("Commander.Area", nullptr, &commander, nullptr, nullptr)) && commander)
        static_cast<IQorCommander*>(commander)->OnCommand(command, nullptr);
}

namespace {
// The corner button's picture: a magnifying glass, 16 x 16, 24-bit BMP; the grey of the first
// pixel becomes transparent when the button loads it.
const std::vector<unsigned char>& CornerBitmap() {
    // Built once and kept in static storage, because the resource table holds a span into these
    // bytes rather than a copy.
    static const std::vector<unsigned char> bytes = [] {
        constexpr int n = 16, row = n * 3, size = 54 + row * n;
        std::vector<unsigned char> b(size, 0);
        auto put32 = [&](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[std::size_t(at + i)] = static_cast<unsigned char>(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        put32(2, size), put32(10, 54), put32(14, 40), put32(18, n), put32(22, n);
        b[26] = 1, b[28] = 24;
        put32(34, row * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // File row 0 is the bottom row of the picture, so y = 0 gives top = 15. The shape
                // below is described in top-down coordinates: a ring about (6, 6) and a handle on
                // the diagonal from 9 to 14. The first stored pixel lies outside both and is
                // therefore grey.
                const int top = n - 1 - y; // rows are stored bottom first
                const double dx = x - 6.0, dy = top - 6.0, r = std::sqrt(dx * dx + dy * dy);
                const bool ring = r >= 3.5 && r <= 5.0;
                const bool handle = x >= 9 && top >= 9 && std::abs(x - top) <= 1 && x <= 14;
                const unsigned char v = (ring || handle) ? 0 : 192;
                unsigned char* px = b.data() + 54 + y * row + x * 3;
                px[0] = px[1] = px[2] = v;
            }
        return b;
    }();
    return bytes;
}

// The module's pictures: the corner button, the graph modes, the palettes and the colour
// dialog's sliders and reset button.
std::vector<os::res::Image> VisualizationBitmaps() {
    std::vector<os::res::Image> all;
    all.push_back(
        {.id = 21028, .name = "", .file = "", .bytes = std::span<const unsigned char>(CornerBitmap())});
    // The position in this table is the picture number given to VisualizationBitmap, so the order
    // must not change on its own. The second table carries on with pictures 12 to 17 and gives the
    // number explicitly.
    const std::uint32_t palettes[12] = {21019, 21011, 21012, 21014, 21017, 21007,
                                        21009, 21013, 21018, 21008, 21016, 21010};
    for (int i = 0; i < 12; ++i)
        all.push_back({.id = palettes[i],
                       .name = "",
                       .file = "",
                       .bytes = std::span<const unsigned char>(VisualizationBitmap(i))});
    const struct {
        std::uint32_t id;
        const char* name;
        int which;
    } more[] = {{21021, "", 12}, {21022, "", 13}, {0, "INIT", 14},
                {21026, "", 15}, {21027, "", 16}, {21029, "", 17}};
    for (const auto& m : more)
        all.push_back({.id = m.id,
                       .name = m.name,
                       .file = "",
                       .bytes = std::span<const unsigned char>(VisualizationBitmap(m.which))});
    return all;
}
} // namespace

using namespace os::res;
// Menu 21000 is the fixed part that ShowAreaMenu copies. It ends in a separator, so the painters'
// items follow as a group of their own.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Area"},
                {1000, "Scale normalization Ctrl+N"},
                {1001, "Intensity normalization"},
                {1002, "Centre cursors"},
                {1003, "Zoom Ctrl+M"},
                {1100, "Single data graph"},
                {1101, "Multiple data graph"},
                {1102, "Graph settings"},
                {2000, "Area.All\nPainter.AutoContrast\n-10"}},
    .menus = {{.id = 21000,
               .name = "AreaMenu",
               .items = {Item(32771, "Format and scale"), Item(32810, "Fast settings"),
                         Item(32772, "Rescale"), Item(32809, "Swap X axis"), Item(32812, "Swap Y axis"),
                         Item(32805, "Image colors"), Item(32811, "Centre cursor"), Separator()}}},
    .bitmaps = VisualizationBitmaps(),
    .dialogs = VisualizationDialogTemplates(),
})

} // namespace qor::display

namespace {
// "Commander.Area" is also the name ShowAreaMenu searches for and the one registered for the bars
// below, so the three must stay the same.
const qor::sdk::CreatorEntry kObjects[] = {{"Area", &qor::sdk::Make<qor::display::DisplayArea>},
                                           {"Commander.Area", &qor::sdk::Make<qor::display::AreaCommander>}};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    // the commander is made at start-up: it fills the tool and data bars and sees the frame's commands
    for (const char* bar : {"ToolPaneBar", "DataPaneBar", "MainWindow"})
        kernel->AddRegistration(bar, "Commander.Area", 0, 0, nullptr);
    return qor::kOk;
}
