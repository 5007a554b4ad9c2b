// CZQErrHandler: the error-information builder every hardware component owns. It gathers one
// failure in six labelled fields, joins them into the description that travels as COM error
// information, parses a received description back into the fields (so a chain of components
// keeps the lowest component's message while every level adds its method name), shows and logs
// the error by the device's display mode, and reports it (and, in raise mode, throws ComError).
#pragma once

#include <zq/zqsystemlib.h>

#include <array>
#include <optional>
#include <string>

class CZQErrHandler {
public:
    enum Field { ErrorMessage = 0, System, Component, Controller, Functions, Suggestion, FieldCount };

    // returnCodeMode non-zero: reporting only sets the error information; zero: it also throws.
    explicit CZQErrHandler(LONG returnCodeMode = 1, IZQLogger* logger = nullptr);
    virtual ~CZQErrHandler();
    CZQErrHandler(const CZQErrHandler&) = delete;
    CZQErrHandler& operator=(const CZQErrHandler&) = delete;

    void ClearError();
    void Reset();
    void SetComError(const ComError& error);
    // text: a message format (UTF-8) whose "%n" and "%%" escapes are expanded; null: only the HRESULT.
    void SetError(HRESULT hr, const char* text = nullptr);
    void AddFunction(const char* name);
    void SetSystem(std::u16string_view v) { values_[System] = v; }
    void SetComponent(std::u16string_view v) { values_[Component] = v; }
    void SetController(std::u16string_view v) { values_[Controller] = v; }
    void SetSuggestion(std::u16string_view v) { values_[Suggestion] = v; }
    void SetSystem(const char* utf8) { values_[System] = qor::com::Utf8ToUtf16(utf8 ? utf8 : ""); }
    void SetComponent(const char* utf8) { values_[Component] = qor::com::Utf8ToUtf16(utf8 ? utf8 : ""); }
    void SetController(const char* utf8) { values_[Controller] = qor::com::Utf8ToUtf16(utf8 ? utf8 : ""); }
    void SetSuggestion(const char* utf8) { values_[Suggestion] = qor::com::Utf8ToUtf16(utf8 ? utf8 : ""); }
    std::u16string GetSystem() const { return values_[System]; }
    std::u16string GetComponent() const { return values_[Component]; }
    std::u16string GetController() const { return values_[Controller]; }
    void SetSourceFromCLSID(REFCLSID clsid);
    void SetDisplayMode(zqErrDisplayMode mode) { displayMode_ = mode; }
    zqErrDisplayMode GetDisplayMode() const { return displayMode_; }
    void DisplayError();
    // Sets the thread's error information; in raise mode then throws ComError (E_FAIL when the
    // stored HRESULT is not a failure, so that a catching component never reports success).
    void ReportErrorInfo();

    // Inspection (tests, callers that want the pieces).
    HRESULT GetHResult() const { return hr_; }
    const std::u16string& Description() const { return description_; }
    const std::u16string& MessageText() const { return messageText_; }
    std::optional<std::u16string> Source() const { return source_; }
    const std::u16string& Value(Field f) const { return values_[f]; }
    const std::u16string& ParsedValue(Field f) const { return parsed_[f]; }
    const GUID& ErrorGuid() const { return guid_; }
    void SetReturnCodeMode(LONG mode) { returnCodeMode_ = mode; }

    // Internal steps.
    void BuildDescription();
    void BuildMessageText();
    void ParseDescription();
    void ApplyParsedFields();

    static const char16_t* const kLabels[FieldCount];
    static constexpr char16_t kSeparator[] = u",";

private:
    HRESULT hr_ = S_OK;
    GUID guid_{};
    std::optional<std::u16string> source_;
    std::u16string description_;
    std::array<std::u16string, FieldCount> values_;
    std::array<std::u16string, FieldCount> parsed_;
    LONG returnCodeMode_ = 1;
    std::u16string messageText_;
    zqErrDisplayMode displayMode_ = zqDefaultMode;
    IZQLogger* logger_ = nullptr;
};

namespace zq {
// Expands the escapes of a message format held in memory: "%n" a line break, "%%" "%", "%." ".",
// "%!" "!", "%0" ends the text; inserts such as "%1" stay as written (there are no arguments).
std::string ExpandMessageEscapes(std::string_view text);
} // namespace zq
