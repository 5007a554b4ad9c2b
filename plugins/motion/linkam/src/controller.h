// "Controller.Linkam": the Linkam heating and cooling stage as one motor "Temperature" (°C). A
// move sets the limit and the rate and starts the ramp; a read gives the stage temperature and
// stays busy while the stage ramps and for the holding time after. When the stage stops
// answering the controller says so once and emulates from then on.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::linkam {

class LinkamPortPage;

class LinkamController final : public sdk::AcceptingControllerBase {
public:
    LinkamController();
    ~LinkamController() override;
    // The stage keeps its program when the kernel lets the object go: it is never deleted here.
    HResult Release() override { return kOk; }
    HResult QueryInfo(InfoBlock**, ModuleInstance*, std::int32_t*, std::int32_t*, std::int32_t*) override {
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t flags, void** extra) override;
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* pairs, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    // (motor, count, code): code 1234 frees the stage.
    HResult Calibrate(std::int32_t channel, Word count, Word code) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    HResult GetKf(Word, Word, Word, Word) override { return kOk; }
    HResult SetKf(Word, Word, Word, Word) override { return kOk; }

    // The status byte (0 in emulation or after a failure); error code and temperature when read.
    int GetStatus(std::int32_t* error, float* temperature);

    // Parameters (the windows edit them in place).
    double minTemp = -50, maxTemp = 50, speed = 10, time = 20, timeCooling = 20, speedCooling = 10;
    double holdingTime = 0, minSpeed = 0.1, maxSpeed = 20;
    std::uint32_t speedTime = 0, timeOut = 7000, simulation = 0, alwaysHold = 1, delay = 200;
    std::string port = "COM1", param = "19200,n,8,1";

private:
    HResult InitCommunication();
    HResult Send(const char* text);
    HResult EmptyBuffer();
    void Pause();
    void Fail(const char* text);
    // After a link failure the stage is emulated; a read or a move tries the stage again once
    // kRetryMs have passed since the failure, and leaves the emulation when it answers.
    void RetryLink();
    // The flags of a send: the port is opened again when the stage is tried again after a failure
    // (a stage plugged in again is reached, and what it still had to say is dropped).
    Word SendFlags();
    bool Emulating() const { return simulation == 1 || failed_; }
    IQorCommunication* Link();

    double emulated_ = 20.0;
    double last_ = 20.0; // the last temperature read
    int lastRate_ = -1;  // the rate sent last, for a target equal to the present temperature
    std::uint32_t holdStart_ = 1;
    bool ready_ = false, failed_ = false;
    bool reported_ = false;        // the operator was told of the failure that is not over yet
    bool reopen_ = false;          // the next send opens the port again (the stage is tried again)
    std::uint64_t failedAtMs_ = 0; // when the link failed last (the program's clock)
    std::unique_ptr<LinkamPortPage> page_;
};

} // namespace qor::linkam
