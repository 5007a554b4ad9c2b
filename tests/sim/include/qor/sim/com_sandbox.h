// A registry and data root of its own for a test program, with the built program folder as the
// place servers load from, and the given server libraries registered.
#pragma once

#include <string>
#include <vector>

namespace qor::sim {

class ComSandbox {
public:
    // `servers`: file names under <QOR_BIN>/components ("Relaycom.so").
    explicit ComSandbox(const std::vector<std::string>& servers);
    ~ComSandbox();
    const std::string& Root() const { return root_; }
    // False when a server could not be registered (see Error()).
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    std::string root_;
    std::string error_;
};

} // namespace qor::sim
