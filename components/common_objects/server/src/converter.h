// ZQConverterInterface: conversions between the units of zqUnits, with the hardware properties of
// one monochromator and its slits, and the unit names.
#pragma once

#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

#include <map>
#include <string>

// Splits unit conversion into an engine and a COM object that carries the interface for it. The
// engine keeps state between calls: a map of numbers by property, a map of slit records and a
// position in the list of units, so a result can depend on what was set before. The COM class
// mirrors the engine's public calls with enum-typed arguments and holds a pointer to an engine.
class CZQConverterObject {
public:
    CZQConverterObject() = default;
    virtual ~CZQConverterObject() = default;

    // Result into *out (VT_R8, or the source unchanged when from == to).
    HRESULT Convert(const VARIANT& value, LONG from, LONG to, VARIANT* out);
    HRESULT ConvertDouble(double x, LONG from, LONG to, double* out); // from != to
    HRESULT SetHardwareProperty(LONG property, const VARIANT& value);
    HRESULT GetHardwareProperty(LONG property, VARIANT* out) const;
    HRESULT SetHardwarePropertySlits(LONG property, LONG slit, const VARIANT& value);
    HRESULT GetHardwarePropertySlits(LONG property, LONG slit, VARIANT* out) const;
    HRESULT ValidateHardwareProperty(LONG devType, LONG subDevType, LONG subDevIndex, const VARIANT& target,
                                     LONG targetUnits, VARIANT_BOOL* valid);
    HRESULT ConvertToBaseGrating(const VARIANT& position, LONG workingUnits, VARIANT* out);

    // Unit names.
    static HRESULT GetUnitsFromString(BSTR text, zqUnits* out);
    // Static because a unit name needs neither the properties nor the slits, so it can be looked
    // up without an engine.
    static HRESULT GetStringFromUnits(LONG units, BSTR* out);
    // Not static, unlike the name lookups: the position is kept in cursor_, so two clients walking
    // the units through the same engine move each other's position.
    HRESULT GetFirstZQUnits(zqUnits* units, VARIANT* name);
    HRESULT GetNextZQUnits(zqUnits* units, VARIANT* name);
    static HRESULT GetStringFromUnitsType(LONG type, BSTR* out);

private:
    // The zero initialisers matter when a record is first made by indexing slits_ with a new key:
    // it then starts with zeros, not with garbage.
    struct Slit {
        double stepsPerUnit = 0, maxLimit = 0, minLimit = 0;
        int32_t baseUnits = 0;
        double backlash = 0;
    };
    HRESULT plainRead(LONG p, double* v) const;
    HRESULT scaledRead(LONG p, double* v) const;
    HRESULT wholeRead(LONG p, LONG* v) const;
    HRESULT dispersion(double* v) const;
    HRESULT nmTarget(double v, LONG to, double* out);
    HRESULT wavenumberTarget(double w, LONG to, double* out);
    HRESULT slitToBandpass(double mm, double* out);
    HRESULT bandpassToSlit(double b, LONG to, double* out);
    HRESULT stepsToUnit(double x, LONG to, double* out);
    void baseUnitsChange(LONG n);
    HRESULT convertValue(const VARIANT& v, LONG from, LONG to, double* out);

    std::map<LONG, double> props_;
    std::map<LONG, Slit> slits_;
    LONG cursor_ = -1; // a GetNextZQUnits before any GetFirstZQUnits starts at unit 0
};

class CZQConverterInterface : public CComObjectRoot,
                              public IDispatchImpl<CZQConverterInterface, IZQConverter>,
                              public ISupportErrorInfoImpl<CZQConverterInterface> {
public:
    // QueryInterface answers from this map, so an interface added to the base classes cannot be
    // reached by clients until it is entered here too.
    BEGIN_COM_MAP(CZQConverterInterface)
    COM_INTERFACE_ENTRY(IZQConverter)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IID_IZQConverter};

    HRESULT FinalConstruct();
    void FinalRelease();

    // By COM's rules the caller keeps ownership of sourceVal, although it is passed by value, and
    // has to clear what arrives in convertedVal.
    HRESULT Convert(VARIANT sourceVal, zqUnits convertFrom, zqUnits convertTo,
                    VARIANT* convertedVal) override;
    HRESULT SetHardwareProperty(zqHardwareProperty property, VARIANT newVal) override;
    HRESULT GetHardwareProperty(zqHardwareProperty property, VARIANT* pVal) override;
    HRESULT GetUnitsFromString(BSTR unitsString, zqUnits* pVal) override;
    HRESULT GetStringFromUnits(zqUnits units, BSTR* pVal) override;
    HRESULT GetFirstZQUnits(zqUnits* pVal, VARIANT* unitsString) override;
    HRESULT GetNextZQUnits(zqUnits* pVal, VARIANT* unitsString) override;
    HRESULT SetHardwarePropertySlits(zqHardwareProperty property, SlitLocation whichSlit,
                                     VARIANT newVal) override;
    HRESULT GetHardwarePropertySlits(zqHardwareProperty property, SlitLocation whichSlit,
                                     VARIANT* pVal) override;
    HRESULT ValidateHardwareProperty(zqDeviceType devType, zqSubDeviceType subDevType, LONG subDevIndex,
                                     VARIANT targetVal, zqUnits targetUnits, VARIANT_BOOL* pVal) override;
    HRESULT GetStringFromUnitsType(zqUnitsType unitsType, BSTR* pVal) override;
    HRESULT ConvertToBaseGrating(VARIANT posInCurrentGrating, zqUnits workingUnits,
                                 VARIANT* baseGratingValue) override;

private:
    // A plain pointer, null until an engine is made. The implicit destructor does not delete it,
    // so the code that creates the engine needs a matching delete.
    CZQConverterObject* conv_ = nullptr;
};
