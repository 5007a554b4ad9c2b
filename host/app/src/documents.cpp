#include "documents.h"

#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "localizer.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/archive.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/splitter.h"
#include "qor/ui/window.h"

namespace qor::app {

namespace ui = qor::ui;

namespace {
constexpr int kMaxTreeDepth = 32;
constexpr std::uint32_t kMaxChildren = 100000;

// Keeps the area window the size of its view.
class ViewFilter : public QObject {
public:
    explicit ViewFilter(Document* d) : doc_(d) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize && doc_->areaWindow && doc_->view)
            doc_->areaWindow->setGeometry(0, 0, doc_->view->width(), doc_->view->height());
        return false;
    }

private:
    Document* doc_;
};

// A child frame that closes asks first whether to save its modified objects (Cancel keeps
// it open) and leaves its placement for the next view.
class CloseFilter : public QObject {
public:
    CloseFilter(Documents& docs, HostKernel& kernel, Document* d) : docs_(docs), kernel_(kernel), doc_(d) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Close || !doc_->frame) return false;
        if (Failed(docs_.Manage(doc_, 3, nullptr, nullptr))) {
            e->ignore();
            return true;
        }
        qor::os::WINDOWPLACEMENT wp = ui::GetWindowPlacement(doc_->frame);
        kernel_.WriteIni(nullptr, "MDIView", &wp, PARAM_BINARY, sizeof wp, nullptr, nullptr);
        return false;
    }

private:
    Documents& docs_;
    HostKernel& kernel_;
    Document* doc_;
};
} // namespace

void KeepUsable(QMdiSubWindow* child, const QWidget* area) {
    if (!child || !area) return;
    const QWidget* client = area;
    if (const auto* mdi = qobject_cast<const QMdiArea*>(area)) client = mdi->viewport();
    const int cw = client->width(), ch = client->height();
    if (cw < 50 || ch < 50) return; // the frame is not laid out yet
    if (child->isMinimized() || child->isMaximized()) return;
    QRect r = child->geometry();
    // A stored placement from a shaded, minimised or far smaller frame is no size to work in.
    const int minW = std::min(cw, std::max(320, cw * 2 / 3)), minH = std::min(ch, std::max(240, ch * 2 / 3));
    if (r.width() < std::min(minW, 200) || r.height() < std::min(minH, 150)) r.setSize(QSize(minW, minH));
    r.setWidth(std::min(r.width(), cw));
    r.setHeight(std::min(r.height(), ch));
    // Inside the client area: moved in, never cut.
    r.moveLeft(std::clamp(r.left(), 0, cw - r.width()));
    r.moveTop(std::clamp(r.top(), 0, ch - r.height()));
    if (r != child->geometry()) child->setGeometry(r);
}

Document::Document() = default;
Document::~Document() = default;

Documents::Documents(HostKernel& kernel, ui::MainFrame& frame, UiLocalizer& loc)
    : kernel_(kernel), frame_(frame), loc_(loc) {}

Documents::~Documents() {
    CloseAll();
}

bool Documents::IsStorableName(const std::string& name) {
    // The kind word before the first point decides: documents hold data objects and tables.
    const std::string kind = name.substr(0, name.find('.'));
    return qor::os::IEquals(kind, "DataMatrix") || qor::os::IEquals(kind, "Table");
}

std::vector<Document*> Documents::documents() const {
    std::vector<Document*> v;
    for (auto& d : docs_)
        v.push_back(d.get());
    return v;
}

HResult Documents::OpenNew() {
    auto doc = std::make_unique<Document>();
    Document* d = doc.get();
    d->view = new QWidget;
    ui::SetClassName(d->view, "AfxFrameOrView");
    auto* filter = new ViewFilter(d);
    filter->setParent(d->view);
    d->view->installEventFilter(filter);
    // Further panes are views of the same document; they get an area only when objects wait
    // for one, as every new view does.
    d->splitter = std::make_unique<ui::SplitterWnd>(d->view, [](int, int) {
        auto* pane = new QWidget;
        ui::SetClassName(pane, "AfxFrameOrView");
        return pane;
    });
    d->frame = frame_.createChild(d->splitter->widget(), "");
    auto* closing = new CloseFilter(*this, kernel_, d);
    closing->setParent(d->frame);
    d->frame->installEventFilter(closing);
    docs_.push_back(std::move(doc));
    const HResult r = GiveViewItsArea(*d);
    if (const auto fit = qor::os::FindString(nullptr, 12346))
        frame_.addFitCommand(d->frame, loc_.TranslateApplication(*fit));
    // Two thirds of the client area until a placement of its own is stored ("MDIView").
    if (const QWidget* client = frame_.mdiArea())
        d->frame->resize(std::max(320, client->width() * 2 / 3), std::max(240, client->height() * 2 / 3));
    kernel_.PlaceWindow(nullptr, d->frame, 0, "MDIView");
    KeepUsable(d->frame, frame_.mdiArea());
    QObject::connect(d->frame, &QObject::destroyed, d->view, [this, d] {
        auto it = std::find_if(docs_.begin(), docs_.end(), [d](auto& p) { return p.get() == d; });
        if (it == docs_.end()) return;
        kernel_.RemoveViews(d);
        if (lastOpened_ == d) lastOpened_ = nullptr;
        it->release(); // the frame is gone already; the record goes below
        docs_.erase(it);
        delete d;
    });
    return r;
}

Document* Documents::documentOf(const QMdiSubWindow* frame) const {
    if (!frame) return nullptr;
    for (auto& p : docs_)
        if (p->frame == frame) return p.get();
    return nullptr;
}

Document* Documents::activeDocument() const {
    return documentOf(frame_.activeChild());
}

void Documents::OnActivated(QMdiSubWindow* frame) {
    Document* doc = documentOf(frame);
    for (auto& p : docs_)
        if (p.get() != doc) p->active = false;
    if (!doc || doc->active) return;
    doc->active = true;
    if (doc->area) kernel_.SetActiveArea(doc->area);
}

void Documents::OnNonClientClick(QMdiSubWindow* frame) {
    Document* doc = documentOf(frame);
    if (!doc) return;
    if (doc->area) kernel_.SetActiveArea(doc->area);
    doc->active = false;
}

bool Documents::SplitActive() {
    Document* doc = activeDocument();
    if (!doc || !doc->splitter) return false;
    if (doc->splitter->rows() > 1 || doc->splitter->cols() > 1) return doc->splitter->split(1, 1);
    return doc->splitter->split(2, 2);
}

HResult Documents::GiveViewItsArea(Document& doc) {
    IQorObject* pending = kernel_.TakePendingObject();
    if (!pending && pendingList_.empty()) return kOk;
    IQorObject* area = nullptr;
    auto addTo = [&](IQorObject* object) -> HResult {
        const char* name = nullptr;
        const char* instance = nullptr;
        kernel_.GetObjectInfo(object, nullptr, &name, &instance, nullptr, nullptr, nullptr, nullptr);
        const std::string full = name ? name : "";
        // A bare data object whose instance names an area type (the live video's "Video") is
        // shown by that type, as the kernel offers it to the open areas by its instance.
        std::string typeName = full;
        if (qor::os::IEquals(full, "DataMatrix") && instance && *instance) {
            const char* kind = nullptr;
            const std::string key = std::string("AreaType.") + instance;
            if (Succeeded(kernel_.GetRegistration(key.c_str(), &kind, 0, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr)) &&
                kind)
                typeName = instance;
        }
        if (!area) {
            const size_t dot = full.find('.');
            std::string part = dot == std::string::npos ? full : full.substr(dot + 1);
            part = part.substr(0, part.find('.'));
            const std::string areaName = qor::os::IEquals(part, "Navigator") ? "Area." + part : "Area";
            const std::string instance = part + "<0>";
            if (Failed(kernel_.CreateObject(areaName.c_str(), instance.c_str(), &area, nullptr, nullptr,
                                            nullptr, nullptr, nullptr)) ||
                !area)
                return kFail;
        }
        return static_cast<IQorArea*>(area)->AddData(object, typeName.c_str());
    };
    HResult r = kOk;
    if (pending) r = addTo(pending);
    if (Succeeded(r) && !pendingList_.empty() && !area && !pending) {
        if (Failed(
                kernel_.CreateObject("Area", nullptr, &area, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
            !area)
            r = kFail;
    }
    for (IQorObject* o : pendingList_)
        if (Succeeded(r)) r = addTo(o);
    pendingList_.clear();
    if (Failed(r) || !area) return Failed(r) ? r : kFail;
    doc.area = area;
    void* child = nullptr;
    area->Properties(doc.view, 256, &child);
    doc.areaWindow = ui::toWidget(child);
    if (doc.areaWindow) doc.areaWindow->setGeometry(0, 0, doc.view->width(), doc.view->height());
    kernel_.AddView(&doc, area);
    kernel_.SetActiveArea(area);
    return kOk;
}

void Documents::StoreTree(os::Archive& ar, IQorObject* object) {
    const char* name = nullptr;
    kernel_.GetObjectInfo(object, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
    ar << std::string(name ? name : "");
    ar.Flush();
    const std::uint64_t p = ar.GetPosition();
    ar << std::uint32_t(0);
    object->Serialize(&ar);
    ar.Flush();
    const std::uint64_t q = ar.GetPosition();
    ar.Seek(p);
    ar << std::uint32_t(q - p);
    ar.Flush();
    ar.Seek(q);
    std::vector<IQorObject*> children;
    for (size_t row = 0; row < kernel_.ObjectCount(); ++row) {
        IQorObject* o = kernel_.ObjectAt(row);
        IQorObject* parent = nullptr;
        if (o &&
            Succeeded(
                kernel_.GetObjectInfo(o, nullptr, nullptr, nullptr, &parent, nullptr, nullptr, nullptr)) &&
            parent == object)
            children.push_back(o);
    }
    ar << std::uint32_t(children.size());
    for (IQorObject* c : children)
        StoreTree(ar, c);
}

void Documents::StoreTrees(os::Archive& ar, IQorObject** objects, std::int32_t count) {
    ar << std::uint32_t(std::max(0, count));
    for (std::int32_t i = 0; i < count; ++i)
        StoreTree(ar, objects[i]);
}

bool Documents::LoadTree(os::Archive& ar, IQorObject* parent, int depth, std::vector<IQorObject*>& loaded) {
    if (depth > kMaxTreeDepth) return false;
    const std::string name = ar.ReadString();
    const std::uint64_t p = ar.GetPosition();
    std::uint32_t length = 0;
    ar >> length;
    // The block cannot reach past the end of the file.
    if (length < 4 || length - 4 > ar.Remaining()) return false;
    IQorObject* object = nullptr;
    if (IsStorableName(name) &&
        Succeeded(kernel_.CreateObject(name.c_str(), nullptr, &object, parent, nullptr, nullptr, nullptr,
                                       nullptr)) &&
        object) {
        try {
            object->Serialize(&ar);
        } catch (const os::ArchiveError&) {
            // The object read past its block; the block length puts the archive right below.
        }
        if (!parent) loaded.push_back(object);
    } else {
        object = nullptr; // not a kind a document holds, or not creatable: skipped by its length
    }
    ar.Seek(p + length);
    std::uint32_t children = 0;
    ar >> children;
    if (children > kMaxChildren || children > ar.Remaining()) return false;
    for (std::uint32_t i = 0; i < children; ++i)
        if (!LoadTree(ar, object, depth + 1, loaded)) return false;
    return true;
}

bool Documents::LoadTrees(os::Archive& ar, std::vector<IQorObject*>& loaded) {
    try {
        std::uint32_t count = 0;
        ar >> count;
        if (count > ar.Remaining()) return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!LoadTree(ar, nullptr, 0, loaded)) return false;
        return true;
    } catch (const os::ArchiveError&) {
        return false;
    }
}

HResult Documents::SaveObjects(const std::string& path, IQorObject** objects, std::int32_t count) {
    if (path.empty()) return kFail;
    os::MemoryStream out;
    try {
        os::Archive ar(out, os::Archive::store);
        ar << std::uint32_t(0);
        StoreTrees(ar, objects, count);
        ar.Flush();
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    const std::vector<std::uint8_t> bytes = out.TakeBytes();
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (os::WriteFileAtomic(path, data)) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        InfoBlock* info = nullptr;
        if (objects[i] && Succeeded(objects[i]->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            info->words[0] = 0; // saved
    }
    return kOk;
}

HResult Documents::SaveDocument(Document* doc, const std::string& path) {
    if (!doc) return kFail;
    const std::string target = path.empty() ? doc->path : path;
    if (target.empty()) return kFail;
    IQorObject** list = nullptr;
    std::int32_t n = 0;
    if (doc->area) static_cast<IQorArea*>(doc->area)->GetDataList(&list, &n);
    const HResult r = SaveObjects(target, list, n);
    if (Succeeded(r)) doc->path = target;
    return r;
}

HResult Documents::SaveDocumentAs(Document* doc, const std::string& path, IQorFileFilter* filter,
                                  const std::string& filterName) {
    if (!doc || path.empty()) return kFail;
    // Saved under a new file, the data the window is named by takes the file's name (without its
    // extension), as the auto-save names what it writes; the file carries that name, so that the
    // data reads back as it is shown. A failed write gives the old name back.
    IQorObject* named = nullptr;
    std::string oldTitle;
    if (path != doc->path && doc->area) {
        static_cast<IQorArea*>(doc->area)->GetActiveData(&named);
        const std::string name = std::filesystem::path(path).stem().string();
        const char* title = nullptr;
        if (named && Succeeded(kernel_.GetObjectInfo(named, nullptr, nullptr, nullptr, nullptr, &title,
                                                     nullptr, nullptr))) {
            oldTitle = title ? title : "";
            if (!name.empty())
                kernel_.SetObjectInfo(named, nullptr, nullptr, nullptr, name.c_str(), nullptr, nullptr);
        } else {
            named = nullptr;
        }
    }
    const auto restoreName = [&] {
        if (named)
            kernel_.SetObjectInfo(named, nullptr, nullptr, nullptr, oldTitle.c_str(), nullptr, nullptr);
    };
    if (!filter) {
        const HResult r = SaveDocument(doc, path);
        if (Succeeded(r))
            doc->format.clear();
        else
            restoreName();
        return r;
    }
    IQorObject** list = nullptr;
    std::int32_t n = 0;
    if (!doc->area || Failed(static_cast<IQorArea*>(doc->area)->GetDataList(&list, &n)) || !list || n <= 0) {
        restoreName();
        return kFail;
    }
    // The filter writes atomically; a failure leaves no file and the data unsaved.
    std::vector<IQorObject*> objects(list, list + n);
    if (Failed(filter->WriteFile(path.c_str(), objects.data(), n)) ||
        !std::filesystem::is_regular_file(path)) {
        restoreName();
        return kFail;
    }
    for (IQorObject* o : objects) {
        if (!o) continue;
        kernel_.SetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, path.c_str(), filterName.c_str());
        InfoBlock* info = nullptr;
        if (Succeeded(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) info->words[0] = 0;
    }
    doc->path = path;
    doc->format = filterName;
    return kOk;
}

Document* Documents::documentOfObject(IQorObject* object) const {
    if (!object) return nullptr;
    for (auto& p : docs_) {
        if (!p->area) continue;
        IQorObject** list = nullptr;
        std::int32_t n = 0;
        static_cast<IQorArea*>(p->area)->GetDataList(&list, &n);
        for (std::int32_t i = 0; list && i < n; ++i)
            if (list[i] == object) return p.get();
    }
    return nullptr;
}

Document* Documents::saveTarget() const {
    if (Document* d = documentOfObject(savingObject_)) return d;
    return activeDocument();
}

HResult Documents::SaveDocumentOf(const std::string& path, IQorObject** objects, std::int32_t count) {
    for (auto& p : docs_) {
        if (!p->area) continue;
        IQorObject* active = nullptr;
        static_cast<IQorArea*>(p->area)->GetActiveData(&active);
        bool match = false;
        for (std::int32_t i = 0; i < count; ++i)
            if (objects[i] == active) match = true;
        if (!match) continue;
        IQorObject** list = nullptr;
        std::int32_t n = 0;
        static_cast<IQorArea*>(p->area)->GetDataList(&list, &n);
        const HResult r = SaveObjects(path, list, n);
        if (Succeeded(r)) p->path = path;
        return r;
    }
    return kFail;
}

HResult Documents::OpenFile(const std::string& path) {
    // Through the one reader: a pipe is not waited on, a file larger than the program allows
    // itself is refused before it is read.
    std::string text;
    if (os::ReadWholeFile(path, text)) return kFail;
    os::MemoryStream in(std::vector<std::uint8_t>(text.begin(), text.end()));
    text = std::string();
    std::vector<IQorObject*> loaded;
    try {
        os::Archive ar(in, os::Archive::load);
        std::uint32_t version = 0;
        ar >> version;
        if (!LoadTrees(ar, loaded)) {
            for (IQorObject* o : loaded)
                kernel_.DestroyObject(o);
            return kFail;
        }
    } catch (const os::ArchiveError&) {
        for (IQorObject* o : loaded)
            kernel_.DestroyObject(o);
        return kFail;
    }
    lastOpened_ = nullptr;
    // An empty document is its header alone: a file with more bytes that reads as one (a picture
    // or table cut short whose first bytes happen to) is refused like any file no reader knows.
    if (loaded.empty()) return in.Position() == in.Size() ? kOk : kFail;
    for (IQorObject* o : loaded)
        pendingList_.push_back(o);
    const HResult r = OpenNew();
    if (!docs_.empty()) {
        lastOpened_ = docs_.back().get();
        lastOpened_->path = path;
        lastOpened_->format.clear();
    }
    // What was just read equals its file: unchanged since saved, and known by the file's name
    // when it has no title of its own.
    // The document format keeps no title: data without one of its own (or only its kind's name)
    // takes the file's name, which Save As gave it.
    const std::string stem = std::filesystem::path(path).stem().string();
    for (IQorObject* o : loaded) {
        const char* title = nullptr;
        const char* file = nullptr;
        const char* name = nullptr;
        kernel_.GetObjectInfo(o, nullptr, &name, nullptr, nullptr, &title, &file, nullptr);
        if (!title || !*title || (name && std::string(title) == name))
            kernel_.SetObjectInfo(o, nullptr, nullptr, nullptr, stem.c_str(), nullptr, nullptr);
        if (!file || !*file)
            kernel_.SetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, path.c_str(), nullptr);
        InfoBlock* info = nullptr;
        if (Succeeded(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) info->words[0] = 0;
    }
    return r;
}

HResult Documents::Manage(void* document, std::int32_t mode, os::Archive* archive, IQorObject** area) {
    auto* doc = static_cast<Document*>(document);
    switch (mode) {
    case 0: {
        if (!doc) return kFail;
        const HResult r = GiveViewItsArea(*doc);
        if (area) *area = doc->area;
        return r;
    }
    case 1:
        kernel_.RemoveViews(document);
        return kOk;
    case 2: {
        if (!archive) return kFail;
        // A short or failing archive is a failure of this call: no exception leaves the slot.
        try {
            if (archive->IsStoring()) {
                *archive << std::uint32_t(0);
                if (doc && doc->area) {
                    IQorObject** list = nullptr;
                    std::int32_t n = 0;
                    static_cast<IQorArea*>(doc->area)->GetDataList(&list, &n);
                    StoreTrees(*archive, list, n);
                }
                return kOk;
            }
            std::uint32_t version = 0;
            *archive >> version;
        } catch (const os::ArchiveError&) {
            return kFail;
        }
        std::vector<IQorObject*> loaded;
        const bool ok = LoadTrees(*archive, loaded);
        for (IQorObject* o : loaded)
            pendingList_.push_back(o);
        return ok ? kOk : kFail;
    }
    case 3: {
        if (!doc || !doc->area) return kOk;
        IQorObject** list = nullptr;
        std::int32_t n = 0;
        static_cast<IQorArea*>(doc->area)->GetDataList(&list, &n);
        for (std::int32_t i = 0; i < n; ++i) {
            InfoBlock* info = nullptr;
            if (!list[i] || Failed(list[i]->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info)
                continue;
            if (info->words[0] != 0 && !(info->words[2] & 1)) {
                const HResult r = SaveModified(list[i]);
                if (Failed(r)) return r;
            }
        }
        return kOk;
    }
    default:
        return kFail;
    }
}

HResult Documents::SaveModified(IQorObject* object) {
    if (!object) return kOk;
    // The prompt names the data: its title, else its file's name, else its instance or kind.
    const char* name = nullptr;
    const char* instance = nullptr;
    const char* objectTitle = nullptr;
    const char* file = nullptr;
    kernel_.GetObjectInfo(object, nullptr, &name, &instance, nullptr, &objectTitle, &file, nullptr);
    std::string title = objectTitle ? objectTitle : "";
    if (title.empty() && file && *file)
        title = std::filesystem::path(qor::os::NativePath(file)).filename().string();
    if (title.empty() && instance) title = instance;
    if (title.empty() && name) title = name;
    std::string prompt = ui::FrameworkText(61699);
    const size_t at = prompt.find("%1");
    if (at != std::string::npos) prompt.replace(at, 2, title);
    const int answer = ui::PromptService::messageBox(nullptr, prompt, "Veltrix",
                                                     ui::MB_YESNOCANCEL | ui::MB_ICONEXCLAMATION);
    if (answer == ui::IDNO) return kOk;
    if (answer != ui::IDYES) return kFail;
    // Save goes the way of the menu command (plug-ins first, then the frame), on this object's
    // document.
    savingObject_ = object;
    ui::SendCommand(57603);
    savingObject_ = nullptr;
    InfoBlock* info = nullptr;
    object->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    return info && info->words[0] == 0 ? kOk : kFail;
}

void Documents::UpdateCaptions() {
    std::vector<Document*> toClose;
    for (auto& p : docs_) {
        Document* d = p.get();
        if (!d->area) continue;
        IQorObject* data = nullptr;
        static_cast<IQorArea*>(d->area)->GetActiveData(&data);
        if (!data) {
            toClose.push_back(d);
            continue;
        }
        InfoBlock* info = nullptr;
        data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        const char* inst = nullptr;
        const char* objectTitle = nullptr;
        const char* file = nullptr;
        kernel_.GetObjectInfo(data, nullptr, nullptr, &inst, nullptr, &objectTitle, &file, nullptr);
        const std::string instance = inst ? inst : "";
        // An object without a title of its own is known by the name of its file.
        std::string shown = objectTitle ? objectTitle : "";
        if (shown.empty() && file)
            shown = std::filesystem::path(qor::os::NativePath(file)).filename().string();
        std::string title = instance.empty() ? shown : loc_.Translate(instance, "MainWindow") + " : " + shown;
        const bool unsaved = info && !(info->words[2] & 1) && info->words[0] != 0;
        if (info && !(info->words[2] & 1)) d->modified = info->words[0] != 0;
        if (unsaved) title += " *";
        if (title != d->title) {
            d->title = title;
            if (d->frame) d->frame->setWindowTitle(QString::fromStdString(title));
        }
    }
    for (Document* d : toClose)
        Close(d);
}

void Documents::Close(Document* d) {
    if (d->frame) d->frame->close(); // its placement is saved as it closes
}

void Documents::CloseAll() {
    const auto all = documents();
    for (Document* d : all) {
        kernel_.RemoveViews(d);
        d->area = nullptr;
        if (d->frame) {
            QObject::disconnect(d->frame, nullptr, d->view, nullptr);
            delete d->frame;
        }
    }
    docs_.clear();
}

} // namespace qor::app
