// The native ".qor" format: a whole file, and the chunk stream after its header as one object's
// state (what an object's Serialize reads). The checksums are set right before the bytes are
// read, so that mutations reach the chunk decoders instead of stopping at a checksum.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qor/data/native_format.h"

namespace {

void Put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

// Header checksum, then each chunk's checksum as far as the chunk lengths fit the bytes.
void FixChecksums(std::string& bytes) {
    if (bytes.size() < 20) return;
    Put32(bytes, 16, qor::data::crc32(bytes.data(), 16));
    std::size_t pos = 20;
    while (bytes.size() - pos >= 16) {
        std::uint64_t len = 0;
        std::memcpy(&len, bytes.data() + pos + 8, 8);
        if (len > bytes.size() - pos - 16 || bytes.size() - pos - 16 - len < 4) return;
        const std::size_t payload = pos + 16;
        const std::size_t n = static_cast<std::size_t>(len);
        std::uint32_t c = qor::data::crc32(bytes.data() + pos, 16);
        Put32(bytes, payload + n, qor::data::crc32(bytes.data() + payload, n, c));
        pos = payload + n + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(qor::fuzz::Text(data, size));
    FixChecksums(bytes);
    std::vector<qor::data::Record> records;
    std::string error;
    qor::data::decodeNative(bytes, records, error);
    if (bytes.size() > 20) {
        const std::string_view state = std::string_view(bytes).substr(20);
        qor::data::Matrix matrix;
        qor::data::decodeMatrixState(state, matrix, error);
        qor::data::Table table;
        qor::data::decodeTableState(state, table, error);
    }
    return 0;
}
