// File access of the native format through the platform layer (atomic writes).
#include <system_error>

#include "qor/data/native_format.h"
#include "qor/os/file.h"

namespace qor::data {

bool writeNativeFile(const std::string& path, const std::vector<Record>& records, std::string& error) {
    const std::string bytes = encodeNative(records);
    // The records are encoded completely in memory before the file is touched. error is set only
    // on failure, so callers must go by the return value.
    std::error_code ec = qor::os::WriteFileAtomic(path, bytes);
    if (ec) {
        error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

bool readNativeFile(const std::string& path, std::vector<Record>& out, std::string& error) {
    std::string bytes;
    std::error_code ec = qor::os::ReadWholeFile(path, bytes);
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
        return false;
    }
    // The decoder puts its reason into error, and the path is then added in front. Callers should
    // use out only after true.
    if (!decodeNative(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace qor::data
