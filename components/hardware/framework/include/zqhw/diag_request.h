// One queued request of a controller's diagnostic worker: run a test (kind 0) or stop the
// worker (kind 1). A controller whose tests are not its DoTest (a suite object of its own)
// queues a request of its own kind that overrides Run.
#pragma once

#include <qor/com/base.h>

class CZQControllerBase;

class CZQDiagRequest {
public:
    CZQDiagRequest(long boardToken, long testToken, CZQControllerBase* controller, long kind = 0)
        : m_kind(kind), m_boardToken(boardToken), m_testToken(testToken), m_controller(controller) {}
    virtual ~CZQDiagRequest() = default;
    long Kind() const { return m_kind; }
    long BoardToken() const { return m_boardToken; }
    long TestToken() const { return m_testToken; }
    // Describes the test in the event information, fires TestStatus and runs the test.
    // E_HANDLE (nothing reported) for a board or test the controller does not have.
    virtual HRESULT Run();

private:
    long m_kind;
    long m_boardToken;
    long m_testToken;
    CZQControllerBase* m_controller;
};
