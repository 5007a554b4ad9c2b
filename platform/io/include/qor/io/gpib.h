// GPIB through the ib* functions of a driver library loaded at run time.
#pragma once

#include <cstdint>
#include <string>

namespace qor::io {

// Status bits of ibsta.
enum : int {
    kGpibErr = 0x8000,
    kGpibTimo = 0x4000,
    kGpibEnd = 0x2000,
    kGpibSrqi = 0x1000,
    kGpibRqs = 0x0800,
    kGpibCmpl = 0x0100,
    kGpibLok = 0x0080,
    kGpibRem = 0x0040,
    kGpibCic = 0x0020,
    kGpibAtn = 0x0010,
    kGpibTacs = 0x0008,
    kGpibLacs = 0x0004,
    kGpibDtas = 0x0002,
    kGpibDcas = 0x0001,
};
// ibconfig options.
enum : int { kGpibIbcEosRd = 12 };
// iberr values.
enum : int { kGpibEdvr = 0, kGpibEabo = 6, kGpibEneb = 7, kGpibEarg = 4 };

// The driver library: the ib* entry points and the status words ibsta, iberr, ibcntl. `ibfind`
// (a board or device by its configured name, "GPIB0", "Dev8"), `ibconfig` and `ibwait` are
// optional: a library without them still loads, and they then answer -1 (ibfind) or ERR with
// iberr EDVR.
// The library name is the environment setting QOR_GPIB_LIBRARY, else "libgpib.so.0"; a
// process can set another with SetGpibLibraryName before the first call.
// Any thread may call it, but one link at a time: ibsta/iberr/ibcntl are the process's last call's
// status, so the owner of a link serialises its call and the status read (Reload: no link open).
class GpibLibrary {
public:
    // The process-wide library, loaded on first use. Never null; check Loaded().
    static GpibLibrary& Instance();

    bool Loaded() const { return loaded_; }
    // Why loading failed ("" when it did not).
    const std::string& LoadError() const { return loadError_; }
    const std::string& Name() const { return name_; }

    // Each call returns ibsta like the driver; with no library, ibdev returns -1 and every call
    // reports ERR with iberr EDVR.
    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
    // A descriptor by name ("GPIB<board>", "Dev<address>", any case); -1 when there is none.
    int ibfind(const char* name);
    int ibdma(int ud, int v);
    int ibtmo(int ud, int v);
    int ibrd(int ud, void* buffer, long count);
    int ibwrt(int ud, const void* data, long count);
    int ibeos(int ud, int v);
    int ibonl(int ud, int v);
    int ibrsp(int ud, char* status);
    // Optional like ibfind: without them in the library they report ERR with iberr EDVR.
    // ibconfig option 12 (kGpibIbcEosRd) switches end-of-string termination of reads on (1) or off.
    int ibconfig(int ud, int option, int value);
    int ibwait(int ud, int mask);

    int ibsta() const;
    int iberr() const;
    long ibcntl() const;
    // The byte count of the last call as the 32-bit ibcnt word (ibcntl clamped to int).
    int ibcnt() const;

    // Loads the library named `name` in place of the current one (tests; also reloads).
    void Reload(const std::string& name);

private:
    GpibLibrary();
    void Load(const std::string& name);
    void Unload();
    int MissingOptional();

    void* handle_ = nullptr;
    bool loaded_ = false;
    std::string name_;
    std::string loadError_;
    int (*ibdev_)(int, int, int, int, int, int) = nullptr;
    int (*ibfind_)(const char*) = nullptr;
    int (*ibdma_)(int, int) = nullptr;
    int (*ibtmo_)(int, int) = nullptr;
    int (*ibrd_)(int, void*, long) = nullptr;
    int (*ibwrt_)(int, const void*, long) = nullptr;
    int (*ibeos_)(int, int) = nullptr;
    int (*ibonl_)(int, int) = nullptr;
    int (*ibrsp_)(int, char*) = nullptr;
    int (*ibconfig_)(int, int, int) = nullptr;
    int (*ibwait_)(int, int) = nullptr;
    volatile int* ibsta_ = nullptr;
    volatile int* iberr_ = nullptr;
    volatile long* ibcntl_ = nullptr;
    int localSta_ = 0;
    int localErr_ = 0;
};

// Library name used on first load: QOR_GPIB_LIBRARY or "libgpib.so.0".
std::string GpibLibraryName();

// Time-out code of the shortest driver time-out not shorter than `ms` (0 = no limit).
int GpibTimeoutCode(uint32_t ms);

} // namespace qor::io
