// The replies of the serial and GPIB devices whose controllers read text or short frames, each
// through the function its controller calls on what the link returned. Byte 0 picks the device,
// the rest is the reply:
//   0: the XYZ stage's reply line, read as 1 to 4 numbers (byte 1 gives the count);
//   1: the PI controller's reply read as a number;
//   2: the Linkam stage's status frame (the 11 bytes its link returns; shorter input is padded);
//   3: the SR-830 lock-in's reply read as a number.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "linkam/src/reply.h"
#include "pi/src/reply.h"
#include "sr830/src/reply.h"
#include "xyz_stage/src/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view reply = qor::fuzz::Text(data + 1, size - 1);
    switch (data[0] & 3) {
    case 0: {
        if (reply.empty()) return 0;
        const int count = 1 + (static_cast<unsigned char>(reply[0]) & 3);
        std::vector<double> out(static_cast<std::size_t>(count), -1.0);
        qor::motion::ParseNumbers(reply.substr(1), out.data(), count);
        break;
    }
    case 1:
        (void)qor::pi::ReplyNumber(reply);
        (void)qor::pi::ReplyHasNumber(reply);
        break;
    case 2: {
        unsigned char frame[qor::linkam::kStatusFrameBytes] = {};
        std::copy_n(reply.begin(), std::min<std::size_t>(reply.size(), sizeof frame), frame);
        qor::linkam::StatusFrame status;
        qor::linkam::DecodeStatusFrame(frame, &status);
        break;
    }
    default: {
        double value = 0;
        qor::detectors::ParseReal(std::string(reply), value);
        break;
    }
    }
    return 0;
}
