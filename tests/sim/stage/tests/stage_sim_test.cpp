/*
 * Runs simulated stage controllers behind a serial device and checks what a host on that line
 * would see. A rig is built for one controller model, a Host opens the rig's device and exchanges
 * command bytes, and the test then compares the replies with the state the controller reports
 * directly. In the fixture tests time stands still until the manual clock is advanced, so a move
 * can be caught halfway without sleeping. The last test instead starts the simulator as a child
 * process and talks to it through its device path and its standard streams.
 */
#include "stage_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qor/io/serial.h"
#include "qor/os/clock.h"

namespace qor::sim {
namespace {

// A host on the controller's serial line.
struct Host {
    // The read timeout is what ends Reply on a quiet line, so a test that expects no answer gets
    // an empty string instead of hanging.
    Host(const StageRig& rig, int baud, int stopBits) : stage(rig.stage) {
        port.Open(rig.device->Path());
        io::SerialConfig c;
        c.baud = baud;
        c.stopBits = stopBits;
        port.Configure(c);
        port.SetTimeouts(io::CommTimeouts{0, 0, 300, 0, 300});
    }
    Host(const StageRig& rig, StageModel m)
        : Host(rig, StageController::DefaultSettings(m).baud,
               StageController::DefaultSettings(m).twoStopBits ? 2 : 0) {}
    // Sends and waits until the controller has handled the bytes.
    void Send(const std::string& bytes) {
        // The count runs over everything this host has written, because WaitHandled is given a
        // total and not the length of the latest write. A failed ASSERT leaves only Send, not the
        // test that called it.
        ASSERT_EQ(port.Write(bytes.data(), bytes.size()), bytes.size());
        sent += bytes.size();
        ASSERT_TRUE(stage->WaitHandled(sent));
    }
    // Reads up to and including `end`, or what came before the line went quiet.
    std::string Reply(char end = '\r') {
        // An answer cut short comes back without its end character, so comparing the whole string
        // also catches a missing terminator.
        std::string s;
        char b = 0;
        while (port.Read(&b, 1) == 1) {
            s.push_back(b);
            if (b == end) break;
        }
        return s;
    }
    std::string Ask(const std::string& bytes, char end = '\r') {
        Send(bytes);
        return Reply(end);
    }
    std::shared_ptr<StageController> stage;
    std::size_t sent = 0;
    io::SerialPort port;
};

class StageSim : public ::testing::Test {
protected:
    // Declared before the scope that refers to it, so the clock is destroyed after the scope has
    // ended.
    os::ManualClock clock{1000};
    os::ScopedClock scope{clock};
};

TEST_F(StageSim, EachModelIdentifiesAtItsOwnSettingsOnly) {
    struct Case {
        StageModel model;
        std::string probe, reply;
        int otherBaud, otherStop;
    };
    // The wrong settings can differ in a single item: the Tango row keeps 57600 baud and changes
    // only the stop bits.
    const Case cases[] = {
        {StageModel::kMcl2, "UK\r", "3\r", 9600, 2},
        {StageModel::kMcl3, "UK\r", "7\r", 2400, 2},
        {StageModel::kTango, "?ipreter\r", "1\r", 57600, 0},
        {StageModel::kVenus, "st\r", "0\r\n", 57600, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe + std::to_string(static_cast<int>(c.model)));
        StageRig rig(c.model);
        {
            // Reading up to a line feed means that a stray carriage return would not end the read
            // early. The inner block closes this port before the second host opens the device.
            Host wrong(rig, c.otherBaud, c.otherStop);
            EXPECT_EQ(wrong.Ask(c.probe, '\n'), "");
        }
        EXPECT_TRUE(rig.stage->Commands().empty());
        Host host(rig, c.model);
        EXPECT_EQ(host.Ask(c.probe, c.model == StageModel::kVenus ? '\n' : '\r'), c.reply);
        // Commands are logged without their closing CR, while Received keeps the raw bytes of both
        // hosts. The probe therefore appears twice there but only once as a command.
        EXPECT_EQ(rig.stage->Commands(), std::vector<std::string>{c.probe.substr(0, c.probe.size() - 1)});
        EXPECT_EQ(rig.device->Received(), c.probe + c.probe);
    }
}

TEST_F(StageSim, TangoMovesInSimulatedTimeWithLimitsTriggerAndJoystick) {
    StageRig rig(StageModel::kTango);
    Host host(rig, StageModel::kTango);
    host.Send("!pitch 1 1 1\r!vel 1 1 1\r!pos 0 0 0\r");
    host.Send("mor x 100.0\r");
    // The clock has not moved since the command, so x must still be under way, shown by the M in
    // the first place.
    EXPECT_EQ(host.Ask("?statusaxis\r"), "M@@-\r");
    clock.Advance(1000);
    EXPECT_EQ(host.Ask("statusaxis\r"), "@@@-\r");
    EXPECT_EQ(host.Ask("?pos x\r"), "100.000\r");
    host.Send("m\r"); // the same relative move again
    clock.Advance(1000);
    EXPECT_EQ(host.Ask("?pos x\r"), "200.000\r");
    host.Send("mor 1.5 -2.5 3.0\r");
    clock.Advance(1000);
    EXPECT_EQ(host.Ask("?pos\r"), "201.500 -2.500 3.000\r");

    // A move of 10.0 with a trigger distance of 0.5 gives 10 / 0.5 = 20 pulses. Axis y has index
    // 1, and it ends at -2.5 + 10 = 7.5.
    host.Send("!trig 0\r!triga y\r!trigd 0.5\r!trig 1\rmor y 10.0\r");
    clock.Advance(1000);
    EXPECT_EQ(rig.stage->TriggerPulses(), 20);
    EXPECT_EQ(rig.stage->TriggerAxis(), 1);

    // From 201.5 the move would end at 1201.5, so it has to stop at the upper limit of 300.
    host.Send("!lim x -50 300\rmor x 1000.0\r");
    clock.Advance(5000);
    EXPECT_EQ(host.Ask("?pos x\r"), "300.000\r");
    EXPECT_TRUE(rig.stage->AtLimit(0));
    EXPECT_EQ(host.Ask("?lim x\r"), "-50.000 300.000\r");

    // Limit search: the lower switch becomes 0, the upper one the upper limit.
    rig.stage->SetSwitches(0, -1000, 2000);
    // The search makes the lower switch at -1000 the new zero, which puts the upper switch at 2000
    // + 1000 = 3000.
    host.Send("!cal x\r");
    clock.Advance(100000);
    EXPECT_EQ(host.Ask("?pos x\r"), "0.000\r");
    host.Send("!rm x\r");
    clock.Advance(100000);
    EXPECT_EQ(host.Ask("?lim x\r"), "0.000 3000.000\r");

    EXPECT_FALSE(rig.stage->Joystick(1, 5));
    EXPECT_EQ(host.Ask("?joy\r"), "0\r");
    host.Send("!joy 2\r");
    EXPECT_EQ(host.Ask("?joy\r"), "2\r");
    // Deflection counts only once the joystick is switched on: y goes from 7.5 to 12.5, and the
    // refused call before it has added nothing.
    EXPECT_TRUE(rig.stage->Joystick(1, 5));
    EXPECT_EQ(host.Ask("?pos y\r"), "12.500\r");
    EXPECT_EQ(host.Ask("a\r"), "0\r");
}

TEST_F(StageSim, MclByteCodedCommands) {
    StageRig rig(StageModel::kMcl2);
    Host host(rig, StageModel::kMcl2);
    EXPECT_EQ(host.Ask("UF\r"), "E\r");
    // One refusal is armed, so the first attempt ends in E and the second, with the same bytes
    // written in hex, succeeds.
    rig.stage->SetJoystickRefusals(1);
    host.Send(std::string("U\aj\rUP\r"));
    EXPECT_EQ(host.Ask("UF\r"), "E\r");
    host.Send(std::string("\x55\x07\x6A\x0D\x55\x50\x0D", 7));
    EXPECT_EQ(host.Ask("UF\r"), "0\r");
    EXPECT_TRUE(rig.stage->JoystickOn());
    EXPECT_EQ(host.Ask("j\r"), "0\r");
    EXPECT_FALSE(rig.stage->JoystickOn());

    // Targets by axis byte (0 is a byte of its own), then the relative move.
    host.Send(std::string("U\0"
                          "1234\r",
                          7));
    // The lengths are given because a zero byte would end a plain C string. The literal above is
    // split so that the zero escape does not take in the digits 12 as octal; here the minus sign
    // ends the escape by itself.
    host.Send(std::string("U\1-50\r", 6));
    EXPECT_EQ(host.Ask("U\av\rUP\r"), "0\r");
    clock.Advance(1000);
    EXPECT_EQ(host.Ask("UC\r"), "1234\r");
    EXPECT_EQ(host.Ask("D"), "-50\r"); // the one-byte query, no CR
    // Axis bytes 3 and 4 set the position itself, which is why 500 and 600 hold without advancing
    // the clock.
    host.Send(std::string("U\3"
                          "500\rU\4"
                          "600\r",
                          12));
    EXPECT_EQ(rig.stage->Position(0), 500);
    EXPECT_EQ(rig.stage->Position(1), 600);
    rig.stage->SetErrorReads(1);
    EXPECT_EQ(host.Ask("UC\r"), "E\r");
    EXPECT_EQ(host.Ask("UC\r"), "500\r");
    // A set-up code that is a CR byte itself.
    host.Send(std::string("U\r4000\r", 7));
    const auto cmds = rig.stage->Commands();
    EXPECT_EQ(cmds.back(), std::string("U\r4000"));
    // Index 0 is the first UF. The refused joystick command is logged like the others.
    EXPECT_EQ(cmds[1], std::string("U\aj"));
    EXPECT_EQ(cmds[2], "UP");
}

TEST_F(StageSim, VenusPostfixCommands) {
    StageRig rig(StageModel::kVenus);
    Host host(rig, StageModel::kVenus);
    host.Send("2 setdim\r10000 sv\r");
    host.Send("10 20 r\r");
    EXPECT_EQ(host.Ask("st\r", '\n'), "1\r\n");
    clock.Advance(100);
    EXPECT_EQ(host.Ask("st\r", '\n'), "0\r\n");
    EXPECT_EQ(host.Ask("pos\r", '\n'), "10.000 20.000 0.000\r\n");
    // The operands are both lower limits, then both upper ones. The query answers with one line
    // per axis, so the second line needs a Reply of its own.
    host.Send("-100 -200 100 200 setlimit\r");
    EXPECT_EQ(host.Ask("getlimit\r", '\n'), "-100.000 100.000\r\n");
    EXPECT_EQ(host.Reply('\n'), "-200.000 200.000\r\n");
    host.Send("100 sv\r1000 1000 r\r");
    clock.Advance(30);
    // Byte 3 stops the move after 30 ms. Status 0 together with an x between 10 and the limit of
    // 100 shows that it ended on the way.
    host.Send("\x03\r");
    clock.Advance(1000);
    EXPECT_EQ(host.Ask("st\r", '\n'), "0\r\n");
    EXPECT_GT(rig.stage->Position(0), 10);
    EXPECT_LT(rig.stage->Position(0), 100);
    host.Send("7 8 pos\r0 2 setaxis\r5 5 r\r");
    clock.Advance(1000);
    EXPECT_EQ(host.Ask("pos\r", '\n'), "12.000 8.000 0.000\r\n"); // y is off: only x moved
}

TEST_F(StageSim, HookAndTransportFaults) {
    StageRig rig(StageModel::kTango);
    // A string from the hook is sent in place of the model's answer, and nullopt leaves the
    // command to the model, as the next two queries show.
    rig.stage->onCommand = [](const std::string& c) -> std::optional<std::string> {
        if (c == "?version") return std::string("TEST 1.0\r");
        return std::nullopt;
    };
    Host host(rig, StageModel::kTango);
    EXPECT_EQ(host.Ask("?version\r"), "TEST 1.0\r");
    EXPECT_EQ(host.Ask("?ipreter\r"), "1\r");
    rig.device->SetFault(Fault::kSilent);
    EXPECT_EQ(host.Ask("?ipreter\r"), "");
    rig.device->SetFault(Fault::kGarbage);
    EXPECT_EQ(host.Ask("?joy\r"), "#\r");
    rig.device->SetFault(Fault::kNone);
    // The four are ?version, ?ipreter twice and ?joy: a transport fault spoils the reply, but the
    // command is still logged.
    EXPECT_EQ(rig.stage->Commands().size(), 4u);
}

// The simulator as a process of its own: the device on its first line, the commands when its
// input closes.
TEST(StageSimProcess, ServesUntilItsInputClosesAndListsWhatItGot) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must close its copy of the write end of the input pipe. Otherwise its standard
    // input would never reach end of file and it would go on serving.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        ::execl(QOR_STAGE_SIM, QOR_STAGE_SIM, "tango", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FILE* from = ::fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, from), nullptr);
    std::string path(line);
    path.erase(path.find_last_not_of("\n") + 1);
    {
        io::SerialPort port;
        port.Open(path);
        io::SerialConfig c;
        c.baud = 57600;
        c.stopBits = 2;
        port.Configure(c);
        port.SetTimeouts(io::CommTimeouts{0, 0, 2000, 0, 2000});
        const std::string q = "?ipreter\r";
        port.Write(q.data(), q.size());
        std::string reply;
        char b = 0;
        while (port.Read(&b, 1) == 1 && b != '\r')
            reply.push_back(b);
        EXPECT_EQ(reply, "1");
        port.Write("!joy 2\r", 7);
        // Setting the joystick gives no reply, so the 2 read below answers this query. Waiting for
        // it also ensures that both commands were handled before the input closes.
        port.Write("?joy\r", 5);
        reply.clear();
        while (port.Read(&b, 1) == 1 && b != '\r')
            reply.push_back(b);
        EXPECT_EQ(reply, "2");
    }
    ::close(in[1]);
    // With its input closed the child leaves its loop and prints the log. Reading to end of file
    // collects all of it before waitpid.
    std::string rest;
    while (std::fgets(line, sizeof line, from))
        rest += line;
    std::fclose(from);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rest, "?ipreter\n!joy 2\n?joy\n");
}

} // namespace
} // namespace qor::sim
