// The configuration browser's XML import: the file through LoadFromFile, then the device and
// configuration lists walked and the tree written back as XML.
#include "fuzz_input.h"
#include "zqcb/config_browser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = qor::fuzz::InputFile("config.xml", data, size);
    zqcb::ConfigBrowser browser;
    if (!browser.LoadFromFile(path)) return 0;
    for (auto p = browser.GetFirstConfig(); p.setName && p.name; p = browser.GetNextConfig()) {
    }
    for (auto p = browser.GetFirstDevice(); p.setName && p.name; p = browser.GetNextDevice()) {
    }
    (void)browser.ToXml();
    return 0;
}
