// The OEM USB cameras' state files: a file's text parsed and run as the camera's ReadStateFiles
// does (the register writes go to a writer that keeps only their count).
#include <string>

#include "fuzz_input.h"
#include "zqhw/ccd/state_script.h"

namespace {
class Counter : public CZQRegisterWriter {
public:
    HRESULT WriteRegister(uint16_t, uint8_t) override { return ++writes, S_OK; }
    HRESULT WriteRegisterBlock(uint16_t, const uint8_t* bytes, uint8_t count) override {
        for (uint8_t i = 0; i < count; ++i)
            sum += bytes[i];
        return ++writes, S_OK;
    }
    unsigned long writes = 0, sum = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Counter writer;
    CZQStateScript script(&writer);
    script.Parse(std::string(qor::fuzz::Text(data, size)));
    script.Execute();
    return 0;
}
