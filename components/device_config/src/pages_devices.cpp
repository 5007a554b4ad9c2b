// The filter wheel, monochromator type and accessories and CCD table-file pages.
#include <algorithm>
#include <cstring>
#include <optional>

#include <qor/com/msgbox.h>
#include <qor/os/text.h>
#include <qor/os/typed_number.h>
#include <zq/component_helpers.h>
#include <zqmono/mono_catalog.h>

#include "zqdc/common.h"
#include "zqdc/files.h"
#include "zqdc/pages.h"

namespace zqdc {

namespace {
// A double as the automation conversion writes it ("1", "100", "0.001", "1E-05").
std::string VariantText(double v) {
    CComVariant d(v), t;
    // The type is tested as well as the result, since bstrVal may be read only when the variant
    // holds a BSTR.
    if (FAILED(VariantChangeType(&t, &d, 0, VT_BSTR)) || t.vt != VT_BSTR) return {};
    return qor::com::BstrToUtf8(t.bstrVal);
}
// A number typed into a page's field, read whole (qor::os::ReadTypedNumber: no "inf", "nan",
// hexadecimal or leading-number reading), within [lo, hi]; `integer` refuses a fraction. A refused
// text gives one box that names the field and the range, and false.
bool ReadField(const std::string& text, double lo, double hi, const char* field, double* out,
               bool integer = false) {
    // Stays empty when the text is refused, so one test below covers both unreadable and
    // out-of-range input.
    std::optional<double> v;
    if (integer) {
        // A double holds every 32-bit integer exactly, so the integer fields lose nothing on this
        // way.
        if (const auto i = qor::os::ReadTypedInteger(text)) v = static_cast<double>(*i);
    } else {
        v = qor::os::ReadTypedNumber(text);
    }
    if (!v || !(*v >= lo && *v <= hi)) {
        Box(std::string(field) + ": Please enter " + (integer ? "an integer" : "a number") + " between " +
                qor::os::FormatG(lo, 15) + " and " + qor::os::FormatG(hi, 15) + ".",
            qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
        return false;
    }
    *out = *v;
    return true;
}
// The largest wavelength and groove density a page takes, and a 32-bit property's range.
constexpr double kMaxWavelength = 100000, kMaxDensity = 100000, kMinI4 = -2147483648.0, kMaxI4 = 2147483647.0;
} // namespace

// ---- 211 ----

CFWInfoPage::CFWInfoPage(IZQFilterWheelReqd* dev) : PageModel(211), m_dev(dev), m_filters(6) {
    // Positions start out described by their own number, "1" to "6". The vector keeps six filters
    // even for a wheel with five positions.
    for (size_t p = 0; p < m_filters.size(); ++p)
        m_filters[p].description = std::to_string(p + 1);
}

void CFWInfoPage::OnInitDialog() {
    Control& types = C(289);
    types.sorted = true;
    types.Clear();
    // The data values 1 to 3 are the cases ApplyWheelType switches on; the text is for display.
    types.AddItem("ZQ 6 position", 1);
    types.AddItem("Tobrin 5 Position", 2);
    types.AddItem("Pellum 5 Position", 3);
    // Looked up by text because sorting puts this line, added first, at index 2.
    types.sel = types.FindExact("ZQ 6 position");
    C(245).sorted = true;
    C(251).enabled = false;
    C(290).visible = C(291).visible = false;
    C(253).enabled = false;
    FillList();
}

void CFWInfoPage::OnSetActive() {
    if (sheet) sheet->SetWizardButtons(kBack | kNext);
}

void CFWInfoPage::FillList() {
    Control& list = C(245);
    list.Clear();
    // The list is sorted by its text, so a line's place does not tell its position. The position
    // travels as item data, which ShowSelected reads back.
    for (long p = 1; p <= m_positions; ++p) {
        const Filter& f = m_filters[size_t(p - 1)];
        list.AddItem(f.description + ", " + VariantText(f.minWl) + ", " + VariantText(f.maxWl), p);
    }
    // Refilling always selects the first line again, and ShowSelected then loads that line's
    // filter into the edits.
    list.sel = list.items.empty() ? -1 : 0;
    ShowSelected();
}

void CFWInfoPage::ShowSelected() {
    const long p = C(245).SelData();
    // With no usable selection the working values and m_position stay as they were. The same test
    // keeps p - 1 inside m_filters.
    if (p < 1 || p > long(m_filters.size())) return;
    // From here on m_position names the filter being edited, and StoreEdits writes to it whatever
    // line the list has selected.
    m_position = p;
    const Filter& f = m_filters[size_t(p - 1)];
    m_description = f.description;
    m_min = f.minWl;
    m_max = f.maxWl;
    m_extended = f.extended;
    ShowEdits();
}

void CFWInfoPage::ShowEdits() {
    C(251).text = std::to_string(m_position);
    C(247).text = m_description;
    C(248).text = VariantText(m_min);
    C(250).text = VariantText(m_max);
    C(253).text = std::to_string(m_extended);
    C(291).text = std::to_string(m_motor);
}

bool CFWInfoPage::TakeEdits() {
    double mn = 0, mx = 0, ext = 0, motor = 0;
    // All four fields are read into locals before a member changes, so a refusal leaves the
    // working values as they were. The chain stops at the first refused field, so the user sees
    // one box, not several.
    if (!ReadField(C(248).text, 0, kMaxWavelength, "Min wavelength", &mn) ||
        !ReadField(C(250).text, 0, kMaxWavelength, "Max wavelength", &mx) ||
        !ReadField(C(253).text, kMinI4, kMaxI4, "Extended Info", &ext, true) ||
        !ReadField(C(291).text, 0, kMaxI4, "Motor Number", &motor, true))
        return false;
    m_description = C(247).text;
    m_min = mn;
    m_max = mx;
    m_extended = long(ext);
    m_motor = long(motor);
    return true;
}

void CFWInfoPage::StoreEdits() {
    // Writes the working values to the filter being edited. The test guards the index, as
    // m_position must lie between 1 and the number of filters.
    if (m_position < 1 || m_position > long(m_filters.size())) return;
    Filter& f = m_filters[size_t(m_position - 1)];
    f.description = m_description;
    f.minWl = m_min;
    f.maxWl = m_max;
    f.extended = m_extended;
}

void CFWInfoPage::ApplyWheelType(long type) {
    static const long tobrin[] = {100, 500, 1000, 1600, 2300};
    switch (type) {
    case 1:
    case 3:
        // Types 1 and 3 differ only in their number of positions, 6 against 5. The extended values
        // of all six filters go back to 0.
        m_positions = type == 1 ? 6 : 5;
        for (Filter& f : m_filters)
            f.extended = 0;
        m_manufacturer = 1;
        C(290).visible = C(291).visible = false;
        C(253).enabled = false;
        break;
    case 2:
        m_positions = 5;
        // Positions 1 to 5 take 100, 500, 1000, 1600 and 2300. The sixth filter keeps its value,
        // but it lies beyond m_positions and is neither listed nor written.
        for (size_t i = 0; i < 5; ++i)
            m_filters[i].extended = tobrin[i];
        m_motor = 1;
        m_manufacturer = 4;
        // This type alone shows the motor number and opens the extended value for editing; the
        // other two hide and lock them again.
        C(290).visible = C(291).visible = true;
        C(253).enabled = true;
        break;
    default:
        // An unknown type, such as that of an empty selection, changes nothing, m_wheelType
        // included.
        return;
    }
    m_wheelType = type;
}

void CFWInfoPage::OnCommand(int id, int code) {
    if (id == 289 && code == kSelChange) {
        if (!TakeEdits()) return;
        ApplyWheelType(C(289).SelData());
        FillList();
    } else if (id == 252 && code == kClicked) {
        if (!TakeEdits()) return;
        StoreEdits();
        // The lines contain the description and wavelengths, so they are rebuilt after a store.
        FillList();
    } else if (id == 245 && code == kSelChange) {
        if (!TakeEdits()) return;
        // The list already points at the new line, but m_position still names the old one, so the
        // edits go to the filter they were typed for. ShowSelected must come after this, since it
        // moves m_position.
        StoreEdits();
        ShowSelected();
    } else if (id == 259 && code == kClicked) {
        // Nothing is taken from the controls first, so the last accepted values replace whatever
        // was typed.
        ShowEdits();
    }
}

bool CFWInfoPage::OnKillActive() {
    // Writes what m_filters holds for the positions of the current wheel; the edit controls are
    // not read here.
    for (long p = 1; p <= m_positions; ++p) {
        const Filter& f = m_filters[size_t(p - 1)];
        if (m_dev) {
            CComBSTR d(f.description);
            (void)m_dev->SetFilterInfo(int(p), d, f.minWl, f.maxWl);
        }
        // The extended value is stored per position, so the position goes along as an index.
        SetProp(m_dev, zqDevConfigExtendedPositionInfo, I4(p), I4(f.extended));
    }
    SetProp(m_dev, zqDevConfigMotorIndex, I4(m_motor));
    SetProp(m_dev, zqDevConfigMinPosition, I4(1));
    SetProp(m_dev, zqDevConfigMaxPosition, I4(m_positions));
    SetProp(m_dev, zqDevConfigManufacturer, I4(m_manufacturer));
    return true;
}

// ---- 209 ----

void CMonoTypePage::OnInitDialog() {
    tabText = DeviceName(m_dev);
    Control& list = C(270);
    list.Clear();
    zqmono::CMonoCatalog catalog;
    int32_t id = 0;
    std::string name, description, line;
    // Each line goes in at the front, which reverses the catalog order. The sort below is stable,
    // so lines with the same name stay reversed: ids 1 and 2 under one name appear as 2, 1.
    for (bool more = catalog.GetFirstMono(&id, &name, &description, &line); more;
         more = catalog.GetNextMono(&id, &name, &description, &line))
        list.items.insert(list.items.begin(), ListItem{name, id, {description, line}});
    m_order = 1;
    m_column = 0;
    Sort();
    list.sel = list.items.empty() ? -1 : 0;
}

// Sorts by the column in m_column, ascending when m_order is 1 and descending otherwise. strcmp
// compares bytes, so capitals come before small letters and "10" before "9".
void CMonoTypePage::Sort() {
    auto text = [this](const ListItem& item) -> const std::string& {
        static const std::string empty;
        if (m_column == 0) return item.text;
        // Column 0 is the item's own text; columns 1 and 2 are entries 0 and 1 of columns, the
        // description and the line.
        const size_t c = size_t(m_column - 1);
        return c < item.columns.size() ? item.columns[c] : empty;
    };
    std::stable_sort(C(270).items.begin(), C(270).items.end(), [&](const ListItem& a, const ListItem& b) {
        const int r = std::strcmp(text(a).c_str(), text(b).c_str());
        // Both directions use a strict comparison, as stable_sort requires; "<=" or ">=" would
        // break its ordering rule.
        return m_order == 1 ? r < 0 : r > 0;
    });
}

void CMonoTypePage::SortBy(int column) {
    // The order flips on every call, whichever column is named, so the first header click after
    // opening sorts descending.
    m_order = m_order == 1 ? 2 : 1;
    m_column = std::clamp(column, 0, 2);
    Sort();
}

void CMonoTypePage::OnCommand(int id, int code) {
    // For a header click the id is the column number, not a control id.
    if (code == kHeaderClick && id >= 0 && id <= 2) SortBy(id);
}

void CMonoTypePage::OnSetActive() {
    if (sheet) sheet->SetWizardButtons(kNext);
    // Every activation goes back to the first line, so an earlier choice is not kept when the user
    // returns.
    C(270).sel = C(270).items.empty() ? -1 : 0;
}

bool CMonoTypePage::OnKillActive() {
    const Control& list = C(270);
    // An empty list or a selection out of range stores the id 0.
    const long dbId = list.sel >= 0 && list.sel < int(list.items.size()) ? list.SelData() : 0;
    const std::string name = list.SelText();
    SetProp(m_dev, zqDevConfigDBId, I4(dbId));
    if (m_dev) (void)m_dev->put_Name(CComBSTR(name));
    return true;
}

// ---- 210 ----

namespace {
// Ties together one slit's check box, the list of its types and the sub-item asked of the device.
struct SlitPlace {
    int check, list;
    MonoSubItemType item;
};
// OnInitDialog and OnCommand walk this table, but OnKillActive names the controls by number. A
// changed id has to be changed in both places.
constexpr SlitPlace kSlits[] = {{222, 223, Slit_Front_Entrance},
                                {224, 225, Slit_Side_Entrance},
                                {226, 227, Slit_Front_Exit},
                                {228, 229, Slit_Side_Exit}};
// Check boxes with no list beside them. OnKillActive repeats these ids as well.
constexpr std::pair<int, MonoSubItemType> kFlags[] = {
    {241, Mirror_Entrance}, {242, Mirror_Exit}, {239, Front_Shutter}, {240, Side_Shutter}};
// The number is the item data and is what OnKillActive stores. The lists are sorted by text, so a
// line's index differs from its number.
constexpr std::pair<long, const char*> kSlitTypes[] = {
    {1, "Slit #1"}, {2, "7302N"},     {3, "Slit #3"},    {4, "7310N"},  {5, "7310X"},
    {6, "7314N"},   {7, "7314X"},     {8, "7392"},       {9, "7392B"},  {10, "RP4AUTO"},
    {11, "7mm"},    {12, "2mm Auto"}, {13, "RP4DFAUTO"}, {14, "SV740"}, {15, "2mm Manual"}};
// One row per grating, with the controls for density, blaze and description in that order. The ids
// do not follow a regular pattern, so they cannot be computed.
constexpr int kGratingEdits[3][3] = {{238, 230, 231}, {232, 233, 234}, {235, 236, 237}};

// The length of a one-dimensional array VARIANT; 0 for anything else.
LONG ArrayLength(const VARIANT& v) {
    // A result above 0 also tells callers that parray is set and has one dimension, so they may
    // use it directly.
    if (!(v.vt & VT_ARRAY) || (v.vt & VT_BYREF) || !v.parray || SafeArrayGetDim(v.parray) != 1) return 0;
    LONG lb = 0, ub = -1;
    if (FAILED(SafeArrayGetLBound(v.parray, 1, &lb)) || FAILED(SafeArrayGetUBound(v.parray, 1, &ub)))
        return 0;
    // Both bounds are inclusive: 0 to 2 gives 3. An empty array has its upper bound below the
    // lower one and gives 0.
    return ub >= lb ? ub - lb + 1 : 0;
}

// Element i of a one-dimensional array as text; false when there is none.
bool ArrayText(const VARIANT& v, LONG i, std::string* out) {
    if (i >= ArrayLength(v)) return false;
    LONG lb = 0;
    SafeArrayGetLBound(v.parray, 1, &lb);
    // i counts from 0 whatever the lower bound is: with lb = 1, i = 0 reads index 1.
    const LONG index = lb + i;
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(v.parray, &vt);
    CComVariant e;
    // SafeArrayGetElement copies the raw element into the buffer, so the buffer's type must match
    // the array's. Element types not handled here are refused.
    if (vt == VT_VARIANT) {
        if (FAILED(SafeArrayGetElement(v.parray, &index, &e))) return false;
    } else if (vt == VT_BSTR) {
        BSTR b = nullptr;
        if (FAILED(SafeArrayGetElement(v.parray, &index, &b))) return false;
        *out = b ? qor::com::BstrToUtf8(b) : std::string();
        // The element fetched is a copy that belongs to this function, so it is freed once
        // converted.
        SysFreeString(b);
        return true;
    } else if (vt == VT_R8) {
        double d = 0;
        if (FAILED(SafeArrayGetElement(v.parray, &index, &d))) return false;
        e = CComVariant(d);
    } else if (vt == VT_I4) {
        int32_t n = 0;
        if (FAILED(SafeArrayGetElement(v.parray, &index, &n))) return false;
        e = CComVariant(n);
    } else {
        return false;
    }
    std::u16string t;
    if (!zq::VariantToText(e, &t)) return false;
    *out = qor::com::Utf16ToUtf8(t);
    return true;
}
} // namespace

void CMonoAccPage::OnInitDialog() {
    tabText = DeviceName(m_dev);
    for (const auto& row : kGratingEdits)
        for (int id : row) {
            // Rows start out locked, and loaded gratings unlock theirs. The density starts as "0"
            // because OnKillActive reads all three density fields, and ReadField would refuse an
            // empty one.
            C(id).enabled = false;
            C(id).text = id == row[0] ? "0" : "";
        }
    CComVariant densities, blazes, descriptions;
    if (m_dev)
        (void)m_dev->GetCurrentGratingWithDetails(&m_currentDensity, &densities, &blazes, &descriptions);
    // One row per grating, at most three; arrays of unequal length give their common length.
    const LONG count =
        std::min({ArrayLength(densities), ArrayLength(blazes), ArrayLength(descriptions), LONG(3)});
    for (LONG i = 0; i < count; ++i) {
        std::string density, blaze, description;
        // A density that cannot be read leaves its row locked at "0". A missing blaze or
        // description only leaves that field empty.
        if (!ArrayText(densities, i, &density)) continue;
        ArrayText(blazes, i, &blaze);
        ArrayText(descriptions, i, &description);
        const int* row = kGratingEdits[i];
        for (int k = 0; k < 3; ++k)
            C(row[k]).enabled = true;
        C(row[0]).text = density;
        C(row[1]).text = blaze;
        C(row[2]).text = description;
    }
    for (const SlitPlace& s : kSlits) {
        // Stays 1 when there is no device, so the slit then shows as installed.
        VARIANT_BOOL installed = 1;
        if (m_dev) (void)m_dev->IsSubItemInstalled(s.item, &installed);
        C(s.check).checked = installed != 0;
        Control& list = C(s.list);
        list.sorted = true;
        list.Clear();
        // The type can be chosen only for an installed slit; OnCommand keeps this in step when the
        // box is clicked.
        list.enabled = installed != 0;
        for (const auto& [value, text] : kSlitTypes)
            list.AddItem(text, value);
    }
    const std::string name = DeviceName(m_dev);
    // Only the first six characters count, so any name starting with "Pellum" gets the manual
    // slit. A shorter name simply compares unequal.
    const char* preset = name.compare(0, 6, "Pellum") == 0 ? "2mm Manual" : "2mm Auto";
    // Found by text, as the index depends on the sorting, and done after the lists are filled.
    for (const SlitPlace& s : kSlits)
        C(s.list).sel = C(s.list).FindExact(preset);
    for (const auto& [check, item] : kFlags) {
        VARIANT_BOOL installed = 1;
        if (m_dev) (void)m_dev->IsSubItemInstalled(item, &installed);
        C(check).checked = installed != 0;
    }
}

void CMonoAccPage::OnSetActive() {
    if (sheet) sheet->SetWizardButtons(kBack | kNext);
}

void CMonoAccPage::OnCommand(int id, int code) {
    if (code != kClicked) return;
    // The mirror and shutter boxes are not in kSlits, so a click on them matches nothing here.
    for (const SlitPlace& s : kSlits)
        if (s.check == id) C(s.list).enabled = C(id).checked;
}

bool CMonoAccPage::OnKillActive() {
    double densities[3] = {};
    // All three densities are read before the first property is written, so a refused field leaves
    // the device unchanged. The false returned then keeps the sheet on this page.
    for (int i = 0; i < 3; ++i) {
        if (!ReadField(C(kGratingEdits[i][0]).text, 0, kMaxDensity, "Grating density", &densities[i]))
            return false;
    }
    IZQSystemReqd* dev = m_dev;
    // All three rows are written, locked ones too, so a row with no grating stores the density 0.
    for (int i = 0; i < 3; ++i)
        SetProp(dev, zqMonGratingDensity, I4(i), CComVariant(densities[i]), Str(C(kGratingEdits[i][1]).text),
                Str(C(kGratingEdits[i][2]).text));
    // These follow the kSlits table: 223 is front entrance, 227 front exit, 225 side entrance and
    // 229 side exit. The installed flags below use the box next to each list.
    SetProp(dev, zqMonoSlitTypeFEn, I4(C(223).SelData()));
    SetProp(dev, zqMonoSlitTypeFEx, I4(C(227).SelData()));
    SetProp(dev, zqMonoSlitTypeSEn, I4(C(225).SelData()));
    SetProp(dev, zqMonoSlitTypeSEx, I4(C(229).SelData()));
    SetProp(dev, zqMonoSlitInstFEn, I4(C(222).checked));
    SetProp(dev, zqMonoSlitInstFEx, I4(C(226).checked));
    SetProp(dev, zqMonoSlitInstSEn, I4(C(224).checked));
    SetProp(dev, zqMonoSlitInstSEx, I4(C(228).checked));
    SetProp(dev, zqMonoMirrorInstEn, I4(C(241).checked));
    SetProp(dev, zqMonoMirrorInstEx, I4(C(242).checked));
    SetProp(dev, zqMonoShutterInstFEn, I4(C(239).checked));
    SetProp(dev, zqMonoShutterInstSEn, I4(C(240).checked));
    return true;
}

// ---- 402 ----

namespace {
// Links a controller type to its display name and to the file patterns that Search looks for.
struct TabController {
    long type;
    const char* name;
    std::vector<const char*> patterns;
};
const TabController* FindTabController(long type) {
    static const TabController table[] = {{0, "Default", {}},
                                          {2, "OEMCCD", {"scanram*.*"}},
                                          {3, "OEMVorlith", {}},
                                          {5, "USBTestFixture", {}},
                                          {7, "Orvella", {"eofr*.tab", "imst*.tab"}},
                                          {8, "Jeti", {"scanram*.*"}},
                                          {13, "Varlune", {"scanram*.*"}},
                                          {14, "Tordal", {"scanram*.*"}},
                                          {20, "CCDQ52", {"serb*.tab", "serw*.tab"}},
                                          {21, "Velloran", {}}};
    // A type not in the table gives null, which callers take as no name and no patterns. The table
    // is static, so the returned pointer stays valid.
    for (const TabController& c : table)
        if (c.type == type) return &c;
    return nullptr;
}
} // namespace

void CCCDTabFilePage::OnInitDialog() {
    tabText = DeviceName(m_dev);
    // The copy destination and the search root both start at this folder, and the user may change
    // either.
    const std::string folder = InstallationRoot() + "\\Vantrel\\";
    C(257).text = folder;
    C(253).text = folder;
    C(266).enabled = false;
}

void CCCDTabFilePage::OnSetActive() {
    // Results of an earlier search are dropped each time the page is shown.
    C(294).Clear();
    if (sheet) sheet->SetWizardButtons(kBack | kNext);
    if (const TabController* c = FindTabController(GetPropLong(m_dev, zqDevConfigControllerType)))
        C(266).text = c->name;
    C(268).enabled = false;
}

long CCCDTabFilePage::OnWizardNext() {
    const std::string folder = C(257).text;
    // Stored before the test, so an empty path reaches the property as well.
    SetProp(m_dev, zqDevConfigTabFilePath, Str(folder));
    if (folder.empty()) {
        Box("The table file path is required.  Click browse button to select.", qor::com::MB_OK);
        // SheetModel::Leave takes -1 as a refusal and stays on this page.
        return -1;
    }
    return 0;
}

void CCCDTabFilePage::UpdateCopyButton() {
    C(268).enabled = !C(257).text.empty() && !C(265).text.empty();
}

void CCCDTabFilePage::Search() {
    const std::string root = C(253).text;
    if (root.empty()) {
        Box("No search path selected", qor::com::MB_OK);
        return;
    }
    // A controller with no patterns, or one not in the table, adds nothing to search for.
    if (const TabController* c = FindTabController(GetPropLong(m_dev, zqDevConfigControllerType)))
        for (const char* p : c->patterns)
            m_patterns.push_back(p);
    CFolderSearch search;
    search.ClearFolders();
    // The tree is read once here; each pattern below then runs over the kept listings.
    search.SetRoot(root, true);
    search.ClearEntries();
    for (const std::string& pattern : m_patterns) {
        search.SearchFolders(pattern, true, false);
        // The first pattern that leaves the matches empty ends the search, so later patterns are
        // not tried.
        if (search.GetMatchFolders().empty()) {
            Box("No files of type " + pattern + " found\r\nStopping Search", qor::com::MB_OK);
            break;
        }
        // SearchFolders adds to the folders found by earlier patterns, so the list is cleared and
        // refilled, not appended to.
        Control& results = C(294);
        results.Clear();
        for (const std::string& folder : search.GetMatchFolders())
            results.AddItem(folder);
    }
}

void CCCDTabFilePage::CopyFiles() {
    const std::string source = C(265).text, destination = C(257).text;
    if (source.empty() || destination.empty()) {
        Box("Need a valid source and destination", qor::com::MB_OK);
        return;
    }
    CFileCopier copier;
    // A folder as source has its contents copied, subfolders included, so files outside the
    // patterns go along too.
    if (copier.Copy(source, destination))
        Box("Copy operation completed!", qor::com::MB_OK);
    else
        Box(copier.LastErrorMessage(), qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
}

void CCCDTabFilePage::OnCommand(int id, int code) {
    if (id == 246 && code == kClicked) {
        Search();
    } else if (id == 294 && code == kDblClk) {
        const std::string line = C(294).SelText();
        // A double-clicked result becomes the copy source.
        C(265).text = line;
        C(268).enabled = true;
        UpdateCopyButton();
    } else if ((id == 257 || id == 265) && (code == kChange || code == kKillFocus)) {
        // Emptying either path locks the copy button again.
        UpdateCopyButton();
    } else if (id == 268 && code == kClicked) {
        CopyFiles();
    }
}

} // namespace zqdc
