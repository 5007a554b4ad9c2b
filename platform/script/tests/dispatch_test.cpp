// Calls on named objects: argument shapes, by-reference write-back, failures of the object.
#include "recording_object.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qor::script;
using namespace qor::script::test;

namespace {

TEST(ScriptDispatch, ArgumentShapes) {
    Harness h;
    ASSERT_EQ(h.Run("Dim fixed(2), dyn()\nReDim dyn(3)\nx = 5\n"
                    "T.Take fixed, dyn, x, (x), x + 1, \"s\", , 2.5\n"
                    "y = T.Take(x)"),
              RunResult::Completed);
    auto calls = h.object.CallsOf("Take");
    ASSERT_EQ(calls.size(), 2u);
    const Call& c = calls[0];
    ASSERT_EQ(c.types.size(), 8u);
    // 0x400C is VT_BYREF | VT_VARIANT, and the inner type is that of the VARIANT referred to.
    // 0x2000 is VT_ARRAY, which gives 0x600C and 0x200C below.
    EXPECT_EQ(c.types[0], 0x400C);
    EXPECT_EQ(c.innerTypes[0], 0x600C); // a fixed-size array: through one more reference
    EXPECT_EQ(c.types[1], 0x400C);
    EXPECT_EQ(c.innerTypes[1], 0x200C); // a dynamic array: held in the referred VARIANT
    EXPECT_EQ(c.types[2], 0x400C);
    EXPECT_EQ(c.innerTypes[2], VT_I2);
    EXPECT_EQ(c.types[3], VT_I2); // parentheses: by value
    EXPECT_EQ(c.types[4], VT_I2);
    EXPECT_EQ(c.types[5], VT_BSTR);
    EXPECT_EQ(c.types[6], VT_ERROR); // left out
    EXPECT_EQ(c.types[7], VT_R8);
    EXPECT_EQ(c.flags & DISPATCH_METHOD, DISPATCH_METHOD);
    // These parentheses enclose the argument list, unlike (x) above, so x still goes by reference.
    EXPECT_EQ(calls[1].types.at(0), 0x400C);
}

TEST(ScriptDispatch, ByReferenceWriteBackAndResults) {
    Harness h;
    // rgvarg holds the arguments in reverse order: for GetPos(a, p), a is at index 1 and p at
    // index 0.
    h.object.On("getpos", [](DISPPARAMS* p, VARIANT* result, EXCEPINFO*) {
        // GetPos(Action, Position): writes both, answers 1.
        VARIANT* action = p->rgvarg[1].pvarVal;
        VARIANT* pos = p->rgvarg[0].pvarVal;
        VariantClear(action);
        action->vt = VT_BSTR;
        action->bstrVal = qor::com::AllocBstr(std::string_view("Move"));
        VariantClear(pos);
        pos->vt = VT_R8;
        pos->dblVal = 12.5;
        result->vt = VT_I4;
        result->lVal = 1;
        return S_OK;
    });
    h.object.On("values", [](DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
        // Three elements from lower bound 0: the script sees UBound 2, v(1) = 2.5 and the sum 1.5
        // + 2.5 + 3.5 = 7.5.
        SAFEARRAY* psa = SafeArrayCreateVector(VT_R8, 0, 3);
        auto* d = static_cast<double*>(psa->pvData);
        d[0] = 1.5, d[1] = 2.5, d[2] = 3.5;
        result->vt = VT_ARRAY | VT_R8;
        result->parray = psa;
        return S_OK;
    });
    ASSERT_EQ(h.Run("r = T.GetPos(a, p)\nv = T.Values()\nT.Out r, a, p, UBound(v), v(1)\n"
                    "For Each e In v: s = s + e: Next\nT.Out s\nT.Prop = 3\nT.Out T.Prop"),
              RunResult::Completed);
    for (auto& e : h.site.errors)
        ADD_FAILURE() << FormatErrorMessage(e);
    EXPECT_EQ(h.object.Out(), "1|Move|12.5|2|2.5|7.5|<empty>");
    // No handler is set for Prop, so the put is recorded but not stored: the read yields <empty>,
    // and both accesses are listed here, the put first.
    auto props = h.object.CallsOf("Prop");
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0].flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(props[0].values.at(0).iVal, 3);
}

TEST(ScriptDispatch, ExceptionOfTheObjectIsTheScriptError) {
    Harness h;
    h.object.On("fail", [](DISPPARAMS*, VARIANT*, EXCEPINFO* ex) {
        // The low 16 bits become the script's error number, 5; DISP_E_EXCEPTION below tells the
        // engine to look in EXCEPINFO.
        ex->scode = int32_t(0x800A0005);
        ex->bstrSource = qor::com::AllocBstr(std::string_view("Veltrix"));
        ex->bstrDescription = qor::com::AllocBstr(std::string_view("bad motor"));
        return DISP_E_EXCEPTION;
    });
    EXPECT_EQ(h.Run("x = 1\nT.Fail"), RunResult::Failed);
    ASSERT_EQ(h.site.errors.size(), 1u);
    EXPECT_EQ(h.site.errors[0].code, 5);
    EXPECT_EQ(h.site.errors[0].source, "Veltrix");
    EXPECT_EQ(h.site.errors[0].description, "bad motor");
    EXPECT_EQ(h.site.errors[0].line, 1);
    // Under On Error Resume Next the script sees it in Err.
    Harness g;
    // EXCEPINFO stays unfilled here, so the HRESULT alone has to become error 5.
    g.object.On("fail", [](DISPPARAMS*, VARIANT*, EXCEPINFO*) { return E_INVALIDARG; });
    EXPECT_EQ(g.Run("On Error Resume Next\nT.Fail\nT.Out Err.Number"), RunResult::Completed);
    EXPECT_EQ(g.object.Out(), "5");
}

struct Misbehaviour {
    const char* name;
    RecordingObject::Handler handler;
    int code;
};

// Builds a descriptor for an array of doubles with one defect, chosen by how (0 to 4). It is
// static, so the pointer stays valid after the handler returns, but the next call overwrites it
// and nobody may free it.
SAFEARRAY* Lying(int how) {
    static SAFEARRAY sa;
    sa = SAFEARRAY{};
    sa.vt = VT_R8;
    sa.cbElements = 8;
    sa.cDims = 1;
    sa.rgsabound[0] = {1000, 0};
    switch (how) {
    case 0:
        sa.pvData = nullptr;
        break; // elements claimed, no data
    case 1:
        sa.cDims = 0;
        break; // no dimension
    case 2:
        sa.cbElements = 2;
        break; // element size of another type
    case 3:
        sa.rgsabound[0] = {0xFFFFFFFFu, 0x7FFFFFFF};
        break; // bounds beyond the index range
    case 4:
        sa.cDims = 40;
        break; // more dimensions than exist
    }
    static double one;
    // In the cases other than 0 the data pointer is not null, so a null check alone cannot reject
    // them. Just one double stands behind it, whatever the bounds claim.
    if (how != 0) sa.pvData = &one;
    return &sa;
}

TEST(ScriptDispatch, MisbehavingObjectsGiveErrorsNotCrashes) {
    std::vector<Misbehaviour> cases;
    for (int how = 0; how < 5; ++how) {
        cases.push_back({"lying array result",
                         [how](DISPPARAMS*, VARIANT* r, EXCEPINFO*) {
                             r->vt = VT_ARRAY | VT_R8;
                             r->parray = Lying(how);
                             return S_OK;
                         },
                         13});
        cases.push_back({"lying array written back",
                         [how](DISPPARAMS* p, VARIANT*, EXCEPINFO*) {
                             VARIANT* out = p->rgvarg[0].pvarVal;
                             VariantClear(out);
                             out->vt = VT_ARRAY | VT_R8;
                             out->parray = Lying(how);
                             return S_OK;
                         },
                         13});
    }
    // E_UNEXPECTED is 0x8000FFFF, so the expected number is its low word, 65535.
    cases.push_back({"throws",
                     [](DISPPARAMS*, VARIANT*, EXCEPINFO*) -> HRESULT { throw std::runtime_error("boom"); },
                     int(E_UNEXPECTED & 0xFFFF)});
    cases.push_back({"throws bad_alloc",
                     [](DISPPARAMS*, VARIANT*, EXCEPINFO*) -> HRESULT { throw std::bad_alloc(); }, 7});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.object.On("bad", c.handler);
        // Starts as Completed so that an exception out of Run, which leaves r unassigned, also
        // fails the check for Failed.
        RunResult r = RunResult::Completed;
        EXPECT_NO_THROW(r = h.Run("Dim v\nx = T.Bad(v)\nT.Out UBound(x), v(0)"));
        EXPECT_EQ(r, RunResult::Failed);
        ASSERT_EQ(h.site.errors.size(), 1u);
        EXPECT_EQ(h.site.errors[0].code, c.code);
        EXPECT_EQ(h.site.errors[0].line, 1);
        EXPECT_TRUE(h.object.CallsOf("Out").empty());
    }
}

// An array whose element is itself a broken array is as broken as the element: the script gets
// "Type mismatch", never the element as Empty.
TEST(ScriptDispatch, AnArrayHoldingABrokenArrayIsBroken) {
    for (int how = 0; how < 5; ++how) {
        for (const bool writtenBack : {false, true}) {
            SCOPED_TRACE(std::to_string(how) + (writtenBack ? " written back" : " returned"));
            SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 2);
            ASSERT_NE(outer, nullptr);
            auto* items = static_cast<VARIANT*>(outer->pvData);
            items[0].vt = VT_I4, items[0].lVal = 7;
            // Element 0 is sound, so a check of the outer descriptor or of the first element alone
            // would miss the fault.
            items[1].vt = VT_ARRAY | VT_R8, items[1].parray = Lying(how);
            Harness h;
            h.object.On("bad", [&](DISPPARAMS* p, VARIANT* r, EXCEPINFO*) {
                VARIANT* out = writtenBack ? p->rgvarg[0].pvarVal : r;
                VariantClear(out);
                out->vt = VT_ARRAY | VT_VARIANT;
                out->parray = outer;
                return S_OK;
            });
            const RunResult r = h.Run(writtenBack ? "Dim v\nT.Bad v\ny = v(1)\nT.Out TypeName(y)"
                                                  : "x = T.Bad()\ny = x(1)\nT.Out TypeName(y)");
            EXPECT_EQ(r, RunResult::Failed);
            ASSERT_EQ(h.site.errors.size(), 1u);
            EXPECT_EQ(h.site.errors[0].code, 13);
            // The call is on the second line of the written-back script and on the first of the
            // other. The later read of element 1 must not be where the error appears.
            EXPECT_EQ(h.site.errors[0].line, writtenBack ? 1 : 0);
            EXPECT_TRUE(h.object.CallsOf("Out").empty());
            // The script let go of nothing it was handed: the test frees the sound part.
            VariantInit(&items[1]);
            // Destroying an array of VARIANT clears its elements too, so element 1 had to be
            // emptied first: its descriptor is Lying's static one and must not be freed.
            SafeArrayDestroy(outer);
        }
    }
}

TEST(ScriptDispatch, NamedObjectsAreHeldWhileTheEngineLives) {
    RecordingObject o;
    {
        auto e = Engine::Create("VBScript");
        e->AddNamedObject("Veltrix", &o);
        EXPECT_EQ(o.refs(), 1);
        EXPECT_EQ(e->Run("veltrix.out 1\nVELTRIX.Out 2"), RunResult::Completed);
        e->Reset();
        EXPECT_EQ(o.refs(), 0);
        // Added again so that this time the end of the scope, not Reset, has to drop the
        // reference.
        e->AddNamedObject("Veltrix", &o);
    }
    EXPECT_EQ(o.refs(), 0);
    EXPECT_EQ(o.Out(), "1|2");
}

} // namespace
