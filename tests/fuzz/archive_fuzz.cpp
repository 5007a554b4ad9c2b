// The MFC-compatible binary archive: objects of two classes (one versionable) whose data are
// the archive's own items: 8-bit and wide strings, counts, numbers and nested objects, read
// until the bytes end or the archive refuses them.
#include <memory>
#include <string>
#include <vector>

#include "qor/os/archive.h"

namespace {

using qor::os::Archive;
using qor::os::ArchiveClass;
using qor::os::ArchiveObject;

// Declared ahead because Node::Serialize needs the list, and the list in turn names Node::Class().
const std::vector<const ArchiveClass*>& Classes();

class Node : public ArchiveObject {
public:
    static const ArchiveClass& Class() {
        static const ArchiveClass c{"CFuzzNode", 1, false, [] { return std::make_shared<Node>(); }};
        return c;
    }
    const ArchiveClass& GetArchiveClass() const override { return Class(); }
    void Serialize(Archive& ar) override {
        static thread_local int depth = 0;
        // ReadObject can bring a nested Node back into this method, so the input decides the
        // recursion. Depths 0 to 64 are read; a Node at the next level returns without reading its
        // items.
        if (depth > 64) return;
        ++depth;
        // The destructor lowers the count even when a read throws; otherwise the static count
        // would carry over into later inputs.
        struct Leave {
            ~Leave() { --depth; }
        } leave;
        std::string name;
        ar >> name;
        ar.ReadWideString();
        const std::uint64_t n = ar.ReadCount(2);
        // The count comes from the input, so at most 64 children are read; with n = 100, the bytes
        // of the other 36 are taken as the items that follow.
        for (std::uint64_t i = 0; i < n && i < 64; ++i)
            children_.push_back(ar.ReadObject(Classes())); // weak: back references may form cycles
        double v = 0;
        ar >> v;
    }

private:
    std::vector<std::weak_ptr<ArchiveObject>> children_;
};

class Versioned : public ArchiveObject {
public:
    static const ArchiveClass& Class() {
        static const ArchiveClass c{"CFuzzVersioned", 3, true, [] { return std::make_shared<Versioned>(); }};
        return c;
    }
    const ArchiveClass& GetArchiveClass() const override { return Class(); }
    void Serialize(Archive& ar) override {
        std::uint32_t a = 0;
        ar >> a;
        // Schema 1 objects end after the first number; from schema 2 on, two more follow.
        if (ar.GetObjectSchema() >= 2) {
            std::int64_t b = 0;
            float f = 0;
            ar >> b >> f;
        }
    }
};

const std::vector<const ArchiveClass*>& Classes() {
    static const std::vector<const ArchiveClass*> all{&Node::Class(), &Versioned::Class()};
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::os::MemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    // A refused archive is a normal end of the run; an exception of another type escapes and
    // counts as a crash.
    try {
        Archive ar(stream, Archive::load);
        std::vector<std::shared_ptr<ArchiveObject>> objects;
        while (ar.Remaining() > 0 && objects.size() < 256)
            objects.push_back(ar.ReadObject(Classes()));
    } catch (const qor::os::ArchiveError&) {
    }
    return 0;
}
