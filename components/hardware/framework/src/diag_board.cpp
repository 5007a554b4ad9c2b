/*
 * Stores the tests of a diagnostic board and hands them out by token or one after another.
 * GetFirstTest sets a cursor kept in the board and GetNextTest moves it, so two walks over one
 * board disturb each other. The returned test pointers stay owned by the board.
 */
#include "zqhw/diag_board.h"

#include "zqhw/trace.h"

HRESULT CZQDiagTest::GetDescription(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = qor::com::AllocBstr(std::u16string_view(m_description));
    return S_OK;
}

HRESULT CZQBoardDiagnostic::GetDescription(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = qor::com::AllocBstr(std::u16string_view(m_description));
    return S_OK;
}

int CZQBoardDiagnostic::AddTest(long token, const std::u16string& description) {
    if (FindTest(token)) {
        ZQTrace("[%s] Test Already existed. Not Adding Again\n", "CZQBoardDiagnostic::AddTest");
        return 0;
    }
    // The map key is the count so far (0, then 1), not the token, so FindTest has to scan.
    long n = static_cast<long>(m_tests.size());
    m_tests[n] = std::make_unique<CZQDiagTest>(token, description);
    return 1;
}

CZQDiagTest* CZQBoardDiagnostic::GetFirstTest() {
    m_testCursor = m_tests.begin();
    return m_testCursor == m_tests.end() ? nullptr : m_testCursor->second.get();
}

CZQDiagTest* CZQBoardDiagnostic::GetNextTest() {
    // Once at the end the cursor stays there: further calls return null instead of stepping past
    // it.
    if (m_testCursor == m_tests.end()) return nullptr;
    ++m_testCursor;
    return m_testCursor == m_tests.end() ? nullptr : m_testCursor->second.get();
}

CZQDiagTest* CZQBoardDiagnostic::FindTest(long token) const {
    for (auto& [n, t] : m_tests)
        if (t->GetToken() == token) return t.get();
    return nullptr;
}
