// Documents, views and child frames: a document is the set of data objects that one area
// shows; each MDI child holds one view whose area window fills it. Saving writes the area's
// object trees; opening recreates them, but only objects of the kinds a document holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"

class QWidget;
class QMdiSubWindow;

namespace qor::ui {
class MainFrame;
class SplitterWnd;
} // namespace qor::ui
namespace qor::os {
class Archive;
}
namespace qor {
class IQorFileFilter;
}

namespace qor::app {

class UiLocalizer;

struct Document {
    Document();
    ~Document();
    QMdiSubWindow* frame = nullptr;
    QWidget* view = nullptr; // the first pane of the child frame's splitter
    QWidget* areaWindow = nullptr;
    IQorObject* area = nullptr;
    bool modified = false;
    bool active = false; // the view is the active one (its area was made the active area)
    std::string title;
    std::string path;   // the file it was opened from or saved to
    std::string format; // the filter registration that wrote path ("": the document format)
    std::unique_ptr<ui::SplitterWnd> splitter; // the child frame's client: 2 x 2 panes at most
};

// Gives a document frame a size to work in (two thirds of the client area when its placement
// is a title bar or smaller) and moves it inside the MDI client area.
void KeepUsable(QMdiSubWindow* child, const QWidget* area);

class Documents {
public:
    Documents(HostKernel& kernel, ui::MainFrame& frame, UiLocalizer& loc);
    ~Documents();

    // A new document window whose view takes the pending object(s).
    HResult OpenNew();
    HResult Manage(void* document, std::int32_t mode, os::Archive* archive, IQorObject** area);
    void UpdateCaptions();
    HResult SaveModified(IQorObject* object);
    std::vector<Document*> documents() const;
    // The document of a child frame, of the active child frame.
    Document* documentOf(const QMdiSubWindow* frame) const;
    Document* activeDocument() const;
    // A child frame was activated: its view's area becomes the active area unless the view
    // was active already.
    void OnActivated(QMdiSubWindow* frame);
    // A click on a child frame's caption or borders: its view's area becomes the active area
    // and the view is no longer marked active.
    void OnNonClientClick(QMdiSubWindow* frame);
    // Splits the active child frame into 2 x 2 panes, or joins them back; false without one.
    bool SplitActive();
    void CloseAll();
    // Names a document may create when it is loaded: data objects only.
    static bool IsStorableName(const std::string& name);
    // Loads object trees from an archive (the count and trees after the version). The created
    // top-level objects are appended to `loaded`. False on a malformed file.
    bool LoadTrees(os::Archive& ar, std::vector<IQorObject*>& loaded);
    void StoreTrees(os::Archive& ar, IQorObject** objects, std::int32_t count);
    // Writes a document file (version 0, the object trees) atomically; E_FAIL when it could not.
    HResult SaveObjects(const std::string& path, IQorObject** objects, std::int32_t count);
    // Saves a document's objects under a path (its own path when empty); the path becomes the
    // document's. E_FAIL when there is no path or the file could not be written.
    HResult SaveDocument(Document* doc, const std::string& path);
    // Saves a document's objects in a format: `filter` null writes the document format, else
    // the filter writes them and they take the file as theirs (path and origin). On success the
    // objects count as saved and the path and format become the document's.
    HResult SaveDocumentAs(Document* doc, const std::string& path, IQorFileFilter* filter,
                           const std::string& filterName);
    // The document whose area shows `object`, or null.
    Document* documentOfObject(IQorObject* object) const;
    // The document File > Save works on: the one of the object a save prompt asks about while
    // it asks, else the active one.
    Document* saveTarget() const;
    // Saves the document of the first view whose area shows one of the objects.
    HResult SaveDocumentOf(const std::string& path, IQorObject** objects, std::int32_t count);
    // Reads a document file and opens a window for its objects (only data kinds are created).
    HResult OpenFile(const std::string& path);
    // The document that the last OpenFile opened (null when it opened none).
    Document* lastOpened() const { return lastOpened_; }

private:
    HResult GiveViewItsArea(Document& doc);
    bool LoadTree(os::Archive& ar, IQorObject* parent, int depth, std::vector<IQorObject*>& loaded);
    void StoreTree(os::Archive& ar, IQorObject* object);
    void Close(Document* doc);

    HostKernel& kernel_;
    ui::MainFrame& frame_;
    UiLocalizer& loc_;
    std::vector<std::unique_ptr<Document>> docs_;
    std::vector<IQorObject*> pendingList_;
    Document* lastOpened_ = nullptr;
    IQorObject* savingObject_ = nullptr; // the object SaveModified asks about, while it asks
};

} // namespace qor::app
