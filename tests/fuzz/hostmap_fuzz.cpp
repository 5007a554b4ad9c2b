// The data root's hosts map ("hosts": address and names per line, '#' comments): looked up by
// name and by address, then an entry set and replaced (the map written back and read again).
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "qor/io/hostmap.h"
#include "qor/os/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool rooted = [] {
        ::setenv("QOR_DATA", qor::os::TempFolder().c_str(), 1); // the map under the private folder
        return true;
    }();
    (void)rooted;
    qor::fuzz::InputFile("hosts", data, size);
    qor::io::HostMapAddress("camera");
    qor::io::HostMapName(0x0100007Fu);
    qor::io::SetHostMapEntry("camera", "10.0.0.7");
    qor::io::ReplaceHostMapEntry("spectro", "10.0.0.8");
    qor::io::HostMapAddress("spectro");
    return 0;
}
