// Templates: the report designer's templates, the calibration and acquisition routines (".tpl")
// and every other object state kept in an ini file are read by the kernel's ReadIni into the
// objects' registered parameters. The input is such a file; section "Template" is read as a
// parameter of every type, single, several and as an array (the keys the seeds carry).
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/profile.h"
#include "qor/os/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qor::HostKernel kernel;
    const std::string file = qor::fuzz::InputFile("template.ini", data, size);
    qor::os::profile::DropCache();
    const char* section = "Template";
    auto read = [&](const char* name, void* value, std::uint32_t flags, std::int32_t count) {
        kernel.ReadIni(nullptr, name, value, flags, count, file.c_str(), section);
    };
    std::string texts[2];
    std::uint32_t u[3] = {};
    std::int32_t i = 0;
    float f = 0;
    double d[2] = {};
    qor::Record16 r16[2] = {};
    qor::Record12 r12 = {};
    qor::os::LOGFONT font{};
    std::uint8_t binary[44] = {};
    read("Text", texts, qor::PARAM_STRING, 2);
    read("Column", u, qor::PARAM_UINT32, 3);
    read("Mode", &i, qor::PARAM_INT32, 1);
    read("Zoom", &f, qor::PARAM_FLOAT, 1);
    read("Value", d, qor::PARAM_DOUBLE, 2);
    read("Rect", r16, qor::PARAM_RECORD16, 2);
    read("Pen", &r12, qor::PARAM_RECORD12, 1);
    read("Font", &font, qor::PARAM_LOGFONT, 1);
    read("Place", binary, qor::PARAM_BINARY, sizeof binary);
    std::vector<std::string> list;
    std::vector<std::uint32_t> uList;
    std::vector<float> fList;
    std::vector<double> dList;
    std::vector<qor::Record16> rList, children;
    std::vector<qor::Record12> r12List;
    read("Print", &list, qor::PARAM_STRING | qor::PARAM_ARRAY, 1);
    read("Sizes", &uList, qor::PARAM_UINT32 | qor::PARAM_ARRAY, 1);
    read("Widths", &fList, qor::PARAM_FLOAT | qor::PARAM_ARRAY, 1);
    read("Positions", &dList, qor::PARAM_DOUBLE | qor::PARAM_ARRAY, 1);
    read("Rects", &rList, qor::PARAM_RECORD16 | qor::PARAM_ARRAY, 1);
    read("Pens", &r12List, qor::PARAM_RECORD12 | qor::PARAM_ARRAY, 1);
    read("ChildrenPos", &children, qor::PARAM_RECORD16_LIST | qor::PARAM_ARRAY, 1);
    return 0;
}
