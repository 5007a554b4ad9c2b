// Error reports of the controller framework. Every report is built by the one error-information
// builder of the component type library, CZQErrHandler (zq/err_handler.h); the helpers here only
// cover what the framework does over and over: publish one failure of a framework class in
// return-code mode and hand back its HRESULT, and copy a report to the framework's trace.
#pragma once

#include <zq/err_handler.h>

namespace zqhw {

// Publishes hr (with text as the ErrorMessage field, or none) as the error information of the class
// `source`, with `function` as the first entry of the Functions field, and returns hr. display:
// also show/log it the way the builder's display mode says and copy it to the trace.
HRESULT PublishError(REFCLSID source, const char* function, HRESULT hr, const char* text = nullptr,
                     bool display = false);
// The same for a caught ComError: its fields and chain of functions are kept, `function` goes in
// front of the chain; returns the ComError's HRESULT.
HRESULT PublishError(REFCLSID source, const char* function, const ComError& error, bool display = false);

// Builds the builder's description and writes the report (HRESULT, source, description) to the
// framework's trace.
void TraceError(CZQErrHandler& err);

} // namespace zqhw
