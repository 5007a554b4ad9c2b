/*
 * Turns a failure into published COM error information and gives back its HRESULT, so a caller can
 * report and return in one statement. Both PublishError forms fill a local CZQErrHandler and share
 * Finish; they differ in whether code and text come separately or from a ComError.
 */
#include "zqhw/err_handler.h"

#include "zqhw/trace.h"

namespace zqhw {

namespace {

HRESULT Finish(CZQErrHandler& err, bool display) {
    if (display) {
        err.DisplayError();
        TraceError(err);
    }
    err.ReportErrorInfo(); // return-code mode: publishes, never raises
    return err.GetHResult();
}

} // namespace

HRESULT PublishError(REFCLSID source, const char* function, HRESULT hr, const char* text, bool display) {
    CZQErrHandler err(1, nullptr);
    err.SetSourceFromCLSID(source);
    err.SetError(hr, text);
    err.AddFunction(function);
    return Finish(err, display);
}

HRESULT PublishError(REFCLSID source, const char* function, const ComError& error, bool display) {
    CZQErrHandler err(1, nullptr);
    err.SetSourceFromCLSID(source);
    err.SetComError(error);
    err.AddFunction(function);
    return Finish(err, display);
}

void TraceError(CZQErrHandler& err) {
    err.BuildDescription();
    std::u16string source = err.Source().value_or(u"");
    // A missing source leaves the brackets empty; E_FAIL prints as 0x80004005, the cast matching
    // %X, which takes an unsigned value.
    ZQTrace("[%s] 0x%08X %s\n", qor::com::Utf16ToUtf8(source).c_str(),
            static_cast<unsigned>(err.GetHResult()), qor::com::Utf16ToUtf8(err.Description()).c_str());
}

} // namespace zqhw
