// The hardware side of the device tests, built as a shared library of its own: the controller
// framework's classes served in process, a recording logger, a scripted controller on a
// simulated serial controller.
#pragma once

#include <qor/com/com.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qor/os/sync.h"

struct IZQParameterList;

namespace devtest {

void SetUpCom();

// Lines the recording logger received: format, function text and the values as text.
struct LogLine {
    std::string format;
    std::string function;
    std::vector<std::string> values;
};
std::vector<LogLine> Logged();
void ClearLog();
int CountLogged(const std::string& format);

// What the scripted controller received: the command and its input parameters ("id=value", by id).
struct Sent {
    long command;
    std::string params;
};

// The scripted controller (legacy model 3, which the simulated controller identifies as).
struct Script {
    std::mutex mutex;
    std::vector<Sent> sent;
    // Per command: fills the output list.
    std::map<long, std::function<HRESULT(IZQParameterList* in, IZQParameterList* out)>> answers;
    HRESULT initResult = S_OK;
    qor::os::Event* initGate = nullptr; // when set, the init command waits for it (no bound)
    std::atomic<int> initCalls{0};
};
Script& script();
void ResetScript();
std::vector<long> Commands();
std::string ParamsText(IZQParameterList* list);
void AddOut(IZQParameterList* list, long id, const VARIANT& value);

// A simulated serial controller on a pseudo-terminal; `port` is its serial port number.
class SimController {
public:
    SimController();
    ~SimController();
    int port;
    char State() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace devtest
