// "Trigger.AcqQ83500": the laser shutter around acquisitions, the slits and commutations into
// the data's "Acq" table, the instrument busy while it moves.
#include <cstdio>
#include <string>

#include "q83500.h"
#include "qor/os/text.h"
#include "qor/table.h"
#include "qor/ui/message.h"

namespace qor::q83500 {

namespace {

// Looks the controller up again on each call and keeps no pointer. Null comes back when there is
// no kernel, when the lookup fails or finds nothing, and when the object found is of another
// class, so callers test for null and carry on without the instrument.
CQ83500Controller* FindController() {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->FindObject("Controller.Q83500", nullptr, &o, nullptr, nullptr)) || !o)
        return nullptr;
    return dynamic_cast<CQ83500Controller*>(static_cast<IQorController*>(o));
}

// Called from the catch blocks of Start, Stop and Go. The box has its own try, so an exception
// from showing it cannot leave the handler, and the caller still gets kFail.
HResult Fault() {
    try {
        ui::PromptService::messageBox(nullptr, "Q83500Trigger error", "Q83500", ui::MB_OK | ui::MB_ICONERROR);
    } catch (...) {
    }
    return kFail;
}
} // namespace

// The kernel gets the address of the field, so a reader of "AcqInProgress" sees the live state: 0
// idle, 1 set by Go, 2 set by Start.
CQ83500AcqTrigger::CQ83500AcqTrigger() {
    if (K()) K()->RegisterParam(this, "AcqInProgress", &AcqInProgress, PARAM_UINT32 | PARAM_NO_INI, 1);
}

// The value is four times the commutation number plus the position: 24 is commutation 6 at
// position 0 (open), 25 is position 1 (closed). The result of the move is dropped, so a refused
// switch does not fail the acquisition.
void CQ83500AcqTrigger::Shutter(double value) {
    if (CQ83500Controller* c = FindController()) {
        const std::int32_t ch = kComm;
        c->Go(&ch, &value, 1);
    }
}

// Acts just when the real-time process is found; otherwise it answers kOk and leaves both the flag
// and the shutter alone.
HResult CQ83500AcqTrigger::Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*,
                                 std::int32_t*, std::int32_t, IQorObject*, void*) {
    try {
        IQorObject* process = nullptr;
        if (K() &&
            Succeeded(
                K()->LookupObject("Process.SpectrumRTDPMT", nullptr, nullptr, &process, nullptr, nullptr)) &&
            process) {
            AcqInProgress = 2;
            Shutter(24);
        }
        return kOk;
    } catch (...) {
        return Fault();
    }
}

HResult CQ83500AcqTrigger::Stop(Word) {
    try {
        // Mode 2 opens the shutter for acquisitions only, so it is closed here. In another mode,
        // such as 3 (always open), it stays as it is.
        if (CQ83500Controller* c = FindController(); c && c->LaserShutter == 2) Shutter(25);
        AcqInProgress = 0;
        return kOk;
    } catch (...) {
        // Cleared on the failure path as well, or the acquisition would look as if it were still
        // running.
        AcqInProgress = 0;
        return Fault();
    }
}

HResult CQ83500AcqTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t mode, const std::int32_t*,
                              const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
                              IQorObject* data) {
    try {
        if (phase == QorI_TRIG_BEFORE) {
            AcqInProgress = 1;
            // Creating data writes the table unconditionally, an update only when bit 0x8 of the
            // mode is set.
            Shutter(24);
        } else if (phase == QorI_TRIG_CREATE_DATA || (phase == QorI_TRIG_UPDATE_DATA && (mode & 0x8))) {
            return WriteTable(data);
        }
        return kOk;
    } catch (...) {
        return Fault();
    }
}

HResult CQ83500AcqTrigger::WriteTable(IQorObject* data) {
    if (!data) return kFail;
    IQorObject* acq = nullptr;
    // A lookup that succeeds but yields no table is turned into kFail.
    if (HResult r = K()->FindObject("Table", "Acq", &acq, data, nullptr); Failed(r) || !acq)
        return Failed(r) ? r : kFail;
    auto* table = static_cast<IQorTable*>(acq);
    std::int32_t rows = 0, columns = 0;
    table->GetSize(&rows, &columns);
    std::int32_t slitRow = -1;
    for (std::int32_t i = 0; i < rows; ++i) {
        const char* name = nullptr;
        if (Succeeded(table->GetRowName(i, &name)) && name && os::IEquals(name, "Slit")) slitRow = i;
    }
    // Cleared after the scan, so that row numbers do not shift under the loop. This happens even
    // when no controller is found.
    if (slitRow >= 0) table->Clear(reinterpret_cast<Word>(&slitRow), 0);
    CQ83500Controller* c = FindController();
    if (!c) return kOk;
    auto set = [&](const char* row, const char* column, const std::string& text, std::int32_t flags) {
        const char* t = text.c_str();
        table->SetCell(row, nullptr, column, nullptr, &t, CELL_TEXT | flags);
    };
    struct SlitRow {
        int slit;
        const char* row;
    };
    static const SlitRow slits[] = {
        {0, "Entrance Slit"}, {2, "First Intermediate Slit"}, {5, "Second Intermediate Slit"}};
    for (const SlitRow& s : slits) {
        if (c->SlitPresent[s.slit] == 0) continue;
        // The slit channel reads and converts for the active slit, so each slit is selected in
        // turn and the operator's choice put back afterwards.
        const std::int32_t saved = c->ActiveSlit;
        c->ActiveSlit = s.slit;
        const std::int32_t ch = kSlitChannel;
        double step = 0, width = 0;
        c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr);
        c->StepToValue(kSlitChannel, step, &width);
        c->ActiveSlit = saved;
        char text[64];
        std::snprintf(text, sizeof text, "%g", width);
        set(s.row, "Value", text, CELL_VALUE_FLAG);
        set(s.row, "Unit", "µm", 0);
    }
    // The marker in the first entry asks for all commutations at once; the call then overwrites
    // the array, which needs room for seven.
    double positions[7] = {kAllCommutations};
    const std::int32_t ch = kComm;
    c->GetStep(&ch, positions, nullptr, 1, nullptr, nullptr);
    struct CommRow {
        const char *row, *p0, *p1;
    };
    static const CommRow comms[5] = {{"First Stage Entrance", "Lateral", "Axial"},
                                     {"Analysis Mode", "Micro", "Macro"},
                                     {"Spectrograph", "Triple", "Single"},
                                     {"Premonochromator", "Subtractive", "Additive"},
                                     {"Second/Third Stage", "Direct", "Adaptation"}};
    // The index is shared by the presence flags, the positions and the row names, so their order
    // must agree. A position other than 0 or 1 is written as "Cut".
    for (int i = 0; i < 5; ++i) {
        if (c->CommPresent[i] == 0) continue;
        const double p = positions[i];
        set(comms[i].row, "Value", p == 0 ? comms[i].p0 : p == 1 ? comms[i].p1 : "Cut", CELL_VALUE_FLAG);
    }
    return kOk;
}

HResult CQ83500AcqTrigger::GetStatus(IQorObject*, std::int32_t* busy, std::int32_t*) {
    std::int32_t b = 0;
    try {
        std::int32_t state = 0;
        if (K() && Succeeded(K()->GetStatus(STATUS_BUSY, &state, nullptr, nullptr)) && (state & 2)) b = 1;
        if (CQ83500Controller* c = FindController()) {
            const std::int32_t channels[3] = {kSpectro, kMono, kTurret};
            std::uint32_t moving[3] = {};
            c->GetStep(channels, nullptr, moving, 3, nullptr, nullptr);
            if (moving[0] || moving[1] || moving[2]) b = 1;
            double all[7] = {kAllCommutations};
            std::uint32_t switching = 0;
            const std::int32_t ch = kComm;
            c->GetStep(&ch, all, &switching, 1, nullptr, nullptr);
            if (switching) b = 1;
        }
    } catch (...) {
        // A status that could not be read counts as busy, not as at rest.
        b = 1;
    }
    if (busy) *busy = b;
    return kOk;
}

} // namespace qor::q83500
