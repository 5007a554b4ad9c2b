// The configuration program's instrument table ("qorinstr.bin") and its compressed copy
// ("qorinstr.bi_", SZDD), read as the table's Load reads them: the input as a table, and the
// input expanded and then read as a table.
#include "fuzz_input.h"
#include "instrument_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qor::config::Bytes bytes(data, data + size);
    qor::config::TableContent table;
    std::string error;
    qor::config::ReadTable(bytes, table, &error);
    qor::config::Bytes expanded;
    if (qor::config::ExpandSzdd(bytes, expanded, &error)) {
        qor::config::TableContent packed;
        qor::config::ReadTable(expanded, packed, &error);
    }
    return 0;
}
