// A painter module of the display tests: "Painter.Twin" draws nothing and has two tool-pane
// pictures, whose numbers are its "FuncMode" values.
#include <vector>

#include "qor/display/painter_base.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace {

using namespace qor;

class TwinPainter : public display::PainterBase {
public:
    // The kernel gets the address of mode_, so a write through the "FuncMode" parameter lands
    // straight in this object. Nothing here reads the value back.
    TwinPainter() {
        info_.words[5] = 700; // texts 700 and 701
        sdk::Kernel()->RegisterParam(this, "FuncMode", &mode_, PARAM_UINT32, 1);
    }
    // The dimension count and the data are ignored, so the answer is the same for a curve and an
    // image. PAINT_3D is left out, which makes an area in a 3D view drop this painter.
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = display::PAINT_1D | display::PAINT_2D;
        return kOk;
    }

private:
    std::uint32_t mode_ = 0;
};

// A 16 x 16 24-bit picture.
const std::vector<unsigned char>& Picture(int which) {
    // Each picture is built on the first request and kept in static storage, because the spans in
    // the module's resources point into these vectors. They must not be resized later. The
    // argument indexes a two-element array, so it has to be 0 or 1.
    static std::vector<unsigned char> pictures[2];
    auto& b = pictures[which];
    if (!b.empty()) return b;
    // 54 is the 14-byte file header plus the 40-byte info header. A row is 16 x 3 = 48 bytes,
    // already a multiple of four as BMP requires, so no padding is needed; the whole is 822 bytes.
    b.assign(54 + 16 * 16 * 3, 0);
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[std::size_t(at + i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, std::uint32_t(b.size())), put32(10, 54), put32(14, 40), put32(18, 16), put32(22, 16);
    b[26] = 1, b[28] = 24;
    // a grey edge (it becomes transparent) around a blue or green square
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            unsigned char* px = b.data() + 54 + (y * 16 + x) * 3;
            const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            px[0] = px[1] = px[2] = edge ? 192 : 0;
            // BMP stores blue, green, red, so the picture number doubles as the channel: 0 gives
            // blue and 1 gives green.
            if (!edge) px[which] = 200;
        }
    return b;
}

const sdk::CreatorEntry kObjects[] = {{"Painter.Twin", &sdk::Make<TwinPainter>}};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    kernel->AddRegistration("Area.All", "Painter.Twin", 0, 50, nullptr);
    return kOk;
}

QOR_MODULE_RESOURCES({
    .strings = {{1, "Twin"}, {700, "First twin"}, {701, "Second twin"}},
    .bitmaps = {{.id = 0,
                 .name = "TOOLPANE.PAINTER.ICON0",
                 .file = "",
                 .bytes = std::span<const unsigned char>(Picture(0))},
                {.id = 0,
                 .name = "TOOLPANE.PAINTER.TWIN.ICON1",
                 .file = "",
                 .bytes = std::span<const unsigned char>(Picture(1))}},
})
