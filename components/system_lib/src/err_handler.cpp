// The error-information builder.
#include <zq/err_handler.h>

#include <cstdio>

using qor::com::Utf16ToUtf8;
using qor::com::Utf8ToUtf16;

// Indexed by Field, so the order must match its enumerators. ParseDescription searches for these
// exact texts, so a change here also changes which received descriptions can be read.
const char16_t* const CZQErrHandler::kLabels[CZQErrHandler::FieldCount] = {
    u"ErrorMessage: ", u"System: ", u"Component: ", u"Controller: ", u"Functions: ", u"Suggestion: "};

namespace zq {
// "%n" becomes CR LF, "%0" ends the text, and "%%", "%." and "%!" give the bare second character.
// A lone '%' at the very end is copied as it is.
std::string ExpandMessageEscapes(std::string_view t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%' || i + 1 >= t.size()) {
            out.push_back(t[i]);
            continue;
        }
        char c = t[i + 1];
        switch (c) {
        case 'n':
            out += "\r\n";
            ++i;
            break;
        case '%':
        case '.':
        case '!':
            out.push_back(c);
            ++i;
            break;
        case '0':
            return out;
        default:
            // i is not advanced past the next character, so the following pass copies it: "%1"
            // comes out as "%1".
            out.push_back('%');
            break; // an insert without argument stays as written
        }
    }
    return out;
}
} // namespace zq

// Reset sets returnCodeMode_ to 1, so the argument has to be stored after it. The logger is
// optional; when given, one reference is held until the destructor.
CZQErrHandler::CZQErrHandler(LONG returnCodeMode, IZQLogger* logger) {
    Reset();
    returnCodeMode_ = returnCodeMode;
    if (logger) {
        logger_ = logger;
        logger_->AddRef();
    }
}

CZQErrHandler::~CZQErrHandler() {
    if (logger_) logger_->Release();
}

// System, Component and Controller keep their values, so they can be set once and outlive the
// clearing before each new error.
void CZQErrHandler::ClearError() {
    description_.clear();
    source_ = u"Unknown source";
    hr_ = S_OK;
    messageText_.clear();
    for (Field f : {ErrorMessage, Functions, Suggestion}) {
        values_[f].clear();
        parsed_[f].clear();
    }
}

void CZQErrHandler::Reset() {
    ClearError();
    // Replaces the "Unknown source" just set by ClearError, so a fresh handler has an empty
    // source.
    source_ = u"";
    displayMode_ = zqDefaultMode;
    returnCodeMode_ = 1;
    for (Field f : {System, Component, Controller})
        values_[f].clear();
}

// The string is allocated for the caller, so it is copied and then freed with CoTaskMemFree. A
// class without a ProgID gives nullopt.
static std::optional<std::u16string> progIdOf(REFCLSID clsid) {
    LPOLESTR p = nullptr;
    if (FAILED(ProgIDFromCLSID(clsid, &p)) || !p) return std::nullopt;
    std::u16string s(p);
    CoTaskMemFree(p);
    return s;
}

void CZQErrHandler::SetComError(const ComError& e) {
    hr_ = e.Error();
    IErrorInfo* info = e.ErrorInfo();
    std::u16string desc, src;
    GUID g{};
    if (info) {
        BSTR b = nullptr;
        if (SUCCEEDED(info->GetDescription(&b))) desc = qor::com::BstrView(b);
        SysFreeString(b);
        b = nullptr;
        if (SUCCEEDED(info->GetSource(&b))) src = qor::com::BstrView(b);
        SysFreeString(b);
        info->GetGUID(&g);
        info->Release();
    }
    if (!desc.empty()) description_ = desc;
    guid_ = g;
    // A source of fewer than two characters counts as absent, and a non-null GUID then supplies
    // the ProgID. If that lookup fails too, source_ becomes empty and BuildMessageText prints
    // "<Unknown>".
    if (!(g == GUID_NULL) && src.size() < 2)
        source_ = progIdOf(g);
    else if (src.size() > 1)
        source_ = src;
    // The text of the HRESULT is only the fallback: it must be set before ApplyParsedFields, which
    // overwrites it when the description carries an ErrorMessage field.
    values_[ErrorMessage] = Utf8ToUtf16(e.ErrorMessage());
    ParseDescription();
    ApplyParsedFields();
}

// A null text changes the HRESULT but leaves the message as it was.
void CZQErrHandler::SetError(HRESULT hr, const char* text) {
    hr_ = hr;
    if (text) values_[ErrorMessage] = Utf8ToUtf16(zq::ExpandMessageEscapes(text));
}

// Puts the name in front of the list received from the lower component, not in front of values_. A
// second call therefore replaces the first name instead of stacking on it.
void CZQErrHandler::AddFunction(const char* name) {
    std::u16string v = u"\n\t" + Utf8ToUtf16(name ? name : "");
    if (!parsed_[Functions].empty()) v += parsed_[Functions];
    values_[Functions] = v;
}

void CZQErrHandler::SetSourceFromCLSID(REFCLSID clsid) {
    if (auto p = progIdOf(clsid)) source_ = *p;
}

// Writes the format ParseDescription reads back: newline, label, value, separator, as in
// "\nSystem: Raman,". Empty fields are written too.
void CZQErrHandler::BuildDescription() {
    description_.clear();
    for (int i = 0; i < FieldCount; ++i) {
        description_ += u"\n";
        description_ += kLabels[i];
        description_ += values_[i];
        description_ += kSeparator;
    }
}

void CZQErrHandler::BuildMessageText() {
    char head[32];
    std::snprintf(head, sizeof head, "HRESULT: 0x%x", uint32_t(hr_));
    messageText_ = Utf8ToUtf16(head);
    messageText_ += u"\nFrom: ";
    messageText_ += source_ ? *source_ : std::u16string(u"<Unknown>");
    messageText_ += u"\n\nShow error description details?";
    BuildDescription();
}

// Walks the labels in kLabels order and cuts off the front of the text as it goes, so fields are
// found only in that order. A missing label leaves the text untouched and later ones can still
// match. "\nSystem: S,\nFunctions: \n\tA::b," yields "S" and "\n\tA::b".
void CZQErrHandler::ParseDescription() {
    if (description_.size() <= 2) {
        description_.clear();
        return;
    }
    std::u16string work = description_;
    for (int i = 0; i < FieldCount; ++i) {
        std::u16string_view label(kLabels[i]);
        size_t at = work.find(label);
        if (at == std::u16string::npos) continue;
        work.erase(0, at);
        // The value ends at the first separator after the label, so "one, two" is read as "one".
        size_t sep = work.find(kSeparator[0], label.size());
        if (sep == std::u16string::npos) continue;
        parsed_[i] = work.substr(label.size(), sep - label.size());
        work.erase(0, sep);
    }
}

void CZQErrHandler::ApplyParsedFields() {
    if (!parsed_[Controller].empty()) values_[Controller] = parsed_[Controller];
    if (!parsed_[Component].empty()) values_[Component] = parsed_[Component];
    if (!parsed_[System].empty()) values_[System] = parsed_[System];
    if (!parsed_[ErrorMessage].empty()) values_[ErrorMessage] = parsed_[ErrorMessage];
    // Unlike the four fields above, these two are taken even when empty, so a received error
    // without them clears the local values.
    values_[Functions] = parsed_[Functions];
    values_[Suggestion] = parsed_[Suggestion];
}

void CZQErrHandler::DisplayError() {
    BuildDescription();
    BuildMessageText();
    bool log = false;
    switch (displayMode_) {
    case zqDefaultMode:
    case zqLogOnly:
        log = true;
        break;
    case zqNoDisplay:
        break;
    case zqLogNDisplay:
        log = true;
        // The details box opens only after a Yes in the first one.
        if (qor::com::ComponentMessageBox(Utf16ToUtf8(messageText_), "Error Information",
                                          qor::com::MB_YESNO) == qor::com::IDYES)
            qor::com::ComponentMessageBox(Utf16ToUtf8(description_), "Error Details", qor::com::MB_OK);
        break;
    default:
        qor::com::ComponentMessageBox("invalid display mode", "", qor::com::MB_OK);
        break;
    }
    if (log && logger_) {
        CComBSTR format(u"%s");
        // The text travels as the argument of "%s" and not as the format itself, so percent signs
        // in a message are not part of the format.
        CComBSTR function(u" *** Error *** " + messageText_ + description_);
        CComVariant e;
        logger_->Log(zqDetailedLogging, format, function, e, e, e, e, e);
    }
}

void CZQErrHandler::ReportErrorInfo() {
    BuildDescription();
    ICreateErrorInfo* ce = nullptr;
    if (FAILED(CreateErrorInfo(&ce)) || !ce) return;
    std::u16string src = source_.value_or(u"");
    ce->SetDescription(description_.data());
    ce->SetSource(src.data());
    ce->SetGUID(guid_);
    IErrorInfo* ei = nullptr;
    if (FAILED(ce->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei))) || !ei) {
        ce->Release();
        return;
    }
    ce->Release();
    SetErrorInfo(0, ei);
    // Mode 0 throws after the error object is published. An hr_ that is no failure is replaced by
    // E_FAIL. The throw skips the Release below, so the reference in ei goes with the exception.
    if (returnCodeMode_ == 0) throw ComError(FAILED(hr_) ? hr_ : E_FAIL, ei, false);
    ei->Release();
}
