#include <dlfcn.h>

#include <stdexcept>

#include "qor/sim/recording_ccd.h"

namespace qor::sim {

RecordingCcdControl& RecordingCcd(const std::string& path) {
    // The same file as the component runtime loads: the loader hands back the loaded library.
    void* library = ::dlopen(path.c_str(), RTLD_NOW);
    if (!library) throw std::runtime_error("recording CCD not loadable: " + path);
    using Fn = RecordingCcdControl* (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(library, "QorSimRecordingCcd"));
    if (!fn) throw std::runtime_error("not the recording CCD: " + path);
    return *fn();
}

} // namespace qor::sim
