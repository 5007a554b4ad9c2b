// Dialog 28000 "Map Analysis": the channels, their bands and baselines, Correct and Convert;
// dialog 28008 "Spectral profile": New, Add, Insert and Delete rows of a profile.
#include "mapper_dialogs.h"

#include <memory>

#include "mapper.h"
#include "qor/treatment/dialog_kit.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"

namespace qor::mapping {

namespace {

namespace res = qor::os::res;
using namespace qor::treatment::kit;

// kUseRed and kBaseRed are the first of three consecutive ids, reached as base + channel: 28000 to
// 28002 and 28005 to 28007. Giving one of these numbers to another control of this dialog would
// mix them up.
constexpr int kUseRed = 28000, kUseRatio = 28003, kUseSample = 28004, kBaseRed = 28005, kHelp = 28010,
              kCorrect = 28011, kConvert = 28012;
// Indexed by channel; the ids are not consecutive, so base + channel does not work here.
constexpr int kFrom[3] = {28009, 28014, 28015}, kTo[3] = {28016, 28017, 28018};
// kName has the same number as kConvert. They belong to different templates, so each handler may
// test only the ids of its own dialog.
constexpr int kNew = 28019, kAdd = 28020, kInsert = 28021, kDelete = 28022, kProfileHelp = 28023,
              kName = 28012;

IHostKernel* K() {
    return sdk::Kernel();
}

const res::DialogTemplate& AnalysisTemplate() {
    // Built once, on the first call, and kept for the life of the program, because the dialogs are
    // given its address.
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = NewTemplate(28000, "MapAnalysis", "Map Analysis", 250, 130);
        const char* const names[3] = {"Red", "Green", "Blue"};
        for (int c = 0; c < 3; ++c) {
            // Rows fall at y = 6, 24 and 42, which leaves 62 free for the ratio and spectrum
            // boxes.
            const int y = 6 + 18 * c;
            d.controls.push_back(Check(kUseRed + c, (std::string("Use ") + names[c]).c_str(), 4, y, 56));
            d.controls.push_back(Label("From", 62, y, 22));
            d.controls.push_back(Edit(kFrom[c], 86, y - 2, 44));
            d.controls.push_back(Label("To", 134, y, 12));
            d.controls.push_back(Edit(kTo[c], 148, y - 2, 44));
            d.controls.push_back(Check(kBaseRed + c, "Baseline", 196, y, 50));
        }
        d.controls.push_back(Check(kUseRatio, "Use Green/Blue", 4, 62, 80));
        d.controls.push_back(Check(kUseSample, "Use Spectrum", 90, 62, 80));
        d.controls.push_back(Button(kCorrect, "Correct", 4, 110));
        d.controls.push_back(Button(kConvert, "Convert", 48, 110));
        d.controls.push_back(Button(kHelp, "Help", 92, 110));
        d.controls.push_back(Button(res::IDOK, "OK", 158, 110));
        d.controls.push_back(Button(res::IDCANCEL, "Cancel", 202, 110));
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(AnalysisTemplate);

const res::DialogTemplate& ProfileTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = NewTemplate(28008, "Generator", "Spectral profile", 200, 60);
        d.controls = {Label("Name", 4, 6, 30),
                      Edit(kName, 36, 4, 160),
                      Button(kNew, "New", 4, 24),
                      Button(kAdd, "Add", 48, 24),
                      Button(kInsert, "Insert", 92, 24),
                      Button(kDelete, "Delete", 136, 24),
                      Button(kProfileHelp, "Help", 92, 42),
                      Button(res::IDOK, "Close", 136, 42)};
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ProfileTemplate);

// Packs the use flags of the three colours into bits 0 to 2: red and blue on, green off gives 1 +
// 4 = 5. Sample and ratio are left out.
std::uint32_t ColourUse(const Mapper& m) {
    std::uint32_t s = 0;
    for (int c = 0; c < 3; ++c)
        if (m.flag[c] & kUse) s |= 1u << c;
    return s;
}

// Only for channels 0 to 2; any other value would land on blue. The dialog shows element 0 as From
// and element 2 as To.
double* LimitsOf(Mapper& m, int c) {
    return c == 0 ? m.redLimits : c == 1 ? m.greenLimits : m.blueLimits;
}

// Modal editor of the mapper's channel settings. used_ is taken at construction, before any edit,
// so that OK can tell the mapper which colours were in use earlier.
class AnalysisDialog : public ui::Dialog {
public:
    explicit AnalysisDialog(Mapper& m)
        : ui::Dialog(&AnalysisTemplate(), nullptr), m_(m), used_(ColourUse(m)) {}

    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kHelp:
            K()->ShowHelp(0, "Map analysis", 0, 0);
            return true;
        case kCorrect: // the treated sample back into the image; the edits are not taken
            m_.RequestWriteBack();
            EndDialog(res::IDOK);
            return true;
        case kConvert:
            // Ends through EndDialog and not OnOK, so edits in the boxes are dropped here too.
            m_.Convert();
            EndDialog(res::IDOK);
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(&m_, ui::toHandle(window()), 0, nullptr);
        const bool ok = ui::Dialog::OnInitDialog();
        if (QWidget* convert = GetDlgItem(kConvert)) ui::EnableWindow(convert, m_.CanConvert());
        return ok;
    }
    // Serves both directions: the locals start with the mapper's values, and the exchange either
    // shows them or overwrites them from the controls.
    void DoDataExchange(ui::DataExchange& dx) override {
        int use[5], base[3];
        double from[3], to[3];
        for (int c = 0; c < 3; ++c) {
            use[c] = (m_.flag[c] & kUse) ? 1 : 0;
            base[c] = (m_.flag[c] & kBaseline) ? 1 : 0;
            from[c] = LimitsOf(m_, c)[0];
            to[c] = LimitsOf(m_, c)[2];
            dx.Check(kUseRed + c, use[c]);
            dx.Check(kBaseRed + c, base[c]);
            dx.Text(kFrom[c], from[c]);
            dx.Text(kTo[c], to[c]);
        }
        use[3] = (m_.flag[kSample] & kUse) ? 1 : 0;
        use[4] = (m_.flag[kRatio] & kUse) ? 1 : 0;
        dx.Check(kUseSample, use[3]);
        dx.Check(kUseRatio, use[4]);
        // The mapper is written only after every field has been read without failure, so one bad
        // number leaves all its settings as they were.
        if (!dx.saving() || dx.failed()) return;
        for (int c = 0; c < 3; ++c) {
            // Replaces just the two bits the dialog owns and keeps the others, such as kCreated:
            // 0x21 with Use cleared and Baseline ticked becomes 0x22.
            m_.flag[c] = (m_.flag[c] & ~(kUse | kBaseline)) | (use[c] ? kUse : 0) | (base[c] ? kBaseline : 0);
            LimitsOf(m_, c)[0] = from[c];
            LimitsOf(m_, c)[2] = to[c];
        }
        m_.flag[kSample] = (m_.flag[kSample] & ~kUse) | (use[3] ? kUse : 0);
        m_.flag[kRatio] = (m_.flag[kRatio] & ~kUse) | (use[4] ? kUse : 0);
    }
    void OnOK() override {
        // A failed exchange keeps the dialog open with the user's input.
        if (!UpdateData(true)) return;
        // Must follow UpdateData: the mapper's flags are new by now, and used_ supplies the old
        // state to compare with.
        m_.ChannelsChanged(used_);
        K()->PlaceWindow(&m_, ui::toHandle(window()), 1, nullptr);
        EndDialog(res::IDOK);
    }

private:
    Mapper& m_;
    std::uint32_t used_;
};

// Modeless, so it can still be open when its mapper goes away. Forget() then nulls m_, and each
// use of m_ outside the constructor and OnInitDialog has to allow for null.
class ProfileDialog : public ui::Dialog {
public:
    explicit ProfileDialog(Mapper& m) : ui::Dialog(&ProfileTemplate(), nullptr), m_(&m) {}
    void Forget() { m_ = nullptr; }

    bool OnCommand(int id, int code) override {
        if (!m_ || code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kNew:
            // Stores the Name box in the mapper first, since NewProfile is passed no title.
            UpdateData(true);
            m_->NewProfile(nullptr, nullptr, true, nullptr);
            break;
        case kAdd:
        case kInsert:
            m_->AddProfile(id == kInsert, nullptr, nullptr, nullptr, true);
            break;
        case kDelete:
            m_->DeleteProfileRow();
            break;
        case kProfileHelp:
            K()->ShowHelp(0, "Spectral profile", 0, 0);
            return true;
        case res::IDOK:
            UpdateData(true);
            K()->PlaceWindow(m_, ui::toHandle(window()), 1, "Generator");
            Close();
            // Returns at once, because Close() has destroyed the window and the button update
            // below would have nothing to work on.
            return true;
        default:
            return CancelOrDefault(*this, id, code, [this] { Close(); });
        }
        UpdateButtons();
        return true;
    }
    // Enables the buttons from the active object and the mapper's profile. It runs after each New,
    // Add, Insert or Delete and from the idle hook, since the active object can change while the
    // dialog is open.
    void UpdateButtons() {
        if (!m_) return;
        IQorObject* current = nullptr;
        K()->GetActiveObject(&current, nullptr, nullptr);
        const std::int32_t* sizes = nullptr;
        std::int32_t n = 0, pn = 0;
        if (current) static_cast<IQorDataMatrix*>(current)->GetDimensions(&n, &sizes, nullptr, 0, nullptr);
        IQorObject* profile = m_->Profile();
        const std::int32_t* psizes = nullptr;
        if (profile) static_cast<IQorDataMatrix*>(profile)->GetDimensions(&pn, &psizes, nullptr, 0, nullptr);
        // Both tests check the pointer first; n and pn stay 0 when there is no object.
        const bool spectrum = current && n == 1, twoD = profile && pn == 2;
        auto enable = [&](int id, bool on) {
            if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, on);
        };
        enable(kNew, spectrum);
        enable(kAdd, spectrum && twoD);
        enable(kInsert, spectrum && twoD);
        // The last row cannot be deleted: a 3 x 1024 profile enables the button, a 1 x 1024 one
        // does not. twoD comes first because psizes is null without a profile.
        enable(kDelete, twoD && psizes[0] > 1);
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(m_, ui::toHandle(window()), 0, "Generator");
        const bool ok = ui::Dialog::OnInitDialog();
        UpdateButtons();
        return ok;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (m_) dx.Text(kName, m_->name);
    }

private:
    void Close() {
        // Cleared before the window is destroyed, so that the mapper does not keep a pointer to a
        // closed dialog.
        if (m_) m_->profileDialog = nullptr;
        DestroyWindow();
    }
    Mapper* m_;
};

// The one collection that the open, idle and forget hooks share, created on first use.
ModelessDialogs<ProfileDialog>& Profiles() {
    static ModelessDialogs<ProfileDialog> all;
    return all;
}

void Analysis(Mapper& m) {
    // Without a running UI application there is nothing to show, and the mapper's settings stay
    // unchanged.
    if (!ui::UiApp::instance()) return;
    AnalysisDialog dialog(m);
    dialog.DoModal();
}

void Profile(Mapper& m) {
    Profiles().Open(m, m.profileDialog);
}

void ProfileIdle(Mapper& m) {
    // Does nothing when no profile dialog is shown.
    if (ProfileDialog* d = Profiles().Shown(m.profileDialog)) d->UpdateButtons();
}

void Forget(Mapper& m) {
    Profiles().Forget(m.profileDialog);
}

} // namespace

void InstallMapperDialogs() {
    // The order must match the fields of MapperDialogHooks. All four functions have the same
    // signature, so the compiler would accept a swapped pair.
    SetMapperDialogHooks({&Analysis, &Profile, &ProfileIdle, &Forget});
}

QWidget* ProfileDialogWindow(Mapper& m) {
    // profileDialog is a void pointer, so this cast relies on nothing but a ProfileDialog ever
    // being stored there.
    auto* d = static_cast<ProfileDialog*>(m.profileDialog);
    return d ? d->window() : nullptr;
}

} // namespace qor::mapping
