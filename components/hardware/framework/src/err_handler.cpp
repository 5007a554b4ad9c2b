#include "zqhw/err_handler.h"

#include "zqhw/trace.h"

CZQErrHandler::CZQErrHandler(bool returnCodeMode, IUnknown* logger)
    : m_returnCodeMode(returnCodeMode), m_logger(logger) {
  if (m_logger) m_logger->AddRef();
}

CZQErrHandler::~CZQErrHandler() {
  if (m_logger) m_logger->Release();
}

void CZQErrHandler::SetSourceFromCLSID(REFCLSID clsid) {
  LPOLESTR prog = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &prog)) && prog) {
    m_source = qor::com::Utf16ToUtf8(prog);
    CoTaskMemFree(prog);
  } else {
    m_source = qor::com::GuidToString(clsid);
  }
}

void CZQErrHandler::ClearError() {
  m_hr = S_OK;
  m_description.clear();
  m_controller.clear();
  m_functions.clear();
  m_message.clear();
  m_suggestion.clear();
}

void CZQErrHandler::SetError(HRESULT hr, const char* message) {
  m_hr = hr;
  if (message) m_message = message;
}

void CZQErrHandler::SetComError(const ComError& e) {
  m_hr = e.Error();
  m_description = e.Description();
  if (m_description.empty()) m_description = e.ErrorMessage();
  std::string src = e.Source();
  if (!src.empty()) m_source = src;
  GUID g = e.Guid();
  if (!(g == GUID_NULL)) m_guid = g;
}

void CZQErrHandler::AddFunction(const char* name) {
  m_functions += "\n\t";
  m_functions += name ? name : "";
}

std::string CZQErrHandler::Description() const {
  std::string text = !m_message.empty() ? m_message : m_description;
  if (text.empty()) text = qor::com::SystemMessage(m_hr);
  if (!m_controller.empty()) text += "\nController: " + m_controller;
  if (!m_functions.empty()) text += "\nFunctions:" + m_functions;
  if (!m_suggestion.empty()) text += "\nSuggestion: " + m_suggestion;
  return text;
}

void CZQErrHandler::DisplayError() {
  ZQTrace("[%s] 0x%08X %s\n", m_source.c_str(), static_cast<unsigned>(m_hr), Description().c_str());
}

HRESULT CZQErrHandler::ReportErrorInfo() {
  qor::com::ReportError(m_source, Description(), m_guid, m_hr);
  if (!m_returnCodeMode && FAILED(m_hr)) {
    IErrorInfo* info = nullptr;
    GetErrorInfo(0, &info);
    throw ComError(m_hr, info, false);
  }
  return m_hr;
}
