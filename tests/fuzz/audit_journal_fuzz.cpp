// The audit trail's journal: the text of "qorveltrix.mdb.journal" read back into events (lines
// of this version with their check digests, one-cell lines of older versions, lines cut short).
#include <string>

#include "audit_store.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string rejected;
    const auto events =
        qor::cfr::ParseAuditJournal(std::string(reinterpret_cast<const char*>(data), size), &rejected);
    for (const auto& e : events)
        if (e.id.empty()) __builtin_trap();
    return 0;
}
