// "Commander.MultiPoint": the multi-point dialog, its list operations, and the answers other
// modules read by name.
#include <QApplication>

#include "dialogs.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multipoint {

namespace {

constexpr const char* kFilter = "MultiPoint List (*.mpl)|*.mpl||";

bool WindowApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

std::string G(double v) {
    return os::Format("%g", v);
}

} // namespace

CommanderMultiPoint::CommanderMultiPoint() = default;
CommanderMultiPoint::~CommanderMultiPoint() = default;

MultiPointList* CommanderMultiPoint::List() {
    if (!model.Bound()) model.Bind(FindList(true));
    return model.Bound();
}

void CommanderMultiPoint::EnsureDialog() {
    if (created_) return;
    created_ = true;
    if (MultiPointList* l = List()) {
        state.centreX = G(l->list.centre[0]);
        state.centreY = G(l->list.centre[1]);
        state.unloadX = G(l->list.unload[0]);
        state.unloadY = G(l->list.unload[1]);
    }
    if (!WindowApplication()) return;
    dialog_ = std::make_unique<MultiPointDialog>(*this);
    if (!dialog_->Create(false)) dialog_.reset();
}

void CommanderMultiPoint::ReadControls() {
    if (dialog_ && dialog_->window()) dialog_->UpdateData(true);
}

void CommanderMultiPoint::RefreshControls() {
    if (dialog_ && dialog_->window()) dialog_->UpdateData(false);
}

HResult CommanderMultiPoint::GetItem(std::int32_t index, const char* name, const char** text, const char**,
                                     Word, BitmapHandle*) {
    EnsureDialog();
    MultiPointList* l = List();
    if (!name || !text) return kOk;
    const PointList empty;
    const PointList& list = l ? l->list : empty;
    if (os::IEquals(name, "UnloadPositionX"))
        answer_ = G(list.unload[0]);
    else if (os::IEquals(name, "UnloadPositionY"))
        answer_ = G(list.unload[1]);
    else if (os::IEquals(name, "CenterX"))
        answer_ = G(list.centre[0]);
    else if (os::IEquals(name, "CenterY"))
        answer_ = G(list.centre[1]);
    else if (os::IEquals(name, "Size"))
        answer_ = os::Format("%i", list.Count());
    else if (os::IEquals(name, "X") || os::IEquals(name, "Y")) {
        double xyz[3] = {0, 0, 0};
        list.GetPoint(index, xyz, nullptr);
        answer_ = G(os::IEquals(name, "X") ? xyz[0] : xyz[1]);
    } else if (os::IEquals(name, "FileName"))
        answer_ = state.fileName;
    else
        return kOk;
    *text = answer_.c_str();
    return kOk;
}

HResult CommanderMultiPoint::OnCommand(std::int32_t command, const char** text) {
    EnsureDialog();
    switch (command) {
    case 0:
    case 1:
        if (dialog_) {
            dialog_->SetLayout(command);
            RefreshControls();
            ui::ShowWindow(dialog_->window(), true);
        }
        return kOk;
    case 2:
        OpenByName(text && *text ? *text : "");
        return kOk;
    default:
        return kOk;
    }
}

void CommanderMultiPoint::LoadFile(const std::string& path, const std::string&) {
    MultiPointList* l = List();
    l->Update(nullptr, nullptr, nullptr);
    state.centreX = G(l->list.centre[0]);
    state.centreY = G(l->list.centre[1]);
    state.unloadX = G(l->list.unload[0]);
    state.unloadY = G(l->list.unload[1]);
    state.fileName = path;
    RefreshControls();
}

HResult CommanderMultiPoint::OpenByName(const std::string& name) {
    EnsureDialog();
    if (name.empty()) {
        ClearList();
        return kOk;
    }
    MultiPointList* l = List();
    if (!l) return kFail;
    std::string stored = name;
    K()->WriteIni(nullptr, "MultiPointFile", &stored, PARAM_STRING, 1, nullptr, nullptr);
    const std::string native = os::NativePath(name);
    switch (ReadMplFile(native, state.description, l->list)) {
    case MplResult::CannotOpen:
        ui::PromptService::messageBox(dialog_ ? dialog_->window() : nullptr, "Can not access file " + name,
                                      "", ui::MB_OK);
        return kFail;
    case MplResult::NotMpl:
    case MplResult::Corrupt:
        return kFail;
    case MplResult::Ok:
    case MplResult::WrongVersion:
        break;
    }
    LoadFile(name, native);
    return kOk;
}

HResult CommanderMultiPoint::OpenWithPrompt() {
    std::string path;
    K()->ReadIni(nullptr, "MultiPointFile", &path, PARAM_STRING, 1, nullptr, nullptr);
    if (ui::FilePrompt(nullptr, false, kFilter, "mpl", path) != ui::IDOK) return kFail;
    return OpenByName(path);
}

HResult CommanderMultiPoint::SaveWithPrompt() {
    ReadControls();
    MultiPointList* l = List();
    if (!l) return kFail;
    std::string path;
    K()->ReadIni(nullptr, "MultiPointFile", &path, PARAM_STRING, 1, nullptr, nullptr);
    if (ui::FilePrompt(nullptr, true, kFilter, "mpl", path) != ui::IDOK) return kFail;
    K()->WriteIni(nullptr, "MultiPointFile", &path, PARAM_STRING, 1, nullptr, nullptr);
    const double cx = os::AtoF(state.centreX), cy = os::AtoF(state.centreY);
    const double ux = os::AtoF(state.unloadX), uy = os::AtoF(state.unloadY);
    l->SetCenter(&cx, &cy);
    l->SetUnloadPosition(&ux, &uy);
    l->Update(nullptr, nullptr, nullptr);
    if (Failed(WriteMplFile(os::NativePath(path), state.description, l->list))) {
        ui::PromptService::messageBox(dialog_ ? dialog_->window() : nullptr, "Can not access file " + path,
                                      "", ui::MB_OK);
        return kFail;
    }
    state.fileName = path;
    return kOk;
}

void CommanderMultiPoint::ClearList() {
    MultiPointList* l = List();
    if (!l) return;
    if (l->list.Count() > 0 && ui::PromptService::messageBox(dialog_ ? dialog_->window() : nullptr,
                                                             "Remove all items. Are you sure?", "",
                                                             ui::MB_YESNO | ui::MB_TASKMODAL) != ui::IDYES)
        return;
    ReadControls();
    state.description.clear();
    l->Reset();
    RefreshControls();
}

void CommanderMultiPoint::AddPoint() {
    List();
    ReadControls();
    std::int32_t changed = 0;
    model.Command(1, 1000, 0, &changed);
    RefreshControls();
}

void CommanderMultiPoint::StartRun() {
    IQorObject* r = nullptr;
    if (Failed(K()->FindObject("Recorder.MultiPoint", nullptr, &r, nullptr, nullptr)) || !r) return;
    auto* recorder = static_cast<RecorderMultiPoint*>(static_cast<IQorRecorder*>(r));
    if (recorder->Active()) return;
    ReadControls();
    recorder->listName = state.description;
    recorder->saveSpectra = state.saveSpectra;
    IQorObject* process = nullptr;
    if (Failed(K()->CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr, nullptr, nullptr,
                                 nullptr)) ||
        !process)
        return;
    recorder->Prepare(0, nullptr, nullptr, 0);
    static_cast<IQorProcess*>(process)->Start(0, 0, recorder, 0, 0, 0);
}

void CommanderMultiPoint::Close() {
    QWidget* w = dialog_ ? dialog_->window() : nullptr;
    if (ui::PromptService::messageBox(w, "Do you want to save your changes ?", "Multi Point List",
                                      ui::MB_YESNO) == ui::IDYES)
        SaveWithPrompt();
    IQorObject* pl = nullptr;
    if (Succeeded(K()->LookupObject("Commander.PL", nullptr, nullptr, &pl, nullptr, nullptr)) && pl) {
        const char* name = state.fileName.c_str();
        static_cast<IQorCommander*>(pl)->OnCommand(3, &name);
    }
    ReadControls();
    if (w) ui::ShowWindow(w, false);
}

} // namespace qor::multipoint
