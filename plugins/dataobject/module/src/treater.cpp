// "Process.Treater": runs a commander's treatment block by block from the idle cycle.
#include "ui_hooks.h"
#include "working_objects.h"

namespace qor::dataobject {

namespace {
// Limits the work of one Step so that the idle cycle gets control back. With 150 blocks in plain
// order, the steps treat 64, 64 and 22.
constexpr int kBlocksPerStep = 64;
}

// Only prepares the run; Step does the work. function holds the function number in its low 20 bits
// and the TREAT_ flags above them, dataId and axis are addresses, and owner must be an
// IQorCommander because it is cast unchecked. A second start during a run is refused.
HResult TreaterObject::Start(Word function, Word, IQorObject* owner, Word dataId, Word axis, Word) {
    IHostKernel* k = sdk::Kernel();
    if (!owner || running_) return kFail;
    word_ = static_cast<std::uint32_t>(function);
    commander_ = static_cast<IQorCommander*>(owner);
    axis_ = -1;
    if ((word_ & TREAT_ALONG_AXIS) && axis) axis_ = *reinterpret_cast<const std::int32_t*>(axis);
    queue_.clear();
    std::int32_t first = 0;
    const auto* idPtr = reinterpret_cast<const std::int32_t*>(dataId);
    // A null pointer and an id of 0 both mean the active data object.
    if (idPtr && *idPtr != 0) {
        first = *idPtr;
    } else {
        IQorObject* active = nullptr;
        if (Failed(k->GetActiveObject(&active, &first, "DataMatrix")) || !active) return kFail;
        // "Commander.Treatment" mode bit 0: every data object of the active area, in list order.
        std::uint32_t mode = 0;
        IQorObject* treatment = nullptr;
        if (Succeeded(
                k->LookupObject("Commander.Treatment", nullptr, nullptr, &treatment, nullptr, nullptr)) &&
            treatment)
            k->GetParam(treatment, "Mode", &mode, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0);
        IQorObject* area = nullptr;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if ((mode & 1) && Succeeded(k->GetActiveArea(&area, nullptr)) && area &&
            Succeeded(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) && count > 0) {
            for (std::int32_t i = 0; i < count; ++i) {
                std::int32_t id = 0;
                if (list[i] && Succeeded(k->GetObjectInfo(list[i], &id, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr)))
                    queue_.push_back(id);
            }
            // The first id starts the run and the others wait: ids 4, 7, 9 give first = 4 and a
            // queue of 7, 9. If nothing was collected, first keeps the active object's id.
            if (!queue_.empty()) {
                first = queue_.front();
                queue_.erase(queue_.begin());
            }
        }
    }
    // running_ is set only after begin succeeds, so Step and Stop do nothing after a failed start.
    if (!begin(first)) return kFail;
    notified_ = false;
    running_ = true;
    return kOk;
}

// Used for the first object and again by Step for each queued one. The undo state is saved last,
// so an object that fails the earlier checks leaves no undo step.
bool TreaterObject::begin(std::int32_t id) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* data = nullptr;
    if (Failed(k->LookupObject("DataMatrix", nullptr, &id, &data, nullptr, nullptr)) || !data) return false;
    data_ = static_cast<IQorDataMatrix*>(data);
    dataId_ = id;
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(data_->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || n <= 0) return false;
    // Without a chosen axis, blocks run along the last dimension: sizes 10, 20, 30 give 6000
    // values in 200 blocks of 30. An axis of size 0 gives 0 blocks instead of a division by zero.
    const int a = axis_ < 0 ? n - 1 : axis_;
    if (a >= n) return false;
    std::int64_t total = 1;
    for (std::int32_t i = 0; i < n; ++i)
        total *= sizes[i];
    blocks_ = sizes[a] ? total / sizes[a] : 0;
    block_ = 0;
    // A change that could not be undone is not made: without its undo state the data stays.
    if (!(word_ & TREAT_NO_UNDO) && Failed(k->SaveUndoState(data, nullptr, 0, 0))) {
        reportNoUndo();
        return false;
    }
    return true;
}

void TreaterObject::reportNoUndo() {
    IHostKernel* k = sdk::Kernel();
    const char* name = nullptr;
    k->GetObjectInfo(commander_, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string treatment = name ? name : "";
    // Removes the 10 characters of "Commander.", so "Commander.Smooth" is reported as "Smooth".
    if (treatment.rfind("Commander.", 0) == 0) treatment.erase(0, 10);
    if (treatment.empty()) treatment = "The treatment";
    k->ReportError(this, 0, "%s was not applied: the state for Undo could not be saved.", treatment.c_str(),
                   0, 0);
}

// The result is kOk even when the run ends early; callAgain tells whether more work is left. After
// end() the kernel has been told to destroy this object, so those paths return without touching
// members.
HResult TreaterObject::Step(Word, std::int32_t* progress, std::int32_t* callAgain, Word, std::int32_t* wait) {
    if (callAgain) *callAgain = 0;
    if (wait) *wait = 0;
    if (!running_) return kOk;
    IHostKernel* k = sdk::Kernel();
    // The data object may have been destroyed meanwhile.
    IQorObject* still = nullptr;
    // The pointer is compared as well as the id, since the id could by now belong to another
    // object. Clearing data_ keeps end() from updating the lost one.
    if (Failed(k->LookupObject("DataMatrix", nullptr, &dataId_, &still, nullptr, nullptr)) ||
        still != static_cast<IQorObject*>(data_)) {
        data_ = nullptr;
        end(false);
        return kOk;
    }
    const std::int32_t function = static_cast<std::int32_t>(word_ & TREAT_FUNCTION_MASK);
    // begin does not reset notified_, so the commander is notified once per run and not for each
    // queued object.
    if (!notified_) {
        notified_ = true;
        if (!(word_ & TREAT_NO_NOTIFY)) commander_->Notify(data_, function, 0);
    }
    // GetBlock and SetBlock must get the same flags, or a block number would mean different values
    // in the two calls.
    const std::int32_t along = (axis_ >= 0 ? kAlongAxis(axis_) : 0) | ELEM_FLOAT;
    for (int i = 0; i < kBlocksPerStep && block_ < blocks_; ++i) {
        const void* p = nullptr;
        std::int32_t n = 0;
        if (Failed(data_->GetBlock(block_, &p, &n, along))) break;
        // The commander works on a copy, and the matrix changes only through SetBlock.
        values_.assign(static_cast<const float*>(p), static_cast<const float*>(p) + n);
        std::int32_t index = static_cast<std::int32_t>(block_);
        const HResult r = commander_->ApplyTreatment(values_.data(), n, reinterpret_cast<Word>(&index), 0, 0,
                                                     data_, function);
        // Blocks already written stay changed. end(false) writes no history row and drops the
        // queued objects.
        if (Failed(r)) {
            end(false);
            return kOk;
        }
        data_->SetBlock(block_, values_.data(), n, 0, along);
        // After block 5, an untouched index leads to 6, an index set to 4 repeats 5, and -1 leads
        // to 0.
        block_ = static_cast<std::int64_t>(index) + 1; // a decremented index repeats, -1 restarts
        if (block_ < 0) block_ = 0;
    }
    // Counts the current object only: 64 of 150 blocks give 42, and an object without blocks gives
    // 100.
    if (progress) *progress = blocks_ ? static_cast<std::int32_t>(block_ * 100 / blocks_) : 100;
    if (block_ >= blocks_) {
        // the next data object of the area, when there is one
        while (!queue_.empty()) {
            // Must come before begin, which replaces data_.
            finishObject();
            const std::int32_t next = queue_.front();
            queue_.erase(queue_.begin());
            if (begin(next)) {
                if (callAgain) *callAgain = 1;
                return kOk;
            }
        }
        end(true);
        return kOk;
    }
    if (callAgain) *callAgain = 1;
    return kOk;
}

// The commander supplies the history texts. Without an operation text no row is written, but the
// object is still updated.
void TreaterObject::finishObject() {
    if (!data_) return;
    IHostKernel* k = sdk::Kernel();
    const std::int32_t function = static_cast<std::int32_t>(word_ & TREAT_FUNCTION_MASK);
    const char* op = nullptr;
    const char* param = nullptr;
    commander_->GetTreatmentText(reinterpret_cast<Word>(static_cast<IQorObject*>(data_)), function, 0, 0, 0,
                                 &op, &param);
    if (op && !(word_ & TREAT_NO_HISTORY))
        k->AddHistory(data_, data_, op, param ? param : "", HIST_NO_UNDO, nullptr, nullptr, nullptr, 0);
    k->UpdateObject(data_, 0, nullptr);
}

void TreaterObject::end(bool completed) {
    if (!running_) return;
    // Cleared before the calls below, so a Stop arriving during them does nothing. EndTreatment
    // runs for completed and broken-off runs alike, and DestroyObject comes last because the
    // members are needed until then.
    running_ = false;
    IHostKernel* k = sdk::Kernel();
    if (completed)
        finishObject();
    else if (data_)
        k->UpdateObject(data_, 0, nullptr);
    commander_->EndTreatment(0);
    queue_.clear();
    k->DestroyObject(this);
}

HResult TreaterObject::GetState(std::uint32_t* flags) {
    if (flags) *flags = 0;
    return kOk;
}

HResult TreaterObject::Stop() {
    if (running_) end(false);
    return kOk;
}

// ---- "Process.WaitingMessage" ----------------------------------------------------------

HResult WaitingMessage::Start(Word, Word, IQorObject*, Word, Word, Word) {
    // Texts arrive through Update, which only stores them until shown_ is set. A box that is
    // already open is kept.
    shown_ = true;
    if (!box_) {
        if (const DataObjectUi* ui = LoadUi()) {
            const PlaceFn place = PlacerFor(this);
            box_ = ui->waitOpen(title_.c_str(), message_.c_str(), &place);
        }
    }
    if (!box_) sdk::Kernel()->SetStatusText(0, message_.empty() ? title_.c_str() : message_.c_str(), 0, 0);
    return kOk;
}

HResult WaitingMessage::Update(const char* text, void*, void*) {
    if (!text) return kOk;
    const std::string t = text;
    // Splits at the first semicolon: "Loading;part 1;2" gives the title "Loading" and the message
    // "part 1;2". Without one, the whole text is the title and the message becomes empty.
    const auto semi = t.find(';');
    title_ = t.substr(0, semi);
    message_ = semi == std::string::npos ? std::string() : t.substr(semi + 1);
    if (box_)
        LoadUi()->waitUpdate(box_, title_.c_str(), message_.c_str());
    else if (shown_)
        sdk::Kernel()->SetStatusText(0, message_.c_str(), 0, 0);
    return kOk;
}

HResult WaitingMessage::Stop() {
    if (box_) {
        const PlaceFn place = PlacerFor(this);
        // LoadUi() needs no null check here: box_ can only come from its table, and its answer
        // stays the same.
        LoadUi()->waitClose(box_, &place);
    } else if (shown_) {
        sdk::Kernel()->SetStatusText(0, "", 0, 0);
    }
    box_ = nullptr;
    shown_ = false;
    sdk::Kernel()->DestroyObject(this);
    return kOk;
}

// ---- commanders ----------------------------------------------------------------------------

HResult TreatmentCommander::Init() {
    // Registers mode_ itself under the name "Mode", the parameter TreaterObject::Start asks
    // "Commander.Treatment" for.
    return sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
}

} // namespace qor::dataobject
