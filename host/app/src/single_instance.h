// One running copy per data root: a lock file ("Veltrix") that the first copy holds, and a
// local socket through which a second copy asks the first to come to the front.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qor::app {

class SingleInstance {
public:
    // name: "Veltrix"; folder: where the lock file lives (the data root).
    SingleInstance(std::string name, std::string folder);
    ~SingleInstance();
    // Takes the lock. False when another copy holds it, or when the lock file cannot be made
    // (failed() tells which, error() says why).
    bool acquire();
    bool failed() const;
    std::string error() const;
    // Asks the running copy to come forward; true when it answered.
    bool askRunningCopyToComeForward(int timeoutMs = 2000);
    // Called (on the GUI thread) when another copy asks this one to come forward.
    void onComeForward(std::function<void()> handler);
    // Releases and closes the lock ("Multi" and restart).
    void release();
    bool held() const;
    std::string serverName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qor::app
