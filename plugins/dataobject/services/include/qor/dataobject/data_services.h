#pragma once
// The kernel's data services: undo history and snapshots of object states, duplication and
// state copying, unit conversion against the view units, data extraction and treatments.
//
//   qor::HostKernel kernel;
//   qor::DataServices services(kernel);
//   kernel.SetDataServices(&services);   // before InitApplication
//
// Object states are streamed into temporary files of the kernel's temporary folder: for the
// object and then, depth first in object-table order, each descendant: u32 object id, u32
// block length (from the length field to the end of the data), the object's Serialize data;
// a u32 0 ends the stream. Parameters go to a private ini file beside it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"

namespace qor {

class DataServices : public IKernelDataServices {
public:
    static constexpr std::size_t kMaxEntries = 64;
    static constexpr std::size_t kSnapshotSlots = 65;

    explicit DataServices(HostKernel& kernel);
    ~DataServices() override;

    HResult Undo(IQorObject** object) override;
    HResult Redo(IQorObject** object) override;
    HResult RestoreSnapshot(std::int32_t* snapshotId, std::int32_t mode) override;
    HResult GetUndoState(std::uint32_t* flags, IQorObject** object) override;
    [[nodiscard]] HResult SaveUndoState(IQorObject* object, std::int32_t* id, std::uint32_t flags,
                                        Word word) override;
    HResult DuplicateObject(IQorObject* object, IQorObject** newObject, IQorObject* parent) override;
    HResult CopyObjectData(IQorObject* source, IQorObject** destination, IQorObject* parent) override;
    HResult ConvertUnit(double* values, const char* unit, std::int32_t direction, std::int32_t count,
                        Word context, Word unused, const char* otherUnit) override;
    HResult GetViewUnit(const char** unit, const char* kind) override;
    HResult SetViewUnit(const char* unit, std::int32_t which) override;
    HResult ExecTreatment(const char* treatment, IQorObject* data, IQorObject* sink, Word unused,
                          std::int32_t* treaterId, Word w6, Word w7) override;
    HResult ExtractData(IQorObject* source, IQorObject** result, std::int32_t slice,
                        const std::int32_t* keptDimensions, std::int32_t keptCount, std::int32_t* lastSlice,
                        std::int32_t* resultId, const char* instance, const char* title, std::uint32_t flags,
                        std::int32_t* fourth, std::int32_t* created) override;
    void ForgetObject(IQorObject* object) override;
    void Shutdown() override;

    // Undo with a target entry id (null: one group).
    HResult Step(int direction, const std::int32_t* targetId);
    // The room the undo states may take on disk, in bytes: the oldest steps go first (the user
    // is told), and a step that does not fit by itself is not recorded (SaveUndoState fails).
    // The setting "UndoRoomMB" (section "Undo" of the program's ini file) gives it in MB; without
    // it (or 0) an eighth of the machine's memory, at least 256 MB. SetUndoBudget overrides both.
    void SetUndoBudget(std::uint64_t bytes) { budget_ = bytes; }
    std::uint64_t UndoBudget() const;
    // The bytes the undo states take now.
    std::uint64_t UndoBytes() const;
    static std::uint64_t DefaultUndoBudget();
    // The memory one object's state may take while it is saved for Undo, in bytes: a data
    // object larger than that is not saved (SaveUndoState fails and the user is told), so a
    // change that needs its undo state is not made. The setting "UndoMemoryMB" (section "Undo")
    // gives it in MB; without it (or 0) a quarter of the machine's memory, at least 256 MB.
    // SetUndoMemoryBudget overrides both.
    void SetUndoMemoryBudget(std::uint64_t bytes) { memoryBudget_ = bytes; }
    std::uint64_t UndoMemoryBudget() const;
    // For tests: entries held, position, top.
    std::size_t EntryCount() const { return entries_.size(); }
    std::size_t Position() const { return position_; }
    // Snapshot taken directly (SaveUndoState with flag 2 comes here); slot index out.
    HResult TakeSnapshot(IQorObject* object, std::int32_t* id, std::uint32_t flags, std::int32_t* slot);

private:
    struct Files {
        std::string state, params;
    };
    std::uint64_t SettingBytes(const char* key, std::uint64_t fallback) const;
    // The title of `object` when it is a data object whose values exceed the memory allowed for
    // an undo state; nothing otherwise.
    std::optional<std::string> tooLargeForUndo(IQorObject* object);
    struct Entry {
        IQorObject* object = nullptr;
        Files files;
        std::uint32_t flags = 0;
        std::int32_t id = 0;
        std::int32_t group = 0;
        std::uint64_t bytes = 0; // of its files
    };
    struct Slot {
        IQorObject* object = nullptr;
        Files files;
        std::uint32_t flags = 0;
        std::int32_t id = 0;
    };

    Files newFiles();
    void deleteFiles(const Files& f);
    bool writeState(IQorObject* object, const Files& f);
    bool loadState(IQorObject* object, const Files& f);
    void collectTree(IQorObject* object, std::vector<IQorObject*>& out);
    void touch(IQorObject* object);
    // Drops the oldest groups until the states fit the budget; false when the newest group alone
    // does not fit (it is dropped too).
    bool keepWithinBudget();
    IQorObject* converter();
    const std::string* viewUnits(std::int32_t* count);
    bool writeBlob(IQorObject* object, const std::string& path);
    bool readBlob(IQorObject* object, const std::string& path);

    HostKernel& k_;
    std::vector<Entry> entries_;
    std::size_t position_ = 0;
    std::size_t top_ = 0;
    std::int32_t groupCounter_ = 0;
    std::int32_t idCounter_ = 0;
    bool dirty_ = false;
    int lastDirection_ = 0;
    std::vector<Slot> slots_;
    std::int32_t snapshotCounter_ = 1;
    std::uint64_t fileCounter_ = 0;
    IQorObject* converter_ = nullptr;
    std::string viewUnitText_;
    std::uint64_t budget_ = 0;       // 0: from the setting or the machine
    std::uint64_t memoryBudget_ = 0; // 0: from the setting or the machine
    bool inStep_ = false;            // Undo/Redo records the current state: nothing is dropped meanwhile
};

} // namespace qor
