// CSCDDatabase: the single-channel detector database "scddb.xml" (detector types, their models,
// the amplifiers of each model and every amplifier's gain table). The containers and records are
// found by position and name as the file format fixes them; numbers are read with '.' as the
// decimal mark whatever the user's locale. No document type declaration is read and nothing is
// fetched from outside the file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zqdc {

inline constexpr const char* kScdDatabaseFile = "scddb.xml";
// The most ids a ModelList or AmpList contributes; further ids are ignored.
inline constexpr size_t kMaxListIds = 256;

class CSCDDatabase {
public:
    struct Amplifier {
        long token = -1;
        std::string name;
    };
    struct Model {
        long token = -1;
        std::string name;
        std::vector<Amplifier> amplifiers;
    };
    struct Type {
        long token = -1;
        std::string name;
        std::vector<Model> models;
    };
    struct Gain {
        std::u16string label;
        int16_t index = 0;
        long offset = 0;
        double volt = 0, current = 0, count = 0;
    };

    CSCDDatabase();
    virtual ~CSCDDatabase();
    CSCDDatabase(const CSCDDatabase&) = delete;
    CSCDDatabase& operator=(const CSCDDatabase&) = delete;

    // 0; a file that is missing or not well-formed shows "Document FAILED to load!" and leaves
    // the tables empty.
    long Load(const std::string& path);
    // Reads the gain table of the Amplifier record with that token (the table is unchanged when
    // no record carries it). 0.
    long FindAmplifier(long token);

    virtual long SetOffset(int16_t index, long value);
    virtual long SetVoltScaleFactor(int16_t index, double value);
    virtual long SetCurrentScaleFactor(int16_t index, double value);
    virtual long SetCountScaleFactor(int16_t index, double value);
    virtual long SetGainLabel(int16_t index, const std::u16string& label);
    virtual long ClearGains();
    virtual long GetOffset(int16_t index, long* value) const;
    virtual long GetVoltScaleFactor(int16_t index, double* value) const;
    virtual long GetCurrentScaleFactor(int16_t index, double* value) const;
    virtual long GetCountScaleFactor(int16_t index, double* value) const;
    virtual long GetGainLabel(int16_t index, std::u16string* label) const;
    // Whether the gain table holds that index (a volt scale factor of -1.0 is a value like any).
    bool HasGain(int16_t index) const { return m_gains.count(index) != 0; }
    size_t GainCount() const { return m_gains.size(); }

    void GetFirstType(long* token, std::string* name);
    void GetNextType(long* token, std::string* name);
    void GetFirstModel(long type, long* token, std::string* name);
    void GetNextModel(long type, long* token, std::string* name);
    void GetFirstAmplifier(long type, long model, long* token, std::string* name);
    void GetNextAmplifier(long type, long model, long* token, std::string* name);
    const std::vector<Type>& Types() const { return m_types; }

    struct Fields; // the values of the record being read

private:
    struct Impl;
    Gain& GainAt(int16_t index);
    Type* FindType(long token);
    Model* FindModel(Type* type, long token);

    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<Fields> m_fields;
    std::vector<Type> m_types;
    std::map<int16_t, Gain> m_gains;
    size_t m_typeCursor = 0, m_modelCursor = 0, m_ampCursor = 0;
};

} // namespace zqdc
