#include "link_description.h"

#include <vector>

#include "links.h"
#include "qor/os/text.h"

namespace {

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t c = s.find(',', pos);
        out.push_back(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
        if (c == std::string::npos) break;
        pos = c + 1;
    }
    return out;
}

} // namespace

long DescriptionField(const std::string& field) {
    std::size_t used = 0;
    long long v = qor::os::ParseIntPrefix(field, &used, 10);
    return used ? static_cast<long>(v) : 0;
}

std::unique_ptr<CCommDev> MakeLinkFromDescription(const std::string& description) {
    if (description.empty()) return nullptr;
    const char kind = qor::os::AsciiUpper(description[0]);
    const size_t colon = description.find(':');
    const bool hasFields = colon != std::string::npos;
    const std::string rest = hasFields ? description.substr(colon + 1) : std::string();
    switch (kind) {
    case 'S': {
        long v[6] = {1, 19200, 8, 0, 0, 1};
        if (hasFields) {
            std::vector<std::string> f = Split(rest);
            for (size_t i = 0; i < f.size() && i < 6; ++i)
                v[i] = DescriptionField(f[i]);
        }
        return std::make_unique<CSerialPort>(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]),
                                             int(v[5]));
    }
    case 'G': {
        long pad = 0;
        if (hasFields) pad = DescriptionField(rest.substr(0, rest.find(',')));
        return std::make_unique<CGPIBCard>(int(pad));
    }
    case 'I':
        return hasFields ? std::make_unique<CIP_Socket>(rest) : std::make_unique<CIP_Socket>();
    case 'U': {
        if (!hasFields) return std::make_unique<CUSBDevice>();
        std::vector<std::string> f = Split(rest);
        std::string prefix = f[0];
        uint16_t pid = 0xFFFF;
        if (f.size() > 1) pid = static_cast<uint16_t>(DescriptionField(f[1]));
        std::u16string serial;
        if (f.size() > 2) serial = qor::os::Latin1ToWide(f[2]);
        return std::make_unique<CUSBDevice>(pid, prefix, serial);
    }
    default:
        return nullptr;
    }
}
