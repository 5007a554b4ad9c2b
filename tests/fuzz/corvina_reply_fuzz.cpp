// The Corvina spectrograph's motor replies as its GPIB or serial link returns them: 3 bytes
// (remaining count, stop reason) for a move the input describes (position before, signed
// step count within the frame's 16 bits, unit).
#include <cstdint>
#include <cstring>

#include "corvina_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    std::int32_t before = 0;
    std::int16_t delta = 0;
    std::memcpy(&before, data, 4);
    std::memcpy(&delta, data + 4, 2);
    const std::uint32_t unit = data[6] & 1;
    qor::corvina::ReadStepReply(before, delta, data + 7, unit);
    return 0;
}
