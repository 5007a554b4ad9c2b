/*
 * Reads a version record out of an ELF file on disk without loading it. The identification bytes
 * choose the 32-bit or 64-bit layout, the section table leads to the note sections, and each is
 * searched for a note with the expected name and type. Damaged or foreign files end in an empty
 * answer rather than an error.
 */
#include "qor/os/module_version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace qor::os {

namespace {

constexpr uint32_t kNoteType = 0x51560001u;
constexpr uint64_t kMaxNoteBytes = 1u << 20;
constexpr unsigned kMaxSections = 65535;

template <class T> bool ReadAt(std::ifstream& f, uint64_t offset, T* out, size_t count = 1) {
    // A short read leaves the stream in a failed state, in which the next seek would fail too;
    // clearing it lets the search go on to another section.
    f.clear();
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count));
    return static_cast<size_t>(f.gcount()) == sizeof(T) * count;
}

// The record inside the notes of one SHT_NOTE section.
std::optional<ModuleVersionRecord> FindInNotes(const std::vector<unsigned char>& notes) {
    size_t pos = 0;
    auto align4 = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
    // A note starts with three 32-bit words. With pos 0, a name of 4 bytes and 16 bytes of data,
    // the name is at 12, the data at 16 and the next note at 32.
    while (pos + 12 <= notes.size()) {
        uint32_t nameSize, descSize, type;
        std::memcpy(&nameSize, &notes[pos], 4);
        std::memcpy(&descSize, &notes[pos + 4], 4);
        std::memcpy(&type, &notes[pos + 8], 4);
        const uint64_t nameAt = pos + 12;
        const uint64_t descAt = nameAt + align4(nameSize);
        const uint64_t end = descAt + align4(descSize);
        // The sums are made in 64 bits, so sizes close to the 32-bit limit cannot wrap round and
        // pass this test.
        if (end > notes.size() || descAt + descSize > notes.size()) return std::nullopt;
        if (type == kNoteType && nameSize == 4 && std::memcmp(&notes[nameAt], "QOR", 4) == 0 &&
            descSize >= 16) {
            ModuleVersionRecord r;
            std::memcpy(r.fileVersion.data(), &notes[descAt], 8);
            std::memcpy(r.productVersion.data(), &notes[descAt + 8], 8);
            return r;
        }
        pos = static_cast<size_t>(end);
    }
    return std::nullopt;
}

template <class Ehdr, class Shdr> std::optional<ModuleVersionRecord> ReadSections(std::ifstream& f) {
    Ehdr eh;
    if (!ReadAt(f, 0, &eh)) return std::nullopt;
    // The table is read as one array of Shdr, which holds only if the file's entry size is the
    // same.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shnum > kMaxSections) return std::nullopt;
    std::vector<Shdr> sections(eh.e_shnum);
    if (!ReadAt(f, eh.e_shoff, sections.data(), sections.size())) return std::nullopt;
    for (const Shdr& s : sections) {
        // The size comes from the file, so it is limited to 1048576 bytes before memory is
        // allocated for it.
        if (s.sh_type != SHT_NOTE || s.sh_size == 0 || s.sh_size > kMaxNoteBytes) continue;
        std::vector<unsigned char> notes(static_cast<size_t>(s.sh_size));
        if (!ReadAt(f, s.sh_offset, notes.data(), notes.size())) continue;
        if (auto r = FindInNotes(notes)) return r;
    }
    return std::nullopt;
}

} // namespace

std::optional<ModuleVersionRecord> ReadModuleVersionRecord(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    unsigned char ident[EI_NIDENT];
    if (!ReadAt(f, 0, ident, EI_NIDENT) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    if (ident[EI_DATA] != ELFDATA2LSB) return std::nullopt; // the records are little-endian
    if (ident[EI_CLASS] == ELFCLASS64) return ReadSections<Elf64_Ehdr, Elf64_Shdr>(f);
    if (ident[EI_CLASS] == ELFCLASS32) return ReadSections<Elf32_Ehdr, Elf32_Shdr>(f);
    return std::nullopt;
}

} // namespace qor::os
