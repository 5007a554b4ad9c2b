// ZQAxisInterface: one axis of a data object (limits, one value per index, label, unit).
#pragma once

#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

// The axis itself (a plain class); indices are positions in the values array, 0 to Count - 1.
class CZQAxisObject {
public:
    CZQAxisObject();
    virtual ~CZQAxisObject();
    // values_ is a raw SAFEARRAY pointer, so a member-wise copy would leave two objects holding
    // the same array; copying is therefore ruled out.
    CZQAxisObject(const CZQAxisObject&) = delete;
    CZQAxisObject& operator=(const CZQAxisObject&) = delete;

    HRESULT SetLimits(LONG min, LONG max);
    HRESULT GetLimits(LONG* min, LONG* max) const;
    HRESULT SetValue(LONG index, const VARIANT& value);
    HRESULT GetValue(LONG index, VARIANT* value) const;
    HRESULT SetValuesByArray(const VARIANT& value);
    HRESULT GetValuesByArray(VARIANT* value) const;
    HRESULT GetIndexNearestValue(const VARIANT& value, LONG* index) const;
    HRESULT PutLabel(BSTR label);
    HRESULT GetLabel(BSTR* label) const;
    void PutUnits(zqUnits u) { units_ = u; }
    zqUnits GetUnits() const { return units_; }
    HRESULT DumpToFile(BSTR fileName) const;
    // Starts at 0, so a fresh axis has no valid index.
    LONG Count() const { return count_; }

private:
    LONG min_ = 0;
    LONG max_ = 0;
    LONG count_ = 0;
    // Null while no array is held, which matches the initial count_ of 0; code that reads elements
    // has to allow for that state.
    SAFEARRAY* values_ = nullptr;
    zqUnits units_ = zquUndefined;
    CComBSTR label_{"UNKNOWN"};
};

class CZQAxisInterface : public CComObjectRoot,
                         public IDispatchImpl<CZQAxisInterface, IZQAxis>,
                         public ISupportErrorInfoImpl<CZQAxisInterface> {
public:
    BEGIN_COM_MAP(CZQAxisInterface)
    COM_INTERFACE_ENTRY(IZQAxis)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IID_IZQAxis};

    // ATL calls this once after construction, and a failure HRESULT makes creation of the COM
    // object fail, which a constructor could not report.
    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT SetLimits(LONG min, LONG max) override;
    HRESULT GetLimits(LONG* min, LONG* max) override;
    // The COM signature passes the VARIANT by value, yet its contents still belong to the caller,
    // so they must not be cleared here; CZQAxisObject takes the same argument by const reference.
    HRESULT SetValue(LONG index, VARIANT value) override;
    HRESULT GetValue(LONG index, VARIANT* value) override;
    HRESULT SetValuesByArray(VARIANT value) override;
    HRESULT GetValuesByArray(VARIANT* value) override;
    HRESULT GetIndexNearestValue(VARIANT value, LONG* index) override;
    HRESULT put_Label(BSTR newVal) override;
    HRESULT get_Label(BSTR* pVal) override;
    HRESULT put_Units(zqUnits newVal) override;
    HRESULT get_Units(zqUnits* pVal) override;
    HRESULT DumpToFile(BSTR FileName) override;

private:
    // A raw pointer with no destructor in this class to free it, so its lifetime has to be handled
    // by FinalConstruct and FinalRelease.
    CZQAxisObject* axis_ = nullptr;
};
