// Plate parameter files (".mwp"), the list of points and the list of names, and the "Select
// parameters" dialog (6018).
#include "param_file.h"

#include "dialogs.h"
#include "qor/os/archive.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

// The position in this list is the request bit: box i stands for 1u << i, so 6069 at index 2 is
// bit 4. The captions in the template follow the same order, and both have to change together.
constexpr int kBoxes[5] = {6067, 6068, 6069, 6070, 6071};

// Built on first use and kept in a static, because the dialog is given its address.
const res::DialogTemplate& SelectParamsTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6018;
        t.caption = "Select parameters";
        t.width = 140;
        t.height = 100;
        const char* texts[5] = {"Plate", "Mapping", "Acquisition", "Output", "List of points"};
        for (int i = 0; i < 5; ++i) {
            res::DialogControl c;
            c.id = static_cast<std::uint32_t>(kBoxes[i]);
            c.kind = Kind::CheckBox;
            c.caption = texts[i];
            // The boxes are 14 units apart; the fifth starts at 8 + 14 * 4 = 64 and ends at 74,
            // just above the buttons at 80.
            c.rect = {10, 8 + 14 * i, 80, 10};
            c.style = res::WS_VISIBLE | res::WS_CHILD | res::WS_TABSTOP;
            t.controls.push_back(c);
        }
        for (int i = 0; i < 2; ++i) {
            res::DialogControl c;
            // Ids 1 and 2 are the standard IDOK and IDCANCEL.
            c.id = static_cast<std::uint32_t>(i + 1);
            c.kind = Kind::Button;
            c.caption = i == 0 ? "OK" : "Cancel";
            c.rect = {10 + 62 * i, 80, 55, 14};
            c.style =
                res::WS_VISIBLE | res::WS_CHILD | res::WS_TABSTOP | (i == 0 ? res::BS_DEFPUSHBUTTON : 0u);
            t.controls.push_back(c);
        }
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(SelectParamsTemplate);

// Takes the request to pre-tick and gives back the operator's choice in the same field. The field
// is only rewritten on OK, so the caller must look at the DoModal result first.
class SelectParamsDialog : public ui::Dialog {
public:
    SelectParamsDialog(std::uint32_t available, std::uint32_t request)
        : ui::Dialog(&SelectParamsTemplate()), request(request), available_(available) {}
    std::uint32_t request;

protected:
    bool OnInitDialog() override {
        for (int i = 0; i < 5; ++i) {
            const std::uint32_t flag = 1u << i;
            ui::EnableWindow(GetDlgItem(kBoxes[i]), (available_ & flag) != 0);
            // A requested part that is not available appears ticked but disabled, so the operator
            // cannot clear it; AskParameters masks it out afterwards.
            ui::SetCheck(GetDlgItem(kBoxes[i]), (request & flag) ? 1 : 0);
        }
        return true;
    }
    void OnOK() override {
        // The choice is rebuilt from the boxes alone: the first and third ticked give 1 | 4 = 5.
        request = 0;
        for (int i = 0; i < 5; ++i)
            if (ui::GetCheck(GetDlgItem(kBoxes[i]))) request |= 1u << i;
        EndDialog(1);
    }

private:
    std::uint32_t available_;
};

// The ticked request, or 0 when cancelled or nothing ticked is available.
std::uint32_t AskParameters(std::uint32_t available, std::uint32_t request) {
    SelectParamsDialog dlg(available, request);
    if (dlg.DoModal() != 1) return 0;
    // Removes the disabled boxes that were still ticked. With all five requested (31) and only the
    // second and fourth available (2 + 8), the result is 10.
    return dlg.request & available;
}

// Gives the live settings of the open main dialog, or else a shared fallback that is read afresh
// on each call. Values changed in the fallback last only when they are written with WriteMapping
// or WriteOutputs, as the next call reads over them. The reference to the dialog's settings must
// not outlive the dialog.
MainSettings& Settings() {
    static MainSettings fallback;
    if (MainDialog* m = Main()) return m->settings;
    fallback.Read();
    return fallback;
}

bool IsTextFile(const std::string& path) {
    return os::IEndsWith(path, ".csv") || os::IEndsWith(path, ".txt");
}

IQorObject* Named(const std::string& name) {
    IQorObject* o = nullptr;
    if (Failed(K()->FindObject(name.c_str(), nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

} // namespace

// ---- text files ----
HResult WritePointsFile(const std::string& path) {
    SampleMapList* list = FindMapList(false);
    // A missing or empty list counts as success without touching the file, so an existing file
    // keeps its contents.
    if (!list || list->list.Size() == 0) return kOk;
    const std::string text = PointsFileText(list->list);
    // A true result of the write means an error here.
    if (os::WriteFileAtomic(os::NativePath(path), text)) return kFail;
    return kOk;
}

HResult ReadPointsFile(const std::string& path) {
    SampleMapList* list = FindMapList(true);
    if (!list) return kFail;
    list->list.Reset();
    std::string text;
    if (!ReadWholeFile(os::FindPath(path), text)) return kFail;
    SampleMultiWell* plate = GlobalPlate(false);
    for (const auto& p : ParsePointsFile(text)) {
        // Column and row stay -1 when there is no plate; the point is then listed by its
        // coordinates alone.
        std::int32_t c = -1, r = -1;
        if (plate) plate->plate.StoreWellPosition({p[0], p[1], p[2]}, &c, &r, true);
        list->list.AddPoint(c, r, p.data(), nullptr, nullptr);
    }
    if (MainDialog* m = Main()) m->RefreshListWindow();
    return kOk;
}

HResult ReadNamesFile(const std::string& path) {
    SampleMultiWell* plate = GlobalPlate(false);
    // Names need a plate that already exists; unlike a plate block in a parameter file, a names
    // file does not create one.
    if (!plate) return kFail;
    std::string text;
    if (!ReadWholeFile(os::FindPath(path), text)) return kFail;
    for (const NameCell& cell : ParseNamesFile(text))
        plate->plate.SetWellLabel(cell.column, cell.row, cell.text.c_str());
    // One update after the whole loop is enough to announce all the new labels.
    plate->Update(nullptr, nullptr, nullptr);
    return kOk;
}

HResult WriteNamesFile(const std::string&) {
    if (!GlobalPlate(false)) return kFail;
    // Writing names is not offered: say so and report the failure to the caller.
    Box("Not yet implemented", "", ui::MB_OK);
    return kFail;
}

// ---- ".mwp" ----
HResult ReadParamFile(const std::string& path, std::uint32_t request) {
    // Reads the file's bytes once and parses them twice: the first pass only finds out which parts
    // the file has, then the operator chooses, and the second pass loads the chosen parts.
    const std::string file = os::FindPath(path);
    std::string bytes;
    if (!ReadWholeFile(file, bytes)) {
        Box("Can not access file " + path, "", ui::MB_OK);
        return kFail;
    }
    SampleMultiWell* plate = GlobalPlate(false);
    IQorObject* setup = Named("Sample.MWAcqSetup");
    SampleMapList* list = FindMapList(false);
    (void)setup;
    (void)list;
    os::MemoryStream probe(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::uint32_t available = 0;
    if (Failed(ReadParamFile(probe, request, &available, nullptr))) return kFail;
    request = AskParameters(available, request);
    // Cancelling gives kFail just like a read error, but without a message; nothing has been
    // loaded at this point.
    if (!request) return kFail;
    // The probe stream has already been read from, so the second pass gets a fresh stream over the
    // same bytes.
    os::MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    MainSettings& s = Settings();
    // Called with the flag of a block and an archive to read it from. Each case must read in the
    // order in which WriteParamFile writes that block.
    return ReadParamFile(stream, request, nullptr, [&](std::int32_t flag, os::Archive& ar) {
        switch (flag) {
        case kParamPlate: {
            // A missing plate is created only now, once its block is really loaded, so a cancelled
            // dialog leaves no new plate behind.
            if (!plate) plate = GlobalPlate(true);
            if (plate && Succeeded(plate->Serialize(&ar))) plate->plate.fileName = path;
            break;
        }
        case kParamMapping: {
            MappingBlock m;
            // The head is read into a local block first, so a damaged one leaves the current
            // settings untouched.
            if (Failed(ReadMappingBlockHead(ar, m))) break;
            s.selectMode = static_cast<std::uint32_t>(m.selectMode);
            s.customAcq = static_cast<std::uint32_t>(m.customAcq);
            s.customMap = static_cast<std::uint32_t>(m.customMap);
            s.videoDisplay = static_cast<std::uint32_t>(m.videoDisplay);
            s.videoCapture = static_cast<std::uint32_t>(m.videoCapture);
            s.mapperName = m.mapperName;
            s.WriteMapping();
            // The state of the mapper named in the head follows directly in the same archive, and
            // the mapper reads it itself.
            if (!m.mapperName.empty())
                if (IQorObject* mapper = Named("MWMapper." + m.mapperName)) mapper->Serialize(&ar);
            break;
        }
        case kParamAcq:
            // The loaded set-up goes to the instrument only if it was read completely; mode 1
            // keeps the position memory on.
            if (auto* o = static_cast<SampleAcqSetup*>(Named("Sample.MWAcqSetup"));
                o && Succeeded(o->Serialize(&ar)))
                o->Restore(1);
            break;
        case kParamOutput: {
            OutputBlock o;
            if (Failed(ReadOutputBlockHead(ar, o))) break;
            for (std::size_t i = 0; i < 3; ++i) {
                s.outputMode[i] = o.mode[i];
                s.outputName[i] = o.name[i];
            }
            s.WriteOutputs();
            // The outputs' own data follows the head in slot order, with nothing stored for an
            // empty name. An output used in two slots is written twice and therefore read twice.
            for (std::size_t i = 0; i < 3; ++i)
                if (!o.name[i].empty())
                    if (IQorObject* out = Named("MWOutput." + o.name[i])) out->Serialize(&ar);
            break;
        }
        case kParamList:
            if (SampleMapList* l = FindMapList(true)) l->Serialize(&ar);
            break;
        default:
            break;
        }
    });
}

HResult WriteParamFile(const std::string& path, std::uint32_t request) {
    SampleMultiWell* plate = GlobalPlate(false);
    IQorObject* setup = nullptr;
    K()->LookupObject("Sample.MWAcqSetup", nullptr, nullptr, &setup, nullptr, nullptr);
    SampleMapList* list = FindMapList(false);
    // Mapping and output come from the main settings, which exist even without an open dialog; the
    // other three parts need their object.
    std::uint32_t available = kParamMapping | kParamOutput;
    if (plate) available |= kParamPlate;
    if (setup) available |= kParamAcq;
    if (list) available |= kParamList;
    request = AskParameters(available, request);
    if (!request) return kFail;
    MainSettings& s = Settings();
    // The writers capture local variables by reference, so the list must be used up before this
    // function returns.
    std::vector<ParamBlockWriter> blocks;
    if (request & kParamPlate)
        blocks.push_back(
            {kParamPlate, [&](os::Archive& ar) { return plate && Succeeded(plate->Serialize(&ar)); }});
    if (request & kParamMapping)
        blocks.push_back({kParamMapping, [&](os::Archive& ar) {
                              // The values are given by position, so their order has to follow the
                              // members of MappingBlock.
                              MappingBlock m{static_cast<std::int32_t>(s.selectMode),
                                             static_cast<std::int32_t>(s.customAcq),
                                             static_cast<std::int32_t>(s.customMap),
                                             static_cast<std::int32_t>(s.videoDisplay),
                                             static_cast<std::int32_t>(s.videoCapture),
                                             s.mapperName};
                              WriteMappingBlockHead(ar, m);
                              if (!s.mapperName.empty())
                                  if (IQorObject* mapper = Named("MWMapper." + s.mapperName))
                                      mapper->Serialize(&ar);
                              return true;
                          }});
    if (request & kParamAcq)
        blocks.push_back({kParamAcq, [&](os::Archive& ar) {
                              if (!setup) return false;
                              // Refreshes the object from the instrument, so that the file gets
                              // the present set-up and not the one memorised earlier.
                              static_cast<SampleAcqSetup*>(setup)->Capture();
                              return Succeeded(setup->Serialize(&ar));
                          }});
    if (request & kParamOutput)
        blocks.push_back({kParamOutput, [&](os::Archive& ar) {
                              OutputBlock o;
                              for (std::size_t i = 0; i < 3; ++i) {
                                  o.mode[i] = s.outputMode[i];
                                  o.name[i] = s.outputName[i];
                              }
                              // The head with all three modes and names comes first, because the
                              // reader needs the names to find the objects for the data behind it.
                              WriteOutputBlockHead(ar, o);
                              for (std::size_t i = 0; i < 3; ++i)
                                  if (!o.name[i].empty())
                                      if (IQorObject* out = Named("MWOutput." + o.name[i]))
                                          out->Serialize(&ar);
                              return true;
                          }});
    if (request & kParamList)
        blocks.push_back(
            {kParamList, [&](os::Archive& ar) { return list && Succeeded(list->Serialize(&ar)); }});
    // The whole file is built in memory first; if a block cannot be written, the file on disk has
    // not been touched yet.
    os::MemoryStream stream;
    if (Failed(WriteParamFile(stream, blocks))) return kFail;
    const auto& bytes = stream.Bytes();
    if (os::WriteFileAtomic(os::NativePath(path),
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        Box("Can not access file " + path, "", ui::MB_OK);
        return kFail;
    }
    // The plate takes the new file name only after a successful write, and only if the plate was
    // among the saved parts.
    if ((request & kParamPlate) && plate) plate->plate.fileName = path;
    return kOk;
}

// ---- the file choice ----
namespace {

// One prompt variant: filter holds pairs of text and pattern separated by '|' and closed by "||",
// and ext is the default extension.
struct Choice {
    const char* filter;
    const char* ext;
};
// The index matters below: 0 is for general requests, 1 and 2 for the list of points, 3 and 4 for
// the list of names. Within a pair the second variant puts the csv type first.
constexpr Choice kChoices[5] = {
    {"MultiWell Parameters (*.mwp)|*.mwp||", "mwp"},
    {"MultiWell Parameters (*.mwp)|*.mwp|List of points (*.csv)|*.csv||", "mwp"},
    {"List of points (*.csv)|*.csv|MultiWell Parameters (*.mwp)|*.mwp||", "csv"},
    {"MultiWell Parameters (*.mwp)|*.mwp|List of names (*.csv)|*.csv||", "mwp"},
    {"List of names (*.csv)|*.csv|MultiWell Parameters (*.mwp)|*.mwp||", "csv"},
};

// Shared path of opening and saving: the request selects the remembered file name and the prompt,
// and the ending of the chosen file then selects the text or the parameter format.
HResult OpenOrSaveParams(bool save, std::uint32_t request) {
    std::string names[3];
    K()->ReadIni(nullptr, "MWParamFName", names, PARAM_STRING, 3, nullptr, nullptr);
    // No request means all five parts: 1 + 2 + 4 + 8 + 16 = 31.
    if (request == 0) request = 31;
    std::string start;
    int c = 0;
    if (request == kParamPlate) {
        start = names[2];
        // The type used last is offered first: a remembered csv or txt file selects variant 4,
        // anything else variant 3.
        c = IsTextFile(start) ? 4 : 3;
    } else if (request == kParamList) {
        start = names[1];
        c = IsTextFile(start) ? 2 : 1;
    } else {
        start = names[0];
    }
    if (start.size() > 259) start.resize(259);
    std::string path = start;
    if (RunFilePrompt(save, kChoices[c].filter, kChoices[c].ext, path) != ui::IDOK) return kFail;
    // Integer division maps the variant back to its name slot: 0 gives 0, 1 and 2 give 1, 3 and 4
    // give 2.
    names[(c + 1) / 2] = path;
    // Stored before the file is read or written, so the name is remembered even when that fails.
    K()->WriteIni(nullptr, "MWParamFName", names, PARAM_STRING, 3, nullptr, nullptr);
    if (IsTextFile(path)) {
        const bool points = c == 1 || c == 2;
        if (save) return points ? WritePointsFile(path) : WriteNamesFile(path);
        return points ? ReadPointsFile(path) : ReadNamesFile(path);
    }
    // For a parameter file the request is only the initial tick state; the operator can still
    // change it in the "Select parameters" dialog.
    return save ? WriteParamFile(path, request) : ReadParamFile(path, request);
}

} // namespace

HResult OpenParamFile(std::uint32_t request) {
    return OpenOrSaveParams(false, request);
}

HResult SaveParamFile(std::uint32_t request) {
    return OpenOrSaveParams(true, request);
}

} // namespace qor::multiwell
