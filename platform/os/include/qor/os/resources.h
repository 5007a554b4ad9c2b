#pragma once
// Module resources: string tables, menus, bitmaps, icons, cursors, dialog templates, raw data and
// version numbers, compiled into a module and exported for lookup.
//
// A module writes one small source file, for instance resources.cpp:
//
//   #include "qor/os/resources.h"
//   using namespace qor::os::res;
//   QOR_MODULE_RESOURCES({
//       .strings = {{1, "Spike Remover"}, {2000, "Process.SpikeRemover"}},
//       .menus = {{.id = 165, .name = "MAINMENU.SERVICE.MENU0", .items = {
//           Item(1, "Spikes / Bad Pixels"), Separator(),
//           Popup("More", {Item(2, "Checked", MF_CHECKED), Item(3, "Grayed", MF_GRAYED)})}}},
//       .bitmaps = {{.id = 128, .name = "TOOLBAR", .file = "toolbar.bmp"}},
//       .cursors = {{.name = "ZOOM", .file = "zoom.png", .hotX = 7, .hotY = 7}},
//       .dialogs = {{.id = 3000, .caption = "Options", .width = 200, .height = 120, .controls = {
//           {.id = IDOK, .kind = ControlKind::Button, .caption = "OK", .rect = {140, 100, 50, 14},
//            .style = BS_DEFPUSHBUTTON},
//           {.id = 3001, .kind = ControlKind::ComboBox, .rect = {10, 10, 80, 60},
//            .style = CBS_DROPDOWNLIST, .items = {"Linear", "Log"}}}}},
//       .version = {.fileVersion = {5, 1, 2, 0}, .productVersion = {5, 1, 0, 0},
//                   .strings = {{"FileDescription", "Spike remover"}}},
//   })
//
// and its CMakeLists.txt embeds the image files that lie in the module's folder:
//
//   qor_embed_files(QorSpikeRemover toolbar.bmp zoom.png)
//
// The main program uses QOR_PROGRAM_RESOURCES({...}) instead; its resources answer a null HMODULE.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qor/os/module.h"

namespace qor::os {

// A file embedded by qor_embed_files(): its name relative to the module's folder and its bytes.
struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};
using EmbeddedFiles = std::span<const EmbeddedFile>;

namespace res {

// Dialog-box command ids.
inline constexpr uint32_t IDOK = 1;
inline constexpr uint32_t IDCANCEL = 2;
inline constexpr uint32_t IDABORT = 3;
inline constexpr uint32_t IDRETRY = 4;
inline constexpr uint32_t IDIGNORE = 5;
inline constexpr uint32_t IDYES = 6;
inline constexpr uint32_t IDNO = 7;
inline constexpr uint32_t IDHELP = 9;
inline constexpr uint32_t IDC_STATIC = 0xFFFFFFFFu;

// Menu item flags.
inline constexpr uint32_t MF_ENABLED = 0x0000;
inline constexpr uint32_t MF_GRAYED = 0x0001;
inline constexpr uint32_t MF_DISABLED = 0x0002;
inline constexpr uint32_t MF_CHECKED = 0x0008;
inline constexpr uint32_t MF_POPUP = 0x0010;
inline constexpr uint32_t MF_MENUBARBREAK = 0x0020;
inline constexpr uint32_t MF_MENUBREAK = 0x0040;
inline constexpr uint32_t MF_SEPARATOR = 0x0800;
inline constexpr uint32_t MF_DEFAULT = 0x1000;
inline constexpr uint32_t MF_HELP = 0x4000;

// Window and control styles kept by dialog templates.
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_HSCROLL = 0x00100000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t DS_MODALFRAME = 0x0080;
inline constexpr uint32_t DS_SETFONT = 0x0040;
inline constexpr uint32_t DS_CENTER = 0x0800;
inline constexpr uint32_t BS_PUSHBUTTON = 0x0000;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;
inline constexpr uint32_t BS_CHECKBOX = 0x0002;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x0003;
inline constexpr uint32_t BS_RADIOBUTTON = 0x0004;
inline constexpr uint32_t BS_3STATE = 0x0005;
inline constexpr uint32_t BS_AUTO3STATE = 0x0006;
inline constexpr uint32_t BS_GROUPBOX = 0x0007;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x0009;
inline constexpr uint32_t BS_OWNERDRAW = 0x000B;
inline constexpr uint32_t BS_BITMAP = 0x0080;
inline constexpr uint32_t ES_LEFT = 0x0000;
inline constexpr uint32_t ES_CENTER = 0x0001;
inline constexpr uint32_t ES_RIGHT = 0x0002;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_READONLY = 0x0800;
inline constexpr uint32_t ES_WANTRETURN = 0x1000;
inline constexpr uint32_t ES_NUMBER = 0x2000;
inline constexpr uint32_t SS_LEFT = 0x0000;
inline constexpr uint32_t SS_CENTER = 0x0001;
inline constexpr uint32_t SS_RIGHT = 0x0002;
inline constexpr uint32_t SS_BITMAP = 0x000E;
inline constexpr uint32_t SS_SUNKEN = 0x1000;
inline constexpr uint32_t CBS_SIMPLE = 0x0001;
inline constexpr uint32_t CBS_DROPDOWN = 0x0002;
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
inline constexpr uint32_t CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr uint32_t CBS_AUTOHSCROLL = 0x0040;
inline constexpr uint32_t CBS_SORT = 0x0100;
inline constexpr uint32_t CBS_HASSTRINGS = 0x0200;
inline constexpr uint32_t LBS_NOTIFY = 0x0001;
inline constexpr uint32_t LBS_SORT = 0x0002;
inline constexpr uint32_t LBS_MULTIPLESEL = 0x0008;
inline constexpr uint32_t LBS_EXTENDEDSEL = 0x0800;

// ---- string tables -----------------------------------------------------------------------------
struct StringEntry {
    uint32_t id = 0;
    std::string text;
};

// ---- menus -------------------------------------------------------------------------------------
// An item: a command (id, text, flags), a separator (MF_SEPARATOR, id 0) or a popup (MF_POPUP, with
// nested items).
struct MenuItem {
    uint32_t id = 0;
    std::string text;
    uint32_t flags = 0;
    std::vector<MenuItem> items;

    bool IsSeparator() const { return (flags & MF_SEPARATOR) != 0; }
    bool IsPopup() const { return (flags & MF_POPUP) != 0; }
};

inline MenuItem Item(uint32_t id, std::string text, uint32_t flags = 0) {
    return MenuItem{id, std::move(text), flags, {}};
}
inline MenuItem Separator() {
    return MenuItem{0, {}, MF_SEPARATOR, {}};
}
inline MenuItem Popup(std::string text, std::vector<MenuItem> items, uint32_t flags = 0) {
    return MenuItem{0, std::move(text), flags | MF_POPUP, std::move(items)};
}

struct Menu {
    uint32_t id = 0;  // 0 when only named
    std::string name; // empty when only numbered; compared without regard to case
    std::vector<MenuItem> items;

    // The item with a command id, searched through the popups; nullptr when absent.
    const MenuItem* FindCommand(uint32_t commandId) const;
};

// ---- images ------------------------------------------------------------------------------------
// A bitmap or icon: image bytes (BMP, PNG, ...) from an embedded file or given inline.
struct Image {
    uint32_t id = 0;
    std::string name;
    std::string file;                     // name of an embedded file (qor_embed_files)
    std::span<const unsigned char> bytes; // filled from `file` when the bundle is made
};

struct Cursor {
    uint32_t id = 0;
    std::string name;
    std::string file;
    int hotX = 0;
    int hotY = 0;
    std::span<const unsigned char> bytes;
};

// Other data by id or name and a type ("AVI", "GIF", "TEXT", ...).
struct RawData {
    uint32_t id = 0;
    std::string name;
    std::string type;
    std::string file;
    std::span<const unsigned char> bytes;
};

// ---- dialog templates --------------------------------------------------------------------------
enum class ControlKind {
    Button,      // push button ("Button")
    CheckBox,    // "Button" with BS_AUTOCHECKBOX
    RadioButton, // "Button" with BS_AUTORADIOBUTTON
    GroupBox,    // "Button" with BS_GROUPBOX
    Edit,        // "Edit"
    Static,      // "Static"
    ListBox,     // "ListBox"
    ComboBox,    // "ComboBox"
    Custom,      // className names it ("msctls_trackbar32", "SysListView32", "msctls_progress32", ...)
};

// Rectangle in dialog units: left, top, width, height.
struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct DialogControl {
    uint32_t id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::string caption;
    DialogRect rect;
    uint32_t style = 0;             // BS_/ES_/SS_/CBS_/LBS_ bits and WS_ bits (WS_TABSTOP, WS_GROUP...)
    std::string className;          // for ControlKind::Custom
    std::vector<std::string> items; // initial list or combo items, in order
    uint32_t exStyle = 0;

    // The window class name as the system reports it: "Button", "Edit", "Static", "ListBox",
    // "ComboBox" or className.
    std::string ClassName() const;
};

// A visible child control of a dialog template (WS_VISIBLE and WS_CHILD are added to `style`).
inline DialogControl ChildControl(int id, ControlKind kind, std::string caption, DialogRect rect,
                                  uint32_t style = 0) {
    DialogControl c;
    c.id = static_cast<uint32_t>(id);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = rect;
    c.style = style | WS_VISIBLE | WS_CHILD;
    return c;
}

struct DialogFont {
    std::string face = "MS Sans Serif";
    int pointSize = 8;
};

struct DialogTemplate {
    uint32_t id = 0;
    std::string name;
    std::string caption;
    int x = 0;
    int y = 0;
    int width = 0; // dialog units
    int height = 0;
    DialogFont font;
    uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    std::vector<DialogControl> controls; // in child (creation, tab) order

    const DialogControl* FindControl(uint32_t controlId) const;
};

// ---- version -----------------------------------------------------------------------------------
struct VersionInfo {
    std::array<uint16_t, 4> fileVersion{}; // major, minor, build, revision
    std::array<uint16_t, 4> productVersion{};
    std::vector<std::pair<std::string, std::string>> strings; // "FileDescription", "ProductName", ...

    // The two 32-bit words as the version resource holds them (major << 16 | minor, build << 16 | rev).
    uint32_t FileVersionMS() const { return uint32_t(fileVersion[0]) << 16 | fileVersion[1]; }
    uint32_t FileVersionLS() const { return uint32_t(fileVersion[2]) << 16 | fileVersion[3]; }
    uint32_t ProductVersionMS() const { return uint32_t(productVersion[0]) << 16 | productVersion[1]; }
    uint32_t ProductVersionLS() const { return uint32_t(productVersion[2]) << 16 | productVersion[3]; }
    // A version string by name (case-insensitive); empty when absent.
    std::string String(std::string_view name) const;
};

} // namespace res

// Everything a module carries.
struct ResourceBundle {
    std::vector<res::StringEntry> strings;
    std::vector<res::Menu> menus;
    std::vector<res::Image> bitmaps;
    std::vector<res::Image> icons;
    std::vector<res::Cursor> cursors;
    std::vector<res::DialogTemplate> dialogs;
    std::vector<res::RawData> data;
    res::VersionInfo version;

    EmbeddedFiles files{};               // the module's embedded files (set by the macros)
    std::vector<std::string> problems{}; // files named but not embedded, duplicate ids (set by the macros)
};

namespace detail {
// Resolves file names against the embedded files and records problems. Used by the macros.
ResourceBundle FinishBundle(ResourceBundle bundle, EmbeddedFiles files);
// Registers the program's bundle (QOR_PROGRAM_RESOURCES).
bool RegisterProgramResources(const ResourceBundle* bundle);
} // namespace detail

// Fast lookup over a bundle (ids and case-insensitive names).
class ResourceIndex {
public:
    explicit ResourceIndex(const ResourceBundle* bundle);
    const ResourceBundle* Bundle() const { return bundle_; }

    const res::StringEntry* String(uint32_t id) const;
    const res::Menu* Menu(uint32_t id) const;
    const res::Menu* Menu(std::string_view name) const;
    const res::Image* Bitmap(uint32_t id) const;
    const res::Image* Bitmap(std::string_view name) const;
    const res::Image* Icon(uint32_t id) const;
    const res::Image* Icon(std::string_view name) const;
    const res::Cursor* Cursor(uint32_t id) const;
    const res::Cursor* Cursor(std::string_view name) const;
    const res::DialogTemplate* Dialog(uint32_t id) const;
    const res::DialogTemplate* Dialog(std::string_view name) const;
    const res::RawData* Data(uint32_t id) const;
    const res::RawData* Data(std::string_view name) const;

private:
    template <class T> struct Table {
        std::unordered_map<uint32_t, const T*> byId;
        std::unordered_map<std::string, const T*> byName; // lower-case keys
    };
    const ResourceBundle* bundle_;
    std::unordered_map<uint32_t, const res::StringEntry*> strings_;
    Table<res::Menu> menus_;
    Table<res::Image> bitmaps_;
    Table<res::Image> icons_;
    Table<res::Cursor> cursors_;
    Table<res::DialogTemplate> dialogs_;
    Table<res::RawData> data_;
};

// ---- lookups (a null module = the program) ------------------------------------------------------

// LoadString into a buffer of bufferLength bytes: copies at most bufferLength - 1 bytes, never
// cutting a UTF-8 sequence, adds the terminating zero, answers the bytes copied (0 when the string is
// missing or bufferLength is 0; the buffer then holds "" if it has room).
int LoadString(HMODULE module, uint32_t id, char* buffer, int bufferLength);
// The string, cut to at most maxChars characters (UTF-8 code points); nullopt when missing.
std::optional<std::string> FindString(HMODULE module, uint32_t id, size_t maxChars = SIZE_MAX);
// LoadString(buffer of n) as a std::string: at most n - 1 bytes; "" when missing.
std::string LoadStringLimited(HMODULE module, uint32_t id, int bufferLength);
// The ids in [firstId, lastId] that have strings, ascending.
std::vector<uint32_t> StringIds(HMODULE module, uint32_t firstId, uint32_t lastId);

const res::Menu* LoadMenu(HMODULE module, uint32_t id);
const res::Menu* LoadMenu(HMODULE module, std::string_view name);
const res::Image* LoadBitmap(HMODULE module, uint32_t id);
const res::Image* LoadBitmap(HMODULE module, std::string_view name);
const res::Image* LoadIcon(HMODULE module, uint32_t id);
const res::Image* LoadIcon(HMODULE module, std::string_view name);
const res::Cursor* LoadCursor(HMODULE module, uint32_t id);
const res::Cursor* LoadCursor(HMODULE module, std::string_view name);
const res::DialogTemplate* FindDialogTemplate(HMODULE module, uint32_t id);
const res::DialogTemplate* FindDialogTemplate(HMODULE module, std::string_view name);
const res::RawData* FindData(HMODULE module, uint32_t id);
const res::RawData* FindData(HMODULE module, std::string_view name);
// The version resource; nullptr when the module has no bundle.
const res::VersionInfo* GetVersionInfo(HMODULE module);

} // namespace qor::os

// ---- the macros that define a module's bundle -----------------------------------------------------

#if defined(QOR_HAS_EMBEDDED_FILES)
__attribute__((visibility("hidden"))) qor::os::EmbeddedFiles QorEmbeddedFiles();
#define QOR_DETAIL_EMBEDDED_FILES QorEmbeddedFiles()
#else
#define QOR_DETAIL_EMBEDDED_FILES                                                                            \
    ::qor::os::EmbeddedFiles {}
#endif

// Defines the exported bundle of a module (one use per module).
#define QOR_MODULE_RESOURCES(...)                                                                            \
    extern "C" __attribute__((visibility("default"))) const ::qor::os::ResourceBundle*                       \
    QorModuleResources() {                                                                                   \
        _Pragma("GCC diagnostic push")                                                                       \
            _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"") static const ::qor::os::      \
                ResourceBundle bundle = ::qor::os::detail::FinishBundle(                                     \
                    ::qor::os::ResourceBundle __VA_ARGS__, QOR_DETAIL_EMBEDDED_FILES);                       \
        _Pragma("GCC diagnostic pop") return &bundle;                                                        \
    }

// Defines the bundle of the main program (or of a test program); found with a null HMODULE.
#define QOR_PROGRAM_RESOURCES(...)                                                                           \
    namespace {                                                                                              \
    const ::qor::os::ResourceBundle* QorProgramResourcesBundle() {                                           \
        _Pragma("GCC diagnostic push")                                                                       \
            _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"") static const ::qor::os::      \
                ResourceBundle bundle = ::qor::os::detail::FinishBundle(                                     \
                    ::qor::os::ResourceBundle __VA_ARGS__, QOR_DETAIL_EMBEDDED_FILES);                       \
        _Pragma("GCC diagnostic pop") return &bundle;                                                        \
    }                                                                                                        \
    [[maybe_unused]] const bool qorProgramResourcesRegistered =                                              \
        ::qor::os::detail::RegisterProgramResources(QorProgramResourcesBundle());                            \
    }
