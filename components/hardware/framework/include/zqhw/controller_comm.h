// The communications object of every controller: builds command lines field by field, sends
// them in one of three modes and parses replies and confirmations, over one link object.
#pragma once

#include <qor/com/com.h>

#include <list>
#include <string>

struct IICommunications;

class CZQCommSendMode {
public:
    CZQCommSendMode() = default;
    explicit CZQCommSendMode(int mode) : m_mode(mode) {}
    CZQCommSendMode(const CZQCommSendMode&) = default;
    CZQCommSendMode& operator=(const CZQCommSendMode&) = default;
    virtual ~CZQCommSendMode() = default;
    int Mode() const { return m_mode; }

private:
    int m_mode = 0;
};

// 0: the command and a carriage return; 1: the command and a NUL byte; 2: the command alone.
extern const CZQCommSendMode g_sendCR;
extern const CZQCommSendMode g_sendNullTerm;
extern const CZQCommSendMode g_sendPlain;

class CZQControllerComm {
public:
    CZQControllerComm();
    CZQControllerComm(const CZQControllerComm& other);
    CZQControllerComm& operator=(const CZQControllerComm& other);
    virtual ~CZQControllerComm();

    HRESULT Attach(IICommunications* link);
    HRESULT Detach();
    HRESULT DetachLink() { return Detach(); }
    // Releases the link held and takes `link` (with a reference of its own).
    void Replace(IICommunications* link);
    IICommunications* GetCommunications() const { return m_link; }

    CZQControllerComm& operator<<(const char* text);
    CZQControllerComm& operator<<(const char16_t* text);
    CZQControllerComm& AppendBstr(BSTR text);
    CZQControllerComm& operator<<(long v);
    CZQControllerComm& operator<<(int v) { return *this << static_cast<long>(v); }
    CZQControllerComm& operator<<(short v) { return *this << static_cast<long>(v); }
    CZQControllerComm& operator<<(char v) { return *this << static_cast<long>(v); }
    CZQControllerComm& operator<<(unsigned long v);
    CZQControllerComm& operator<<(unsigned int v) { return *this << static_cast<unsigned long>(v); }
    CZQControllerComm& operator<<(unsigned short v) { return *this << static_cast<unsigned long>(v); }
    CZQControllerComm& operator<<(unsigned char v) { return *this << static_cast<unsigned long>(v); }
    // A VARIANT holding (a reference to) an array of VARIANTs: every element as a field.
    CZQControllerComm& operator<<(const VARIANT& fields);
    CZQControllerComm& operator<<(const CZQCommSendMode& mode);

    // Sends the command by mode and empties it; a link failure raises ComError.
    void SendCommand(int mode);

    HRESULT ReadReply(VARIANT* raw = nullptr);
    void ReadReplyString(BSTR& out);
    CZQControllerComm& ReadReplyChar(char* out);
    CZQControllerComm& ReadReplyText(char* out) { return ReadReplyChar(out); }
    double GetReplyValue(unsigned index) const;
    size_t ReplyValueCount() const { return m_values.size(); }
    HRESULT ReadConfirm();

    HRESULT SendData(const VARIANT& data);
    HRESULT SendBinary(const char* bytes, long count);
    HRESULT ReadBinary(void* buffer, unsigned long count);
    HRESULT ReadData(SAFEARRAY** out, long count);
    HRESULT SetTimeOut(const VARIANT& milliseconds);
    HRESULT GetTimeOut(VARIANT* out);
    HRESULT FlushInput();

    const std::string& LastReply() const { return m_lastReply; }
    std::u16string Command() const { return m_command; }

    long m_nReplyError = 0;

private:
    void AppendSeparator();
    void AppendField(const std::u16string& text);
    // The link or a raised E_POINTER.
    IICommunications* Link() const;
    HRESULT ReadReplyInternal(VARIANT* raw, bool* linkFailed);

    SAFEARRAY* m_lastArray = nullptr;
    std::u16string m_separator = u",";
    char m_terminator = 13;
    std::string m_lastReply;
    std::u16string m_command;
    std::list<double> m_values;
    IICommunications* m_link = nullptr;
};

// Splits a reply line into its values: an 'o' in front is dropped, fields are separated by ','
// and read as numbers (a field that is no number reads as 0). An empty line (replyError -2) and
// an error reply 'e' (-1) give E_FAIL; replyError becomes 0 once a reply holds more than one field.
HRESULT ParseReplyText(const std::string& text, std::list<double>& values, long& replyError);

int HexDigitValue(char c);
long ParseHex(int length, const char* text);
bool VariantToLong(const VARIANT& v, long* out);
