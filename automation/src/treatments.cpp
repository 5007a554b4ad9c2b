// Treatments and data objects through the control: Treat ("Math", "Filter", "PeakFitting"),
// CreateDataObject, GetActiveData, AddID, LoadAll.

#include <string>
#include <vector>

#include "control.h"
#include "files.h"
#include "objects.h"
#include "qor/os/number_parser.h"
#include "qor/os/text.h"

namespace qor::automation {

using os::IEquals;

namespace {
// AddID refuses further entries once the list has this length.
constexpr LONG kMaxIds = 1000;
// The largest data object CreateDataObject makes: 2^28 values (1 GiB of floats).
constexpr std::int64_t kMaxMapValues = std::int64_t(1) << 28;

// Follows one level of reference, since script variables arrive as a VARIANT that points to
// another VARIANT. Only a VT_BSTR counts as text; a null pointer, an empty VARIANT or a number
// gives the fallback.
std::string TextOf(const VARIANT* v, const std::string& fallback) {
    if (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (!v || v->vt != VT_BSTR) return fallback;
    return Text(v->bstrVal);
}

// Reads VT_R4 and VT_R8, following one reference as TextOf does. Integers count only when the
// caller asks for them: a VT_I2 of 5 gives 5.0 with integers set and the fallback without.
float FloatOf(const VARIANT* v, float fallback, bool integers = false) {
    if (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (!v) return fallback;
    if (v->vt == VT_R4) return v->fltVal;
    if (v->vt == VT_R8) return static_cast<float>(v->dblVal);
    if (integers && v->vt == VT_I4) return static_cast<float>(v->lVal);
    if (integers && v->vt == VT_I2) return v->iVal;
    return fallback;
}
} // namespace

// Carries out Treat. For "Math" and "Filter", mode 0 starts the work and mode 1 asks whether it is
// done. For "PeakFitting", mode 0 enters a peak, mode 1 starts the fit and mode 2 asks for the end
// and fetches the results. An answer of -1 means either still running or not possible, and unknown
// functions or modes get it too.
LONG CQorActiveXCtrl::DoTreat(LONG id, const std::string& function, LONG mode, VARIANT* p[6]) {
    IHostKernel* k = K();
    // True while the treatment started last can still be found by its ID. Each call makes an idle
    // pass first, so a script that polls in a loop also lets pending work go on. An ID of 0 means
    // that nothing was started and counts as finished.
    auto poll = [&]() {
        IdlePass();
        IQorObject* o = nullptr;
        const std::int32_t filter = treatmentId_;
        return treatmentId_ > 0 &&
               Succeeded(k->LookupObject(nullptr, nullptr, &filter, &o, nullptr, nullptr)) && o;
    };
    if (IEquals(function, "Math")) {
        if (mode == 0) {
            IQorObject* data = DataOf(id);
            if (!data) return -1;
            InstallCreator();
            IQorObject* s = Find("Supporter.ActiveXMath");
            if (!s) return -1;
            auto* func = Param<std::string>(s, "MathFunc", PARAM_STRING);
            auto* second = Param<std::uint32_t>(s, "SecondDataID", PARAM_UINT32);
            // The current formula is the fallback, so a call without a text in the first parameter
            // runs the formula used before.
            if (func) *func = TextOf(p[0], *func);
            const VARIANT* v2 = p[1];
            if (second && v2 && (v2->vt == VT_I2 || v2->vt == VT_I4))
                *second = static_cast<std::uint32_t>(IntegerOr(v2, 0));
            // The reset keeps an old ID from being polled: if the start hands back no new ID, the
            // ID stays 0 and mode 1 answers 0 at once.
            treatmentId_ = 0;
            k->ExecTreatment("Math.Func", data, s, 0, &treatmentId_, 0, 0);
            return 0;
        }
        if (mode == 1) return poll() ? -1 : 0;
        return -1;
    }
    if (IEquals(function, "Filter")) {
        if (mode == 0) {
            const std::int32_t w = IntegerOr(p[0], 0);
            // Filter 10 does not go through a Process.Treater. The data commander runs it as
            // "Interpol", with parameters 2 to 4 packed in one record and parameter 5 passed on
            // its own.
            if (w == 10) {
                IQorObject* commander = Find("Commander.Data");
                IQorObject* data = DataOf(id);
                if (!data || !commander) return -1;
                std::int32_t record[3] = {IntegerOr(p[1], 0), IntegerOr(p[2], 0), IntegerOr(p[3], 0)};
                std::int32_t last = IntegerOr(p[4], 0);
                static_cast<IQorCommander*>(commander)->Exec("Interpol", reinterpret_cast<Word>(data),
                                                             reinterpret_cast<Word>(record),
                                                             reinterpret_cast<Word>(&last));
                return 0;
            }
            IQorObject* filter = Find("Commander.Filter");
            auto* neib = Param<std::int32_t>(filter, "Neib", PARAM_INT32);
            auto* degree = Param<std::int32_t>(filter, "Degree", PARAM_INT32);
            // The old value is stored before the new one is written; mode 1 writes it back. The
            // caller gives a full width, which is turned into a smaller number: 5 gives (5 - 1) /
            // 2 - 1 = 1, and 7 gives 2.
            if (neib) savedFilterWidth_ = *neib, *neib = (IntegerOr(p[2], 0) - 1) / 2 - 1;
            // Handled like the width, with another formula: a degree of 4 gives (4 - 2) / 2 = 1,
            // and 2 gives 0.
            if (degree) savedFilterDegree_ = *degree, *degree = (IntegerOr(p[1], 0) - 2) / 2;
            // The cast to unsigned lets one comparison refuse negative numbers too, since -1
            // becomes 4294967295.
            if (static_cast<std::uint32_t>(w) >= 100) throw MethodError{"Unknown filter", -1};
            IQorObject* treater = nullptr;
            if (Failed(k->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr,
                                       nullptr, nullptr)) ||
                !treater)
                throw MethodError{"Can not start filter", -1};
            std::int32_t dataId = id;
            if (Failed(static_cast<IQorProcess*>(treater)->Start(static_cast<Word>(w), 0, filter,
                                                                 reinterpret_cast<Word>(&dataId), 0, 0)))
                throw MethodError{"Can not start filter", -1};
            return 0;
        }
        if (mode == 1) {
            IdlePass();
            // A filter is followed by the name of its process object, not by treatmentId_: as long
            // as a Process.Treater exists, the answer is -1 and the changed settings stay in
            // place.
            if (LookupName("Process.Treater")) return -1;
            // Both stored values must be below 100 for either to be written back; a larger one
            // blocks the restore.
            if (savedFilterWidth_ < 100 && savedFilterDegree_ < 100) {
                IQorObject* filter = Find("Commander.Filter");
                if (auto* neib = Param<std::int32_t>(filter, "Neib", PARAM_INT32)) *neib = savedFilterWidth_;
                if (auto* degree = Param<std::int32_t>(filter, "Degree", PARAM_INT32))
                    *degree = savedFilterDegree_;
            }
            return 0;
        }
        return -1;
    }
    if (IEquals(function, "PeakFitting")) {
        // Fetches the "Peak" table that belongs to the data object, or null when it has none.
        auto table = [&](IQorObject* data) -> IQorTable* {
            IQorObject* t = nullptr;
            if (Failed(k->FindObject("Table", "Peak", &t, data, nullptr)) || !t) return nullptr;
            return static_cast<IQorTable*>(t);
        };
        // Checked before the data object is looked up, so nothing is read from the table while the
        // fit is still running.
        if (mode == 2 && poll()) return -1;
        IQorObject* data = DataOf(id);
        if (!data) throw MethodError{"Invalid ID", -1};
        if (mode == 0) {
            IQorTable* t = table(data);
            if (!t) return -1;
            // Mode 2 sets clearPeaks_ after handing out results. The first peak entered after that
            // empties the table and starts a new list, while further peaks are added to it.
            if (clearPeaks_) t->Clear(0, 0), clearPeaks_ = 0, peakCount_ = 0;
            std::int32_t row = IntegerOr(p[0], 0);
            // Values that are missing or of another type become 0, except the width, which becomes
            // 0.05 and is also accepted as an integer.
            float position = FloatOf(p[1], 0), amplitude = FloatOf(p[2], 0),
                  width = FloatOf(p[3], 0.05f, true);
            float shape = FloatOf(p[4], 0);
            std::string formula = TextOf(p[5], "GaussLoren()");
            const char* text = formula.c_str();
            t->SetCell(nullptr, &row, "p", nullptr, &position, ELEM_FLOAT);
            t->SetCell(nullptr, &row, "w", nullptr, &width, ELEM_FLOAT);
            t->SetCell(nullptr, &row, "a", nullptr, &amplitude, ELEM_FLOAT);
            t->SetCell(nullptr, &row, "g", nullptr, &shape, ELEM_FLOAT);
            t->SetCell(nullptr, &row, "Formule", nullptr, &text, CELL_TEXT);
            ++peakCount_;
            return 0;
        }
        if (mode == 1) {
            if (IntegerOr(p[0], 0) == 1) {
                if (IQorTable* t = table(data)) {
                    // The background goes in the row after the peaks: with three peaks in rows 0
                    // to 2, peakCount_ is 3 and so is this row. It is a second-degree polynomial
                    // whose coefficients b, c and d start at 0.
                    std::int32_t row = peakCount_;
                    float zero = 0;
                    const char* text = "b+c*xn+d*xn*xn";
                    for (const char* c : {"b", "c", "d"})
                        t->SetCell(nullptr, &row, c, nullptr, &zero, ELEM_FLOAT);
                    t->SetCell(nullptr, &row, "Formule", nullptr, &text, CELL_TEXT);
                }
            }
            savedFitSetting_ = 0;
            if (const std::int32_t setting = IntegerOr(p[1], 0)) {
                // GetParam hands back a pointer into the commander's array, so writing through it
                // changes the setting itself. The count must be at least 3 before index 2 is
                // touched. The old value goes to savedFitSetting_, where 0 stands for nothing to
                // restore.
                std::int32_t count = 0;
                std::uint32_t* param = nullptr;
                IQorObject* peak = Find("Commander.Peak");
                if (peak && Succeeded(k->GetParam(peak, "Param", &param, PARAM_UINT32, nullptr, &count, 0)) &&
                    param && count >= 3)
                    savedFitSetting_ = param[2], param[2] = static_cast<std::uint32_t>(setting);
            }
            // Cleared for the same reason as in "Math": poll must not follow an earlier treatment.
            treatmentId_ = 0;
            k->ExecTreatment("Peak.Fit", data, nullptr, 0, &treatmentId_, 0, 0);
            return 0;
        }
        if (mode == 2) {
            IQorTable* t = table(data);
            std::int32_t row = IntegerOr(p[0], 0);
            // The order matches the parameters of mode 0: position, amplitude, width, shape. A
            // script can therefore pass the same variables to enter a peak and to read it back.
            const char* columns[4] = {"p", "a", "w", "g"};
            for (int i = 0; i < 4; ++i) {
                float f = 0;
                // A missing table or an unreadable cell gives 0 for that column, and the other
                // columns are still answered.
                if (!t || Failed(t->GetCell(nullptr, &row, columns[i], nullptr, &f, ELEM_FLOAT))) f = 0;
                // Clearing first releases what the caller's variable held, such as a string. The
                // answer is a VT_R8 even though the cell is read as a float.
                if (VARIANT* out = p[1 + i]) VariantClear(out), out->vt = VT_R8, out->dblVal = f;
            }
            clearPeaks_ = 1;
            if (savedFitSetting_) {
                std::int32_t count = 0;
                std::uint32_t* param = nullptr;
                IQorObject* peak = Find("Commander.Peak");
                if (peak && Succeeded(k->GetParam(peak, "Param", &param, PARAM_UINT32, nullptr, &count, 0)) &&
                    param && count >= 3)
                    param[2] = savedFitSetting_;
                savedFitSetting_ = 0;
            }
            // The fit error is stored as text in the "Param" table. It stays 0 when the table or
            // the cell is missing, or when the text does not begin with a number.
            double error = 0;
            IQorObject* info = nullptr;
            if (Succeeded(k->LookupObject("Table", "Param", nullptr, &info, data, nullptr)) && info) {
                const char* value = nullptr;
                if (Succeeded(static_cast<IQorTable*>(info)->GetCell("Fit error", nullptr, "Value", nullptr,
                                                                     &value, CELL_TEXT)) &&
                    value) {
                    // strtod takes its decimal point from the C locale, so the call has to stay
                    // between the two macros.
                    QOR_NUMBER_PARSER_BEGIN
                    error = std::strtod(value, nullptr);
                    QOR_NUMBER_PARSER_END
                }
            }
            if (VARIANT* out = p[5]) VariantClear(out), out->vt = VT_R8, out->dblVal = error;
            return 0;
        }
    }
    return -1;
}

HRESULT CQorActiveXCtrl::Treat(LONG ID, BSTR FunctionName, LONG FunctionMode, VARIANT* Param1,
                               VARIANT* Param2, VARIANT* Param3, VARIANT* Param4, VARIANT* Param5,
                               VARIANT* Param6, LONG* pResult) {
    const std::string function = Text(FunctionName);
    // Gathers the parameters so that DoTreat can index them; Param1 is p[0].
    VARIANT* p[6] = {Param1, Param2, Param3, Param4, Param5, Param6};
    *pResult = Framed("Treat", -1, [&](LONG& r) { r = DoTreat(ID, function, FunctionMode, p); });
    return S_OK;
}

// Makes a data object filled with zeros and answers its ID. The size product is taken in 64 bits:
// 65536 x 65536 is 2^32, which would not fit a LONG but is refused here as above the limit. For a
// spectrum Size2 is ignored.
HRESULT CQorActiveXCtrl::CreateDataObject(BSTR Type, LONG Size, LONG Size2, LONG Color, LONG* pResult) {
    const std::string type = Text(Type);
    *pResult = Framed("CreateDataObject", -1, [&](LONG& r) {
        const bool spectrum = IEquals(type, "Spectrum");
        const bool image = IEquals(type, "Image"), floatImage = IEquals(type, "FloatImage");
        // An unknown type ends here without an exception, unlike the size and kernel failures
        // below.
        if (!spectrum && !image && !floatImage) return;
        // Sizes are checked before anything is made.
        if (Size <= 0 || (!spectrum && Size2 <= 0) ||
            (spectrum ? Size : std::int64_t(Size) * Size2) > kMaxMapValues)
            throw MethodError{"CreateDataObject", -1};
        IQorObject* o = nullptr;
        std::int32_t id = -1;
        if (Failed(K()->CreateObject("DataMatrix", nullptr, &o, nullptr, &id, nullptr, nullptr, nullptr)) ||
            !o)
            throw MethodError{"CreateDataObject", -1};
        auto* m = static_cast<IQorDataMatrix*>(o);
        // The object already exists in the kernel at this point. Any failure up to the end of the
        // block, including a failed allocation of the zeros, must destroy it, or an object whose
        // ID nobody has would remain.
        try {
            if (spectrum) {
                const std::int32_t sizes[1] = {Size};
                if (Failed(m->SetDimensions(1, sizes, ELEM_FLOAT, Color))) throw std::bad_alloc();
                const std::vector<float> zeros(static_cast<std::size_t>(Size), 0.0f);
                m->SetBlock(0, zeros.data(), Size, 0, ELEM_FLOAT);
            } else {
                const std::int32_t sizes[2] = {Size, Size2};
                if (Failed(m->SetDimensions(2, sizes, floatImage ? ELEM_FLOAT : ELEM_UINT8, Color)))
                    throw std::bad_alloc();
                // Size is the number of blocks and Size2 the values in each: 3 x 4 makes three
                // calls with four zeros. The zeros are passed as floats for both image types,
                // although an "Image" stores bytes.
                const std::vector<float> zeros(static_cast<std::size_t>(Size2), 0.0f);
                for (LONG b = 0; b < Size; ++b)
                    m->SetBlock(b, zeros.data(), Size2, 0, ELEM_FLOAT);
            }
        } catch (...) {
            K()->DestroyObject(o);
            throw MethodError{"CreateDataObject", -1};
        }
        // Set last, so an ID is given out only for an object that was completely set up.
        r = id;
    });
    return S_OK;
}

// Answers the active object of the given type, or walks through the active area: "GetFirstData"
// starts at the front and "GetNextData" goes on from dataCursor_. The list is fetched anew on each
// call while the cursor is only an index, so objects added or removed during a walk shift the
// positions.
HRESULT CQorActiveXCtrl::GetActiveData(BSTR DataType, LONG* pResult) {
    const std::string type = Text(DataType);
    *pResult = Framed("GetActiveData", -1, [&](LONG& r) {
        IHostKernel* k = K();
        if (IEquals(type, "GetFirstData") || IEquals(type, "GetNextData")) {
            if (IEquals(type, "GetFirstData")) dataCursor_ = 0;
            IQorObject* area = nullptr;
            IQorObject** list = nullptr;
            std::int32_t count = 0;
            if (Failed(k->GetActiveArea(&area, nullptr)) || !area) throw MethodError{"No Active Data", -1};
            static_cast<IQorArea*>(area)->GetDataList(&list, &count);
            if (list && dataCursor_ >= 0 && dataCursor_ < count) {
                std::int32_t id = -1;
                k->GetObjectInfo(list[dataCursor_++], &id, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
                r = id;
            } else {
                // 0 marks the end of the list: with three objects, the first call and two further
                // ones give IDs and the fourth gives 0. The cursor then stands as it does right
                // after the first object was given.
                r = 0, dataCursor_ = 1;
            }
            return;
        }
        std::int32_t id = -1;
        IQorObject* o = nullptr;
        // An empty type is passed as null, and a call that succeeds but leaves the ID negative is
        // also treated as no data.
        if (Failed(k->GetActiveObject(&o, &id, type.empty() ? nullptr : type.c_str())) || id < 0)
            throw MethodError{"No Active Data", -1};
        r = id;
    });
    return S_OK;
}

// Appends the ID without looking it up, keeps duplicates, and answers the new length: the first
// call on an empty list gives 1. A full list stays as it is and gives -1.
HRESULT CQorActiveXCtrl::AddID(LONG ID, LONG* pResult) {
    if (static_cast<LONG>(idList_.size()) >= kMaxIds) {
        *pResult = -1;
        return S_OK;
    }
    idList_.push_back(ID);
    *pResult = static_cast<LONG>(idList_.size());
    return S_OK;
}

HRESULT CQorActiveXCtrl::LoadAll(BSTR pFileName, VARIANT* pResult) {
    const std::string file = Text(pFileName);
    // Done before the frame so that a file that cannot be read leaves an empty VARIANT and not an
    // array.
    VariantInit(pResult);
    Framed("LoadAll", 0, [&](LONG&) {
        std::vector<IQorObject*> objects;
        if (!ReadWithFilters(*this, file, &objects)) return;
        std::vector<VARIANT> ids;
        // The IDs keep the order in which the objects were read, and an object for which the
        // kernel gives no ID appears as -1.
        for (IQorObject* o : objects) {
            std::int32_t id = -1;
            K()->GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            ids.push_back(I4(id));
        }
        PutVariantArray(pResult, ids);
    });
    return S_OK;
}

} // namespace qor::automation
