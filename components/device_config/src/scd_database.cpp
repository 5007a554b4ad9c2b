// The single-channel detector database "scddb.xml", read with pugixml.
#include "zqdc/scd_database.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <pugixml.hpp>

#include <qor/com/com.h>
#include <qor/os/paths.h>
#include <qor/os/text.h>

#include "zqdc/common.h"

namespace zqdc {

// The document owns every node; the handle beside it points into that tree. The handle must
// therefore be dropped before the document is loaded again or reset.
struct CSCDDatabase::Impl {
    pugi::xml_document doc;
    pugi::xml_node amplifiers; // the amplifiers container, once the first amplifier table is built
};

// The field values of the record being read.
struct CSCDDatabase::Fields {
    // -1 means that no usable token was read. Load and FindAmplifier restore it before each
    // record, so a record without a token cannot match on the previous one's.
    long token = -1;
    std::string name;
    std::vector<long> modelList, ampList;
    long offset = 0;
    int16_t gainIndex = 0;
    bool gainIndexBad = false; // the entry's GainIndex is no 16-bit index
    std::u16string gainLabel;
    double count = 0, volt = 0, current = 0;
};

namespace {

// Cuts the text at each comma and converts the pieces in order. A trailing comma adds one more
// conversion, of the empty text behind it: "4,7," goes through three rounds.
std::vector<long> ParseIdList(const char* text) {
    std::vector<long> ids;
    std::string rest = text;
    for (;;) {
        const size_t comma = rest.find(',');
        // Without a further comma, substr takes all that is left. Ids beyond kMaxListIds are
        // dropped, while the loop still runs to the end of the text.
        if (ids.size() < kMaxListIds) ids.push_back(qor::os::AtoI(rest.substr(0, comma)));
        if (comma == std::string::npos) break;
        rest.erase(0, comma + 1);
    }
    return ids;
}

// A real number with '.' as the decimal mark; a text that only reads with a decimal comma is
// taken as such. False when it is no number.
bool ParseReal(const char* text, double* out) {
    const std::string t = qor::os::Trim(text);
    if (auto v = qor::os::ParseDouble(t)) {
        *out = *v;
        // The value is stored even when it is infinite or NaN, so callers may use it only after a
        // true result.
        return std::isfinite(*v);
    }
    // The second try needs exactly one comma and no point: "1,5" becomes 1.5, while "1,2,3" and
    // "1,234.5" do not qualify, as their commas could be separators.
    if (std::count(t.begin(), t.end(), ',') == 1 && t.find('.') == std::string::npos) {
        std::string dotted = t;
        dotted[dotted.find(',')] = '.';
        if (auto v = qor::os::ParseDouble(dotted)) {
            *out = *v;
            return std::isfinite(*v);
        }
    }
    return false;
}

// A whole number as the automation conversion gives it: a real rounded half to even, within
// [lo, hi]; false otherwise.
bool ScdDatabaseParseWhole(const char* text, long long lo, long long hi, long long* out) {
    double v = 0;
    if (!ParseReal(text, &v)) return false;
    const double r = std::nearbyint(v);
    // The limits apply after rounding: with hi = 32767, 32767.4 is accepted as 32767, but 32767.5
    // rounds to 32768 and is refused. The test has to precede the cast, because converting a
    // double outside the integer's range is undefined.
    if (r < double(lo) || r > double(hi)) return false;
    *out = static_cast<long long>(r);
    return true;
}

} // namespace

CSCDDatabase::CSCDDatabase() : m_impl(std::make_unique<Impl>()), m_fields(std::make_unique<Fields>()) {}
// Defined here because deleting Impl and Fields needs their complete types, which the header does
// not have to show.
CSCDDatabase::~CSCDDatabase() = default;

namespace {
void ReadAttributes(const pugi::xml_node& element, void* fieldsPtr);
}

// Rebuilds m_types by following the id lists: each type names its models and each model its
// amplifiers, and the records are looked up in the sibling containers. The result is 0 in either
// case; a failed load shows itself by the message box and an empty type list.
long CSCDDatabase::Load(const std::string& path) {
    m_types.clear();
    // Loading destroys the old tree, so a handle kept from an earlier call would point at freed
    // nodes.
    m_impl->amplifiers = pugi::xml_node();
    const std::string native = qor::os::FindPath(path);
    // Comments and processing instructions are nodes of the tree; blank text is not; a document
    // type declaration makes the file unreadable (nothing is ever fetched for it).
    const pugi::xml_parse_result r = m_impl->doc.load_file(
        native.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype);
    bool ok = bool(r);
    // parse_doctype makes pugixml keep the declaration as a node, where it would otherwise be
    // skipped silently. It can only stand at the top level, so the document's direct children are
    // enough to search.
    for (pugi::xml_node n = m_impl->doc.first_child(); ok && n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype) ok = false;
    if (!ok || !m_impl->doc.document_element()) {
        // After a parse error pugixml keeps the part it has already read; the reset discards it.
        m_impl->doc.reset();
        Box("Document FAILED to load!", 0);
        return 0;
    }
    Fields& f = *m_fields;
    // Containers are found by position and not by name: the types are the root's first child node,
    // the models the next one, the amplifiers the one after. Comments kept by the parser count as
    // nodes here too.
    const pugi::xml_node typesContainer = m_impl->doc.document_element().first_child();
    for (pugi::xml_node rec = typesContainer.first_child(); rec; rec = rec.next_sibling()) {
        if (std::strcmp(rec.name(), "Type") != 0 || rec.type() != pugi::node_element) continue;
        f.token = -1;
        f.name.clear();
        // A record's values are attributes of its child elements. All children are read into the
        // same Fields, so it does not matter which child carries which attribute.
        for (pugi::xml_node c = rec.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) ReadAttributes(c, &f);
        Type type;
        type.token = f.token;
        type.name = f.name;
        if (!f.modelList.empty()) {
            // A copy is needed, since ReadAttributes overwrites f.modelList whenever an element
            // read below has a ModelList of its own.
            const std::vector<long> ids = f.modelList;
            // One slot per id is created beforehand, so a model that is not found leaves a default
            // entry in its place and the others keep their positions.
            for (long id : ids) {
                (void)id;
                type.models.emplace_back();
            }
            // The search is a single forward pass that waits for one id at a time, so the records
            // must stand in list order. With the list "3,5" and the file order 5, 3, model 5 is
            // passed over, 3 fills slot 0 and slot 1 stays at its defaults.
            size_t expected = 0;
            const pugi::xml_node modelsContainer = typesContainer.next_sibling();
            for (pugi::xml_node m = modelsContainer.first_child(); m && expected < ids.size();
                 m = m.next_sibling()) {
                if (std::strcmp(m.name(), "Model") != 0 || m.type() != pugi::node_element) continue;
                f.token = -1;
                f.name.clear();
                for (pugi::xml_node c = m.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) ReadAttributes(c, &f);
                // A record without a usable token never matches, not even a list entry of -1.
                if (f.token == -1 || f.token != ids[expected]) continue;
                Model& model = type.models[expected];
                model.token = f.token;
                model.name = f.name;
                if (!f.ampList.empty()) {
                    // Copied for the same reason as the model ids; the single ordered pass applies
                    // to the amplifiers as well.
                    const std::vector<long> ampIds = f.ampList;
                    model.amplifiers.resize(ampIds.size());
                    const pugi::xml_node ampContainer = modelsContainer.next_sibling();
                    // Kept for FindAmplifier, which finds nothing until some matched model has had
                    // an amplifier list.
                    if (!m_impl->amplifiers) m_impl->amplifiers = ampContainer;
                    size_t ampExpected = 0;
                    for (pugi::xml_node a = ampContainer.first_child(); a && ampExpected < ampIds.size();
                         a = a.next_sibling()) {
                        if (std::strcmp(a.name(), "Amplifier") != 0 || a.type() != pugi::node_element)
                            continue;
                        f.token = -1;
                        f.name.clear();
                        for (pugi::xml_node c = a.first_child(); c; c = c.next_sibling())
                            if (c.type() == pugi::node_element) ReadAttributes(c, &f);
                        if (f.token == -1 || f.token != ampIds[ampExpected]) continue;
                        model.amplifiers[ampExpected].token = f.token;
                        model.amplifiers[ampExpected].name = f.name;
                        ++ampExpected;
                    }
                }
                ++expected;
            }
        }
        m_types.push_back(std::move(type));
    }
    m_typeCursor = m_modelCursor = m_ampCursor = 0;
    return 0;
}

namespace {
// Copies the known attributes of one element into the Fields behind fieldsPtr and ignores other
// names. A number that cannot be read leaves its field as it was, so callers set the defaults
// first. GainIndex also raises a flag, because an old index would be taken for a real one.
void ReadAttributes(const pugi::xml_node& element, void* fieldsPtr) {
    auto& f = *static_cast<CSCDDatabase::Fields*>(fieldsPtr);
    for (const pugi::xml_attribute a : element.attributes()) {
        const char* n = a.name();
        const char* v = a.value();
        long long whole = 0;
        double real = 0;
        if (!std::strcmp(n, "Token")) {
            // The limits are those of 32 bits even on platforms where long is wider.
            if (ScdDatabaseParseWhole(v, INT32_MIN, INT32_MAX, &whole)) f.token = static_cast<long>(whole);
        } else if (!std::strcmp(n, "Name")) {
            f.name = v;
        } else if (!std::strcmp(n, "ModelList")) {
            f.modelList = ParseIdList(v);
        } else if (!std::strcmp(n, "AmpList")) {
            f.ampList = ParseIdList(v);
        } else if (!std::strcmp(n, "Offset")) {
            if (ScdDatabaseParseWhole(v, INT32_MIN, INT32_MAX, &whole)) f.offset = static_cast<long>(whole);
        } else if (!std::strcmp(n, "GainIndex")) {
            if (ScdDatabaseParseWhole(v, INT16_MIN, INT16_MAX, &whole))
                f.gainIndex = static_cast<int16_t>(whole);
            else
                f.gainIndexBad = true;
        } else if (!std::strcmp(n, "GainLabel")) {
            f.gainLabel = qor::os::Utf8ToUtf16(v);
        } else if (!std::strcmp(n, "CountScaleFactor")) {
            if (ParseReal(v, &real)) f.count = real;
        } else if (!std::strcmp(n, "VoltScaleFactor")) {
            if (ParseReal(v, &real)) f.volt = real;
        } else if (!std::strcmp(n, "CurrentScaleFactor")) {
            if (ParseReal(v, &real)) f.current = real;
        }
    }
}
} // namespace

// Replaces the current gains with those of the amplifier that has this token. Load must have run
// before. The result is 0 whether or not it is found, and without a match the previous gains stay,
// since they are cleared only after one.
long CSCDDatabase::FindAmplifier(long token) {
    if (!m_impl->amplifiers) return 0;
    Fields& f = *m_fields;
    for (pugi::xml_node a = m_impl->amplifiers.first_child(); a; a = a.next_sibling()) {
        if (std::strcmp(a.name(), "Amplifier") != 0 || a.type() != pugi::node_element) continue;
        f.token = -1;
        f.name.clear();
        for (pugi::xml_node c = a.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) ReadAttributes(c, &f);
        if (f.token == -1 || f.token != token) continue;
        ClearGains();
        int element = 0;
        // The pass above has already read the attributes of all direct children, so the offset is
        // zeroed and then taken from the third element alone.
        f.offset = 0;
        for (pugi::xml_node c = a.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            // Only elements are counted, so comments do not shift the positions. The third holds
            // the offset and each later one is a gain entry; an amplifier with five child elements
            // thus gives at most two gains.
            ++element;
            if (element <= 2) continue;
            if (element == 3) {
                ReadAttributes(c, &f);
                continue;
            }
            // Reset for each entry, so that a missing factor or label comes out as 0 or empty and
            // not as the previous gain's. The offset is not reset here, as it carries over from
            // the third element.
            f.count = f.volt = f.current = 0.0;
            f.gainLabel.clear();
            f.gainIndexBad = false;
            for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling())
                if (g.type() == pugi::node_element) ReadAttributes(g, &f);
            // An entry whose index is unusable is left out: it never lands on another gain.
            if (f.gainIndexBad) continue;
            SetGainLabel(f.gainIndex, f.gainLabel);
            SetOffset(f.gainIndex, f.offset);
            SetCountScaleFactor(f.gainIndex, f.count);
            SetVoltScaleFactor(f.gainIndex, f.volt);
            SetCurrentScaleFactor(f.gainIndex, f.current);
        }
        // The first record with the token wins; later duplicates are not looked at.
        break;
    }
    return 0;
}

// ---- gains ----

CSCDDatabase::Gain& CSCDDatabase::GainAt(int16_t index) {
    // Creates the entry when the index is new, so the setters work in any order and on any index.
    Gain& g = m_gains[index];
    g.index = index;
    return g;
}
long CSCDDatabase::SetOffset(int16_t index, long value) {
    GainAt(index).offset = value;
    return 0;
}
long CSCDDatabase::SetVoltScaleFactor(int16_t index, double value) {
    GainAt(index).volt = value;
    return 0;
}
long CSCDDatabase::SetCurrentScaleFactor(int16_t index, double value) {
    GainAt(index).current = value;
    return 0;
}
long CSCDDatabase::SetCountScaleFactor(int16_t index, double value) {
    GainAt(index).count = value;
    return 0;
}
long CSCDDatabase::SetGainLabel(int16_t index, const std::u16string& label) {
    GainAt(index).label = label;
    return 0;
}
long CSCDDatabase::ClearGains() {
    m_gains.clear();
    return 0;
}
// An unknown index gives 0. The scale factor and label getters differ: they leave the caller's
// variable untouched, so it needs a start value there.
long CSCDDatabase::GetOffset(int16_t index, long* value) const {
    if (!value) return 0;
    *value = 0;
    if (auto it = m_gains.find(index); it != m_gains.end()) *value = it->second.offset;
    return 0;
}
long CSCDDatabase::GetVoltScaleFactor(int16_t index, double* value) const {
    if (auto it = m_gains.find(index); value && it != m_gains.end()) *value = it->second.volt;
    return 0;
}
long CSCDDatabase::GetCurrentScaleFactor(int16_t index, double* value) const {
    if (auto it = m_gains.find(index); value && it != m_gains.end()) *value = it->second.current;
    return 0;
}
long CSCDDatabase::GetCountScaleFactor(int16_t index, double* value) const {
    if (auto it = m_gains.find(index); value && it != m_gains.end()) *value = it->second.count;
    return 0;
}
long CSCDDatabase::GetGainLabel(int16_t index, std::u16string* label) const {
    if (auto it = m_gains.find(index); label && it != m_gains.end()) *label = it->second.label;
    return 0;
}

// ---- enumerations ----

CSCDDatabase::Type* CSCDDatabase::FindType(long token) {
    // The first match wins. The pointer goes into m_types and is valid only until Load rebuilds
    // the list.
    for (Type& t : m_types)
        if (t.token == token) return &t;
    return nullptr;
}
CSCDDatabase::Model* CSCDDatabase::FindModel(Type* type, long token) {
    // Accepting null lets callers pass the result of FindType straight in.
    if (!type) return nullptr;
    for (Model& m : type->models)
        if (m.token == token) return &m;
    return nullptr;
}

namespace {
// Writes the entry at the cursor, or -1 and an empty name once the cursor is past the end, which
// is how callers notice the end. Either pointer may be null.
template <class T> void Report(const std::vector<T>& list, size_t cursor, long* token, std::string* name) {
    if (cursor < list.size()) {
        if (token) *token = list[cursor].token;
        if (name) *name = list[cursor].name;
    } else {
        if (token) *token = -1;
        if (name) name->clear();
    }
}
} // namespace

void CSCDDatabase::GetFirstType(long* token, std::string* name) {
    m_typeCursor = 0;
    Report(m_types, m_typeCursor, token, name);
}
void CSCDDatabase::GetNextType(long* token, std::string* name) {
    // The cursor stops at the list size, so further calls keep reporting the end. With two types
    // it goes 0, 1, 2 and then stays at 2.
    if (m_typeCursor < m_types.size()) ++m_typeCursor;
    m_modelCursor = 0;
    Report(m_types, m_typeCursor, token, name);
}
void CSCDDatabase::GetFirstModel(long type, long* token, std::string* name) {
    Type* t = FindType(type);
    // An unknown type leaves token and name unwritten, unlike the end of a list, which writes -1.
    if (!t) return;
    m_modelCursor = 0;
    Report(t->models, m_modelCursor, token, name);
}
// One model cursor serves all types, so a walk through another type's models has to begin with
// GetFirstModel.
void CSCDDatabase::GetNextModel(long type, long* token, std::string* name) {
    Type* t = FindType(type);
    if (!t) return;
    if (m_modelCursor < t->models.size()) ++m_modelCursor;
    Report(t->models, m_modelCursor, token, name);
}
void CSCDDatabase::GetFirstAmplifier(long type, long model, long* token, std::string* name) {
    Model* m = FindModel(FindType(type), model);
    if (!m) return;
    m_ampCursor = 0;
    Report(m->amplifiers, m_ampCursor, token, name);
}
// Type and model are looked up again on each call, but the position is the shared amplifier cursor
// that GetFirstAmplifier sets to 0.
void CSCDDatabase::GetNextAmplifier(long type, long model, long* token, std::string* name) {
    Model* m = FindModel(FindType(type), model);
    if (!m) return;
    if (m_ampCursor < m->amplifiers.size()) ++m_ampCursor;
    Report(m->amplifiers, m_ampCursor, token, name);
}

} // namespace zqdc
