// "Commander.Data": view units and their conversion, and the Extract, Resize and Scale
// operations of the range dialog with the treatment that fills the reshaped data.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

#include "data_manager.h"
#include "qor/os/file.h"
#include "qor/os/raw_file_write.h"
#include "qor/sdk/text.h"

namespace qor::services {

namespace {

using sdk::sameText;

// %g keeps six significant digits, so the history text is rounded: 0.1234567 is written as
// 0.123457. Decisions on whether a range changed are made on the floats themselves, not on this
// text.
std::string fmtG(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

struct Dims {
    std::int32_t n = 0;
    std::vector<std::int32_t> sizes;
};

// The sizes are copied into the result, so callers can still use the old shape after they have
// given the object a new one.
HResult dims(IQorDataMatrix* d, Dims& out) {
    const std::int32_t* s = nullptr;
    const HResult r = d->GetDimensions(&out.n, &s, nullptr, 0, nullptr);
    if (Failed(r)) return r;
    out.sizes.assign(s, s + out.n);
    return kOk;
}

// The object worked on: the parent of a view, with the map of the view's rows to its axes.
IQorDataMatrix* workedOn(IQorDataMatrix* d, std::int32_t& id, std::vector<std::int32_t>& map) {
    // When there is no parent link, the parent id is 0 or the lookup fails, the object itself is
    // returned, the map stays empty and id keeps the caller's value. Only a found parent replaces
    // id.
    std::int32_t parentId = 0, count = 0;
    const std::int32_t* axisMap = nullptr;
    map.clear();
    if (Succeeded(d->GetParentLink(&parentId, &axisMap, &count)) && parentId != 0) {
        IQorObject* parent = nullptr;
        if (Succeeded(
                sdk::Kernel()->LookupObject("DataMatrix", nullptr, &parentId, &parent, nullptr, nullptr)) &&
            parent) {
            map.assign(axisMap, axisMap + count);
            id = parentId;
            return static_cast<IQorDataMatrix*>(parent);
        }
    }
    return d;
}

// A view and the object worked on (see workedOn): the view's dimensions, the object, the map of
// the view's rows to its axes and its dimensions.
struct Worked {
    Dims dm, wd;
    std::vector<std::int32_t> map;
    IQorDataMatrix* d = nullptr;
};
// For an object that is not a view both sets of dimensions describe the same object. For a view,
// rows of the range data count by dm and axes of the object by wd, and the two must not be mixed.
HResult viewAndWorkedOn(IQorDataMatrix* view, std::int32_t& id, Worked& w) {
    HResult r = dims(view, w.dm);
    if (Failed(r)) return r;
    w.d = workedOn(view, id, w.map);
    return dims(w.d, w.wd);
}

// Translates a row into an axis of the object worked on. With the map {2, 0} row 0 is axis 2 and
// row 1 is axis 0; a row beyond the map keeps its own number, so an empty map changes nothing.
std::int32_t rowAxis(const std::vector<std::int32_t>& map, std::int32_t row) {
    return row < static_cast<std::int32_t>(map.size()) ? map[static_cast<std::size_t>(row)] : row;
}

// Flags handed to the treatment runner. The first serves Extract and a Resize of the last
// dimension, the second a Resize of another dimension; they differ in the single bit 0x10000000.
constexpr std::uint32_t kTreatBlocks = 0x1500000;
constexpr std::uint32_t kTreatAlongAxis = 0x11500000;

} // namespace

namespace {
// Null until a factory is set. Until then dialogs() returns null and the commands that open
// windows do nothing.
DataDialogsFactory dialogsFactory = nullptr;
} // namespace

void SetDataDialogsFactory(DataDialogsFactory factory) {
    dialogsFactory = factory;
}

DataCommander::DataCommander() = default;

DataCommander::~DataCommander() {
    dialogs_.reset(); // their windows go first
    closeTemp();
}

// Created at first need and then kept. A factory set later has no effect on a commander that
// already has its dialogs, and callers have to check for null.
DataDialogs* DataCommander::dialogs() {
    if (!dialogs_ && dialogsFactory) dialogs_ = dialogsFactory(*this);
    return dialogs_.get();
}

HResult DataCommander::Init() {
    IHostKernel* k = sdk::Kernel();
    // The four entries share their row numbers with lists_ and current_: 0 and 1 for the Spectr
    // and Intens axes, 2 and 3 for SpectrS and IntensS. Conversion relies on this order when it
    // adds 2 to reach the second pair.
    k->RegisterParam(this, "ViewUnits", viewUnits_, PARAM_STRING | PARAM_SHARED, 4);
    // Bit 0 makes a newly chosen unit convert the data at once and lets AutoConvert work.
    k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
    // The three values are stored with offsets: coefficients less one, half window less one, and
    // bin width less two. Zeros thus mean one coefficient, one neighbour on each side and bins of
    // two.
    k->RegisterParam(this, "Param", param_, PARAM_INT32, 3);
    return kOk;
}

// Closes the stream before removing the file, and clears both members so that a repeated call does
// nothing. It runs before a new Extract, after a failed write, when the treatment text is fetched
// and on destruction.
void DataCommander::closeTemp() {
    if (temp_) {
        std::fclose(temp_);
        temp_ = nullptr;
    }
    if (!tempPath_.empty()) {
        qor::os::RemoveFile(tempPath_);
        tempPath_.clear();
    }
}

// Pairs lie one after another, so row 2 needs six entries. Rows skipped while growing read as 0:0,
// which counts as a range like any other, whereas rows past the end count as not given.
void DataCommander::SetRangePair(std::size_t row, float from, float to) {
    if (ranges_.size() < 2 * row + 2) ranges_.resize(2 * row + 2, 0.f);
    ranges_[2 * row] = from;
    ranges_[2 * row + 1] = to;
}

// ---- units --------------------------------------------------------------------------------

void DataCommander::loadLists() {
    static const char* const kKeys[4] = {"SpectrUnit", "IntUnit", "SpectrUnitS", "IntUnitS"};
    // The registrations are read once. A name replaced later by InitUnit therefore survives the
    // following calls.
    if (listsPending_) {
        listsPending_ = false;
        for (int row = 0; row < 4; ++row) {
            lists_[row].clear();
            const char* v = nullptr;
            for (std::int32_t i = 0; Succeeded(sdk::Kernel()->GetRegistration(
                     kKeys[row], &v, i, nullptr, nullptr, nullptr, nullptr, nullptr));
                 ++i)
                lists_[row].push_back(v ? v : "");
        }
    }
    // Done on each call, because the view units can change without the lists. A unit missing from
    // its list leaves the previous index in place.
    for (int row = 0; row < 4; ++row)
        for (std::size_t i = 0; i < lists_[row].size(); ++i)
            if (sameText(lists_[row][i].c_str(), viewUnits_[row].c_str())) {
                current_[row] = i;
                break;
            }
}

// The new unit has to be stored before the conversion, since ConvertObject takes its target from
// viewUnits_. An index past the list leaves the unit as it was.
void DataCommander::chooseUnit(int row, std::size_t index) {
    current_[row] = index;
    if (index < lists_[row].size()) {
        viewUnits_[row] = lists_[row][index];
        sdk::Kernel()->NotifyParamsChanged(this, 0, 0);
    }
    if (mode_ & 1) convertAll(1);
}

// Mode 0 touches only the active object and its children, unless bit 0 of the treatment's Mode
// asks for more; mode 1 goes through the data of the active area. The outcome for single objects
// is not reported to the caller.
HResult DataCommander::convertAll(int mode) {
    IHostKernel* k = sdk::Kernel();
    std::uint32_t treatmentMode = 0;
    IQorObject* treatment = nullptr;
    if (Succeeded(k->FindObject("Commander.Treatment", nullptr, &treatment, nullptr, nullptr)) && treatment)
        k->GetParam(treatment, "Mode", &treatmentMode, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0);
    if (mode == 0 && !(treatmentMode & 1)) return convertTree(nullptr);
    IQorObject* area = nullptr;
    HResult r = k->GetActiveArea(&area, nullptr);
    if (Failed(r) || !area) return Failed(r) ? r : kFail;
    for (std::int32_t i = 0;; ++i) {
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        // The area and its list are fetched again for each object, so the index is tested against
        // the present count and not against one from before a conversion.
        if (Failed(k->GetActiveArea(&area, nullptr)) || !area) break;
        if (Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || i >= count) break;
        convertTree(list[i]);
    }
    return kOk;
}

// A null argument stands for the active data matrix. The object itself is converted before its
// children, which are found by raising the number of matches to skip until the lookup yields none.
HResult DataCommander::convertTree(IQorObject* data) {
    IHostKernel* k = sdk::Kernel();
    if (!data) {
        const HResult r = k->GetActiveObject(&data, nullptr, "DataMatrix");
        if (Failed(r) || !data) return Failed(r) ? r : kFail;
    }
    ConvertObject(data);
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* child = nullptr;
        if (Failed(k->LookupObject("DataMatrix", nullptr, nullptr, &child, data, &skip)) || !child) break;
        ConvertObject(child);
    }
    return kOk;
}

// Brings the last dimension's axis and the data values to the view units, then tells the
// registered modifiers what was converted. It works from the unit stored on each axis, so that
// unit is replaced only together with its numbers, except for the unlabelled axes handled below.
HResult DataCommander::ConvertObject(IQorObject* object) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* dispatcher = nullptr;
    HResult r = k->FindObject("Converter.Dispather", nullptr, &dispatcher, nullptr, nullptr);
    if (Failed(r) || !dispatcher) return Failed(r) ? r : kFail;
    auto* conv = static_cast<IQorConverter*>(dispatcher);
    auto* d = static_cast<IQorDataMatrix*>(object);
    Dims dm;
    if (Failed(r = dims(d, dm))) return r;
    const std::int32_t n = dm.n;
    bool ok[2] = {false, false};
    std::string source[2];
    int S = 0;
    for (int row = 0; row < 2; ++row) {
        // Axis number n, one past the last dimension, stands for the data values.
        const std::int32_t axis = row == 0 ? n - 1 : n;
        const void* table = nullptr;
        std::int32_t count = 0;
        const char* name = nullptr;
        const char* unit = nullptr;
        d->GetAxis(axis, &table, &count, nullptr, &name, &unit, 0, ELEM_FLOAT);
        std::string axisName = name && *name ? name : (row == 0 ? "Spectr" : "Intens");
        std::string axisUnit = unit ? unit : (row == 0 ? "nm" : "xxx");
        std::vector<float> values(static_cast<const float*>(table),
                                  static_cast<const float*>(table) + (table ? count : 0));
        // An axis named SpectrS or IntensS takes its unit from the second pair, so row 0 of such
        // an object reads viewUnits_[2].
        const int s =
            (sameText(axisName.c_str(), "IntensS") || sameText(axisName.c_str(), "SpectrS")) ? 2 : 0;
        if (row == 0) S = s;
        const std::string target = viewUnits_[row + s];
        // During command 20 an axis with an empty unit is only labelled with the target unit. Its
        // numbers stay, and since ok[row] remains false the modifiers hear nothing of it.
        if (converting_ && axisUnit.empty()) {
            d->SetAxis(axis, nullptr, 0, nullptr, row == 0 ? "Spectr" : nullptr, target.c_str(), 0,
                       ELEM_FLOAT);
            continue;
        }
        // An axis without a table is expanded to one value per point. Many unit changes, such as
        // wavelength to energy, are not linear, so converting the two ends alone would misplace
        // the points between them.
        if (row == 0 && values.empty()) {
            values.resize(static_cast<std::size_t>(dm.sizes[static_cast<std::size_t>(n - 1)]));
            for (std::size_t i = 0; i < values.size(); ++i)
                d->GetAxisValue(axis, static_cast<std::int64_t>(i), &values[i], 0, ELEM_FLOAT);
        }
        // Kept for the modifiers, because the axis itself will carry the new unit by the time they
        // are called.
        source[row] = axisUnit;
        float range[2] = {0, 0};
        if (Failed(r = d->GetAxisRange(axis, &range[0], &range[1], 0, ELEM_FLOAT))) return r;
        // With a table the points are converted and stored along with the unit. Without one, as
        // can happen for the data values, the two ends of the range are converted instead.
        if (!values.empty()) {
            if (Succeeded(conv->Convert(axisName.c_str(), 0, axisUnit.c_str(), target.c_str(), values.data(),
                                        static_cast<std::int32_t>(values.size()), object, nullptr, 0,
                                        ELEM_FLOAT))) {
                d->SetAxis(axis, values.data(), static_cast<std::int32_t>(values.size()), nullptr, nullptr,
                           target.c_str(), 0, ELEM_FLOAT);
                ok[row] = true;
            }
        } else if (Succeeded(conv->Convert(axisName.c_str(), 0, axisUnit.c_str(), target.c_str(), range, 2,
                                           object, nullptr, 0, ELEM_FLOAT))) {
            d->SetAxisRange(axis, &range[0], &range[1], 0, ELEM_FLOAT);
            d->SetAxis(axis, nullptr, 0, nullptr, nullptr, target.c_str(), 0, ELEM_FLOAT);
            ok[row] = true;
        }
        // The values follow only if their axis was converted. Each block is converted in a copy
        // and written back, and the loop ends with the first block number that cannot be read.
        if (row == 1 && ok[1]) {
            std::vector<float> block;
            for (std::int64_t b = 0;; ++b) {
                const void* p = nullptr;
                std::int32_t c = 0;
                if (Failed(d->GetBlock(b, &p, &c, ELEM_FLOAT))) break;
                block.assign(static_cast<const float*>(p), static_cast<const float*>(p) + c);
                if (Failed(conv->Convert(axisName.c_str(), 0, axisUnit.c_str(), target.c_str(), block.data(),
                                         c, object, nullptr, 0, ELEM_FLOAT)))
                    break;
                d->SetBlock(b, block.data(), c, 0, ELEM_FLOAT);
            }
        }
    }
    const char* value = nullptr;
    for (std::int32_t i = 0;; ++i) {
        IQorObject* follower = nullptr;
        if (Failed(
                k->GetRegistration("UnitModifier", &value, i, nullptr, &follower, nullptr, nullptr, nullptr)))
            break;
        if (!follower) continue;
        auto* m = static_cast<IQorModifier*>(follower);
        // Each modifier learns only of the rows that were really converted, with the old unit and
        // the new one. Registrations without an object are passed over above.
        if (ok[0])
            m->ConvertUnits(S ? "SpectrS" : "Spectr", 0, source[0].c_str(), viewUnits_[S].c_str(), n - 1,
                            object, dispatcher);
        if (ok[1])
            m->ConvertUnits(S ? "IntensS" : "Intens", 0, source[1].c_str(), viewUnits_[S + 1].c_str(), n,
                            object, dispatcher);
    }
    k->UpdateObject(object, 0, nullptr);
    return kOk;
}

// ---- commands -----------------------------------------------------------------------------

HResult DataCommander::OnCommand(std::int32_t command, const char**) {
    IHostKernel* k = sdk::Kernel();
    if (command == 0 || command == 60) {
        if (DataDialogs* d = dialogs()) {
            // The active object is noted before the window opens, so that OnUpdateCommand does not
            // take its id for a change of object.
            if (!d->HasRange()) k->GetActiveObject(nullptr, &rememberedId_, nullptr);
            d->OpenRange();
        }
    } else if (command == 1) {
        if (DataDialogs* d = dialogs()) {
            if (!d->HasInfo()) k->GetActiveObject(nullptr, &rememberedId_, nullptr);
            d->OpenInfo();
        }
    } else if (command == 29) {
        if (DataDialogs* d = dialogs()) d->DataList();
    } else if ((command >= 5 && command <= 11) || (command >= 14 && command <= 19) ||
               (command >= 40 && command <= 45)) {
        // The command may come before any menu update, so the lists have to be filled before an
        // index into them is used.
        loadLists();
        // The position in the list is the distance from the first command of its group: 7 is entry
        // 2 of row 0, 16 is entry 2 of row 1 and 41 is entry 1 of row 2. Row 3 has no commands
        // here and is reached through ChangeUnit.
        if (command <= 11)
            chooseUnit(0, static_cast<std::size_t>(command - 5));
        else if (command <= 19)
            chooseUnit(1, static_cast<std::size_t>(command - 14));
        else
            chooseUnit(2, static_cast<std::size_t>(command - 40));
    } else if (command == 20) {
        // The flag is up only during this call; it lets ConvertObject label axes that have an
        // empty unit.
        converting_ = true;
        convertAll(0);
        converting_ = false;
    } else if (command == 30) {
        mode_ ^= 1u;
    } else if (command >= 21 && command <= 28) {
        IQorObject* area = nullptr;
        if (Succeeded(k->GetActiveArea(&area, nullptr)) && area) {
            // Commands 21 to 28 activate the data at positions 0 to 7 of the area.
            std::int32_t position = command - 21;
            static_cast<IQorArea*>(area)->SetActiveData(nullptr, &position);
        }
    }
    return kOk;
}

// Besides setting the state of a menu item, this keeps the open windows current and moves a job
// over several objects forward. That part runs even when ui is null.
HResult DataCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t*) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* active = nullptr;
    std::int32_t activeId = 0;
    std::uint32_t revision = 0;
    if (Succeeded(k->GetActiveObject(&active, &activeId, nullptr)) && active) {
        InfoBlock* info = nullptr;
        if (Succeeded(active->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            revision = static_cast<std::uint32_t>(info->words[0]);
    } else {
        activeId = 0;
    }
    // Taken directly and not through dialogs(), so that a mere update does not create the dialogs.
    DataDialogs* d = dialogs_.get();
    // A changed active object or a changed first info word calls for a reload. While a treatment
    // holds refreshes back the remembered values stay as they are, so the difference is still seen
    // afterwards and the reload is made up for.
    if ((activeId != rememberedId_ || revision != rememberedRevision_) && d &&
        (d->HasRange() || d->HasInfo()) && refreshAllowed_) {
        // reloadRange_ suppresses a single reload and is then raised again.
        if (reloadRange_ && d->HasRange()) d->ReloadRange();
        reloadRange_ = true;
        if (d->HasInfo()) d->ReloadInfo();
        rememberedId_ = activeId;
        rememberedRevision_ = revision;
    }
    if (d && d->HasRange() && !jobRunning_) d->UpdateRangeButtons();
    // The next object of an Extract starts only after GetTreatmentText has set stepDone_. Starting
    // sooner would replace the temporary file and the index arrays that the running treatment
    // still reads.
    if (jobRunning_ && stepDone_) RunJob(false, nextIndex_, false);
    if (!ui) return kOk;
    loadLists();
    int row = -1;
    std::size_t column = 0;
    if (command >= 5 && command <= 11)
        row = 0, column = static_cast<std::size_t>(command - 5);
    else if (command >= 40 && command <= 45)
        row = 2, column = static_cast<std::size_t>(command - 40);
    else if (command >= 14 && command <= 19)
        row = 1, column = static_cast<std::size_t>(command - 14);
    if (row >= 0) {
        if (column < lists_[row].size()) {
            ui->Enable(true);
            ui->SetCheck(column == current_[row] ? 1 : 0);
            const std::string text = sdk::Translate(lists_[row][column].c_str(), "MainMenu");
            ui->SetText(text.c_str());
        } else if (DataDialogs* dd = ui->GetMenu() ? dialogs() : nullptr) {
            // the item has no unit: it goes, and with an empty list one separator per row
            dd->RemoveMenuCommand(ui->GetMenu(), ui->GetId());
            // Several items of one row can pass here, so the flag makes sure that its separator is
            // removed only once.
            if (lists_[row].empty() && !separatorGone_[row]) {
                separatorGone_[row] = true;
                dd->RemoveSeparator(ui->GetMenu(), row == 0 ? 0 : row == 2 ? 1 : 2);
            }
        } else {
            ui->Enable(false); // no menu to take it from
        }
    } else if (command >= 21 && command <= 29) {
        dataItems(command, ui);
    } else if (command == 30) {
        ui->SetCheck((mode_ & 1) ? 1 : 0);
    }
    return kOk;
}

void DataCommander::dataItems(std::int32_t command, ICmdUi* ui) {
    MenuHandle menu = ui->GetMenu();
    if (!menu) return;
    IHostKernel* k = sdk::Kernel();
    IQorObject* area = nullptr;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    // A count of 0 after a failure keeps the code below from touching the list, since title() may
    // be called only for positions below count.
    if (Failed(k->GetActiveArea(&area, nullptr)) || !area ||
        Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list)
        count = 0;
    auto title = [&](std::int32_t i) {
        const char* t = nullptr;
        k->GetObjectInfo(list[i], nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
        return t ? t : "";
    };
    DataDialogs* dd = dialogs();
    if (command == 29) {
        ui->Enable(count > 0);
        if (!dd) return;
        // Menu ids may be shifted against command numbers, and item 29 reveals by how much. With
        // an id of 1029 the base is 1000 and the first data item gets id 1021.
        const std::int32_t base = ui->GetId() - 29;
        // Eight is the number of commands from 21 to 28. Items already in the menu are left alone,
        // because this runs at each update and would otherwise insert them again.
        for (std::int32_t p = 0; p < std::min<std::int32_t>(count, 8); ++p)
            if (!dd->HasMenuCommand(menu, base + 21 + p))
                dd->InsertMenuCommand(menu, p, base + 21 + p, title(p));
        return;
    }
    const std::int32_t item = command - 21;
    if (item < count)
        ui->SetText(title(item));
    else if (dd)
        dd->RemoveMenuCommand(menu, ui->GetId());
}

// The Word arguments carry pointers whose types depend on the command. Unknown commands and
// missing required arguments give kFail.
HResult DataCommander::Exec(const char* command, Word object, Word param, Word data) {
    if (!command) return kFail;
    if (sameText(command, "Interpol") && param && data) {
        auto* o = reinterpret_cast<IQorObject*>(object);
        if (!o) return kFail;
        std::int32_t id = 0;
        sdk::Kernel()->GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        Dims dm;
        if (Failed(dims(static_cast<IQorDataMatrix*>(o), dm)) || dm.n > 32) return kFail;
        // Three integers are read here: the highest power of the polynomial, the half window in
        // points and a flag for binning. The data argument supplies one new size per dimension of
        // the object.
        const auto* p = reinterpret_cast<const std::int32_t*>(param);
        const auto* sizes = reinterpret_cast<const std::uint32_t*>(data);
        // Makes ApplyTreatment use the two values below in place of param_. The flag is dropped
        // when the treatment ends or when RunJob starts a job.
        interpolationPending_ = true;
        interpolationCoefficients_ = p[0];
        interpolationHalfWindow_ = p[1];
        binMode_ = p[2] != 0;
        for (std::int32_t i = 0; i < dm.n && i < 32; ++i)
            newSizes_[i] = sizes[i];
        treatmentMode_ = 1;
        ResizeAxis(o, id);
        return kOk;
    }
    if (sameText(command, "ChangeUnit") && param) {
        loadLists();
        const char* unit = reinterpret_cast<const char*>(param);
        for (int row = 0; row < 4; ++row)
            for (std::size_t i = 0; i < lists_[row].size(); ++i)
                if (sameText(lists_[row][i].c_str(), unit)) {
                    // chooseUnit converts only when bit 0 is set, so the bit is raised for this
                    // one call and the user's setting put back. The first row that has the unit
                    // wins; an unknown unit changes nothing and still returns kOk.
                    const std::uint32_t saved = mode_;
                    mode_ |= 1;
                    chooseUnit(row, i);
                    mode_ = saved;
                    return kOk;
                }
        return kOk;
    }
    if (sameText(command, "InitUnit") && param && data) {
        // Loading first matters: a later first load would clear the list and lose the name set
        // here. Indexes outside the list are ignored.
        loadLists();
        const auto i = *reinterpret_cast<const std::int32_t*>(param);
        if (i >= 0 && static_cast<std::size_t>(i) < lists_[0].size())
            lists_[0][static_cast<std::size_t>(i)] = reinterpret_cast<const char*>(data);
        return kOk;
    }
    if (sameText(command, "AutoConvert")) {
        auto* o = reinterpret_cast<IQorObject*>(object);
        if (!o || !(mode_ & 1)) return kFail;
        convertTree(o);
        return kOk;
    }
    return kFail;
}

// ---- Scale, Extract and Resize ------------------------------------------------------------

HResult DataCommander::RunJob(bool scale, std::int32_t start, bool resize) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* area = nullptr;
    HResult r = k->GetActiveArea(&area, nullptr);
    if (Failed(r)) return r;
    IQorObject* active = nullptr;
    std::int32_t activeId = 0;
    r = k->GetActiveObject(&active, &activeId, nullptr);
    if (Failed(r)) return r;
    std::int32_t level = 0;
    r = k->GetStatus(STATUS_USER_LEVEL, &level, nullptr, nullptr);
    if (Failed(r)) return r;
    treatmentMode_ = resize ? 1 : 0;
    interpolationPending_ = false;
    jobRunning_ = true;
    // Bit 0 of the user level selects all data of the active area; otherwise only the active
    // object is worked on.
    const bool useList = (level & 1) != 0 && area;
    std::int32_t count = 1;
    std::int32_t i = scale ? 0 : start;
    // With a list the count is known only after the first pass has fetched it, so useList keeps
    // the loop going and the check against n ends it.
    for (; i < count || useList; ++i) {
        IQorObject* object = active;
        std::int32_t id = activeId;
        if (useList) {
            IQorObject** list = nullptr;
            std::int32_t n = 0;
            r = static_cast<IQorArea*>(area)->GetDataList(&list, &n);
            if (Failed(r)) return r;
            count = n;
            if (i >= n) break;
            object = list[i];
            k->GetObjectInfo(object, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else if (i >= count) {
            break;
        }
        if (scale) {
            ScaleAxes(object);
            continue;
        }
        // Cleared before the treatment starts, because its end sets the flag and a later clearing
        // could wipe that out.
        stepDone_ = false;
        if (resize)
            ResizeAxis(object, id);
        else
            ExtractRange(object, id);
        break;
    }
    // With three objects, a step that handled index 0 leaves nextIndex_ at 1, and the step at
    // index 2 ends the job.
    if (scale || i >= count - 1)
        jobRunning_ = false;
    else
        nextIndex_ = i + 1;
    return kOk;
}

HResult DataCommander::ApplyLabels() {
    IHostKernel* k = sdk::Kernel();
    IQorObject* active = nullptr;
    HResult r = k->GetActiveObject(&active, nullptr, nullptr);
    if (Failed(r)) return r;
    if (!active) return kFail;
    auto* d = static_cast<IQorDataMatrix*>(active);
    Dims dm;
    r = dims(d, dm);
    if (Failed(r)) return r;
    // The labels change the object, and this keeps OnUpdateCommand from reloading the range window
    // on its next refresh.
    reloadRange_ = false;
    // The bound includes dm.n, so a label for the data values is set as well. Null arguments
    // accompany the label because only the text is given.
    for (std::int32_t i = 0; i <= dm.n && static_cast<std::size_t>(i) < labels_.size(); ++i)
        d->SetAxis(i, nullptr, 0, labels_[static_cast<std::size_t>(i)].c_str(), nullptr, nullptr, 0,
                   ELEM_FLOAT);
    k->UpdateObject(active, 0, nullptr);
    return kOk;
}

// Collects the changed rows first, writes one history entry for them all and only then alters
// data. Without a change neither history nor object is touched.
HResult DataCommander::ScaleAxes(IQorObject* object) {
    IHostKernel* k = sdk::Kernel();
    auto* view = static_cast<IQorDataMatrix*>(object);
    Dims dm;
    HResult r = dims(view, dm);
    if (Failed(r)) return r;
    std::int32_t id = 0;
    std::vector<std::int32_t> map;
    IQorDataMatrix* d = workedOn(view, id, map);
    const bool isView = d != view;
    std::string text;
    struct Change {
        std::int32_t axis;
        float f, t, F, T;
    };
    std::vector<Change> changes;
    for (std::int32_t row = 0; row <= dm.n; ++row) {
        // The row of the data values is left out for a view, so scaling through a view alters axes
        // but not the parent's values.
        if (isView && row == dm.n) break;
        if (ranges_.size() < 2 * static_cast<std::size_t>(row) + 2) break;
        const std::int32_t axis = isView ? rowAxis(map, row) : row;
        float f = 0, t = 0;
        d->GetAxisRange(axis, &f, &t, 0, ELEM_FLOAT);
        const float F = ranges_[2 * static_cast<std::size_t>(row)],
                    T = ranges_[2 * static_cast<std::size_t>(row) + 1];
        if (f == F && t == T) continue;
        if (!text.empty()) text += "; ";
        text += "[" + std::to_string(axis) + "]=" + fmtG(F) + ":" + fmtG(T);
        changes.push_back({axis, f, t, F, T});
    }
    if (text.empty()) return kOk;
    k->AddHistory(d, d, "Scale", text.c_str(), 0, nullptr, nullptr, nullptr, 0);
    Dims wd;
    dims(d, wd);
    for (const auto& c : changes) {
        // Maps f to F and t to T linearly: with 0:10 scaled to 100:200, the value 5 becomes 150.
        // Equal old ends use a span of 1, which avoids a division by zero and sends that value to
        // F.
        const double span = c.t - c.f == 0 ? 1.0 : static_cast<double>(c.t) - c.f;
        auto map1 = [&](float v) {
            return static_cast<float>(c.F + (static_cast<double>(c.T) - c.F) * (v - c.f) / span);
        };
        if (c.axis == wd.n) {
            for (std::int64_t b = 0;; ++b) {
                const void* p = nullptr;
                std::int32_t cnt = 0;
                if (Failed(d->GetBlock(b, &p, &cnt, ELEM_FLOAT))) break;
                std::vector<float> v(static_cast<const float*>(p), static_cast<const float*>(p) + cnt);
                for (auto& x : v)
                    x = map1(x);
                d->SetBlock(b, v.data(), cnt, 0, ELEM_FLOAT);
            }
            continue;
        }
        const void* table = nullptr;
        std::int32_t cnt = 0;
        d->GetAxis(c.axis, &table, &cnt, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
        // Without a table the two ends describe the axis, so replacing them is enough. A table is
        // mapped point by point, and one whose old ends coincide is left alone.
        if (!table) {
            d->SetAxisRange(c.axis, &c.F, &c.T, 0, ELEM_FLOAT);
        } else if (c.f != c.t) {
            std::vector<float> v(static_cast<const float*>(table), static_cast<const float*>(table) + cnt);
            for (auto& x : v)
                x = map1(x);
            d->SetAxis(c.axis, v.data(), cnt, nullptr, nullptr, nullptr, 0, ELEM_FLOAT);
        }
    }
    k->UpdateObject(d, 0, nullptr);
    return kOk;
}

// Holds window reloads back before the runner starts; GetTreatmentText and EndTreatment allow them
// again. The commander passes itself along as the treatment, and Extract gives a null axis.
HResult DataCommander::startTreater(IQorObject* data, std::int32_t id, std::uint32_t flags,
                                    std::int32_t* axis) {
    IQorObject* treater = nullptr;
    (void)data;
    const HResult r = sdk::Kernel()->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr);
    if (Failed(r) || !treater) return Failed(r) ? r : kFail;
    refreshAllowed_ = false;
    std::int32_t idCell = id; // the runner reads the id and the axis when it starts
    return static_cast<IQorProcess*>(treater)->Start(flags, 0, this, reinterpret_cast<Word>(&idCell),
                                                     reinterpret_cast<Word>(axis), 0);
}

// Saves everything that depends on the old shape, namely index limits, values and axis records,
// before SetDimensions changes it. ApplyTreatment later fills the new blocks from the temporary
// file.
HResult DataCommander::ExtractRange(IQorObject* object, std::int32_t id) {
    IHostKernel* k = sdk::Kernel();
    auto* view = static_cast<IQorDataMatrix*>(object);
    Worked w;
    HResult r = viewAndWorkedOn(view, id, w);
    if (Failed(r)) return r;
    IQorDataMatrix* d = w.d;
    const std::int32_t n = w.dm.n, m = w.wd.n;
    std::string text;
    for (std::int32_t row = 0; row < n && ranges_.size() >= 2 * static_cast<std::size_t>(row) + 2; ++row) {
        const std::int32_t a = rowAxis(w.map, row);
        float f = 0, t = 0;
        d->GetAxisRange(a, &f, &t, 0, ELEM_FLOAT);
        const float F = ranges_[2 * static_cast<std::size_t>(row)],
                    T = ranges_[2 * static_cast<std::size_t>(row) + 1];
        if (f == F && t == T) continue;
        if (!text.empty()) text += "; ";
        text += "[" + std::to_string(a) + "]=" + fmtG(F) + ":" + fmtG(T);
    }
    if (text.empty()) return kOk;
    k->AddHistory(d, d, "Extract", text.c_str(), 0, nullptr, nullptr, nullptr, 0);
    std::vector<std::uint32_t> newSizes(static_cast<std::size_t>(m));
    firstIndex_.assign(static_cast<std::size_t>(m), 0);
    std::vector<std::uint32_t> lastIndex(static_cast<std::size_t>(m));
    for (std::int32_t j = 0; j < m; ++j) {
        // Each dimension starts out as kept whole, so axes without a given range pass through
        // unchanged. The lower bound of 0 keeps an empty dimension from wrapping to a huge
        // unsigned index.
        lastIndex[static_cast<std::size_t>(j)] =
            static_cast<std::uint32_t>(std::max(w.wd.sizes[static_cast<std::size_t>(j)] - 1, 0));
        newSizes[static_cast<std::size_t>(j)] =
            static_cast<std::uint32_t>(w.wd.sizes[static_cast<std::size_t>(j)]);
    }
    for (std::int32_t row = 0; row < n && ranges_.size() >= 2 * static_cast<std::size_t>(row) + 2; ++row) {
        const std::int32_t a = rowAxis(w.map, row);
        // Only true dimensions can be cut; a row that maps elsewhere has no index range.
        if (a < 0 || a >= m) continue;
        std::int32_t first = 0, last = 0;
        d->FindAxisIndex(a, &first, &ranges_[2 * static_cast<std::size_t>(row)], nullptr, nullptr, 0,
                         ELEM_FLOAT);
        d->FindAxisIndex(a, &last, &ranges_[2 * static_cast<std::size_t>(row) + 1], nullptr, nullptr, 0,
                         ELEM_FLOAT);
        // Ends given in reverse, or an axis that falls, yield the larger index first. Indexes 5
        // and 2 become 2 and 5, which keeps 4 points.
        if (last < first) std::swap(first, last);
        firstIndex_[static_cast<std::size_t>(a)] = static_cast<std::uint32_t>(first);
        lastIndex[static_cast<std::size_t>(a)] = static_cast<std::uint32_t>(last);
        newSizes[static_cast<std::size_t>(a)] = static_cast<std::uint32_t>(last - first + 1);
    }
    // The source values go to a temporary file, block after block.
    closeTemp();
    const char* folder = nullptr;
    k->GetTempFile(&folder);
    std::string pattern = std::string(folder ? folder : "/tmp");
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "QorXXXXXX";
    // mkstemp writes the final name into its argument, which therefore has to be a writable,
    // null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // A scratch file of its own in the program's temporary folder, written and read back through
    // the one descriptor it was made with and removed when closed.
    QOR_FILE_WRITER_BEGIN("a scratch file made unique and read back through its own descriptor")
    const int fd = ::mkstemp(name.data());
    QOR_FILE_WRITER_END
    if (fd < 0) return kFail;
    temp_ = ::fdopen(fd, "w+b");
    if (!temp_) {
        ::close(fd);
        qor::os::RemoveFile(name.data());
        return kFail;
    }
    tempPath_ = name.data();
    // Blocks are stored without gaps in their own order, so that ApplyTreatment can find one by
    // multiplying its number by the row length.
    for (std::int64_t b = 0;; ++b) {
        const void* p = nullptr;
        std::int32_t c = 0;
        if (Failed(d->GetBlock(b, &p, &c, ELEM_FLOAT))) break;
        if (std::fwrite(p, sizeof(float), static_cast<std::size_t>(c), temp_) !=
            static_cast<std::size_t>(c)) {
            closeTemp();
            return kFail; // a full disk: nothing is reshaped
        }
    }
    std::fflush(temp_);
    // The old sizes give ApplyTreatment both the strides between source blocks and the length of a
    // stored row.
    sourceSizes_.assign(w.wd.sizes.begin(), w.wd.sizes.end());
    sourceCopy_ = nullptr;
    treatmentMode_ = 0;
    // Axis records, then the new shape, then the records cut to the kept points.
    struct Rec {
        std::int32_t axis, sub;
        std::string label, name, unit;
        std::vector<float> table;
        float from = 0, to = 0;
    };
    std::vector<Rec> recs;
    for (std::int32_t j = 0; j <= m; ++j) {
        for (std::int32_t s = 0;; ++s) {
            const void* table = nullptr;
            std::int32_t cnt = 0;
            const char *label = nullptr, *nm = nullptr, *unit = nullptr;
            Rec rec{j, s, "", "", "", {}, 0, 0};
            if (Failed(d->GetAxis(j, &table, &cnt, &label, &nm, &unit, s, ELEM_FLOAT))) {
                // A missing first record is still kept, because the range read below has to be
                // restored after the reshaping. A missing later record ends the axis.
                if (s > 0) break;
            } else {
                rec.label = label ? label : "";
                rec.name = nm ? nm : "";
                rec.unit = unit ? unit : "";
                if (table)
                    rec.table.assign(static_cast<const float*>(table),
                                     static_cast<const float*>(table) + cnt);
            }
            // An axis without a table is described by its values at the first and last kept
            // points. On an axis from 0 to 99 in steps of 1, keeping indexes 10 to 59 gives the
            // range 10:59.
            if (rec.table.empty() && j < m) {
                d->GetAxisValue(j, firstIndex_[static_cast<std::size_t>(j)], &rec.from, s, ELEM_FLOAT);
                d->GetAxisValue(j, lastIndex[static_cast<std::size_t>(j)], &rec.to, s, ELEM_FLOAT);
            }
            recs.push_back(std::move(rec));
            if (s == 0 && Failed(d->GetAxis(j, nullptr, nullptr, nullptr, nullptr, nullptr, 0, ELEM_FLOAT)))
                break;
        }
    }
    std::vector<std::int32_t> sizes(newSizes.begin(), newSizes.end());
    if (Failed(r = d->SetDimensions(m, sizes.data(), ELEM_FLOAT, -1))) return r;
    for (const auto& rec : recs) {
        d->SetAxis(rec.axis, nullptr, 0, rec.label.empty() ? nullptr : rec.label.c_str(),
                   rec.name.empty() ? nullptr : rec.name.c_str(),
                   rec.unit.empty() ? nullptr : rec.unit.c_str(), rec.sub, ELEM_FLOAT);
        if (rec.axis < m && !rec.table.empty()) {
            const std::size_t first = firstIndex_[static_cast<std::size_t>(rec.axis)];
            // Limits the copy to what the table really holds beyond the first kept point, so a
            // table shorter than its dimension is not read past its end.
            const std::size_t count =
                std::min<std::size_t>(newSizes[static_cast<std::size_t>(rec.axis)],
                                      rec.table.size() > first ? rec.table.size() - first : 0);
            d->SetAxis(rec.axis, rec.table.data() + first, static_cast<std::int32_t>(count), nullptr, nullptr,
                       nullptr, rec.sub, ELEM_FLOAT);
        } else if (rec.axis < m) {
            d->SetAxisRange(rec.axis, &rec.from, &rec.to, rec.sub, ELEM_FLOAT);
        }
    }
    return startTreater(d, id, kTreatBlocks, nullptr);
}

// The limits keep the sum within the integer range and the width at 2 or more, so it can serve as
// a divisor. A stored 3 gives bins of 5, and negative values give bins of 2.
std::int32_t DataCommander::binWidth() const {
    return std::clamp(param_[2], 0, std::numeric_limits<std::int32_t>::max() - 2) + 2;
}

// Works in the order of history, duplicate, new shape and axes, then treatment. The duplicate
// holds the old values and axes, from which both this method and ApplyTreatment read.
HResult DataCommander::ResizeAxis(IQorObject* object, std::int32_t id) {
    IHostKernel* k = sdk::Kernel();
    resizedAxis_ = -1;
    auto* view = static_cast<IQorDataMatrix*>(object);
    Worked w;
    HResult r = viewAndWorkedOn(view, id, w);
    if (Failed(r)) return r;
    IQorDataMatrix* d = w.d;
    if (w.wd.n > 32 || w.dm.n > 32) return kFail; // outside the data model of the range dialog
    // Filled with the present sizes first, so dimensions of the parent that the view does not show
    // keep theirs.
    std::uint32_t sizes[32] = {};
    for (std::int32_t i = 0; i < w.wd.n && i < 32; ++i)
        sizes[i] = static_cast<std::uint32_t>(w.wd.sizes[static_cast<std::size_t>(i)]);
    if (d != view) {
        for (std::int32_t i = 0; i < w.dm.n && i < static_cast<std::int32_t>(w.map.size()); ++i)
            if (w.map[static_cast<std::size_t>(i)] >= 0 && w.map[static_cast<std::size_t>(i)] < 32)
                sizes[w.map[static_cast<std::size_t>(i)]] = newSizes_[i];
    } else {
        for (std::int32_t i = 0; i < w.wd.n && i < 32; ++i)
            sizes[i] = newSizes_[i];
    }
    const std::int32_t n = w.wd.n;
    const std::int32_t b = binWidth();
    std::string text;
    for (std::int32_t i = 0; i < n && i < 32; ++i) {
        const auto old = static_cast<std::uint32_t>(w.wd.sizes[static_cast<std::size_t>(i)]);
        if (sizes[i] == old) continue;
        // When binning, the requested size only marks the axis as changed and the bin width
        // decides the result. With bins of 2, 1024 points become 512, and so do 1025, the last of
        // which falls into no bin.
        if (binMode_) sizes[i] = old / static_cast<std::uint32_t>(b);
        if (sizes[i] > 1) {
            resizedAxis_ = i;
            if (!text.empty()) text += "; ";
            text += "[" + std::to_string(i) + "]=" + std::to_string(sizes[i]);
        } else {
            sizes[i] = old; // a size of 0 or 1 would discard the data: the axis keeps its size
        }
    }
    if (text.empty()) return kOk;
    k->AddHistory(d, d, "Resize", text.c_str(), 0, nullptr, nullptr, nullptr, 0);
    IQorObject* copy = nullptr;
    // The copy has to exist before SetDimensions, since afterwards the old values could no longer
    // be read from the object.
    if (Failed(r = k->DuplicateObject(d, &copy, nullptr)) || !copy) return Failed(r) ? r : kFail;
    sourceCopy_ = static_cast<IQorDataMatrix*>(copy);
    treatmentMode_ = 1;
    std::vector<std::int32_t> newSizes(sizes, sizes + n);
    if (Failed(r = d->SetDimensions(n, newSizes.data(), ELEM_FLOAT, -1))) return r;
    for (std::int32_t i = 0; i <= n; ++i) {
        for (std::int32_t s = 0;; ++s) {
            const void* table = nullptr;
            std::int32_t cnt = 0;
            const char *label = nullptr, *nm = nullptr, *unit = nullptr;
            const bool got =
                Succeeded(sourceCopy_->GetAxis(i, &table, &cnt, &label, &nm, &unit, s, ELEM_FLOAT));
            if (!got && s > 0) break;
            if (got) {
                std::vector<float> t;
                // A binned axis gets the mean position of each bin, matching the summed values.
                // Tables of other axes are copied, while an interpolated axis gets no table and
                // keeps the ends of its old range.
                if (i == resizedAxis_ && binMode_ && table) {
                    std::vector<double> src(static_cast<const float*>(table),
                                            static_cast<const float*>(table) + cnt);
                    const auto means = binMeans(src, static_cast<std::size_t>(b), sizes[i]);
                    t.assign(means.begin(), means.end());
                } else if (i != resizedAxis_ && table) {
                    t.assign(static_cast<const float*>(table), static_cast<const float*>(table) + cnt);
                }
                const std::string ls = label ? label : "", ns = nm ? nm : "", us = unit ? unit : "";
                if (i < n && t.empty()) {
                    float f = 0, l = 0;
                    sourceCopy_->GetAxisRange(i, &f, &l, s, ELEM_FLOAT);
                    d->SetAxisRange(i, &f, &l, s, ELEM_FLOAT);
                }
                d->SetAxis(i, t.empty() ? nullptr : t.data(), static_cast<std::int32_t>(t.size()), ls.c_str(),
                           ns.c_str(), us.c_str(), s, ELEM_FLOAT);
            } else if (i < n) {
                // An axis without even a first record still has its range carried over, and the
                // loop then leaves it.
                float f = 0, l = 0;
                sourceCopy_->GetAxisRange(i, &f, &l, s, ELEM_FLOAT);
                d->SetAxisRange(i, &f, &l, s, ELEM_FLOAT);
            }
            if (!got) break;
        }
    }
    // Blocks already run along the last dimension, so it needs no special direction and is marked
    // by -1. The block selector in ApplyTreatment then reduces to plain ELEM_FLOAT.
    if (resizedAxis_ == n - 1) {
        resizedAxis_ = -1;
        return startTreater(d, id, kTreatBlocks, &resizedAxis_);
    }
    return startTreater(d, id, kTreatAlongAxis, &resizedAxis_);
}

// Fills one target block, whose number is read through indexWord. Where a source or an argument is
// missing it returns kOk and leaves the buffer as it was. The file position and fit_ are shared
// between calls, so two calls must not overlap.
HResult DataCommander::ApplyTreatment(void* values, std::int32_t count, Word indexWord, Word, Word,
                                      IQorObject* data, std::int32_t) {
    auto* out = static_cast<float*>(values);
    const auto* index = reinterpret_cast<const std::int32_t*>(indexWord);
    auto* target = static_cast<IQorDataMatrix*>(data);
    if (!out || !index || !target) return kOk;
    Dims td;
    if (Failed(dims(target, td))) return kOk;
    const std::int64_t B = *index;
    if (treatmentMode_ == 0) {
        // The strides are built from both shapes together, so they must have the same number of
        // dimensions.
        if (!temp_ || sourceSizes_.size() != static_cast<std::size_t>(td.n) || td.n < 1) return kOk;
        std::vector<std::uint32_t> tsizes(td.sizes.begin(), td.sizes.end());
        const std::uint64_t sourceBlock =
            extractSourceBlock(tsizes, firstIndex_, sourceSizes_, static_cast<std::uint64_t>(B));
        const std::size_t L = sourceSizes_.back();
        std::vector<float> row(L);
        if (std::fseek(temp_, static_cast<long>(sourceBlock * L * sizeof(float)), SEEK_SET) != 0) return kOk;
        const std::size_t got = std::fread(row.data(), sizeof(float), L, temp_);
        // Only the kept stretch of the stored row is copied. With a first index of 10 and a count
        // of 50, values 10 to 59 of a row of 100 are taken; the limit got - e guards against a
        // short read.
        const std::size_t e = firstIndex_.back();
        if (e < got)
            std::memcpy(out, row.data() + e,
                        std::min<std::size_t>(static_cast<std::size_t>(count), got - e) * sizeof(float));
        return kOk;
    }
    if (!sourceCopy_) return kOk;
    // Here h is the highest power of the polynomial, one less than the number of coefficients, and
    // t is the number of neighbours on each side.
    std::int32_t h = param_[0], t = param_[1] + 1;
    if (interpolationPending_) {
        h = interpolationCoefficients_;
        t = interpolationHalfWindow_;
    }
    // Values from scripts are not trusted: at most 20 coefficients, no negative window.
    h = std::clamp(h, 0, PolynomialFit::kMaxCoefficients - 1);
    t = std::max(t, 0);
    const void* p = nullptr;
    std::int32_t L = 0;
    // The axis is packed above the low byte as its number plus one: axis 1 adds 2 << 8 = 512 to
    // the element type, and -1 adds nothing.
    if (Failed(sourceCopy_->GetBlock(B, &p, &L, ((resizedAxis_ + 1) << 8) + ELEM_FLOAT))) return kOk;
    const std::vector<float> src(static_cast<const float*>(p), static_cast<const float*>(p) + L);
    if (binMode_) {
        binSums(src.data(), src.size(), static_cast<std::size_t>(binWidth()), out,
                static_cast<std::size_t>(count));
        return kOk;
    }
    std::vector<double> xs(static_cast<std::size_t>(L)), ys(src.begin(), src.end());
    for (std::int32_t i = 0; i < L; ++i)
        sourceCopy_->GetAxisValue(resizedAxis_, i, &xs[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE);
    // Each target point gets its own fit around the nearest source index, evaluated at the point's
    // exact position.
    for (std::int32_t k = 0; k < count; ++k) {
        double x = 0;
        target->GetAxisValue(resizedAxis_, k, &x, 0, ELEM_DOUBLE);
        std::int32_t o = 0;
        sourceCopy_->FindAxisIndex(resizedAxis_, &o, &x, nullptr, nullptr, 0, ELEM_DOUBLE);
        // The window is cut at both ends of the data. With t = 2 and L = 10, index 5 uses five
        // points, while index 0 has none before it and uses three; fit() lowers the number of
        // coefficients where the points do not suffice.
        const std::int32_t lo = std::min(t, o), hi = std::min(t, L - o - 1);
        if (lo + hi + 1 <= 0) continue;
        fit_.fit(xs.data() + (o - lo), ys.data() + (o - lo), static_cast<std::size_t>(lo + hi + 1), h + 1);
        out[k] = static_cast<float>(fit_(x));
    }
    return kOk;
}

// Also marks the end of a step: the temporary file goes, and stepDone_ lets OnUpdateCommand start
// the next object. It must therefore not be called while blocks are still being filled. The text
// is held in a member so that the returned pointer outlives the call.
HResult DataCommander::GetTreatmentText(Word, Word, Word, Word, Word, const char** operation, const char**) {
    operation_ = "DataManager";
    if (operation) *operation = operation_.c_str();
    closeTemp();
    stepDone_ = true;
    refreshAllowed_ = true;
    interpolationPending_ = false;
    return kOk;
}

// Allows reloads again and drops the values given by Interpol. It leaves stepDone_ alone, so it
// does not by itself let a job go on to its next object.
HResult DataCommander::EndTreatment(Word) {
    interpolationPending_ = false;
    refreshAllowed_ = true;
    return kOk;
}

} // namespace qor::services
