/*
 * Implements the objects a script can create or obtain: a keyed dictionary, a file-system object,
 * and the text streams, files, folders and collections that the file-system object hands out. A
 * script reaches a member in two steps: GetIDsOfNames looks the name up in the class's member
 * table, and Invoke turns the COM arguments into a vector and passes it to the class's Call. Call
 * returns a Var or raises a VbError, which ToExcepInfo turns into the COM form. Paths written by
 * scripts pass through Native before the disk is touched, whereas file and folder objects keep the
 * native path they were built with.
 */
#include "objects.h"

#include "dates.h"

#include <qor/os/file.h>
#include <qor/os/paths.h>
#include <qor/os/text.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <unordered_map>

namespace qor::script::vb {

namespace {

// {5C3A43E1-7B0D-4F7E-9F1A-2D6E8B7C4A10}: asks an IDispatch whether it is a NativeObject.
const IID IID_NativeObject = {0x5c3a43e1, 0x7b0d, 0x4f7e, {0x9f, 0x1a, 0x2d, 0x6e, 0x8b, 0x7c, 0x4a, 0x10}};

// True when the optional argument at i was really given. Trailing arguments may be left off (the
// vector is short) or skipped with a comma (the slot holds the missing marker), and both count as
// absent.
bool HasArgument(const std::vector<Var>& a, size_t i) {
    return a.size() > i && !qor::com::IsMissing(a[i]);
}
// Checks that the first n arguments are present, so Call may index a[0] to a[n-1] afterwards. Too
// few arguments is error 450, a skipped one is 449; extra arguments are let through.
void Need(const std::vector<Var>& a, size_t n) {
    if (a.size() < n) Fail(450);
    for (size_t i = 0; i < n; ++i)
        if (qor::com::IsMissing(a[i])) Fail(449);
}

} // namespace

// Fills excep when the caller supplied one and returns DISP_E_EXCEPTION either way, so the call
// still fails when nobody wants the details. By COM rules the caller frees the strings allocated
// here.
HRESULT ToExcepInfo(const VbError& e, EXCEPINFO* excep) {
    if (excep) {
        // Clearing first leaves the help file, deferred callback and source fields null, so a
        // caller that frees or tests them does not meet leftover bytes.
        std::memset(excep, 0, sizeof *excep);
        // The low 16 bits carry the script error number under the 0x800A prefix: error 450 is
        // 0x1C2 and becomes 0x800A01C2, and 32811 (0x802B) becomes 0x800A802B.
        excep->scode = int32_t(0x800A0000u | uint32_t(e.code & 0xFFFF));
        excep->bstrDescription = qor::com::AllocBstr(qor::com::Utf8ToUtf16(e.description));
        if (!e.source.empty()) excep->bstrSource = qor::com::AllocBstr(qor::com::Utf8ToUtf16(e.source));
    }
    return DISP_E_EXCEPTION;
}

// The three interfaces share one pointer, which also gives the object a single COM identity. From
// depends on the result being stored as an IDispatch pointer.
HRESULT NativeObject::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_NativeObject) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG NativeObject::Release() {
    // The count is kept in a local because refs_ is gone once the object is deleted, and the
    // return still needs it.
    ULONG r = --refs_;
    if (r == 0) {
        // Runs while the object is still whole. From the destructor of the base class, a virtual
        // call would no longer reach the derived class.
        LastRelease();
        delete this;
    }
    return r;
}

// Describes the object's members as type information. There is one description for each object, so
// an index other than 0 is refused, and a class without members reports E_NOTIMPL.
HRESULT NativeObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!count_) return E_NOTIMPL;
    // One table for each class's member list, made on first use and kept (the lists are static).
    static std::mutex m;
    // Held through a pointer that is not deleted, so the map is not torn down at exit while
    // another static object might still ask for type information.
    static auto* tables = new std::unordered_map<const Member*, qor::com::DispInterface*>;
    std::lock_guard<std::mutex> g(m);
    // The address of the member list is the key, so objects of one class share an entry. The
    // reference t goes straight into the map, and the lock must be held until it has been filled
    // and used.
    qor::com::DispInterface*& t = (*tables)[members_];
    if (!t) {
        // This array is handed to the DispInterface below, which lives as long as the process, so
        // it must not be freed here.
        auto* members = new qor::com::DispMember[count_];
        for (size_t i = 0; i < count_; ++i)
            members[i] = {members_[i].name, members_[i].id, qor::com::MemberKind::Method, nullptr, 0,
                          nullptr};
        t = new qor::com::DispInterface{TypeName(), IID{}, nullptr, members, count_, true};
    }
    *info = qor::com::TypeInfoOf(*t);
    return S_OK;
}

// Resolves the member name in names[0] by walking the table from the start. The first match wins,
// so two entries with equal names would hide the later one.
HRESULT NativeObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    std::string name = qor::com::Utf16ToUtf8(names[0]);
    for (size_t i = 0; i < count_; ++i) {
        if (qor::os::IEquals(name, members_[i].name)) {
            ids[0] = members_[i].id;
            // Names after the first are named arguments, which these objects do not support. They
            // get DISPID_UNKNOWN while the call still succeeds for the member itself; Invoke then
            // refuses named arguments.
            for (UINT k = 1; k < count; ++k)
                ids[k] = DISPID_UNKNOWN;
            return S_OK;
        }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

// Unpacks DISPPARAMS, runs the class's Call and converts a VbError or a failed allocation into an
// HRESULT, because a C++ exception must not cross a COM call.
HRESULT NativeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT*) {
    try {
        std::vector<Var> args;
        const VARIANT* put = nullptr;
        Var putValue;
        if (params) {
            UINT named = 0;
            // A property assignment arrives as exactly one named argument, DISPID_PROPERTYPUT,
            // with the new value in rgvarg[0]. For d("k") = 5, rgvarg[0] is 5 and rgvarg[1] is
            // "k".
            if (params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT && params->cArgs >= 1) {
                // The value is kept in putValue, declared outside this block, so the pointer
                // passed to Call stays valid until Call returns.
                putValue = Plain(params->rgvarg[0]);
                put = &putValue;
                named = 1;
            } else if (params->cNamedArgs) {
                return DISP_E_NONAMEDARGS;
            }
            // COM stores arguments last to first, so walking down restores the order the script
            // wrote. Stopping at named leaves out the assigned value: with cArgs 2 and named 1,
            // only index 1 is taken. The decrement inside the test keeps the unsigned i from
            // wrapping when there are no arguments.
            for (UINT i = params->cArgs; i-- > named;) {
                const VARIANT& a = params->rgvarg[i];
                args.push_back(qor::com::IsMissing(a) ? CComVariant::Missing() : Plain(a));
            }
        }
        return GiveResult(Call(id, flags, args, put), result);
    } catch (const VbError& e) {
        return ToExcepInfo(e, excep);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Recovers the C++ object behind a COM pointer, or null when the pointer is null or the object
// does not answer the private interface. The result is borrowed: it is valid only while the caller
// keeps its own reference to p.
NativeObject* NativeObject::From(IUnknown* p) {
    if (!p) return nullptr;
    void* out = nullptr;
    if (FAILED(p->QueryInterface(IID_NativeObject, &out)) || !out) return nullptr;
    // QueryInterface stored an IDispatch pointer in the void pointer, so it has to be cast back to
    // that type before the step down to NativeObject. Casting directly could give a wrong address.
    auto* n = static_cast<NativeObject*>(static_cast<IDispatch*>(out));
    n->Release(); // the caller holds the object already
    return n;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Scripting.Dictionary

class Dictionary final : public NativeObject {
public:
    // Number 0 is COM's default member, so d("k") and d.Item("k") both arrive here as kItem.
    enum : DISPID {
        kItem = 0,
        kAdd = 1,
        kCount,
        kExists,
        kItems,
        kKey,
        kKeys,
        kRemove,
        kRemoveAll,
        kCompareMode
    };
    // Names that GetIDsOfNames can find, paired with the numbers Call switches on. A new member
    // needs an enum value, a row here and a case in Call. The address of this table also
    // identifies the class in GetTypeInfo.
    static constexpr Member kMembers[] = {{"Item", kItem},           {"Add", kAdd},
                                          {"Count", kCount},         {"Exists", kExists},
                                          {"Items", kItems},         {"Key", kKey},
                                          {"Keys", kKeys},           {"Remove", kRemove},
                                          {"RemoveAll", kRemoveAll}, {"CompareMode", kCompareMode}};
    Dictionary() : NativeObject(kMembers, std::size(kMembers)) {}
    const char* TypeName() const override { return "Dictionary"; }

    // Runs one member. Fail does not return, which is why the code after a failed lookup can use
    // the iterator without an else.
    Var Call(DISPID id, WORD flags, std::vector<Var>& a, const VARIANT* put) override {
        switch (id) {
        case kItem: {
            Need(a, 1);
            std::string k = KeyOf(a[0]);
            auto it = index_.find(k);
            if (put) {
                // A value came with the call, but it counts as an assignment only when the flags
                // say so, with or without Set.
                if (!(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) Fail(450);
                if (it == index_.end())
                    Insert(k, a[0], Var(*put));
                else
                    entries_[it->second].item = *put;
                return Var();
            }
            if (it == index_.end()) { // reading a missing key adds it, with an empty item
                Insert(k, a[0], Var());
                return Var();
            }
            return entries_[it->second].item;
        }
        case kAdd: {
            Need(a, 2);
            std::string k = KeyOf(a[0]);
            // Unlike assigning through Item, Add refuses a key that is already there and leaves
            // the old item as it was.
            if (index_.count(k)) Fail(457);
            Insert(k, a[0], a[1]);
            return Var();
        }
        case kCount:
            return Var(int32_t(entries_.size()));
        case kExists:
            Need(a, 1);
            return MakeBool(index_.count(KeyOf(a[0])) != 0);
        case kItems: {
            std::vector<Var> v;
            for (auto& e : entries_)
                v.push_back(e.item);
            return MakeArray(v);
        }
        case kKeys: {
            std::vector<Var> v;
            for (auto& e : entries_)
                v.push_back(e.key);
            return MakeArray(v);
        }
        // Renames a key in place. The entry keeps its position and item, so the order seen by Keys
        // and Items does not change.
        case kKey: {
            Need(a, 1);
            if (!put) Fail(450);
            auto it = index_.find(KeyOf(a[0]));
            if (it == index_.end()) Fail(32811);
            std::string nk = KeyOf(*put);
            // Tested while the old key is still indexed, so renaming a key to one that KeyOf
            // treats as equal also raises 457. A failure here leaves the dictionary untouched.
            if (index_.count(nk)) Fail(457);
            // The position must be read before the erase, which invalidates the iterator.
            size_t at = it->second;
            index_.erase(it);
            entries_[at].key = *put;
            index_[nk] = at;
            return Var();
        }
        case kRemove: {
            Need(a, 1);
            auto it = index_.find(KeyOf(a[0]));
            if (it == index_.end()) Fail(32811);
            // The entry leaves the dictionary before its key and item are let go: their
            // Class_Terminate may use this dictionary.
            size_t at = it->second;
            Entry gone = std::move(entries_[at]);
            entries_.erase(entries_.begin() + std::ptrdiff_t(at));
            // Erasing from the vector moves later entries down by one, so their stored positions
            // are stale. With a, b, c at 0, 1, 2, removing a leaves b at 0 and c at 1. Each
            // removal therefore costs time in proportion to the entries left.
            Reindex();
            return Var();
        }
        case kRemoveAll: {
            // The entries are held in a local until the dictionary is empty and consistent, for
            // the same reason as in Remove. The explicit clear is needed because a moved-from
            // vector is only promised to be valid, not empty.
            std::vector<Entry> gone = std::move(entries_);
            entries_.clear();
            index_.clear();
            return Var();
        }
        case kCompareMode:
            if (put) {
                int32_t m = ToLong(*put);
                // The mode can change only while the dictionary is empty, because index_ holds key
                // texts made under the old mode and later lookups would miss them. A negative mode
                // is refused with the same error.
                if (!entries_.empty() || m < 0) Fail(5);
                // Only 1 turns on text comparison. Other accepted numbers mean binary comparison
                // and read back as 0.
                textCompare_ = m == 1;
                return Var();
            }
            return Var(int32_t(textCompare_ ? 1 : 0));
        default:
            Fail(438);
        }
    }

    // Hands an enumerator the keys, not the items. They are copied in insertion order, so changes
    // to the dictionary afterwards do not disturb the copied list.
    bool Items(std::vector<Var>& out) override {
        for (auto& e : entries_)
            out.push_back(e.key);
        return true;
    }

private:
    // Keeps the key as the script gave it, since the index text has lost its original type and
    // possibly its case.
    struct Entry {
        Var key, item;
    };
    std::string KeyOf(const VARIANT& vin) const {
        const VARIANT& v = Deref(vin);
        if (v.vt == VT_BSTR) {
            std::u16string s(qor::com::BstrView(v.bstrVal));
            return "s" + qor::com::Utf16ToUtf8(textCompare_ ? LowerText(s) : s);
        }
        if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
            // Objects are compared by identity: COM promises the same IUnknown pointer each time
            // for one object, whatever interface the script holds. A null object leaves u null, so
            // Nothing is one key of its own.
            IUnknown* u = nullptr;
            if (v.punkVal) v.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u));
            // Only the address is needed, so the reference is returned at once. While the entry
            // exists, its key Var keeps the object alive and the address cannot be reused by
            // another object.
            if (u) u->Release();
            char b[32];
            std::snprintf(b, sizeof b, "o%p", static_cast<void*>(u));
            return b;
        }
        if (v.vt == VT_EMPTY) return "e";
        if (v.vt == VT_NULL) return "z";
        if (v.vt & VT_ARRAY) Fail(32811);
        return "n" + qor::com::FormatDouble(ToDouble(v));
    }
    // Appends without looking for a duplicate. The caller must have checked that k is not indexed,
    // otherwise the older entry would stay in the list but become unreachable by key.
    void Insert(const std::string& k, const Var& key, const Var& item) {
        entries_.push_back({key, item});
        index_[k] = entries_.size() - 1;
    }
    // Rebuilds the whole index from the stored keys. KeyOf gives the same texts as at insertion
    // because the compare mode cannot change while entries exist.
    void Reindex() {
        index_.clear();
        for (size_t i = 0; i < entries_.size(); ++i)
            index_[KeyOf(entries_[i].key)] = i;
    }
    // Entries in insertion order. Rule: index_ maps the KeyOf text of each entry to its position
    // here, so a change to one must be matched in the other.
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
    bool textCompare_ = false;
};

// ---------------------------------------------------------------------------------------------
// Paths as the script writes them ("c:\data\x.txt"): every name goes through the system's one
// rule for the names scripts give (os::ScriptPath: drives under the data root, dots never past
// the drive's folder, relative names from the data root, native names only inside it); a name
// the rule refuses is "Path/File access error" (75).

[[noreturn]] void RefuseProgramFile() {
    Fail(75, std::string(ErrorText(75)) + ": the name is one of the program's own files");
}

// Turns a script's path into a native one, or raises an error: 94 for Null, 5 for an empty name,
// 75 with the rule's reason when the name is refused. The use argument tells the rule whether the
// script means to read or to change the file, so callers must pass the stronger one when they
// write.
std::string Native(const Var& v, qor::os::ScriptUse use) {
    if (IsNullVar(v)) Fail(94);
    const std::string name = ToUtf8(v);
    if (name.empty()) Fail(5);
    std::string why;
    const std::optional<std::string> p = qor::os::ScriptPath(name, use, &why);
    if (!p) Fail(75, std::string(ErrorText(75)) + ": " + why);
    // A drive always exists: its folder under the data root is made when a script first names it.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        qor::os::CreateFolders(qor::os::NativePath(name.substr(0, 2) + "\\"));
    return *p;
}

bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Takes the last component of a path as text, without looking at the disk. Trailing separators are
// dropped first, so "c:\data\" gives "data"; a colon also ends the search, so "c:x.txt" gives
// "x.txt" and "c:\" gives an empty name.
std::u16string FileNamePart(const std::u16string& s) {
    size_t e = s.size();
    while (e > 0 && IsSep(s[e - 1]))
        --e;
    size_t b = e;
    while (b > 0 && !IsSep(s[b - 1]) && s[b - 1] != u':')
        --b;
    return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------------------------
// TextStream: reads the whole file when it is opened; writes go to the file whole lines at a
// time (appended when the buffer fills and when the stream is closed or released).

class TextStream final : public NativeObject {
public:
    enum : DISPID {
        kReadLine = 1,
        kReadAll,
        kRead,
        kSkip,
        kSkipLine,
        kWriteLine,
        kWrite,
        kWriteBlankLines,
        kAtEndOfStream,
        kAtEndOfLine,
        kLine,
        kColumn,
        kClose
    };
    static constexpr Member kMembers[] = {{"ReadLine", kReadLine},
                                          {"ReadAll", kReadAll},
                                          {"Read", kRead},
                                          {"Skip", kSkip},
                                          {"SkipLine", kSkipLine},
                                          {"WriteLine", kWriteLine},
                                          {"Write", kWrite},
                                          {"WriteBlankLines", kWriteBlankLines},
                                          {"AtEndOfStream", kAtEndOfStream},
                                          {"AtEndOfLine", kAtEndOfLine},
                                          {"Line", kLine},
                                          {"Column", kColumn},
                                          {"Close", kClose}};
    // For reading, text is the whole decoded content. For writing, text stays empty and the file
    // must already exist in the wanted state, since this class only appends; FileSystem's Open
    // sees to that.
    TextStream(std::string path, bool writing, std::u16string text)
        : NativeObject(kMembers, std::size(kMembers)), path_(std::move(path)), writing_(writing),
          text_(std::move(text)) {}
    const char* TypeName() const override { return "TextStream"; }
    ~TextStream() override {
        try {
            // Writes what a script left in the buffer when it dropped the stream without Close. An
            // exception leaving a destructor would end the process, hence the catch.
            Flush(true);
        } catch (...) {
            // nothing left to report to: the script has let go of the stream
        }
    }

    Var Call(DISPID id, WORD, std::vector<Var>& a, const VARIANT* put) override {
        if (put) Fail(438);
        // After Close every member fails with 52, including a second Close.
        if (closed_) Fail(52);
        switch (id) {
        case kReadLine: {
            Reading();
            if (pos_ >= text_.size()) Fail(62);
            // Either character ends a line. For "ab\r\ncd" at position 0 the search stops at 2,
            // the line is "ab", and SkipEol moves to 4. The last line may lack an ending, in which
            // case the rest of the text is taken.
            size_t e = text_.find_first_of(u"\r\n", pos_);
            std::u16string line =
                text_.substr(pos_, e == std::u16string::npos ? std::u16string::npos : e - pos_);
            pos_ = e == std::u16string::npos ? text_.size() : e;
            SkipEol();
            return MakeStr(line);
        }
        case kSkipLine: {
            Reading();
            if (pos_ >= text_.size()) Fail(62);
            size_t e = text_.find_first_of(u"\r\n", pos_);
            pos_ = e == std::u16string::npos ? text_.size() : e;
            SkipEol();
            return Var();
        }
        case kReadAll: {
            Reading();
            if (pos_ >= text_.size()) Fail(62);
            std::u16string rest = text_.substr(pos_);
            pos_ = text_.size();
            return MakeStr(rest);
        }
        case kRead:
        case kSkip: {
            Reading();
            Need(a, 1);
            int32_t n = ToLong(a[0]);
            if (n < 0) Fail(5);
            // Asking for characters at the end is an error, but asking for zero is not. If fewer
            // than n remain, the call returns what there is.
            if (pos_ >= text_.size() && n > 0) Fail(62);
            std::u16string part = text_.substr(pos_, size_t(n));
            for (char16_t c : part)
                if (c == u'\n') ++line_;
            pos_ += part.size();
            return id == kRead ? MakeStr(part) : Var();
        }
        case kWriteLine:
            Writing();
            // The text is optional: WriteLine without an argument writes just the line ending.
            if (HasArgument(a, 0)) Add(ToStr(a[0]));
            Add(u"\r\n");
            ++line_;
            return Var();
        case kWrite:
            Writing();
            Need(a, 1);
            Add(ToStr(a[0]));
            return Var();
        case kWriteBlankLines: {
            Writing();
            Need(a, 1);
            int32_t n = ToLong(a[0]);
            if (n < 0) Fail(5);
            for (int32_t i = 0; i < n; ++i)
                Add(u"\r\n");
            line_ += n;
            return Var();
        }
        case kAtEndOfStream:
            Reading();
            return MakeBool(pos_ >= text_.size());
        case kAtEndOfLine:
            Reading();
            return MakeBool(pos_ >= text_.size() || text_[pos_] == u'\r' || text_[pos_] == u'\n');
        case kLine:
            return Var(int32_t(line_));
        case kColumn: {
            size_t b = writing_ ? pending_.size() : pos_;
            const std::u16string& s = writing_ ? pending_ : text_;
            // Finds the line feed before the current position; the column is the distance from it.
            // In "ab\ncd" at position 4, the line feed is at 2 and the column is 2. Position 0 is
            // handled apart because b - 1 would wrap and search the whole text.
            size_t nl = b == 0 ? std::u16string::npos : s.find_last_of(u'\n', b - 1);
            return Var(int32_t(nl == std::u16string::npos ? b + 1 : b - nl));
        }
        case kClose:
            // Must come before closed_ is set, because Flush does nothing on a closed stream. If
            // the write fails, the error reaches the script and the stream stays open.
            Flush(true);
            closed_ = true;
            return Var();
        default:
            Fail(438);
        }
    }

private:
    void Reading() {
        if (writing_) Fail(54);
    }
    void Writing() {
        if (!writing_) Fail(54);
    }
    // Steps over one line ending, be it \r\n, \r or \n, and counts the line. At the end of the
    // text it moves nothing, so it is also right for a last line without an ending.
    void SkipEol() {
        if (pos_ < text_.size() && text_[pos_] == u'\r') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == u'\n') ++pos_;
        ++line_;
    }
    void Add(const std::u16string& s) {
        pending_ += s;
        // The limit counts UTF-16 units and is tested after the append, so one long string goes
        // into the buffer whole and is written out together with it.
        if (pending_.size() > 65536) Flush(false);
    }
    // Appends the buffer to the file as UTF-8. With durable set it calls AppendToFile even for an
    // empty buffer, so earlier appends made without it also get the durable treatment at closing.
    void Flush(bool durable) {
        if (!writing_ || closed_ || (pending_.empty() && !durable)) return;
        std::string bytes = qor::com::Utf16ToUtf8(pending_);
        if (std::error_code ec = qor::os::AppendToFile(path_, bytes, durable)) {
            // Dropped before raising the error, so the destructor's last flush does not try to
            // append the same text again.
            pending_.clear();
            Fail(70, std::string(ErrorText(70)) + ": " + ec.message());
        }
        pending_.clear();
    }
    std::string path_;
    bool writing_;
    std::u16string text_;
    std::u16string pending_;
    size_t pos_ = 0;
    int32_t line_ = 1;
    bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// File and Folder (GetFile, GetFolder, GetSpecialFolder): a path found when the object was made;
// Path is the path on this system. A Folder's Files and SubFolders are collections For Each walks.

Var MakeObject(NativeObject* o) {
    // Takes over the caller's reference without adding one, so the Var's release is what frees the
    // object. The caller must not release o itself.
    Var v;
    v.vt = VT_DISPATCH;
    v.pdispVal = o; // the reference of new
    return v;
}

// A file time as a date of the local clock.
Var DateOfFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Fail(70);
    std::tm t{};
    const time_t when = st.st_mtime;
    if (!localtime_r(&when, &t)) Fail(70);
    const double day = dates::SerialOfDay(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    const double secs = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec;
    // In an automation date the fraction is the time of day counted away from zero, even for days
    // before the zero date. Noon is 43200 seconds: day 2 gives 2.5 and day -2 gives -2.5, not
    // -1.5.
    return Var(day + (day >= 0 ? secs : -secs) / 86400.0, VT_DATE);
}

// A fixed list of named values, filled once when Files or SubFolders is read. Files created or
// deleted later do not appear in it or vanish from it; the script has to ask the folder again.
class Collection final : public NativeObject {
public:
    enum : DISPID { kItem = 0, kCount = 1 };
    static constexpr Member kMembers[] = {{"Item", kItem}, {"Count", kCount}};
    explicit Collection(std::vector<std::pair<std::string, Var>> items)
        : NativeObject(kMembers, std::size(kMembers)), items_(std::move(items)) {}
    const char* TypeName() const override { return "Object"; }
    Var Call(DISPID id, WORD, std::vector<Var>& a, const VARIANT* put) override {
        if (put) Fail(438);
        if (id == kCount) return Var(int32_t(items_.size()));
        if (id == kItem) {
            Need(a, 1);
            // The argument is always taken as a name, so Item(1) looks for an entry called "1" and
            // not for the first one. A name that is not found raises 5.
            const std::string name = ToUtf8(a[0]);
            for (auto& [n, v] : items_)
                if (qor::os::IEquals(n, name)) return v;
            Fail(5);
        }
        Fail(438);
    }
    bool Items(std::vector<Var>& out) override {
        for (auto& [n, v] : items_)
            out.push_back(v);
        return true;
    }

private:
    std::vector<std::pair<std::string, Var>> items_;
};

// Declared ahead because FileObject needs it for ParentFolder, while FolderObject, which it
// creates, is defined later and itself creates FileObjects.
Var MakeFolder(const std::string& path);

// Holds only a path and asks the disk anew on each call, so size and date are current and a file
// deleted in the meantime gives 53. Path has number 0, the default member, so the object used as a
// plain value yields its path.
class FileObject final : public NativeObject {
public:
    enum : DISPID { kPath = 0, kName = 1, kSize, kDateLastModified, kParentFolder, kDelete };
    static constexpr Member kMembers[] = {{"Path", kPath},
                                          {"Name", kName},
                                          {"Size", kSize},
                                          {"DateLastModified", kDateLastModified},
                                          {"ParentFolder", kParentFolder},
                                          {"Delete", kDelete}};
    explicit FileObject(std::string path)
        : NativeObject(kMembers, std::size(kMembers)), path_(std::move(path)) {}
    const char* TypeName() const override { return "File"; }
    Var Call(DISPID id, WORD, std::vector<Var>&, const VARIANT* put) override {
        if (put) Fail(438);
        std::error_code ec;
        switch (id) {
        case kPath:
            return MakeStr(path_);
        case kName:
            return MakeStr(qor::os::FileNameOf(path_));
        case kSize: {
            const auto n = std::filesystem::file_size(path_, ec);
            if (ec) Fail(53);
            // Script integers are 32 bits wide. Up to 2147483647 bytes the size is an integer; a
            // file of 3000000000 bytes is reported as a floating number instead of wrapping to a
            // negative one.
            return n <= uintmax_t(INT32_MAX) ? Var(int32_t(n)) : Var(double(n));
        }
        case kDateLastModified:
            if (!qor::os::FileExists(path_)) Fail(53);
            return DateOfFile(path_);
        case kParentFolder:
            return MakeFolder(qor::os::ParentFolder(path_));
        case kDelete:
            if (!qor::os::FileExists(path_)) Fail(53);
            // The path was only checked for reading when GetFile made this object, so deleting
            // needs its own test for the program's files.
            if (qor::os::IsProgramFile(path_)) RefuseProgramFile();
            if (qor::os::RemoveFile(path_)) Fail(70);
            return Var();
        default:
            Fail(438);
        }
    }

private:
    std::string path_;
};

// Like FileObject, keeps a path and reads the disk on each call. Path, Name, ParentFolder and
// IsRootFolder do not require the folder to exist, while the listings and the date raise 76 when
// it is gone.
class FolderObject final : public NativeObject {
public:
    enum : DISPID {
        kPath = 0,
        kName = 1,
        kFiles,
        kSubFolders,
        kParentFolder,
        kIsRootFolder,
        kDateLastModified
    };
    static constexpr Member kMembers[] = {{"Path", kPath},
                                          {"Name", kName},
                                          {"Files", kFiles},
                                          {"SubFolders", kSubFolders},
                                          {"ParentFolder", kParentFolder},
                                          {"IsRootFolder", kIsRootFolder},
                                          {"DateLastModified", kDateLastModified}};
    explicit FolderObject(std::string path)
        : NativeObject(kMembers, std::size(kMembers)), path_(std::move(path)) {}
    const char* TypeName() const override { return "Folder"; }
    Var Call(DISPID id, WORD, std::vector<Var>&, const VARIANT* put) override {
        if (put) Fail(438);
        switch (id) {
        case kPath:
            return MakeStr(path_);
        case kName:
            return MakeStr(qor::os::FileNameOf(path_));
        case kFiles:
        case kSubFolders: {
            if (!qor::os::FolderExists(path_)) Fail(76);
            std::vector<std::pair<std::string, Var>> items;
            std::error_code ec;
            std::vector<std::string> names;
            // The error_code forms are used so that an unreadable folder ends the loop instead of
            // throwing a filesystem exception, which Invoke does not catch.
            for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
                const bool folder = it->is_directory(ec);
                // One test serves both members: SubFolders keeps the entries that are directories,
                // Files keeps those that are not.
                if (folder == (id == kSubFolders)) names.push_back(it->path().string());
            }
            // The directory iterator promises no order, so sorting gives scripts the same sequence
            // on each run.
            std::sort(names.begin(), names.end());
            for (const std::string& n : names)
                items.emplace_back(qor::os::FileNameOf(n),
                                   id == kFiles ? MakeObject(new FileObject(n)) : MakeFolder(n));
            return MakeObject(new Collection(std::move(items)));
        }
        case kParentFolder:
            // A drive's folder (a share's, the temporary folder) has none: a script never walks
            // up out of the data root.
            if (qor::os::IsRootFolder(path_) || qor::os::ParentFolder(path_) == path_) {
                // An object variant holding null is the script's Nothing, which a script can test
                // with Is Nothing. A default Var would be Empty, which is not an object.
                Var nothing;
                nothing.vt = VT_DISPATCH;
                nothing.pdispVal = nullptr;
                return nothing;
            }
            return MakeFolder(qor::os::ParentFolder(path_));
        case kIsRootFolder:
            return MakeBool(qor::os::IsRootFolder(path_));
        case kDateLastModified:
            if (!qor::os::FolderExists(path_)) Fail(76);
            return DateOfFile(path_);
        default:
            Fail(438);
        }
    }

private:
    std::string path_;
};

Var MakeFolder(const std::string& path) {
    return MakeObject(new FolderObject(path));
}

// ---------------------------------------------------------------------------------------------
// Scripting.FileSystemObject

class FileSystem final : public NativeObject {
public:
    enum : DISPID {
        kFileExists = 1,
        kFolderExists,
        kCreateFolder,
        kGetFileName,
        kGetBaseName,
        kGetExtensionName,
        kGetParentFolderName,
        kBuildPath,
        kCopyFile,
        kMoveFile,
        kDeleteFile,
        kDeleteFolder,
        kOpenTextFile,
        kCreateTextFile,
        kGetTempName,
        kGetFile,
        kGetFolder,
        kGetSpecialFolder
    };
    static constexpr Member kMembers[] = {{"FileExists", kFileExists},
                                          {"FolderExists", kFolderExists},
                                          {"CreateFolder", kCreateFolder},
                                          {"GetFileName", kGetFileName},
                                          {"GetBaseName", kGetBaseName},
                                          {"GetExtensionName", kGetExtensionName},
                                          {"GetParentFolderName", kGetParentFolderName},
                                          {"BuildPath", kBuildPath},
                                          {"CopyFile", kCopyFile},
                                          {"MoveFile", kMoveFile},
                                          {"DeleteFile", kDeleteFile},
                                          {"DeleteFolder", kDeleteFolder},
                                          {"OpenTextFile", kOpenTextFile},
                                          {"CreateTextFile", kCreateTextFile},
                                          {"GetTempName", kGetTempName},
                                          {"GetFile", kGetFile},
                                          {"GetFolder", kGetFolder},
                                          {"GetSpecialFolder", kGetSpecialFolder}};
    // Keeps its own copy of the limits; Open uses them to cap how much text a stream may load.
    explicit FileSystem(const EngineLimits& limits)
        : NativeObject(kMembers, std::size(kMembers)), limits_(limits) {}
    const char* TypeName() const override { return "FileSystemObject"; }

    Var Call(DISPID id, WORD, std::vector<Var>& a, const VARIANT* put) override {
        namespace fs = std::filesystem;
        if (put) Fail(438);
        std::error_code ec;
        switch (id) {
        case kFileExists:
            Need(a, 1);
            return MakeBool(qor::os::FileExists(Native(a[0], qor::os::ScriptUse::Read)));
        case kFolderExists:
            Need(a, 1);
            return MakeBool(qor::os::FolderExists(Native(a[0], qor::os::ScriptUse::Read)));
        case kCreateFolder: {
            Need(a, 1);
            std::string p = Native(a[0], qor::os::ScriptUse::Change);
            // An existing file of that name blocks the folder as much as an existing folder does.
            // Only the last level is created: with a missing parent the call fails with 76.
            if (fs::exists(p, ec)) Fail(58);
            if (!qor::os::FolderExists(qor::os::ParentFolder(p))) Fail(76);
            if (!fs::create_directory(p, ec)) Fail(70);
            return Var();
        }
        case kGetFileName:
            Need(a, 1);
            return MakeStr(FileNamePart(ToStr(a[0])));
        case kGetBaseName:
        case kGetExtensionName: {
            Need(a, 1);
            std::u16string n = FileNamePart(ToStr(a[0]));
            // The last dot decides: "a.tar.gz" has the base name "a.tar" and the extension "gz".
            // Without a dot the whole name is the base and the extension is empty.
            size_t dot = n.rfind(u'.');
            if (id == kGetBaseName) return MakeStr(dot == std::u16string::npos ? n : n.substr(0, dot));
            return MakeStr(dot == std::u16string::npos ? std::u16string() : n.substr(dot + 1));
        }
        case kGetParentFolderName: {
            Need(a, 1);
            // Works on the text alone. The first loop drops trailing separators and the second
            // drops the last component: "c:\data\x.txt" becomes "c:\data\".
            std::u16string s = ToStr(a[0]);
            size_t e = s.size();
            while (e > 0 && IsSep(s[e - 1]))
                --e;
            while (e > 0 && !IsSep(s[e - 1]) && s[e - 1] != u':')
                --e;
            // Removes the separators left at the end, giving "c:\data", but keeps one that follows
            // a colon or stands alone. So the parent of "c:\x" is "c:\", which still names the
            // root, and not "c:".
            size_t keep = e;
            while (keep > 1 && IsSep(s[keep - 1]) && s[keep - 2] != u':')
                --keep;
            return MakeStr(s.substr(0, keep));
        }
        case kBuildPath: {
            Need(a, 2);
            std::u16string p = ToStr(a[0]), n = ToStr(a[1]);
            if (p.empty()) return MakeStr(n);
            // Adds a separator only when neither side brings one: "c:\data" and "x" give
            // "c:\data\x". After a colon none is added, so "c:" and "x" stay the drive-relative
            // "c:x".
            if (!IsSep(p.back()) && p.back() != u':' && !(n.size() && IsSep(n[0]))) p += u'\\';
            return MakeStr(p + n);
        }
        case kCopyFile:
        case kMoveFile: {
            Need(a, 2);
            // a move takes the source away: a change of both
            std::string src =
                Native(a[0], id == kMoveFile ? qor::os::ScriptUse::Change : qor::os::ScriptUse::Read);
            std::string dst = Native(a[1], qor::os::ScriptUse::Change);
            std::u16string dstText = ToStr(a[1]);
            // A copy overwrites unless the script passes False; a move never does, and ignores a
            // third argument.
            bool overwrite = id == kCopyFile ? (!HasArgument(a, 2) || ToBool(a[2])) : false;
            if (!qor::os::FileExists(src)) Fail(53);
            // A target that ends in a separator or is an existing folder means "into this folder",
            // so the source's name is added: "c:\a.txt" to "c:\out\" ends as a.txt inside out. The
            // script's own text is tested because the trailing separator carries that meaning.
            if ((!dstText.empty() && IsSep(dstText.back())) || qor::os::FolderExists(dst))
                dst = qor::os::JoinPath(dst, qor::os::FileNameOf(src));
            // Native judged the name the script gave, but the line above may have made a new one
            // inside that folder. The test must therefore come after the join and before anything
            // is written.
            if (qor::os::IsProgramFile(dst)) RefuseProgramFile();
            if (!qor::os::FolderExists(qor::os::ParentFolder(dst))) Fail(76);
            if (fs::exists(dst, ec) && !overwrite) Fail(58);
            if (id == kMoveFile) {
                // RenameFile, like CopyFile, RemoveFile and RemoveFolderTree, gives a result that
                // is true on failure.
                if (qor::os::RenameFile(src, dst)) Fail(70);
                return Var();
            }
            // A copy goes to a temporary name beside the target first: never a half file.
            if (qor::os::CopyFile(src, dst)) Fail(70);
            return Var();
        }
        case kDeleteFile: {
            Need(a, 1);
            std::string p = Native(a[0], qor::os::ScriptUse::Change);
            if (!qor::os::FileExists(p)) Fail(53);
            if (qor::os::RemoveFile(p)) Fail(70);
            return Var();
        }
        case kDeleteFolder: {
            Need(a, 1);
            std::string p = Native(a[0], qor::os::ScriptUse::Change);
            if (!qor::os::FolderExists(p)) Fail(76);
            // A drive's folder (and the data root, a share's folder) is never emptied by a script.
            if (qor::os::IsRootFolder(p)) Fail(75, std::string(ErrorText(75)) + ": a drive's root folder");
            if (qor::os::RemoveFolderTree(p)) Fail(70);
            return Var();
        }
        case kOpenTextFile: {
            Need(a, 1);
            // The mode is 1 to read (the default), 2 to write from an empty file, or 8 to append.
            // It is checked before Native runs, since Native may create the drive's folder.
            int32_t mode = HasArgument(a, 1) ? ToLong(a[1]) : 1;
            bool create = HasArgument(a, 2) && ToBool(a[2]);
            if (mode != 1 && mode != 2 && mode != 8) Fail(5);
            return Open(Native(a[0], mode == 1 ? qor::os::ScriptUse::Read : qor::os::ScriptUse::Change), mode,
                        create, mode == 2);
        }
        case kCreateTextFile: {
            Need(a, 1);
            // Overwriting is the default. Open is then called with truncate, so an existing file
            // is emptied at once and not at the first write.
            bool overwrite = !HasArgument(a, 1) || ToBool(a[1]);
            std::string p = Native(a[0], qor::os::ScriptUse::Change);
            if (qor::os::FileExists(p) && !overwrite) Fail(58);
            return Open(p, 2, true, true);
        }
        case kGetFile: {
            Need(a, 1);
            std::string p = Native(a[0], qor::os::ScriptUse::Read);
            if (!qor::os::FileExists(p)) Fail(53);
            return MakeObject(new FileObject(std::move(p)));
        }
        case kGetFolder: {
            Need(a, 1);
            std::string p = Native(a[0], qor::os::ScriptUse::Read);
            if (!qor::os::FolderExists(p)) Fail(76);
            return MakeFolder(p);
        }
        case kGetSpecialFolder: {
            // 0: the folder that stands for Windows under the data root, 1: its "system32",
            // 2: the private temporary folder of the process.
            Need(a, 1);
            const int32_t which = ToLong(a[0]);
            std::string p;
            if (which == 0)
                p = qor::os::WindowsFolder();
            else if (which == 1)
                p = qor::os::JoinPath(qor::os::WindowsFolder(), "system32");
            else if (which == 2)
                p = qor::os::TempFolder();
            else
                Fail(5);
            // Made on demand, so the returned Folder can be listed straight away even when nothing
            // has used that folder before.
            qor::os::CreateFolders(p);
            return MakeFolder(p);
        }
        case kGetTempName: {
            // One generator for each thread, so no lock is needed around it.
            static thread_local std::mt19937 gen{std::random_device{}()};
            char b[16];
            // Only makes up a name; no file is created or looked for. Twenty random bits fill five
            // hex digits, so 0x1A2B gives "rad01A2B.tmp": 12 characters and the terminator, which
            // fit in b.
            std::snprintf(b, sizeof b, "rad%05X.tmp", unsigned(gen() & 0xFFFFF));
            return MakeStr(std::string(b));
        }
        default:
            Fail(438);
        }
    }

private:
    // Shared by OpenTextFile and CreateTextFile. It brings the file into the state the stream
    // expects, then creates the stream; p must already have passed Native with the matching use.
    Var Open(const std::string& p, int mode, bool create, bool truncate) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (qor::os::FolderExists(p)) Fail(70);
        if (!qor::os::FolderExists(qor::os::ParentFolder(p))) Fail(76);
        bool exists = qor::os::FileExists(p);
        std::u16string text;
        if (mode == 1) {
            if (!exists) Fail(53);
            auto size = fs::file_size(p, ec);
            if (ec) Fail(70);
            // Tested before reading, so an oversized file is not loaded at all. Valid UTF-8 never
            // decodes to more UTF-16 units than it has bytes, so a file within the limit also
            // gives a string within it.
            if (size > limits_.maxStringLength) Fail(7);
            std::string bytes;
            if (qor::os::ReadWholeFile(p, bytes)) Fail(70);
            text = qor::com::Utf8ToUtf16(bytes);
        } else {
            if (!exists && !create) Fail(53);
            // Creates a missing file or empties an old one now, because the stream itself only
            // appends. In mode 8 an existing file skips this step and keeps its content.
            if (!exists || truncate) {
                if (qor::os::WriteFileAtomic(p, "")) Fail(70);
            }
        }
        auto* s = new TextStream(p, mode != 1, std::move(text));
        Var v;
        v.vt = VT_DISPATCH;
        v.pdispVal = s; // the reference of new
        return v;
    }
    EngineLimits limits_;
};

} // namespace

// Creates the object for a program id, or returns null for an id not handled here, so the caller
// must test the result. The caller owns the one reference the new object starts with and has to
// release it.
IDispatch* CreateRuntimeObject(const std::string& progId, const EngineLimits& limits) {
    if (qor::os::IEquals(progId, "Scripting.Dictionary")) return new Dictionary;
    if (qor::os::IEquals(progId, "Scripting.FileSystemObject")) return new FileSystem(limits);
    return nullptr;
}

} // namespace qor::script::vb
