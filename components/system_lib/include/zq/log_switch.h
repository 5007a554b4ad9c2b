// A logger of this system that can tell, before a line is made, whether it would write a line of
// a level at all: a caller asks first and builds no text, string or VARIANT for a line that would
// go nowhere. Loggers without it (another implementation, a test's recording logger) are given
// every line as before.
#pragma once

#include <zq/zqsystemlib.h>

struct IZQLogSwitch : IUnknown {
    static constexpr IID uuid = QOR_GUID("6B1D3A52-0F4E-4C71-9B8E-2D7C41A5E930");
    // S_OK when a line of `level` would be written now (to the console or a file), S_FALSE when
    // it would be dropped.
    virtual HRESULT Writes(logLevel level) = 0;
};
