// Shared declarations of the microscope module: the module-wide state, the link objects and
// the controller base with its default slots.
#pragma once

#include <cstdint>
#include <string>

#include "corvina_model.h"
#include "qor/io/serial.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::corvina {

class CorvinaCommander;

// Link flags of Send and Receive. kDropReceived (serial Send): bytes that arrived before the send
// (a reply that came after its question had timed out) are dropped, so the reply read next belongs
// to this command.
inline constexpr std::uint32_t kQuiet = 1, kReopen = 4, kCloseAfter = 8, kDropReceived = 16;
// Default line capacity of a line-mode Receive without a capacity.
inline constexpr std::int32_t kLineCapacity = 1025;

// Module-wide state, main thread only.
struct ModuleState {
    CorvinaCommander* commander = nullptr;
    std::uint32_t premonoCoupling = 0;
};
ModuleState& Module();
// The commander's position offset ("SetPos"), 0 without a commander.
std::int32_t CommanderOffset();
void ResetCommanderOffset();

// ---- links --------------------------------------------------------------------------------

// Send(buffer, count, flags); Receive(buffer, count, std::int32_t* received, flags). In line
// mode (count 0) *received, when positive, is the buffer's capacity.
class CorvinaLink : public sdk::ObjectBase<IQorCommunication> {
public:
    HResult Send(Word buffer, Word count, Word flags) override;
    HResult Receive(Word buffer, Word count, Word received, Word flags) override;

protected:
    virtual HResult DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t flags) = 0;
    virtual HResult DoReceive(std::uint8_t* data, std::size_t count, std::int32_t* received,
                              std::uint32_t flags) = 0;
};

class CorvinaSerialLink : public CorvinaLink {
public:
    CorvinaSerialLink();
    ~CorvinaSerialLink() override;

protected:
    HResult DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t flags) override;
    HResult DoReceive(std::uint8_t* data, std::size_t count, std::int32_t* received,
                      std::uint32_t flags) override;

private:
    HResult Open(std::uint32_t flags);
    void Report(std::int32_t id, std::uint32_t flags);
    std::string port_ = "COM1";
    std::string param_ = "2400,n,8,1";
    std::uint32_t timeOut_ = 7000;
    io::SerialPort serial_;
};

class CorvinaGpibLink : public CorvinaLink {
public:
    ~CorvinaGpibLink() override;

protected:
    HResult DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t flags) override;
    HResult DoReceive(std::uint8_t* data, std::size_t count, std::int32_t* received,
                      std::uint32_t flags) override;

private:
    HResult Open();
    void WaitSpacing();
    std::string board_ = "GPIB0";
    std::string device_;
    int boardUd_ = -1;
    int ud_ = -1;
    std::uint64_t nextIo_ = 0;
};

class CorvinaEmulLink : public CorvinaLink {
protected:
    HResult DoSend(const std::uint8_t* data, std::size_t count, std::uint32_t flags) override;
    HResult DoReceive(std::uint8_t* data, std::size_t count, std::int32_t* received,
                      std::uint32_t flags) override;

private:
    std::uint32_t negativeRun_ = 0;
};

// ---- controllers --------------------------------------------------------------------------

class CorvinaControllerBase : public sdk::ControllerBase {
public:
    HResult StepToValue(std::int32_t, double step, double* value) override;
    HResult ValueToStep(std::int32_t, double* step, double value) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* index) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t index) override;
};

// The link object of an interface choice: 0 `gpibName`, 1-4 the serial object (its `Port`
// set to "Com<n>"), 5 the emulation, 6 and 7 the links that other builds provide. E_FAIL for
// an unknown choice; otherwise the kernel's result.
HResult FindLink(std::uint32_t choice, const char* gpibName, IQorCommunication** link);

} // namespace qor::corvina
