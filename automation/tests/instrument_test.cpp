// Instrument commands through the control: the AFM controller's messages and replies (a link
// played in process that records what it got and answers from a script, or stays silent),
// GPIB without a library, and the temperature stage's programme.

#include <cstdlib>
#include <memory>

#include "control_fixture.h"
#include "qor/io/gpib.h"
#include "qor/io/serial.h"
#include "qor/os/text.h"
#include "qor/sim/sim.h"

namespace qor::automation::test {
namespace {

class InstrumentTest : public ControlTest {
protected:
    InstrumentTest() {
        tree.AddModules(std::getenv("QOR_BIN"), "Hardware", {"QorCorvina"});
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorActiveXFixture.so",
                  "PlugIns/Basic/QorActiveXFixture.so");
        // The control's own kernel: its wait steps run the launcher's idle hook, which answers
        // the control's messages.
        EXPECT_EQ(0, CallLong("AutoFocus", {Long(7)}));
        link = Find("Communication.JPKAFM");
    }
    // Send to the AFM: the answer and the status.
    void Afm(const char* command, std::int32_t point, std::int32_t mode, Var& answer, Var& status) {
        VariantClear(&answer.v);
        VariantClear(&status.v);
        EXPECT_EQ(S_OK, Call("Send", {Str("JPKAFM"), Str(command), Long(point), Long(mode), Ref(&status.v)},
                             &answer.v));
    }
    // Send on the "gpib" channel (the point 0): the answer and the status (left as they were by
    // the call).
    void Gpib(const char* command, std::int32_t mode, Var& answer, Var& status) {
        VariantClear(&answer.v);
        EXPECT_EQ(S_OK,
                  Call("Send", {Str("gpib"), Str(command), Long(0), Long(mode), Ref(&status.v)}, &answer.v));
    }
    // A GPIB device at address 8 that answers "*IDN?" with its identification.
    static std::unique_ptr<sim::GpibDevice> IdentifyingDevice() {
        return std::make_unique<sim::GpibDevice>(
            std::make_shared<sim::FunctionInstrument>([](std::string_view in) {
                return in == "*IDN?\n" ? std::string("QOR,DEV8,1.0\n") : std::string();
            }),
            8);
    }
    std::vector<std::string>& Sent() {
        return *Param<std::vector<std::string>>(link, "Sent", PARAM_STRING | PARAM_ARRAY);
    }
    std::vector<std::string>& Replies() {
        return *Param<std::vector<std::string>>(link, "Replies", PARAM_STRING | PARAM_ARRAY);
    }
    IQorObject* link = nullptr;
};

TEST_F(InstrumentTest, AfmMessagesAndReplies) {
    Var answer, status;
    // Calls one to four: texts, numbers and the replies' forms.
    struct Case {
        const char* command;
        std::int32_t point;
        const char* reply;
        const char* sent;
        std::int32_t status;
        const char* text; // answer text; null: an array answer
    };
    Replies() = {"1 OK \r\n", "2 Error busy now\n", "3 OK\n", "4 OK 7\n"};
    const Case cases[] = {
        {"StartHeightMeasurement", 0, "", "1 StartHeightMeasurement\r\n", 0, "OK "},
        {"FinishHeightMeasurement", 0, "", "2 FinishHeightMeasurement\r\n", 1, "Error busy now"},
        {"GetSampleScannerRange", 0, "", "3 GetSampleScannerRange\r\n", 1, "OK"}, // no blank after OK
        {"GetSampleScannerRange", 0, "", "4 GetSampleScannerRange\r\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        Afm(c.command, c.point, 0, answer, status);
        EXPECT_EQ(c.sent, Sent().back());
        EXPECT_EQ(VT_I4, status->vt);
        EXPECT_EQ(c.status, status->lVal) << c.command;
        if (c.text)
            EXPECT_EQ(c.text, ToText(answer.v)) << c.command;
        else
            EXPECT_EQ(1u, Elements(answer.v).size());
    }
    // The fifth call: MoveToPoint 3, an array of the reply's two values.
    Replies() = {"5 OK 1.5 2.5\n", "4 OK 1 2\n"};
    Afm("MoveToPoint", 3, 0, answer, status);
    EXPECT_EQ("5 MoveToPoint 3 APPROACHED\r\n", Sent().back());
    EXPECT_EQ(0, status->lVal);
    const std::vector<VARIANT> values = Elements(answer.v);
    ASSERT_EQ(2u, values.size());
    EXPECT_EQ(1.5, values[0].dblVal);
    EXPECT_EQ(2.5, values[1].dblVal);
    Afm("MoveToPoint", 4, 0, answer, status); // the sixth call answered with number 4
    EXPECT_EQ(1, status->lVal);
    EXPECT_EQ("Connection Error : Invalid ID", ToText(answer.v));
    // A silent controller: -1 and the failure told through the launcher.
    Afm("MoveToPoint", 1, 0, answer, status);
    EXPECT_EQ(VT_I4, answer->vt);
    EXPECT_EQ(-1, answer->lVal);
    auto* requests = Param<std::vector<std::string>>(Find("Commander.VBSLauncher"), "Requests",
                                                     PARAM_STRING | PARAM_ARRAY);
    ASSERT_FALSE(requests->empty());
    EXPECT_EQ("8192|Communication Failed : MoveToPoint", requests->back());
    // A reply without a line end is cut at 1024 characters: no reply line, -1.
    Replies() = {std::string(5000, '8')};
    Afm("GetSampleScannerRange", 0, 0, answer, status);
    EXPECT_EQ(VT_I4, answer->vt);
    EXPECT_EQ("8192|Communication Failed : GetSampleScannerRange", requests->back());
    // Unknown commands send nothing.
    const std::size_t sent = Sent().size();
    Afm("Reboot", 0, 0, answer, status);
    EXPECT_EQ("Error Invalid Command", ToText(answer.v));
    EXPECT_EQ(sent, Sent().size());
}

// The AFM link over a loopback connection to a controller that answers each message with its
// number and two values, then answers garbled, not at all, or drops the connection: those end
// at the link's time-out as a failure told through the launcher; the next call connects again.
TEST_F(InstrumentTest, AfmOverALoopbackConnection) {
    sim::TcpDevice controller(std::make_shared<sim::FunctionInstrument>(
        [](std::string_view in) { return std::string(in.substr(0, in.find(' '))) + " OK 1.5 2.5\n"; }));
    *Param<std::uint32_t>(link, "Port", PARAM_UINT32) = controller.Port();
    *Param<std::uint32_t>(link, "TimeOut", PARAM_UINT32) = 50;
    auto* requests = Param<std::vector<std::string>>(Find("Commander.VBSLauncher"), "Requests",
                                                     PARAM_STRING | PARAM_ARRAY);
    struct Case {
        sim::Fault fault;
        bool answered;
    } cases[] = {{sim::Fault::kNone, true},
                 {sim::Fault::kGarbage, false},
                 {sim::Fault::kSilent, false},
                 {sim::Fault::kDrop, false},
                 {sim::Fault::kNone, true}};
    Var answer, status;
    int number = 0;
    for (const Case& c : cases) {
        controller.SetFault(c.fault);
        controller.ClearReceived();
        requests->clear();
        Afm("MoveToPoint", 3, 0, answer, status);
        ++number;
        const std::string sent = std::to_string(number) + " MoveToPoint 3 APPROACHED\r\n";
        EXPECT_EQ(sent, Sent().back());
        if (c.answered) {
            EXPECT_EQ(sent, controller.Received());
            EXPECT_EQ(0, status->lVal);
            const std::vector<VARIANT> values = Elements(answer.v);
            ASSERT_EQ(2u, values.size()) << static_cast<int>(c.fault);
            EXPECT_EQ(1.5, values[0].dblVal);
            EXPECT_EQ(2.5, values[1].dblVal);
            EXPECT_TRUE(requests->empty());
        } else {
            EXPECT_EQ(VT_I4, answer->vt) << static_cast<int>(c.fault);
            EXPECT_EQ(-1, answer->lVal) << static_cast<int>(c.fault);
            ASSERT_EQ(1u, requests->size()) << static_cast<int>(c.fault);
            EXPECT_EQ("8192|Communication Failed : MoveToPoint", requests->back());
        }
    }
    EXPECT_EQ(2, controller.Connections()); // again after the drop
}

TEST_F(InstrumentTest, GpibWithoutLibraryAndTemperature) {
    Var answer, status;
    // Any case of "gpib"; with no library nothing opens, writes and reads do nothing.
    EXPECT_EQ(S_OK,
              Call("Send", {Str("gpib"), Str("GPIB0;Dev8"), Long(0), Long(0), Ref(&status.v)}, &answer.v));
    EXPECT_EQ("Error Invalid Command", ToText(answer.v));
    EXPECT_EQ(0, status->lVal);
    VariantClear(&answer.v);
    EXPECT_EQ(S_OK, Call("Send", {Str("GPIB"), Str("100"), Long(0), Long(2), Ref(&status.v)}, &answer.v));
    EXPECT_EQ("Error Invalid Command", ToText(answer.v));

    // The serial link "VBSRS232" of the program's serial module takes port, settings and time-out.
    VariantClear(&answer.v);
    EXPECT_EQ(S_OK,
              Call("Send", {Str("RS232"), Str("COM2;19200,n,8,1;500"), Long(0), Long(0), Ref(&status.v)},
                   &answer.v));
    EXPECT_EQ("Error Invalid Command", ToText(answer.v));
    IQorObject* serial = Find("Communication.CorvinaRS232", "VBSRS232");
    EXPECT_EQ("COM2", *Param<std::string>(serial, "Port", PARAM_STRING));
    EXPECT_EQ("19200,n,8,1", *Param<std::string>(serial, "Param", PARAM_STRING));
    EXPECT_EQ(500u, *Param<std::uint32_t>(serial, "TimeOut", PARAM_UINT32));

    IQorObject* stage = Find("Controller.Linkam");
    EXPECT_EQ(0, CallLong("ManageTemperature", {Long(1), Dbl(10), Dbl(0), Dbl(-5), Dbl(60), Dbl(2.5)}));
    auto d = [&](const char* name) { return *Param<double>(stage, name, PARAM_DOUBLE); };
    EXPECT_EQ(10, d("Speed"));
    EXPECT_EQ(2, d("Time"));         // kept
    EXPECT_EQ(3, d("SpeedCooling")); // kept
    EXPECT_EQ(60, d("TimeCooling"));
    EXPECT_EQ(2500, d("HoldingTime"));
    EXPECT_EQ(1u, *Param<std::uint32_t>(stage, "SpeedTime", PARAM_UINT32));
    EXPECT_EQ(0, CallLong("ManageTemperature", {Long(2), Dbl(0), Dbl(0), Dbl(0), Dbl(0), Dbl(0)}));
    EXPECT_EQ(1u, *Param<std::uint32_t>(stage, "Stops", PARAM_UINT32));
    EXPECT_EQ(60, d("TimeCooling"));
}

TEST_F(InstrumentTest, GpibDeviceWritesAndReads) {
    sim::GpibDevice::SetUp();
    const std::unique_ptr<sim::GpibDevice> device = IdentifyingDevice();
    Var answer, status;
    auto send = [&](const char* command, std::int32_t mode) { Gpib(command, mode, answer, status); };
    send("GPIB0;Dev8", 0);
    EXPECT_EQ("Error Invalid Command", ToText(answer.v));
    EXPECT_EQ(0, status->lVal);
    send("*IDN?\n", 1); // five characters and a line feed: six bytes, nothing added
    EXPECT_EQ("*IDN?\n", device->Received());
    send("100", 2);
    EXPECT_EQ("QOR,DEV8,1.0\n", ToText(answer.v));
    EXPECT_EQ(0, status->lVal);
    send("5", 2); // at most the count asked for
    EXPECT_EQ(0u, ToText(answer.v).size() > 5 ? 1u : 0u);
    // A silent device: the read ends at its time-out with nothing, Status -1.
    device->SetFault(sim::Fault::kSilent);
    send("*IDN?\n", 1);
    send("100", 2);
    EXPECT_EQ("", ToText(answer.v));
    EXPECT_EQ(-1, status->lVal);
    io::GpibLibrary::Instance().Reload("libqor-no-such-gpib.so");
}

// GPIB peers that answer garbled, late or not at all: the read ends with what arrived (the
// time-out runs on the test clock); a read that ends at the time-out or on a dropped device says
// Status -1.
TEST_F(InstrumentTest, GpibFaultyDevices) {
    sim::GpibDevice::SetUp();
    sim::GpibDevice::SetClockWaits(true);
    const std::unique_ptr<sim::GpibDevice> device = IdentifyingDevice();
    Var answer, status;
    auto send = [&](const char* command, std::int32_t mode) { Gpib(command, mode, answer, status); };
    send("GPIB0;Dev8", 0);
    struct Case {
        sim::Fault fault;
        std::uint32_t lateMs;
        const char* answer;
        std::int32_t status;
    } cases[] = {
        {sim::Fault::kGarbage, 0, "#%&?~!$^#%&?~", 0},  // garbled, but complete
        {sim::Fault::kLate, 2000, "QOR,DEV8,1.0\n", 0}, // late, within the 10 s time-out
        {sim::Fault::kLate, 20000, "", -1},             // past the time-out
        {sim::Fault::kSilent, 0, "", -1},
        {sim::Fault::kDrop, 0, "", -1},
    };
    for (const Case& c : cases) {
        device->SetFault(c.fault, c.lateMs);
        send("*IDN?\n", 1);
        const std::uint64_t before = clock.Milliseconds();
        send("100", 2);
        EXPECT_EQ(c.answer, ToText(answer.v)) << static_cast<int>(c.fault) << " " << c.lateMs;
        EXPECT_EQ(c.status, status->lVal) << static_cast<int>(c.fault) << " " << c.lateMs;
        if (c.lateMs) {
            EXPECT_GE(clock.Milliseconds() - before, std::min<std::uint64_t>(c.lateMs, 10000));
        }
        // A late reply that missed its read is taken off before the next case.
        clock.Advance(30000);
        device->SetFault(sim::Fault::kNone);
        sim::GpibDevice::SetClockWaits(false);
        send("100", 2);
        sim::GpibDevice::SetClockWaits(true);
    }
    sim::GpibDevice::SetClockWaits(false);
    io::GpibLibrary::Instance().Reload("libqor-no-such-gpib.so");
}

// The serial link on a pseudo-terminal: the port mapped to COM2, the settings and time-out taken
// from the command; bytes go out as the script's characters (0xF7 stays one byte 0xF7), a read of
// 0 takes a line, a read of n at most n bytes; a silent device ends the read at the time-out
// with Status -1.
TEST_F(InstrumentTest, SerialWritesAndReadsOnAPseudoTerminal) {
    sim::PtyDevice device(std::make_shared<sim::FunctionInstrument>([](std::string_view in) {
        if (in == "*\xF7") return std::string("=");
        if (in == "ID?\r") return std::string("QOR SERIAL\xF7\r\n");
        return std::string();
    }));
    io::SetSerialDevicePath(2, device.Path());
    Var answer, status;
    auto sendText = [&](const std::string& command, std::int32_t mode) {
        VariantClear(&answer.v);
        VariantClear(&status.v);
        EXPECT_EQ(S_OK,
                  Call("Send", {Str("RS232"), Str(command), Long(0), Long(mode), Ref(&status.v)}, &answer.v));
    };
    sendText("COM2;19200,n,8,1;50", 0);
    EXPECT_EQ(0, status->lVal);
    // (What the device got is looked at once its answer is read: it reads on a thread of its own.)
    sendText(os::Latin1ToUtf8("*\xF7"), 1); // the characters '*' and U+00F7
    EXPECT_EQ(0, status->lVal);
    sendText("1", 2);
    EXPECT_EQ("=", ToText(answer.v));
    EXPECT_EQ(0, status->lVal);
    EXPECT_EQ(std::string("*\xF7"), device.Received());
    device.ClearReceived();
    sendText("ID?\r", 1);
    sendText("0", 2); // a line: up to the CR, without it
    EXPECT_EQ(os::Latin1ToUtf8("QOR SERIAL\xF7"), ToText(answer.v));
    EXPECT_EQ(0, status->lVal);
    EXPECT_EQ("ID?\r", device.Received());
    sendText("1", 2); // the LF left over
    EXPECT_EQ("\n", ToText(answer.v));
    sendText("ID?\r", 1);
    sendText("4", 2);
    EXPECT_EQ("QOR ", ToText(answer.v));
    sendText("0", 2);
    EXPECT_EQ("SERIAL" + os::Latin1ToUtf8("\xF7"), ToText(answer.v));
    sendText("1", 2);
    // Silent: nothing within the time-out.
    device.SetFault(sim::Fault::kSilent);
    for (const char* count : {"0", "5"}) {
        sendText("ID?\r", 1);
        sendText(count, 2);
        EXPECT_EQ("", ToText(answer.v)) << count;
        EXPECT_EQ(-1, status->lVal) << count;
    }
    io::SetSerialDevicePath(2, "");
}

} // namespace
} // namespace qor::automation::test
