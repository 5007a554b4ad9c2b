// The error-information builder of the controller component: composes a report (controller,
// functions, message) with an HRESULT, publishes it as COM error information and, in raising
// mode, throws it as a ComError.
#pragma once

#include <qor/com/com.h>

#include <string>

class CZQErrHandler {
 public:
  // returnCodeMode true: ReportErrorInfo publishes and returns; false: it also raises.
  explicit CZQErrHandler(bool returnCodeMode = true, IUnknown* logger = nullptr);
  ~CZQErrHandler();
  CZQErrHandler(const CZQErrHandler&) = delete;
  CZQErrHandler& operator=(const CZQErrHandler&) = delete;

  void SetSourceFromCLSID(REFCLSID clsid);
  void SetGuid(REFIID iid) { m_guid = iid; }
  void SetController(const std::string& name) { m_controller = name; }
  void SetDisplayMode(long mode) { m_displayMode = mode; }
  void ClearError();
  void SetError(HRESULT hr, const char* message);
  void SetComError(const ComError& e);
  void AddFunction(const char* name);
  // Writes the report to the trace (no dialogs in this component).
  void DisplayError();
  HRESULT ReportErrorInfo();

  HRESULT Hr() const { return m_hr; }
  std::string Description() const;

 private:
  bool m_returnCodeMode;
  IUnknown* m_logger;
  long m_displayMode = 0;
  HRESULT m_hr = S_OK;
  GUID m_guid = GUID_NULL;
  std::string m_source;
  std::string m_description;  // from a caught ComError
  std::string m_controller;
  std::string m_functions;
  std::string m_message;
  std::string m_suggestion;
};
