// The error-information builder: description, parsing, chaining across handlers, display modes.
#include <zq/err_handler.h>

#include <gtest/gtest.h>

#include <vector>

// The initialiser is empty, so this test program registers no classes.
QOR_COM_MODULE_NO_EXPORTS([](qor::com::ComModule&) {})

using qor::com::Utf16ToUtf8;

namespace {
// Records the boxes and answers Yes.
struct Boxes {
    Boxes() {
        // The lambda captures this, so a Boxes object must stay at its address while it is
        // installed. The former handler is kept and put back by the destructor, which keeps one
        // test's recorder out of the next.
        old =
            qor::com::SetComponentMessageBoxHandler([this](const std::string& t, const std::string& c, UINT) {
                shown.push_back(c + "|" + t);
                // Answering Yes leads DisplayError on to its details box, which is why
                // zqLogNDisplay gives two entries.
                return qor::com::IDYES;
            });
    }
    ~Boxes() { qor::com::SetComponentMessageBoxHandler(old); }
    std::vector<std::string> shown;
    qor::com::MessageBoxHandler old;
};

// A logger that records its calls.
class FakeLogger final : public IZQLogger {
public:
    HRESULT QueryInterface(REFIID, void** p) override {
        *p = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the logger lives on the test's stack, and the count exists only to be
    // checked.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT Log(logLevel level, BSTR format, BSTR function, VARIANT, VARIANT, VARIANT, VARIANT,
                VARIANT) override {
        // Joined as level|format|function; the five VARIANT arguments are not recorded.
        lines.push_back(std::to_string(level) + "|" + qor::com::BstrToUtf8(format) + "|" +
                        qor::com::BstrToUtf8(function));
        return S_OK;
    }
    HRESULT get_FileName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_FileName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_FilePath(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_FilePath(BSTR) override { return E_NOTIMPL; }
    HRESULT get_LoggingLevel(logLevel*) override { return E_NOTIMPL; }
    HRESULT put_LoggingLevel(logLevel) override { return E_NOTIMPL; }
    HRESULT get_MaxBackupFiles(int*) override { return E_NOTIMPL; }
    HRESULT put_MaxBackupFiles(int) override { return E_NOTIMPL; }
    HRESULT get_MaxFileSizeKB(int*) override { return E_NOTIMPL; }
    HRESULT put_MaxFileSizeKB(int) override { return E_NOTIMPL; }
    // Starts at 1 for the test's own hold, so a handler that takes and gives back its reference
    // moves it to 2 and back to 1.
    ULONG refs = 1;
    std::vector<std::string> lines;
};
} // namespace

// All six fields appear although no value was set, each with its label and closing comma.
TEST(ErrHandler, EmptyDescriptionIsTheLabels) {
    CZQErrHandler h;
    h.BuildDescription();
    EXPECT_EQ(Utf16ToUtf8(h.Description()),
              "\nErrorMessage: ,\nSystem: ,\nComponent: ,\nController: ,\nFunctions: ,\nSuggestion: ,");
}

// Follows one error through two handlers. The lower one writes its fields into a description and
// publishes it, Check throws it as a ComError, and the upper one parses the fields back. Message,
// system, component and suggestion of the lower handler must arrive unchanged.
TEST(ErrHandler, ChainAcrossComponentsKeepsTheLowestMessage) {
    // The lower component reports its own error...
    CZQErrHandler low;
    low.SetSystem(u"Raman");
    low.SetComponent(u"ZQCCD");
    low.SetController(u"Daklin");
    // Called after the three setters on purpose: System, Component and Controller have to survive
    // it.
    low.ClearError();
    low.SetError(E_INVALIDARG, "Bad area%nTry again 100%% %1");
    low.SetSuggestion(u"Check the area");
    low.AddFunction("CZQMCD::DefineArea");
    // The default mode does not throw, so the error object simply stays published for the Check
    // call further down.
    low.ReportErrorInfo();
    EXPECT_EQ(Utf16ToUtf8(low.Value(CZQErrHandler::ErrorMessage)), "Bad area\r\nTry again 100% %1");

    // ... the upper one catches it and adds its method in front.
    CZQErrHandler up;
    up.SetComponent(u"Upper");
    up.ClearError();
    try {
        qor::com::Check(E_INVALIDARG);
        FAIL();
    } catch (const ComError& e) {
        up.SetComError(e);
    }
    // Has to follow SetComError: the name is put in front of the parsed list, and an earlier call
    // would be overwritten when the parsed fields are applied.
    up.AddFunction("CUpper::Acquire");
    EXPECT_EQ(up.GetHResult(), E_INVALIDARG);
    EXPECT_EQ(Utf16ToUtf8(up.Value(CZQErrHandler::ErrorMessage)), "Bad area\r\nTry again 100% %1");
    EXPECT_EQ(Utf16ToUtf8(up.GetSystem()), "Raman");
    // The received component replaces the "Upper" set above, so the report names where the error
    // began.
    EXPECT_EQ(Utf16ToUtf8(up.GetComponent()), "ZQCCD");
    EXPECT_EQ(Utf16ToUtf8(up.GetController()), "Daklin");
    EXPECT_EQ(Utf16ToUtf8(up.Value(CZQErrHandler::Functions)), "\n\tCUpper::Acquire\n\tCZQMCD::DefineArea");
    EXPECT_EQ(Utf16ToUtf8(up.Value(CZQErrHandler::Suggestion)), "Check the area");
}

TEST(ErrHandler, ParsingEdgeCases) {
    CZQErrHandler h;
    // The received text has no Controller field, so this value must remain.
    h.SetController(u"kept");
    // A received error without an ErrorMessage field: the system text of its HRESULT.
    qor::com::ReportError(std::string_view("X"), "\nSystem: S,\nFunctions: \n\tA::b,", IID_NULL, E_FAIL);
    try {
        qor::com::Check(E_FAIL);
    } catch (const ComError& e) {
        h.ClearError();
        h.SetComError(e);
    }
    // With no ErrorMessage field to override it, the text belonging to E_FAIL stands.
    EXPECT_EQ(Utf16ToUtf8(h.Value(CZQErrHandler::ErrorMessage)), "Unspecified error");
    EXPECT_EQ(Utf16ToUtf8(h.Value(CZQErrHandler::Controller)), "kept");
    EXPECT_EQ(Utf16ToUtf8(h.Value(CZQErrHandler::System)), "S");
    // A value with a comma is cut at the comma.
    CZQErrHandler a;
    // The comma is also the field separator, so the parser takes the first one as the end of the
    // value.
    a.SetSuggestion(u"one, two");
    a.BuildDescription();
    CZQErrHandler b;
    qor::com::ReportError(std::string_view("Y"), Utf16ToUtf8(a.Description()), IID_NULL, E_FAIL);
    try {
        qor::com::Check(E_FAIL);
    } catch (const ComError& e) {
        b.SetComError(e);
    }
    EXPECT_EQ(Utf16ToUtf8(b.Value(CZQErrHandler::Suggestion)), "one");
    // AddFunction twice keeps the second name only.
    CZQErrHandler c;
    c.AddFunction("A::a");
    // No list was received here, so there is nothing to put the second name in front of and it
    // simply replaces the first.
    c.AddFunction("B::b");
    EXPECT_EQ(Utf16ToUtf8(c.Value(CZQErrHandler::Functions)), "\n\tB::b");
}

TEST(ErrHandler, DisplayModesAndMessageText) {
    FakeLogger logger;
    Boxes boxes;
    {
        // The inner block ends the handler's life before the last check, which expects its
        // reference to be given back.
        CZQErrHandler h(1, &logger);
        EXPECT_EQ(logger.refs, 2u);
        h.SetError(E_FAIL, "boom");
        // For each mode, the number of boxes and log lines expected. Mode 5 is no known mode: it
        // shows one box about that and logs nothing.
        struct Case {
            int mode;
            size_t boxes;
            size_t logs;
        } cases[] = {
            {zqDefaultMode, 0, 1}, {zqNoDisplay, 0, 0}, {zqLogNDisplay, 2, 1}, {zqLogOnly, 0, 1}, {5, 1, 0}};
        for (const auto& c : cases) {
            boxes.shown.clear();
            logger.lines.clear();
            h.SetDisplayMode(zqErrDisplayMode(c.mode));
            h.DisplayError();
            EXPECT_EQ(boxes.shown.size(), c.boxes) << c.mode;
            EXPECT_EQ(logger.lines.size(), c.logs) << c.mode;
        }
        // Holds because mode 5 is the last case and shown is cleared before each one.
        EXPECT_EQ(boxes.shown[0], "|invalid display mode");
        // "From: " is followed by nothing because a new handler's source is an empty string, which
        // differs from no source at all.
        EXPECT_EQ(Utf16ToUtf8(h.MessageText()),
                  "HRESULT: 0x80004005\nFrom: \n\nShow error description details?");
        h.SetDisplayMode(zqLogNDisplay);
        boxes.shown.clear();
        h.DisplayError();
        EXPECT_EQ(boxes.shown[0].substr(0, 18), "Error Information|");
        EXPECT_EQ(boxes.shown[1].substr(0, 14), "Error Details|");
        // The leading 3 is the level zqDetailedLogging, and the final H begins the "HRESULT:" line
        // of the message text.
        EXPECT_EQ(logger.lines.back().substr(0, 21), "3|%s| *** Error *** H");
    }
    EXPECT_EQ(logger.refs, 1u);
}

// With mode 0 the report ends in an exception that carries both the HRESULT and the built
// description. FAIL after the call catches a report that returns normally.
TEST(ErrHandler, RaiseModeThrowsAFailure) {
    CZQErrHandler h(0);
    h.SetError(E_POINTER, "null");
    try {
        h.ReportErrorInfo();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
        EXPECT_NE(e.Description().find("ErrorMessage: null,"), std::string::npos);
    }
    // A handler whose HRESULT is 0 still throws a failure, never a success.
    h.ClearError();
    try {
        h.ReportErrorInfo();
        FAIL();
    } catch (const ComError& e) {
        // ClearError has set the HRESULT to S_OK, so ReportErrorInfo puts E_FAIL in its place.
        EXPECT_EQ(e.Error(), E_FAIL);
    }
    CZQErrHandler quiet(1);
    quiet.SetError(E_FAIL, "x");
    EXPECT_NO_THROW(quiet.ReportErrorInfo());
    IErrorInfo* info = nullptr;
    // Shows that the quiet mode still publishes the error. GetErrorInfo passes ownership to the
    // caller, hence the Release.
    EXPECT_EQ(GetErrorInfo(0, &info), S_OK);
    info->Release();
}
