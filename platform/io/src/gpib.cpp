/*
 * Binds to a GPIB driver library at run time and forwards calls to it through function pointers.
 * Load opens the library and resolves its symbols; it counts as loaded only if all the required
 * ones are found. Until then the wrappers fail with an error status held in this object. The
 * status readers follow the same switch: the library's own variables when loaded, the local copies
 * otherwise.
 */
#include "qor/io/gpib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace qor::io {

namespace {
std::mutex g_gpibMutex;
}

// An unset or empty environment variable selects the default name.
std::string GpibLibraryName() {
    const char* env = std::getenv("QOR_GPIB_LIBRARY");
    return env && *env ? env : "libgpib.so.0";
}

// Picks the smallest limit that is not below ms, so a wait is rounded up: 25 ms falls under 30,
// index 3, and gives 8. Zero gives 0, and anything above 300000 gives 17.
int GpibTimeoutCode(uint32_t ms) {
    static const uint32_t limits[] = {1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000, 300000};
    if (ms == 0) return 0;
    for (int i = 0; i < 12; ++i)
        if (ms <= limits[i]) return 5 + i;
    return 17;
}

GpibLibrary& GpibLibrary::Instance() {
    static GpibLibrary* lib = new GpibLibrary(); // lives to process end: other statics may use it
    return *lib;
}

GpibLibrary::GpibLibrary() {
    Load(GpibLibraryName());
}

// The lock keeps two reloads from interleaving. The old library is closed before the new one is
// opened, so a failed load leaves none loaded.
void GpibLibrary::Reload(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_gpibMutex);
    Unload();
    Load(name);
}

// Clears every pointer along with the handle, because after dlclose they would point into unmapped
// code. The name and load error stay, so the reason survives when Load calls this after a missing
// symbol.
void GpibLibrary::Unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    loaded_ = false;
    ibdev_ = nullptr;
    ibfind_ = nullptr;
    ibdma_ = nullptr;
    ibtmo_ = nullptr;
    ibrd_ = nullptr;
    ibwrt_ = nullptr;
    ibeos_ = nullptr;
    ibonl_ = nullptr;
    ibrsp_ = nullptr;
    ibconfig_ = nullptr;
    ibwait_ = nullptr;
    ibsta_ = nullptr;
    iberr_ = nullptr;
    ibcntl_ = nullptr;
}

void GpibLibrary::Load(const std::string& name) {
    name_ = name;
    loadError_.clear();
    // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookups of other libraries.
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* e = ::dlerror();
        loadError_ = "GPIB library \"" + name + "\" could not be loaded" + (e ? std::string(": ") + e : "");
        return;
    }
    // Records only the first missing symbol; later lookups still run, but loadError_ is already
    // set and decides the outcome.
    auto sym = [&](const char* s) -> void* {
        void* p = ::dlsym(handle_, s);
        if (!p && loadError_.empty())
            loadError_ = "GPIB library \"" + name + "\" has no function \"" + s + "\"";
        return p;
    };
    ibdev_ = reinterpret_cast<decltype(ibdev_)>(sym("ibdev"));
    ibdma_ = reinterpret_cast<decltype(ibdma_)>(sym("ibdma"));
    ibtmo_ = reinterpret_cast<decltype(ibtmo_)>(sym("ibtmo"));
    ibrd_ = reinterpret_cast<decltype(ibrd_)>(sym("ibrd"));
    ibwrt_ = reinterpret_cast<decltype(ibwrt_)>(sym("ibwrt"));
    ibeos_ = reinterpret_cast<decltype(ibeos_)>(sym("ibeos"));
    ibonl_ = reinterpret_cast<decltype(ibonl_)>(sym("ibonl"));
    ibrsp_ = reinterpret_cast<decltype(ibrsp_)>(sym("ibrsp"));
    ibsta_ = static_cast<volatile int*>(sym("ibsta"));
    // The optional functions bypass sym, so their absence leaves a null pointer without failing
    // the load. Their wrappers test that pointer before each call.
    ibfind_ = reinterpret_cast<decltype(ibfind_)>(::dlsym(handle_, "ibfind"));       // optional
    ibconfig_ = reinterpret_cast<decltype(ibconfig_)>(::dlsym(handle_, "ibconfig")); // optional
    ibwait_ = reinterpret_cast<decltype(ibwait_)>(::dlsym(handle_, "ibwait"));       // optional
    iberr_ = static_cast<volatile int*>(sym("iberr"));
    ibcntl_ = static_cast<volatile long*>(sym("ibcntl"));
    loaded_ = loadError_.empty();
    if (!loaded_) {
        Unload();
    }
}

// Returns from the enclosing function on both paths, so it must be the last statement of a
// wrapper.
#define QOR_GPIB_CALL(fn, ...)                                                                               \
    if (!loaded_) {                                                                                          \
        localSta_ = kGpibErr;                                                                                \
        localErr_ = kGpibEdvr;                                                                               \
        return kGpibErr;                                                                                     \
    }                                                                                                        \
    return fn(__VA_ARGS__)

// Written out instead of using the macro because failure here is a descriptor of -1, not a status
// word.
int GpibLibrary::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    if (!loaded_) {
        localSta_ = kGpibErr;
        localErr_ = kGpibEdvr;
        return -1;
    }
    return ibdev_(board, pad, sad, tmo, eot, eos);
}
int GpibLibrary::ibfind(const char* name) {
    if (!loaded_ || !ibfind_ || !name) {
        localSta_ = kGpibErr;
        localErr_ = name ? kGpibEdvr : kGpibEarg;
        // With a library loaded, ibsta() and iberr() read its variables, so the error has to be
        // stored there to be seen. The local copies alone would go unnoticed.
        if (loaded_) {
            *ibsta_ = kGpibErr;
            *iberr_ = localErr_;
        }
        return -1;
    }
    return ibfind_(name);
}
int GpibLibrary::ibdma(int ud, int v) {
    QOR_GPIB_CALL(ibdma_, ud, v);
}
int GpibLibrary::ibtmo(int ud, int v) {
    QOR_GPIB_CALL(ibtmo_, ud, v);
}
int GpibLibrary::ibrd(int ud, void* b, long n) {
    QOR_GPIB_CALL(ibrd_, ud, b, n);
}
int GpibLibrary::ibwrt(int ud, const void* d, long n) {
    QOR_GPIB_CALL(ibwrt_, ud, d, n);
}
int GpibLibrary::ibeos(int ud, int v) {
    QOR_GPIB_CALL(ibeos_, ud, v);
}
int GpibLibrary::ibonl(int ud, int v) {
    QOR_GPIB_CALL(ibonl_, ud, v);
}
int GpibLibrary::ibrsp(int ud, char* s) {
    QOR_GPIB_CALL(ibrsp_, ud, s);
}

int GpibLibrary::ibconfig(int ud, int option, int value) {
    if (loaded_ && ibconfig_) return ibconfig_(ud, option, value);
    return MissingOptional();
}
int GpibLibrary::ibwait(int ud, int mask) {
    if (loaded_ && ibwait_) return ibwait_(ud, mask);
    return MissingOptional();
}

// Reports an absent optional function as a failed call, through the local copies and, if loaded,
// the library's variables too.
int GpibLibrary::MissingOptional() {
    localSta_ = kGpibErr;
    localErr_ = kGpibEdvr;
    if (loaded_) {
        *ibsta_ = kGpibErr;
        *iberr_ = kGpibEdvr;
    }
    return kGpibErr;
}

int GpibLibrary::ibsta() const {
    return loaded_ ? *ibsta_ : localSta_;
}
int GpibLibrary::iberr() const {
    return loaded_ ? *iberr_ : localErr_;
}
long GpibLibrary::ibcntl() const {
    return loaded_ ? *ibcntl_ : 0;
}
// Clamps instead of truncating where long is wider than int: a count of 3000000000 gives
// 2147483647.
int GpibLibrary::ibcnt() const {
    const long n = ibcntl();
    return n > 0x7FFFFFFFL ? 0x7FFFFFFF : (n < -0x7FFFFFFFL ? -0x7FFFFFFF : static_cast<int>(n));
}

} // namespace qor::io
