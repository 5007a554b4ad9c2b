// The painters module: its object names, its registrations in the pool and its resources.
#include "dialogs.h"

using namespace qor;
using namespace qor::painters;

namespace {

// Pairs each object name with the factory that builds it. A name here has to match, letter for
// letter, the start of the registration values further down, so renaming one means changing both
// tables. Painter.Pointer and the three SpIm names share MakePointer: one factory serves all four,
// and the separate names give each colour its own registration, menu and toolpane icon.
const sdk::CreatorEntry kObjects[] = {
    {"Painter.Spectrum", &MakeSpectrum},
    {"Painter.SpectralImage", &MakeSpectralImage},
    {"Painter.Image", &MakeImage},
    {"Painter.Image3D", &MakeImage3D},
    {"Painter.Imposition", &MakeImposition},
    {"Painter.Axes", &MakeAxes},
    {"Painter.Axes3D", &MakeAxes3D},
    {"Painter.Pointer", &MakePointer},
    {"Painter.SpImRed", &MakePointer},
    {"Painter.SpImGreen", &MakePointer},
    {"Painter.SpImBlue", &MakePointer},
    {"Painter.Zoom", &MakeZoom},
    {"Painter.ScaleBar", &MakeScaleBar},
    {"Painter.Trace", &MakeTrace},
    {"Painter.Legenda", &MakeLegend},
    {"Painter.Corrector", &MakeCorrector},
    {"Painter.Spiker", &MakeSpiker},
    {"Painter.Plus", &MakePlus},
    {"Painter.Mul", &MakeMul},
    {"Painter.ScaleShift", &MakeScaleShift},
    {"Painter.ScaleIntens", &MakeScaleIntens},
};

// Builds a menu that is identified by name and holds exactly one item.
// PainterMenu("PAINTER.SCALEBAR.MENU", 32784, "Scale Bar") gives a menu of that name whose single
// entry has command id 32784. The id argument goes to the item, not to the menu, so m.id keeps its
// default; menus that need an id of their own, such as 1061 and 1062, are written out in the
// resource block instead.
os::res::Menu PainterMenu(const char* name, std::uint32_t id, const char* text) {
    os::res::Menu m;
    m.name = name;
    m.items.push_back(os::res::Item(id, text));
    return m;
}

} // namespace

// Stands outside the unnamed namespace but in the same source file, because kObjects has internal
// linkage and can be named only here, below its definition.
QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    // The table is static and its strings are literals, so the pointers passed to the kernel do
    // not refer to this function's stack.
    static const struct {
        // Keys repeat on purpose: Area.All carries many painters, so a key stands for a list of
        // values, not for one. Painter.Imposition is the exception among the general painters,
        // listed only under Area.Image and Area.Video.
        const char* key;
        // Either a plain word such as 1D, or an object name with an optional instance suffix and
        // parameters in brackets. Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits) is the
        // object Painter.SpImRed, the suffix Red and three settings. Colours are decimal with red
        // in the lowest byte: 255 is 0x0000FF, 65280 is 0x00FF00 for green and 16711680 is
        // 0xFF0000 for blue.
        const char* value;
        // Priorities form bands: axes at -100, ordinary painters at 0, tools on even values from
        // 76 to 90, pointers from 100 to 103. The three colour pointers take different values, red
        // 103, green 102 and blue 101, so they never tie with each other. A new tool can use an
        // odd value without renumbering its neighbours.
        int number, priority;
    } kRegs[] = {
        {"AreaType.Spectrum", "1D", 0, 0},
        {"AreaType.SpIm", "1D", 0, 0},
        {"AreaType.Image", "2D", 0, 0},
        {"AreaType.Map", "2D", 0, 0},
        {"AreaType.Video", "2D", 0, 0},
        {"Area.Image", "Painter.Imposition", 0, 0},
        {"Area.Image", "Painter.Pointer(Mode=1,ParamName=SpLimits)", 0, 100},
        {"Area.CCDImage", "Painter.Pointer(Mode=1)", 0, 100},
        {"Area.All", "Painter.Axes", 0, -100},
        {"Area.All", "Painter.ScaleIntens", 1, 84},
        {"Area.All", "Painter.Zoom", 1, 86},
        {"Area.All", "Painter.ScaleShift", 1, 82},
        {"Area.All", "Painter.Peak", 0, 76},
        {"Area.All", "Painter.Trace", 0, 0},
        {"Area.All", "Painter.Legenda", 0, 0},
        {"Area.All", "Painter.Axes3D", 0, -100},
        {"Area.All", "Painter.Image3D", 0, 0},
        {"Area.All", "Painter.Pointer", 0, 100},
        {"Area.All", "Painter.Image", 0, 0},
        {"Area.All", "Painter.ScaleBar", 0, 0},
        {"Area.All", "Painter.Spectrum", 0, 0},
        {"Area.All", "Painter.Corrector", 0, 88},
        {"Area.All", "Painter.Spiker", 0, 90},
        {"Area.All", "Painter.Plus", 0, 80},
        {"Area.All", "Painter.Mul", 0, 78},
        {"Area.All", "Painter.SpectralImage", 0, 0},
        {"Area.Map", "Painter.Pointer(Mode=1,ParamName=SpLimits)", 0, 100},
        {"Area.SpIm", "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)", 0, 103},
        {"Area.SpIm", "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)", 0, 102},
        {"Area.SpIm", "Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)", 0, 101},
        {"Area.Point", "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)", 0, 103},
        {"Area.Point", "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)", 0, 102},
        {"Area.Point", "Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)", 0, 101},
        {"Area.Video", "Painter.Imposition", 0, 0},
    };
    // Rows are registered in table order, which is the only order given to entries of equal
    // priority, such as the many at 0.
    for (const auto& r : kRegs)
        kernel->AddRegistration(r.key, r.value, r.number, r.priority, nullptr);
    return kOk;
}

// Resource names repeat the object name in capitals: Painter.Axes has PAINTER.AXES.MENU and
// TOOLPANE.PAINTER.AXES.ICON0. The seven tools with strings 500 to 506 have an icon but no menu
// here. Designated fields must stay in the order in which the structure declares them, or the
// block will not compile. Cursor hot spots count from the top left corner, so PEN at 0, 31 points
// with the left edge 31 pixels down, while ZOOM at 11, 11 points from inside its picture.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Painters"},
                {100, "Axes"},
                {101, "Axes3D"},
                {500, "Zoom Ctrl+M"},
                {501, "Add constant"},
                {502, "Multiply by constant"},
                {503, "Remove spike"},
                {504, "Correct shape"},
                {505, "Scale shift"},
                {506, "Intensity shift"}},
    .menus = {PainterMenu("PAINTER.AXES.MENU", 32771, "Axes"),
              PainterMenu("PAINTER.AXES3D.MENU", 32778, "Axes"),
              PainterMenu("PAINTER.IMAGE.MENU", 32777, "Image"),
              PainterMenu("PAINTER.IMAGE3D.MENU", 32779, "Image3D"),
              PainterMenu("PAINTER.IMPOSITION.MENU", 32783, "Imposition"),
              PainterMenu("PAINTER.LEGENDA.MENU", 32785, "Legend"),
              PainterMenu("PAINTER.POINTER.MENU", 32776, "Cursor"),
              PainterMenu("PAINTER.SCALEBAR.MENU", 32784, "Scale Bar"),
              PainterMenu("PAINTER.SPECTRALIMAGE.MENU", 32780, "Spectra"),
              PainterMenu("PAINTER.SPECTRUM.MENU", 32782, "Spectrum"),
              PainterMenu("PAINTER.SPIMBLUE.MENU", 32790, "Blue cursor"),
              PainterMenu("PAINTER.SPIMGREEN.MENU", 32792, "Green cursor"),
              PainterMenu("PAINTER.SPIMRED.MENU", 32790, "Red cursor"),
              {.id = 1061, .name = "Units", .items = {}},
              {.id = 1062,
               .name = "Scale",
               .items = {os::res::Item(32786, "Fixed"), os::res::Item(32787, "Auto"),
                         os::res::Item(32788, "Relative"), os::res::Item(32789, "Log")}}},
    .bitmaps = {{.name = "TOOLPANE.PAINTER.AXES.ICON0", .file = "res/axes.bmp"},
                {.name = "TOOLPANE.PAINTER.AXES3D.ICON0", .file = "res/axes3d.bmp"},
                {.name = "TOOLPANE.PAINTER.POINTER.ICON0", .file = "res/pointer.bmp"},
                {.name = "TOOLPANE.PAINTER.SPIMRED.ICON0", .file = "res/spimred.bmp"},
                {.name = "TOOLPANE.PAINTER.SPIMGREEN.ICON0", .file = "res/spimgreen.bmp"},
                {.name = "TOOLPANE.PAINTER.SPIMBLUE.ICON0", .file = "res/spimblue.bmp"},
                {.name = "TOOLPANE.PAINTER.ZOOM.ICON0", .file = "res/zoom.bmp"},
                {.name = "TOOLPANE.PAINTER.SCALESHIFT.ICON0", .file = "res/scaleshift.bmp"},
                {.name = "TOOLPANE.PAINTER.SCALEINTENS.ICON0", .file = "res/scaleintens.bmp"},
                {.name = "TOOLPANE.PAINTER.CORRECTOR.ICON0", .file = "res/corrector.bmp"},
                {.name = "TOOLPANE.PAINTER.SPIKER.ICON0", .file = "res/spiker.bmp"},
                {.name = "TOOLPANE.PAINTER.PLUS.ICON0", .file = "res/plus.bmp"},
                {.name = "TOOLPANE.PAINTER.MUL.ICON0", .file = "res/mul.bmp"},
                // the pictures beside the dialogs' style buttons
                {.name = "PAINTER.SPECTRUM.LINE", .file = "res/spline.bmp"},
                {.name = "PAINTER.SPECTRUM.POINTS", .file = "res/sppoints.bmp"},
                {.name = "PAINTER.SPECTRUM.BARS", .file = "res/spbars.bmp"},
                {.name = "PAINTER.IMAGE.BLOCKS", .file = "res/imblocks.bmp"},
                {.name = "PAINTER.IMAGE.ROWS", .file = "res/imrows.bmp"},
                {.name = "PAINTER.IMAGE.COLUMNS", .file = "res/imcols.bmp"},
                {.name = "PAINTER.IMAGE.SMOOTH", .file = "res/imsmooth.bmp"},
                {.name = "PAINTER.IMAGE3D.LINES", .file = "res/im3dlines.bmp"},
                {.name = "PAINTER.IMAGE3D.SURFACE", .file = "res/im3dsurface.bmp"},
                {.name = "PAINTER.AXES3D.BOX", .file = "res/box3d.bmp"}},
    .cursors = {{.name = "ADD", .file = "res/add.png", .hotX = 0, .hotY = 0},
                {.name = "HIDE", .file = "res/hide.png", .hotX = 0, .hotY = 0},
                {.name = "MUL", .file = "res/mul.png", .hotX = 0, .hotY = 0},
                {.name = "PEN", .file = "res/pen.png", .hotX = 0, .hotY = 31},
                {.name = "RECT", .file = "res/rect.png", .hotX = 7, .hotY = 7},
                {.name = "TAKE", .file = "res/take.png", .hotX = 0, .hotY = 0},
                {.name = "ZOOM", .file = "res/zoom.png", .hotX = 11, .hotY = 11}},
    .dialogs = PainterDialogTemplates(),
})
