// Multi-point lists (".mpl"): the file through the multi-point plug-in's reader.
#include "fuzz_input.h"
#include "point_list.h"

// Saves the input as a file and reads it as a point list; if the reader reports Ok, each point is
// fetched too, so that a wrong count or comment shows up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = qor::fuzz::InputFile("input.mpl", data, size);
    std::string description;
    qor::multipoint::PointList list;
    if (qor::multipoint::ReadMplFile(path, description, list) == qor::multipoint::MplResult::Ok) {
        double xyz[3];
        const char* comment = nullptr;
        for (std::int32_t i = 0; i < list.Count(); ++i)
            list.GetPoint(i, xyz, &comment);
    }
    return 0;
}
