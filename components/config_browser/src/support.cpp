// Support information: versions of the installed libraries and of the other firms' files, copies
// of configuration, catalogue and log files, the registry tree, packed into a zip file.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <pugixml.hpp>
#include <zip.h>

#include <qor/com/msgbox.h>
#include <qor/io/hostmap.h>
#include <qor/os/file.h>
#include <qor/os/module_version.h>
#include <qor/os/paths.h>
#include <qor/os/text.h>

#include "zqcb/config_browser.h"

namespace zqcb {

// Gathers support information into a private temporary folder and packs it into a zip file.
// MakeSubFolder creates that folder on first use and a subfolder below ZQ for each kind of
// information; the Gather methods fill these, and PackageSupportInfo zips them and then deletes
// the temporary folder. Methods that need the installation root read it from the loaded tree and
// gather nothing from it if it is missing. The component lists keep a cursor between GetFirst and
// GetNext calls, and GatherVersionInfo moves the same cursors as a client does.
std::string SerializeXml(const pugi::xml_document& doc);

namespace fs = std::filesystem;

namespace {

// The starting folder counts as depth 0. A component scan leaves out folders below depth 64,
// whereas packing fails when it meets one.
constexpr int kMaxScanDepth = 64;

// Other firms' files the system relies on, below the system folder, with their listed names.
const std::pair<const char*, const char*> kRelatedFiles[] = {
    {"olch2x7.ocx", "olch2x7.ocx"},
    {"olch3x7.ocx", "olch3x7.ocx"},
    {"cwui.ocx", "cwui.ocx"},
    {"cwdaq.ocx", "cwdaq.ocx"},
    {"cwanalysis.ocx", "cwanalysis.ocx"},
    {"gspciolib.dll", "gspciolib.dll"},
    {"iStripChartXControl.ocx", "iStripChartXControl.ocx"},
    {"isDigitalLibrary.ocx", "isDigitalLibrary.ocx"},
    {"isAnalogLibrary.ocx", "isAnalogLibrary.ocx"},
    {"VSlight6.ocx", "VSlight6.ocx"},
    {"SizerOne.ocx", "SizerOne.ocx"},
    {"drivers/zqldr2.sys", "zqldr2.sys"},
    {"drivers/zqezusb.sys", "zqezusb.sys"},
    {"drivers/zqsbloader.sys", "zqsbloader.sys"},
    {"msxml4r.dll", "msxml4r.dll"},
    {"msxml4a.dll", "msxml4a.dll"},
    {"msxml4.dll", "msxml4.dll"},
    {"msxml3r.dll", "msxml3r.dll"},
    {"msxml3a.dll", "msxml3a.dll"},
    {"msxml3.dll", "msxml3.dll"},
    {"HHActiveX.dll", "HHActiveX.dll"},
};

// symlink_status looks at the link itself, so a link to a file is not regular and is left out. On
// an error the type is none, which also gives false.
bool IsRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Links to folders are refused too, which keeps the recursive walks inside the folder they started
// in and out of endless loops.
bool IsRealFolder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The entries of a folder in byte order of their names (links included; callers decide).
std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The overloads with ec report errors instead of throwing: a missing folder gives an empty
    // list, and an error on the way gives the entries read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    // Directory order depends on the file system; sorting makes scans and archives come out in the
    // same order each time. Bytes are compared, so Zeta comes before alpha.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return out;
}

std::optional<std::time_t> WriteTime(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

// Anything that is missing, a link or a folder is skipped silently, so callers can pass folder
// entries unfiltered and need no test for optional files.
void CopyInto(const fs::path& from, const fs::path& to) {
    if (!IsRegularFile(from)) return;
    qor::os::CopyFile(from.string(), to.string());
}

// An identifier that can name a folder of its own: not empty, not "." or "..", no separator.
bool IsFolderName(std::string_view id) {
    // The id is appended to a path, where a leading slash would replace the whole left side and ..
    // would climb out of it. CCD1 passes; a/b and .. do not.
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

} // namespace

std::string FormatFileDate(std::time_t t) {
    static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    // localtime_r fills this local struct, not a shared one. tm_year counts from 1900 and tm_mon
    // from 0, so a tm_year of 100 prints as 2000 and a tm_mon of 0 as January.
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return {};
    return qor::os::Format("%s, %s %02d, %d,  %02d:%02d:%02d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                           tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string ReadModuleVersion(const std::string& path) {
    const auto v = qor::os::ReadModuleVersionRecord(path);
    if (!v) return {};
    return qor::os::Format("%u.%u.%u.%u", v->productVersion[0], v->productVersion[1], v->productVersion[2],
                           v->productVersion[3]);
}

std::optional<std::string> ConfigBrowser::RootText(std::string_view name) const {
    if (!root_) return std::nullopt;
    const VARIANT* v = root_->FindValue(name);
    if (!v) return std::nullopt;
    return VariantText(*v);
}

// ---- versions ----------------------------------------------------------------------------------

void ConfigBrowser::ScanComponentFolder(const std::string& folder, int depth) {
    for (const fs::path& entry : Entries(folder)) {
        const std::string name = entry.filename().string();
        // A name containing .so anywhere counts, so libx.so.1 is taken too. The name alone is the
        // key: the first file found wins, and testing count before reading the version spares
        // opening duplicates.
        if (name.find(".so") != std::string::npos && IsRegularFile(entry) && !components_.count(name))
            components_.emplace(name, ComponentRecord{ReadModuleVersion(entry.string()), WriteTime(entry)});
        if (IsRealFolder(entry) && depth < kMaxScanDepth) ScanComponentFolder(entry.string(), depth + 1);
    }
}

ConfigBrowser::ComponentOut ConfigBrowser::Current(ComponentList& list,
                                                   std::optional<ComponentList::iterator>& cursor, bool) {
    ComponentOut out;
    out.set = out.setDate = true;
    if (!cursor || *cursor == list.end()) return out;
    out.name = (*cursor)->first;
    out.version = (*cursor)->second.version;
    if ((*cursor)->second.written) out.date = FormatFileDate(*(*cursor)->second.written);
    return out;
}

ConfigBrowser::ComponentOut ConfigBrowser::Advance(ComponentList& list,
                                                   std::optional<ComponentList::iterator>& cursor) {
    ComponentOut out;
    if (!cursor) {
        out.set = true; // name and version empty, date untouched
        return out;
    }
    if (list.empty()) return out;
    // The cursor is a reference to the member, so this moves the client's loop. With rows A and B,
    // GetFirst gives A and the next call B; the one after resets the cursor and gives empty name
    // and version, and later ones take the branch without a cursor, with the same result.
    if (++*cursor == list.end()) {
        cursor.reset();
        out.set = true;
        return out;
    }
    return Current(list, cursor, false);
}

ConfigBrowser::ComponentOut ConfigBrowser::GetFirstComponent() {
    const auto rootDir = RootText("szTessaronRootDir");
    if (!rootDir) {
        ComponentOut out;
        out.set = out.setDate = true;
        return out;
    }
    const std::string base = qor::os::NativePath(*rootDir);
    // This folder is scanned first, so its file wins when System Object holds one of the same
    // name. Nothing is cleared here: names already in components_ keep the version and date read
    // earlier.
    ScanComponentFolder(qor::os::JoinPath(base, "Vantrel/Common/ZQ Components"), 0);
    ScanComponentFolder(qor::os::JoinPath(base, "Vantrel/System Object"), 0);
    componentCursor_ = components_.begin();
    // Dropping the cursor for an empty list makes the next Advance take its branch without a
    // cursor, which writes empty texts, instead of the one that leaves the outputs untouched.
    if (components_.empty()) componentCursor_.reset();
    return Current(components_, componentCursor_, true);
}

ConfigBrowser::ComponentOut ConfigBrowser::GetNextComponent() {
    return Advance(components_, componentCursor_);
}

ConfigBrowser::ComponentOut ConfigBrowser::GetFirstRelatedComponent() {
    // Unlike the component list, this one is rebuilt on each call. Clearing it invalidates the old
    // iterator, so the cursor must be set again before Advance can use it.
    related_.clear();
    const std::string folder =
        systemFolder_.empty() ? qor::os::JoinPath(qor::os::WindowsFolder(), "system32") : systemFolder_;
    for (const auto& [file, listed] : kRelatedFiles) {
        const fs::path p = fs::path(folder) / file;
        // A missing file keeps its row, without version and date.
        ComponentRecord record;
        if (IsRegularFile(p)) record = {ReadModuleVersion(p.string()), WriteTime(p)};
        related_.emplace(listed, record);
    }
    relatedCursor_ = related_.begin();
    return Current(related_, relatedCursor_, true);
}

ConfigBrowser::ComponentOut ConfigBrowser::GetNextRelatedComponent() {
    return Advance(related_, relatedCursor_);
}

// ---- the support folder ------------------------------------------------------------------------

std::string ConfigBrowser::MakeSubFolder(const std::string& name, bool keep) {
    if (support_.empty()) {
        // A folder of this object alone (mode 0700): nobody else can plant links in it or read
        // what is gathered.
        std::string base = tempBase_;
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = (tmp && *tmp) ? tmp : "/tmp";
        }
        // mkdtemp overwrites the six X characters in place, hence the writable string. On failure
        // support_ stays empty and the next call tries again.
        std::string pattern = qor::os::JoinPath(base, "ZQSupport.XXXXXX");
        if (!::mkdtemp(pattern.data())) return {};
        support_ = pattern;
    }
    const fs::path zq = fs::path(support_) / "ZQ";
    const fs::path sub = zq / name;
    std::error_code ec;
    // An existing ZQ folder is no error here. If it could not be made, creating the folder inside
    // it fails below and gives the empty result.
    fs::create_directory(zq, ec);
    if (IsRealFolder(sub)) {
        // Without keep, the files of an earlier gather go away, so the folder holds only what this
        // gather finds.
        if (!keep)
            for (const fs::path& e : Entries(sub))
                qor::os::RemoveFolderTree(e.string()); // never follows links
    } else if (!fs::create_directory(sub, ec)) {
        return {};
    }
    return sub.string();
}

void ConfigBrowser::CleanupTempFolder() {
    if (support_.empty()) return;
    qor::os::RemoveFolderTree(support_);
    support_.clear();
}

// ---- gathering ---------------------------------------------------------------------------------

void ConfigBrowser::GatherOriginInfo() {
    const auto rootDir = RootText("szTessaronRootDir");
    if (!rootDir) return;
    const std::string target = MakeSubFolder("Origin");
    if (target.empty()) return;
    const fs::path source = fs::path(qor::os::NativePath(*rootDir)) / "Vantrel/Common/Origin Object";
    // Files from both folders end up side by side in one target. Deeper folders are not entered,
    // because CopyInto drops them.
    for (const fs::path& folder : {source, source / "OriginC"})
        for (const fs::path& e : Entries(folder))
            if (qor::os::IFind(e.filename().string(), "zq") != std::string::npos)
                CopyInto(e, fs::path(target) / e.filename());
}

void ConfigBrowser::GatherCCDInfo() {
    const std::string ccdRoot = MakeSubFolder("CCD");
    if (ccdRoot.empty()) return;
    Pair d = FirstOfClass(kDetectorClass, false);
    while (d.id && d.id->find("CCD") == std::string::npos)
        d = NextOfClass(kDetectorClass, false);
    // The loop above skips detectors up to the first whose id holds CCD; this one takes the
    // unbroken run from there. With SCD1, CCD1, CCD2 it handles CCD1 and CCD2.
    while (d.id && !d.id->empty() && d.id->find("CCD") != std::string::npos) {
        const std::string id = *d.id;
        ConfigNode* node = root_ ? root_->FindNode(id) : nullptr;
        if (!node) break;
        const VARIANT* configPath = node->FindValue("szConfigFilesPath");
        if (!configPath) break;
        if (IsFolderName(id)) {
            const fs::path folder = fs::path(ccdRoot) / id;
            std::error_code ec;
            fs::create_directory(folder, ec);
            const VARIANT* type = node->FindValue("dwControllerType");
            CComVariant number;
            // The value may be stored as another type: after conversion to VT_I4 the text 7
            // matches as well as the number. lVal is read only when the conversion succeeded.
            if (type && SUCCEEDED(VariantChangeType(&number, type, 0, VT_I4)) && number.lVal == 7) {
                // The network CCD finds its controller through the host map of the data root.
                fs::create_directory(folder / "Orvella", ec);
                CopyInto(qor::io::HostMapFile(), folder / "Orvella" / "hosts");
            }
            for (const fs::path& e : Entries(qor::os::NativePath(VariantText(*configPath))))
                CopyInto(e, folder / e.filename());
        }
        d = NextOfClass(kDetectorClass, false);
    }
}

void ConfigBrowser::GatherDatabaseInfo() {
    const auto rootDir = RootText("szTessaronRootDir");
    if (!rootDir) return;
    // Here keep is true, so database files copied by an earlier gather stay even if their sources
    // are gone now.
    const std::string target = MakeSubFolder("DB Files", true);
    if (target.empty()) return;
    const fs::path common = fs::path(qor::os::NativePath(*rootDir)) / "Vantrel/Common";
    const std::pair<const char*, const char*> files[] = {
        {"ZQ Components/Detectors/scddb.xml", "scdDB.xml"},
        {"ZQ Components/ZQSupport/zqSystems.xml", "zqSystems.xml"},
        {"ZQ Components/Monos/ZQMono/zqAllSlits.ini", "zqAllSlits.ini"},
        {"ZQ Components/Monos/ZQMono/zqAllMonos.ini", "zqAllMonos.ini"},
    };
    for (const auto& [from, to] : files)
        CopyInto(common / from, fs::path(target) / to);
}

void ConfigBrowser::GatherVersionInfo() {
    const std::string folder = MakeSubFolder("VersionInfo");
    if (folder.empty()) return;
    componentsFile_ = (fs::path(folder) / "Components.xml").string();
    pugi::xml_document doc;
    pugi::xml_node top = doc.append_child("Vantrel");
    auto add = [&](const char* element, const ComponentOut& c) {
        pugi::xml_node e = top.append_child(element);
        e.append_attribute("Filename").set_value(c.name.c_str());
        e.append_attribute("Version").set_value(c.version.c_str());
        e.append_attribute("DateCreated").set_value(c.date.c_str());
    };
    // An empty name ends the loop, as Advance returns it after the last row. This runs on the
    // cursors that clients use, so a client's own component loop is at its end afterwards.
    for (ComponentOut c = GetFirstComponent(); !c.name.empty(); c = GetNextComponent())
        add("Component", c);
    for (ComponentOut c = GetFirstRelatedComponent(); !c.name.empty(); c = GetNextRelatedComponent())
        add("Related-Component", c);
    (void)qor::os::WriteFileAtomic(componentsFile_, SerializeXml(doc));
}

void ConfigBrowser::GatherRegistryInfo() {
    const std::string folder = MakeSubFolder("RegistryInfo");
    if (folder.empty()) return;
    WriteToFile((fs::path(folder) / "Registry.xml").string());
}

void ConfigBrowser::GatherLogInfo() {
    ConfigNode* logger = root_ ? root_->FindNode("Logger") : nullptr;
    if (!logger) return;
    const VARIANT* path = logger->FindValue("szFilePath");
    if (!path) return;
    const std::string target = MakeSubFolder("Logger");
    if (target.empty()) return;
    for (const fs::path& e : Entries(qor::os::NativePath(VariantText(*path))))
        if (e.filename().string().find(".log") != std::string::npos)
            CopyInto(e, fs::path(target) / e.filename());
}

// ---- packing -----------------------------------------------------------------------------------

namespace {

bool AddFolder(zip_t* zip, const fs::path& folder, const std::string& inZip, int depth) {
    if (zip_dir_add(zip, inZip.c_str(), ZIP_FL_ENC_UTF_8) < 0) return false;
    for (const fs::path& e : Entries(folder)) {
        const std::string name = inZip + "/" + e.filename().string();
        if (IsRealFolder(e)) {
            if (depth >= kMaxScanDepth || !AddFolder(zip, e, name, depth + 1)) return false;
        } else if (IsRegularFile(e)) {
            // Start 0 and length -1 mean the whole file. libzip reads it only when the archive is
            // closed, so the gathered files must stay in place until zip_close has returned.
            zip_source_t* src = zip_source_file(zip, e.c_str(), 0, -1);
            if (!src) return false;
            // On success the archive owns the source; on failure it still belongs to this function
            // and has to be freed here.
            if (zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
                zip_source_free(src);
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool ConfigBrowser::PackageSupportInfo(const std::string& zipPath) {
    const fs::path zq = fs::path(support_.empty() ? std::string() : support_) / "ZQ";
    if (support_.empty() || !IsRealFolder(zq)) return false;
    const std::string target = qor::os::NativePath(zipPath);
    std::string problem;
    int error = 0;
    zip_t* zip = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        problem = zip_error_strerror(&e);
        zip_error_fini(&e);
    } else if (!AddFolder(zip, zq, "ZQ", 0)) {
        // The message belongs to the archive, so it is copied into problem before zip_discard
        // frees it.
        problem = zip_strerror(zip);
        zip_discard(zip);
    } else if (zip_close(zip) != 0) {
        // libzip writes a temporary file beside the target and renames it at the end: a failed
        // close leaves no partial archive.
        problem = zip_strerror(zip);
        zip_discard(zip);
    }
    if (!problem.empty()) {
        qor::com::ComponentMessageBox(
            "The support information could not be packed into " + zipPath + ":\n" + problem,
            "ZQConfigBrowserComponent", qor::com::MB_OK | qor::com::MB_ICONEXCLAMATION);
        // The temporary folder is kept on failure, so a client can try another path without
        // gathering again.
        return false;
    }
    CleanupTempFolder();
    return true;
}

} // namespace zqcb
