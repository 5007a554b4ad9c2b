// The link object: one instance is one link (serial port, GPIB device, TCP/UDP peer or USB
// board) described by a text or by serial parameters.
#pragma once

#include <memory>

#include "comm_dev.h"
#include "relaycom/relaycom_typelib.h"

class CICommunications : public qor::com::CComObjectRoot,
                         public IDispatchImpl<CICommunications, IICommunications>,
                         public ISupportErrorInfoImpl<CICommunications> {
public:
    CICommunications();
    ~CICommunications();

    BEGIN_COM_MAP(CICommunications)
    COM_INTERFACE_ENTRY(IICommunications)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY_PTR(IConnectionPointContainer, m_cpc.get())
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IICommunications::uuid};

    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT Create(VARIANT Device) override;
    HRESULT OpenComm() override;
    HRESULT CloseComm() override;
    HRESULT FlushInputBuffer() override;
    HRESULT get_TimeOut(VARIANT* pVal) override;
    HRESULT put_TimeOut(VARIANT newVal) override;
    HRESULT ReadData(VARIANT NumberOfBytes, VARIANT* pVal) override;
    HRESULT get_Mode(VARIANT* pVal) override;
    HRESULT put_Mode(VARIANT newVal) override;
    HRESULT SendData(VARIANT Data) override;
    HRESULT SendDataNullTerm(VARIANT Data) override;
    HRESULT SendDataCR(VARIANT Data) override;
    HRESULT CreateSerial(VARIANT Port, VARIANT Baud, VARIANT DataBits, VARIANT Parity,
                         VARIANT StopBits) override;
    HRESULT GetConfirm(VARIANT* pVal) override;
    HRESULT ReadDevice(ULONG OpCode, BYTE* OpStruct, ULONG OpStructSize, BYTE* DestBuffer,
                       ULONG BuffSize) override;
    HRESULT WriteDevice(ULONG OpCode, BYTE* OpStruct, ULONG OpStructSize, BYTE* SourceBuffer,
                        ULONG BuffSize) override;
    HRESULT GetStatus(VARIANT* status) override;
    HRESULT ReadBinary(BYTE* pData, ULONG size) override;

    CCommDev* Link() const { return m_link.get(); }

private:
    // Runs a method body: no C++ exception leaves the object (qor::com::GuardedCall).
    template <class Body> HRESULT Guard(Body&& body) {
        return qor::com::GuardedCall("Relaycom.ICommunications.1", IICommunications::uuid, body);
    }
    HRESULT NoLink();
    HRESULT ShortRead(LinkCount read, LinkCount wanted);

    // The largest byte count one ReadData call reads (its buffer is sized from the count).
    static constexpr uint32_t kMaxReadBytes = 64u << 20;
    // A read that ended before its bytes came: the Win32 time-out (1460) as an HRESULT.
    static constexpr HRESULT kTimeoutError = HRESULT(0x800705B4);
    HRESULT Publish(const CzqErr& e);
    HRESULT PublishText(const char* text, HRESULT hr, bool help);

    std::unique_ptr<CCommDev> m_link;
    uint32_t m_timeOut = 1000;
    bool m_opened = false;
    uint32_t m_mode = 0;
    std::unique_ptr<qor::com::ConnectionPointContainer> m_cpc;
};
