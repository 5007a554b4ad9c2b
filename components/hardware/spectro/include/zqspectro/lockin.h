// Lock-in amplifiers read as one-point detectors: the EG&G 7225/7265/7280 and the Stanford
// Research SR510/530/810 and SR830/850. The controller keeps the exposure time itself; a reading
// waits that time and queries the amplifier's output once.
#pragma once

#include "zqhw/controller_base.h"

class CZQBaseLockinCtrlr : public CZQControllerBase {
public:
    CZQBaseLockinCtrlr(const CZQControllerComm* comm, long linkType);
    ~CZQBaseLockinCtrlr() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;

    double ExposureMs() const { return m_exposureMs; }
    long LinkType() const { return m_linkType; }

protected:
    // The model's read command, its write and its reply read; a failed write or a missing
    // reply raises.
    virtual std::string ReadCommand(IZQParameterList* in) const = 0;
    virtual void Write(const std::string& command) = 0;
    virtual std::string ReadReply();
    // Reads replies until one comes back empty (or the link has nothing), flushing between them.
    void Drain();
    std::string TryRead();
    // The converter of the single-channel detector of the command's channel (null when none).
    IZQConverter* DetectorConverter(IZQParameterList* in);
    [[noreturn]] void Fail(HRESULT hr, const char* text, const char* function);

    double m_exposureMs = 0;
    std::u16string m_version = u"Generic Lockin V1.0";
    long m_linkType = 0;
};

class CEGGLockin : public CZQBaseLockinCtrlr {
public:
    CEGGLockin(const CZQControllerComm* comm, long linkType);
    bool IsHardwarePresent() override;

protected:
    std::string ReadCommand(IZQParameterList*) const override { return "X."; }
    void Write(const std::string& command) override;
    std::string ReadReply() override;
};

class CSRLockin : public CZQBaseLockinCtrlr {
public:
    CSRLockin(const CZQControllerComm* comm, long linkType);
    bool IsHardwarePresent() override;

protected:
    std::string ReadCommand(IZQParameterList* in) const override;
    void Write(const std::string& command) override;
};

class CSR830Lockin : public CSRLockin {
public:
    CSR830Lockin(const CZQControllerComm* comm, long linkType);
    bool IsHardwarePresent() override;

protected:
    std::string ReadCommand(IZQParameterList*) const override { return "OUTP?1"; }
};
