// The multi-well plug-in's files: byte 0 picks the reader, the rest is the file.
//   0: a plate parameter file (".mwp"): its directory, then each block as the plug-in reads it
//      (the plate's record, the mapping and output heads, the acquisition set-up, the map list
//      with its object states);
//   1: one plate record (the plate archive a run file's "Sample.MultiWell" keeps);
//   2: a points file (x, y, z per line); 3: a well names file (cells).
#include <vector>

#include "export.h"
#include "fuzz_input.h"
#include "map_list.h"
#include "plate.h"
#include "qor/os/archive.h"

namespace mw = qor::multiwell;

namespace {

void Block(std::int32_t flag, qor::os::Archive& ar) {
    try {
        switch (flag) {
        case mw::kParamPlate: {
            mw::Plate plate;
            plate.Load(ar);
            break;
        }
        case mw::kParamMapping: {
            mw::MappingBlock m;
            mw::ReadMappingBlockHead(ar, m);
            break;
        }
        case mw::kParamAcq: {
            mw::AcqSetup setup;
            setup.Load(ar);
            break;
        }
        case mw::kParamOutput: {
            mw::OutputBlock o;
            mw::ReadOutputBlockHead(ar, o);
            break;
        }
        case mw::kParamList: {
            mw::MapList list;
            list.Load(ar);
            break;
        }
        default:
            break;
        }
    } catch (const qor::os::ArchiveError&) {
        // a block cut short: the plug-in's objects catch it the same way
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t kind = data[0] & 3;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    switch (kind) {
    case 0: {
        qor::os::MemoryStream stream(bytes);
        std::uint32_t available = 0;
        mw::ReadParamFile(stream, 0xFFFFFFFFu, &available, Block);
        break;
    }
    case 1: {
        qor::os::MemoryStream stream(bytes);
        try {
            qor::os::Archive ar(stream, qor::os::Archive::load);
            mw::Plate plate;
            plate.Load(ar);
        } catch (const qor::os::ArchiveError&) {
        }
        break;
    }
    case 2:
        (void)mw::ParsePointsFile(std::string(qor::fuzz::Text(data + 1, size - 1)));
        break;
    default:
        (void)mw::ParseNamesFile(std::string(qor::fuzz::Text(data + 1, size - 1)));
        break;
    }
    return 0;
}
