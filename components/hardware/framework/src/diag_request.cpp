/*
 * Runs one queued diagnostic test: it resolves the board and test tokens, announces the test
 * through the controller's event info, then calls DoTest. CZQDiagWorker calls Run on its own
 * thread, outside its lock.
 */
#include "zqhw/diag_request.h"

#include "system_lib_bridge.h"
#include "zqhw/controller_base.h"
#include "zqhw/controller_interface.h"

HRESULT CZQDiagRequest::Run() {
    if (!m_controller) return E_POINTER;
    CZQControllerBase& c = *m_controller;
    BSTR boardText = nullptr, testText = nullptr;
    // Both strings belong to this method from here on, so the early return must free them too.
    c.GetBoardTestDescription(m_boardToken, m_testToken, &boardText, &testText);
    auto board = c.m_boards.find(m_boardToken);
    CZQDiagTest* test = board == c.m_boards.end() ? nullptr : board->second->FindTest(m_testToken);
    // An unknown board also ends here, so board->second is valid below.
    if (!test) {
        SysFreeString(boardText);
        SysFreeString(testText);
        return E_HANDLE;
    }
    if (c.m_eventInfo) {
        BSTR b = qor::com::AllocBstr(std::u16string_view(board->second->GetDescriptionString()));
        BSTR t = qor::com::AllocBstr(std::u16string_view(test->GetDescriptionString()));
        c.m_eventInfo->SetBoardInfo(m_boardToken, b);
        c.m_eventInfo->SetTestInfo(m_testToken, t);
        SysFreeString(b);
        SysFreeString(t);
        // Texts "Main" and "RAM" give "[Main:RAM]" and a line end.
        std::u16string status = u"[" + std::u16string(qor::com::BstrView(boardText)) + u":" +
                                std::u16string(qor::com::BstrView(testText)) + u"]\n";
        BSTR s = qor::com::AllocBstr(std::u16string_view(status));
        c.m_eventInfo->SetStatus(0, s);
        SysFreeString(s);
        if (c.m_controllerInterface) c.m_controllerInterface->Fire_TestStatus(c.m_eventInfo);
    }
    SysFreeString(boardText);
    SysFreeString(testText);
    c.DoTest(m_boardToken, m_testToken);
    // S_OK means that DoTest returned, not that the test passed.
    return S_OK;
}
