// What the acquisition-driven tests with windows share beside the kernel fixture: the program's
// offscreen window application, and the whole text of a file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "qor/ui/app.h"

namespace qor::acqtest {

// The offscreen window application of a test program (`program` its argv[0], `appName` the
// application's name), made before the first test and gone after the last. Registered once:
//   ::testing::AddGlobalTestEnvironment(new OffscreenAppEnvironment("qor-x-test", "QorXTest"));
class OffscreenAppEnvironment : public ::testing::Environment {
public:
    OffscreenAppEnvironment(std::string program, std::string appName)
        : program_(std::move(program)), appName_(std::move(appName)) {}
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!app_) app_ = std::make_unique<ui::UiApp>(argc_, argv_, appName_);
    }
    void TearDown() override { app_.reset(); }

private:
    std::string program_, appName_;
    int argc_ = 1;
    char* argv_[2] = {program_.data(), nullptr};
    std::unique_ptr<ui::UiApp> app_;
};

// The whole content of a file (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace qor::acqtest
