// The other COM classes of the framework: the controller factory (one per process), the
// parameter list and the diagnostic event information.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zqhw/zqhardware_typelib.h"

class CZQControllerInterface;

class CZQControllerFactory : public qor::com::CComObjectRoot,
                             public IDispatchImpl<CZQControllerFactory, IZQControllerFactory>,
                             public ISupportErrorInfoImpl<CZQControllerFactory> {
public:
    BEGIN_COM_MAP(CZQControllerFactory)
    COM_INTERFACE_ENTRY(IZQControllerFactory)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQControllerFactory::uuid};
    static constexpr bool kAggregatable = false;

    HRESULT GetControllerInterface(IZQParameterList* inParams, IZQControllerInterface** ppv) override;
    HRESULT ReleaseControllerInterface(IZQControllerInterface** ppv) override;

    // The key of a parameter list (the link description it describes).
    static std::string BuildInterfaceKey(IZQParameterList* in);
};

// Removes a dying interface from the factory's table (called from the interface itself).
void ForgetControllerInterface(CZQControllerInterface* itf);

class CZQParameterList : public qor::com::CComObjectRoot,
                         public IDispatchImpl<CZQParameterList, IZQParameterList>,
                         public ISupportErrorInfoImpl<CZQParameterList> {
public:
    BEGIN_COM_MAP(CZQParameterList)
    COM_INTERFACE_ENTRY(IZQParameterList)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQParameterList::uuid};
    void FinalRelease();

    HRESULT Clear() override;
    HRESULT AddParameter(VARIANT parameter, zqParamId paramId) override;
    HRESULT GetParameterById(zqParamId paramId, VARIANT* value) override;
    HRESULT GetFirstParameter(VARIANT* value) override;
    HRESULT GetNextParameter(VARIANT* value) override;
    HRESULT GetData(zqParamId paramId, VARIANT* value) override;
    HRESULT ClearParameterById(zqParamId paramId) override;

private:
    struct Entry {
        VARIANT value;
        bool lent = false; // handed out as a borrowed bit copy
    };
    void Retire(Entry& e);
    std::map<long, Entry> m_params;
    std::map<long, Entry>::iterator m_cursor = m_params.end();
    // Removed values that were lent stay valid for the callers that hold them; freed with the list.
    std::vector<VARIANT> m_graveyard;
};

class CZQDiagnosticEventInfo : public qor::com::CComObjectRoot,
                               public IDispatchImpl<CZQDiagnosticEventInfo, IZQDiagnosticEventInfo> {
public:
    BEGIN_COM_MAP(CZQDiagnosticEventInfo)
    COM_INTERFACE_ENTRY(IZQDiagnosticEventInfo)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT GetStatus(LONG* statusToken, BSTR* statusText) override;
    HRESULT SetStatus(LONG statusToken, BSTR statusText) override;
    HRESULT GetBoardToken(LONG* token) override;
    HRESULT GetBoardDescription(BSTR* description) override;
    HRESULT GetTestToken(LONG* token) override;
    HRESULT GetTestDescription(BSTR* description) override;
    HRESULT SetTestInfo(LONG token, BSTR description) override;
    HRESULT SetBoardInfo(LONG token, BSTR description) override;

private:
    std::mutex m_mutex;
    LONG m_statusToken = 0;
    std::u16string m_statusText;
    LONG m_boardToken = 0;
    std::u16string m_boardDescription;
    LONG m_testToken = 0;
    std::u16string m_testDescription;
};

namespace qor::com {
class ComModule;
}

namespace zqhw {
// Adds the creatable classes of the ZQHardware server to a module's class table: the controller
// factory, the controller interface, the parameter list and the diagnostic event information,
// with their ProgIDs. The server's table and the tests that serve the framework in process
// read them from here.
void AddHardwareClasses(qor::com::ComModule& module);
} // namespace zqhw
