// ZQEventInfo: the argument object of every device event.
#pragma once

#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

// Carries what a device event has to say in one COM object: who raised it, a text, a value and
// attached data and results. The sender fills it through the put and Attach calls, and the
// receiver reads it through the getters.
class CZQEventInfo : public CComObjectRoot,
                     public IDispatchImpl<CZQEventInfo, IZQEventInfo>,
                     public ISupportErrorInfoImpl<CZQEventInfo> {
public:
    BEGIN_COM_MAP(CZQEventInfo)
    COM_INTERFACE_ENTRY(IZQEventInfo)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IID_IZQEventInfo};

    // VARIANT has no constructor, and VariantClear reads the type field first, so value_ must be
    // initialised before put_Val or FinalRelease touches it.
    CZQEventInfo() { VariantInit(&value_); }
    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT get_Source(IZQDeviceReqd** pVal) override;
    HRESULT put_Source(IZQDeviceReqd* newVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT put_Description(BSTR newVal) override;
    HRESULT get_Val(VARIANT* pVal) override;
    HRESULT put_Val(VARIANT newVal) override;
    HRESULT AttachData(IZQDataObject* dataObj) override;
    HRESULT AttachResults(IZQResultsObject* resultsObj) override;
    HRESULT GetResult(IZQResultsObject** pVal) override;

private:
    CComBSTR description_{u""};
    // This pointer and the next two are counted references, to be changed only through hold.
    IZQDataObject* data_ = nullptr;
    IZQResultsObject* results_ = nullptr;
    IZQDeviceReqd* source_ = nullptr;
    VARIANT value_;
};
