// QorVideo: resources, the object creator, the module's registrations and shared helpers.
#include "qor/os/resources.h"
#include "video.h"

using namespace qor::os::res;

// Connects the video code to its host: the resource tables supply texts, menus, bitmaps and dialog
// templates, kObjects maps object names to factories, and the init block attaches painters to the
// video area. These parts meet only through strings, so a name such as "Video.Emul" must be
// spelled alike in the resources and in kObjects. The helpers look the spectrometer up again at
// every call and reach the current video source through its calibration.
QOR_MODULE_RESOURCES({
    .strings = {{1, "Video"},
                {500, "Points mapping"},
                {501, "Hor line mapping"},
                {502, "Rectangular mapping"},
                {503, "Line mapping"},
                {504, "Circle mapping"},
                {505, "Ver line mapping"},
                {510, "Laser position"},
                {511, "Video scale"},
                {1000, "Video"},
                {6000, "Config.Instrument\nConfig.Video\n0\nVideo\n0\n128"},
                {6001, "Pool.Video\nVideo.VFW\n0\nVFW standard"},
                {6002, "Pool.Video\nVideo.Emul\n0\nEmulation"}},
    .menus = {{.id = 101,
               .name = "MAINMENU.VIDEO.MENU0",
               .items = {Item(4, "Source"), Item(5, "Format"), Item(8, "Offsets"), Separator(),
                         Item(7, "Laser position"), Item(6, "Image scale"), Separator(), Item(9, "Camera A"),
                         Item(10, "Camera B"), Item(11, "Camera C"), Item(12, "Camera D")}},
              {.id = 102, .name = "MAINMENU.SERVICE.MENU0", .items = {Item(14, "Adjust scale")}}},
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/video.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON0M", "res/video_small.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON0", "res/pointer0.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON1", "res/pointer1.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON2", "res/pointer2.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON3", "res/pointer3.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON4", "res/pointer4.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON5", "res/pointer5.bmp"},
                {0, "TOOLPANE.PAINTER.VIDEOPOINTER.ICON6", "res/pointer6.bmp"}},
    .icons = {{0, "CONFIG.VIDEO.ICON", "res/config_video.bmp"}},
    .dialogs = {qor::video::OffsetsTemplate(), qor::video::CardTemplate(), qor::video::AdjustTemplate(),
                qor::video::PointersTemplate(), qor::video::LaserTemplate(), qor::video::ScaleTemplate()},
})

namespace qor::video {

// Null when no spectrometer is found, so callers have to test the result, as LaserPainter::Sync
// does.
IQorSpectrometer* Spectrometer() {
    IQorObject* o = FindObj("Spectrometer");
    return o ? static_cast<IQorSpectrometer*>(o) : nullptr;
}

// The result is cleared first, so it is null on every failure. A missing kernel, spectrometer or
// source gives kFail, while an error from the calibration call is passed on unchanged. The
// argument itself must not be null.
HResult CurrentSource(IQorVideo** source) {
    *source = nullptr;
    IQorObject* s = nullptr;
    if (!K() || Failed(K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr)) || !s) return kFail;
    IQorObject* v = nullptr;
    // Only the last output, the source object, is wanted; the other five are declined with null.
    const HResult r = static_cast<IQorSpectrometer*>(s)->GetVideoCalibration(nullptr, nullptr, nullptr,
                                                                             nullptr, nullptr, &v);
    if (Failed(r)) return r;
    if (!v) return kFail;
    *source = static_cast<IQorVideo*>(v);
    return kOk;
}

// Returns a reference, so callers can both read and replace the one shared pointer. It starts as
// null, and nothing here releases what it points to.
IQorTrigger*& ActiveVideoTrigger() {
    static IQorTrigger* trigger = nullptr;
    return trigger;
}

namespace {
// "Video.VFW" and plain "Video" both create a VfwSource. The painters come from functions instead
// of sdk::Make; LaserPainter, for one, is defined inside its own source file, where this table
// cannot name it.
const sdk::CreatorEntry kObjects[] = {
    {"Commander.Video", &sdk::Make<VideoCommander>},
    {"Video.Emul", &sdk::Make<EmulSource>},
    {"Process.Video", &sdk::Make<VideoProcess>},
    {"Video.VFW", &sdk::Make<VfwSource>},
    {"Video", &sdk::Make<VfwSource>},
    {"Painter.VideoPointer", &MakeVideoPointer},
    {"Painter.Laser", &MakeLaserPainter},
};
} // namespace

} // namespace qor::video

// Stands outside the namespace, hence the qualified name; the unnamed namespace around kObjects
// does not hide it within this source file.
QOR_DEFINE_OBJECT_CREATOR(qor::video::kObjects)

QOR_DEFINE_INIT {
    // The first two painter names must match entries of kObjects. "Painter.Pointer" in the third
    // registration is not an object this module creates.
    kernel->AddRegistration("Area.Video", "Painter.VideoPointer", 0, 0, nullptr);
    kernel->AddRegistration("Area.Video", "Painter.Laser", 0, 0, nullptr);
    kernel->AddRegistration("Area.Video", "Painter.Pointer(Mode=1,ParamName=SpLimits)", 0, 100, nullptr);
    return qor::kOk;
}
