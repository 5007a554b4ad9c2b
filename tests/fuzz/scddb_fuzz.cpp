// The detector database of the device configuration ("scddb", XML): the file through the
// database's Load, then every type, model and amplifier it lists and the gain table of each
// amplifier.
#include "fuzz_input.h"
#include "qor/com/msgbox.h"
#include "zqdc/scd_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qor::com::SetComponentMessageBoxHandler(
            [](const std::string&, const std::string&, UINT) { return 1; });
        return true;
    }();
    (void)quiet;
    const std::string path = qor::fuzz::InputFile("scddb.xml", data, size);
    zqdc::CSCDDatabase db;
    db.Load(path);
    for (const auto& type : db.Types())
        for (const auto& model : type.models)
            for (const auto& amplifier : model.amplifiers)
                db.FindAmplifier(amplifier.token);
    return 0;
}
