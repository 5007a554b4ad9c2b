// Boards and tests of the simple diagnostic protocol (controller side).
#pragma once

#include <qor/com/bstr.h>

#include <map>
#include <memory>
#include <string>

// Models a board as an owned collection of tests, each a token with a description. The board
// stores tests by insertion number and walks them with GetFirstTest and GetNextTest through a
// single cursor, so only one walk per board can be under way.
class CZQDiagTest {
public:
    CZQDiagTest(long token, std::u16string description)
        : m_token(token), m_description(std::move(description)) {}
    virtual ~CZQDiagTest() = default;
    long GetToken() const { return m_token; }
    void SetToken(long t) { m_token = t; }
    void SetDescription(const std::u16string& d) { m_description = d; }
    HRESULT GetDescription(BSTR* out) const;
    std::u16string GetDescriptionString() const { return m_description; }

private:
    long m_token;
    std::u16string m_description;
};

class CZQBoardDiagnostic {
public:
    CZQBoardDiagnostic() = default;
    virtual ~CZQBoardDiagnostic() = default;
    void SetToken(long t) { m_token = t; }
    long GetToken() const { return m_token; }
    void SetDescription(const std::u16string& d) { m_description = d; }
    HRESULT GetDescription(BSTR* out) const;
    std::u16string GetDescriptionString() const { return m_description; }

    // Non-zero when added; 0 when a test with that token exists already.
    int AddTest(long token, const std::u16string& description);
    CZQDiagTest* GetFirstTest();
    CZQDiagTest* GetNextTest();
    // Being const, it cannot move the walk's cursor. The test found stays owned by the board.
    CZQDiagTest* FindTest(long token) const;

private:
    long m_token = 0;
    std::u16string m_description;
    // Tests added with tokens 7 and then 3 are walked as 7, 3. The key is not the token, so a
    // lookup by token has to compare the stored tests.
    std::map<long, std::unique_ptr<CZQDiagTest>> m_tests; // by insertion number
    std::map<long, std::unique_ptr<CZQDiagTest>>::iterator m_testCursor = m_tests.end();
};
