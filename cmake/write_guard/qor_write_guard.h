// Forced into every C++ unit of the product next to the number guard (cmake/Qor.cmake,
// QOR_NUMBER_GUARD_OPTIONS, compiled with -Werror=deprecated-declarations): the calls that write,
// rename or remove a file by themselves are declared deprecated, so a use of one does not compile.
// Files are written, replaced, appended to, renamed, copied and removed with qor/os/file.h, which
// follows no link, waits on no pipe, keeps read-only files and tells why a write failed. Code that
// must make a raw call opts in with QOR_FILE_WRITER_BEGIN("<why>") / QOR_FILE_WRITER_END
// (qor/os/raw_file_write.h) and is listed in docs/platform-os.md.
//
// Refused here: remove, rename, renameat, unlink, unlinkat, truncate, creat, mkstemp, mkostemp;
// fopen and freopen in a mode that writes (w, a or +; a mode not written at the call counts as
// writing); std::ofstream, std::fstream and their wide forms; std::filesystem's remove,
// remove_all, rename, copy, copy_file, copy_symlink and resize_file. The calls whose writing shows
// only in their arguments or in another library's members (::open with O_WRONLY, O_RDWR or
// O_CREAT, QFile opened for writing, QFile's remove, rename and copy, QSaveFile) are found by
// tests/build/check_write_guard.py from the sources.
#ifndef QOR_WRITE_GUARD_H
#define QOR_WRITE_GUARD_H
#ifdef __cplusplus

#include "../../platform/os/include/qor/os/raw_file_write.h"

#include <bits/c++config.h> // _GLIBCXX_USE_CXX11_ABI
#include <bits/types.h>     // __mode_t, __off_t

#define QOR_RAW_FILE_WRITE                                                                                   \
    [[deprecated("writes, renames or removes a file outside the one writer: use qor/os/file.h "              \
                 "(WriteFileAtomic, AppendToFile, RemoveFile, RenameFile, CopyFile), or opt in with "        \
                 "QOR_FILE_WRITER_BEGIN(\"why\")")]]

// Declared before <cstdio>, <unistd.h>, <fcntl.h> and <cstdlib> define them (the attribute must
// come first).
extern "C" {
QOR_RAW_FILE_WRITE int remove(const char*) noexcept;
QOR_RAW_FILE_WRITE int rename(const char*, const char*) noexcept;
QOR_RAW_FILE_WRITE int renameat(int, const char*, int, const char*) noexcept;
QOR_RAW_FILE_WRITE int unlink(const char*) noexcept;
QOR_RAW_FILE_WRITE int unlinkat(int, const char*, int) noexcept;
QOR_RAW_FILE_WRITE int truncate(const char*, __off_t) noexcept;
QOR_RAW_FILE_WRITE int creat(const char*, __mode_t);
QOR_RAW_FILE_WRITE int mkstemp(char*);
QOR_RAW_FILE_WRITE int mkostemp(char*, int);
}

namespace std {
class error_code;
namespace filesystem {
#if _GLIBCXX_USE_CXX11_ABI
inline namespace __cxx11 __attribute__((__abi_tag__("cxx11"))) { // as <bits/fs_fwd.h> has it
#endif
    class path;
#if _GLIBCXX_USE_CXX11_ABI
} // namespace __cxx11
#endif
enum class copy_options : unsigned short;
QOR_RAW_FILE_WRITE bool remove(const path&);
QOR_RAW_FILE_WRITE bool remove(const path&, error_code&) noexcept;
QOR_RAW_FILE_WRITE __UINTMAX_TYPE__ remove_all(const path&);
QOR_RAW_FILE_WRITE __UINTMAX_TYPE__ remove_all(const path&, error_code&);
QOR_RAW_FILE_WRITE void rename(const path&, const path&);
QOR_RAW_FILE_WRITE void rename(const path&, const path&, error_code&) noexcept;
QOR_RAW_FILE_WRITE void copy(const path&, const path&);
QOR_RAW_FILE_WRITE void copy(const path&, const path&, error_code&);
QOR_RAW_FILE_WRITE void copy(const path&, const path&, copy_options);
QOR_RAW_FILE_WRITE void copy(const path&, const path&, copy_options, error_code&);
QOR_RAW_FILE_WRITE bool copy_file(const path&, const path&);
QOR_RAW_FILE_WRITE bool copy_file(const path&, const path&, error_code&);
QOR_RAW_FILE_WRITE bool copy_file(const path&, const path&, copy_options);
QOR_RAW_FILE_WRITE bool copy_file(const path&, const path&, copy_options, error_code&);
QOR_RAW_FILE_WRITE void copy_symlink(const path&, const path&);
QOR_RAW_FILE_WRITE void copy_symlink(const path&, const path&, error_code&) noexcept;
QOR_RAW_FILE_WRITE void resize_file(const path&, __UINTMAX_TYPE__);
QOR_RAW_FILE_WRITE void resize_file(const path&, __UINTMAX_TYPE__, error_code&) noexcept;
} // namespace filesystem
} // namespace std

// The output file streams: their names stand for deprecated aliases of the same types from here
// on (a header name such as <fstream> is not a macro's place, and <iosfwd> has declared them).
#include <iosfwd>
namespace std {
using qor_raw_ofstream QOR_RAW_FILE_WRITE = basic_ofstream<char>;
using qor_raw_wofstream QOR_RAW_FILE_WRITE = basic_ofstream<wchar_t>;
using qor_raw_fstream QOR_RAW_FILE_WRITE = basic_fstream<char>;
using qor_raw_wfstream QOR_RAW_FILE_WRITE = basic_fstream<wchar_t>;
} // namespace std
#define ofstream qor_raw_ofstream
#define wofstream qor_raw_wofstream
#define fstream qor_raw_fstream
#define wfstream qor_raw_wfstream

// fopen and freopen: the mode decides. A mode the compiler sees as a constant that neither
// writes, appends nor updates passes; any other (one chosen at run time included) is refused.
#include <cstdio>
namespace qor_write_guard {
consteval bool WritingMode(const char* mode) {
    for (; *mode; ++mode)
        if (*mode == 'w' || *mode == 'a' || *mode == '+') return true;
    return false;
}
template <bool Writing> struct Mode {
    static constexpr const char* OpenForWriting(const char* mode) { return mode; }
};
template <> struct Mode<true> {
    QOR_RAW_FILE_WRITE static constexpr const char* OpenForWriting(const char* mode) { return mode; }
};
} // namespace qor_write_guard
#define QOR_FOPEN_MODE(mode)                                                                                 \
    ::qor_write_guard::Mode<::qor_write_guard::WritingMode(                                                  \
        __builtin_constant_p(mode) ? (mode) : "w")>::OpenForWriting(mode)
#define fopen(path, mode) fopen(path, QOR_FOPEN_MODE(mode))
#define freopen(path, mode, stream) freopen(path, QOR_FOPEN_MODE(mode), stream)

#endif // __cplusplus
#endif // QOR_WRITE_GUARD_H
