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
}
namespace qor::os {
class Archive;
}

namespace qor::app {

class UiLocalizer;

struct Document {
  QMdiSubWindow* frame = nullptr;
  QWidget* view = nullptr;
  QWidget* areaWindow = nullptr;
  IQorObject* area = nullptr;
  bool modified = false;
  std::string title;
};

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
  void CloseAll();
  // Names a document may create when it is loaded: data objects only.
  static bool IsStorableName(const std::string& name);
  // Loads object trees from an archive (the count and trees after the version). The created
  // top-level objects are appended to `loaded`. False on a malformed file.
  bool LoadTrees(os::Archive& ar, std::vector<IQorObject*>& loaded);
  void StoreTrees(os::Archive& ar, IQorObject** objects, std::int32_t count);
  // Writes a document file (version 0, the object trees) atomically; E_FAIL when it could not.
  HResult SaveObjects(const std::string& path, IQorObject** objects, std::int32_t count);
  // Saves the document of the first view whose area shows one of the objects.
  HResult SaveDocumentOf(const std::string& path, IQorObject** objects, std::int32_t count);
  // Reads a document file and opens a window for its objects (only data kinds are created).
  HResult OpenFile(const std::string& path);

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
};

}  // namespace qor::app
