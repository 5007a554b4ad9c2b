/*
 * Gives a test its own data folder and registers the listed component servers, setting QOR_DATA
 * before the registry cache is dropped and deleting the folder on destruction.
 */
#include "qor/sim/com_sandbox.h"

#include <cstdlib>
#include <filesystem>

#include "qor/com/com.h"
#include "qor/os/registry.h"

namespace qor::sim {

ComSandbox::ComSandbox(const std::vector<std::string>& servers) {
    char tmpl[] = "/tmp/qorsimXXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    root_ = dir ? dir : "/tmp";
    ::setenv("QOR_DATA", (root_ + "/var").c_str(), 1);
    std::filesystem::create_directories(root_ + "/var");
    os::reg::DropCache();
    const char* bin = std::getenv("QOR_BIN");
    if (!bin) {
        error_ = "QOR_BIN is not set";
        return;
    }
    com::SetProgramFolder(bin);
    // A failure adds its name and unsigned decimal code to error_, 0x80004005 as 2147500037, and
    // the loop carries on.
    for (const std::string& s : servers) {
        HRESULT hr = com::RegisterServerLibrary(std::string(bin) + "/components/" + s);
        if (FAILED(hr))
            error_ += s + " not registered (" + com::GuidToString(GUID_NULL).substr(0, 0) +
                      std::to_string(static_cast<uint32_t>(hr)) + ") ";
    }
}

ComSandbox::~ComSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

} // namespace qor::sim
