// The FTP client against the simulated controller's FTP server (loopback, active mode): the
// greeting, login, marker files, uploads, refused names, data peers, and faulty servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ftp_sim.h"
#include "qor/os/paths.h"
#include "zqhw/ftp_client.h"

namespace {

using qor::sim::ftp::FtpServer;

class Ftp : public ::testing::Test {
protected:
    void SetUp() override {
        CZQFTPClient::SetDefaultWait(300);
        server.files = {{"Running", "yes"}};
    }
    void TearDown() override { CZQFTPClient::SetDefaultWait(0); }
    std::string Port() const { return std::to_string(server.Port()); }
    FtpServer server;
};

TEST_F(Ftp, GreetingLoginAndMarkerFiles) {
    CZQFTPClient ftp;
    ASSERT_EQ(ftp.Open("127.0.0.1", Port()), 1);
    EXPECT_EQ(std::string(ftp.LastLine()), "220 Ready"); // the three-line greeting read whole
    EXPECT_EQ(ftp.Open("127.0.0.1", Port()), 0);         // already connected
    EXPECT_EQ(ftp.Login("super", "zomq"), 230);
    ftp.SetBinary();
    EXPECT_EQ(ftp.TransferType(), 0);
    EXPECT_EQ(ftp.FileExists("Running"), 1);
    EXPECT_EQ(ftp.FileExists("Connected"), 0); // 550
    ftp.Close();
    EXPECT_FALSE(ftp.Connected());
    const auto commands = server.Commands();
    ASSERT_GE(commands.size(), 8u);
    EXPECT_EQ(commands[0], "USER super");
    EXPECT_EQ(commands[1], "PASS zomq");
    EXPECT_EQ(commands[2], "TYPE I");
    EXPECT_TRUE(std::regex_match(commands[3], std::regex("PORT 127,0,0,1,[0-9]+,[0-9]+"))) << commands[3];
    EXPECT_EQ(commands[4], "RETR Running");
    EXPECT_EQ(commands.back(), "quit");
    // The client's own record never shows the password.
    EXPECT_NE(ftp.Transcript().find("PASS ****\r\n"), std::string::npos);
    EXPECT_EQ(ftp.Transcript().find("zomq"), std::string::npos);
}

TEST_F(Ftp, WrongPasswordIsTheServersCode) {
    CZQFTPClient ftp;
    ASSERT_EQ(ftp.Open("127.0.0.1", Port()), 1);
    EXPECT_EQ(ftp.Login("super", "wrong"), 530);
}

TEST_F(Ftp, UploadWithAndWithoutRemoteName) {
    const auto local = std::filesystem::path(qor::os::TempFolder()) / "upload.cfg";
    std::ofstream(local, std::ios::binary) << std::string(3000, 'x') << "end";
    CZQFTPClient ftp;
    ASSERT_EQ(ftp.Open("127.0.0.1", Port()), 1);
    ftp.Login("super", "zomq");
    ftp.SetBinary();
    EXPECT_EQ(ftp.PutFile(local.string(), "Orvella.cfg"), 1);
    EXPECT_EQ(ftp.PutFile(local.string()), 1);
    EXPECT_EQ(ftp.PutFile((local.parent_path() / "missing").string(), "x"), 0);
    ftp.Close();
    const auto stored = server.Stored();
    ASSERT_EQ(stored.count("Orvella.cfg"), 1u);
    EXPECT_EQ(stored.at("Orvella.cfg"), std::string(3000, 'x') + "end");
    EXPECT_EQ(stored.count(local.string()), 1u);
    std::filesystem::remove(local);
}

TEST_F(Ftp, NamesWithLineEndsAreRefused) {
    CZQFTPClient ftp;
    ASSERT_EQ(ftp.Open("127.0.0.1", Port()), 1);
    const size_t before = server.Commands().size();
    EXPECT_EQ(ftp.FileExists("Running\r\nDELE Running"), 0);
    EXPECT_EQ(ftp.Login("super\nDELE x", "zomq"), 0);
    EXPECT_EQ(ftp.ChangeDir("cd a\rb"), 0);
    EXPECT_EQ(server.Commands().size(), before);
}

TEST_F(Ftp, DataConnectionFromAnotherAddressIsClosed) {
    CZQFTPClient ftp;
    ASSERT_EQ(ftp.Open("127.0.0.1", Port()), 1);
    ftp.Login("super", "zomq");
    EXPECT_EQ(ftp.FileExists("Running"), 1);
    server.dataFromOtherAddress = true; // the same file, its data now from 127.0.0.2
    EXPECT_EQ(ftp.FileExists("Running"), 0);
}

// A faulty server ends each call within the client's bound (a reply that never ends included:
// lines, bytes and time), and never hands back the line of an earlier reply.
TEST_F(Ftp, FaultyServers) {
    using Fault = FtpServer::Fault;
    struct Case {
        Fault fault;
        const char* on;
        int login;
    } cases[] = {{Fault::kStall, "PASS", -1},
                 {Fault::kGarbage, "PASS", -1},
                 {Fault::kShortLine, "PASS", -1},
                 {Fault::kDrop, "PASS", -1},
                 {Fault::kLate, "PASS", 230},
                 {Fault::kStall, "USER", -1},
                 {Fault::kDrop, "", 0},
                 {Fault::kFlood, "PASS", -1},
                 {Fault::kBlankLines, "PASS", -1},
                 {Fault::kTrickle, "PASS", -1},
                 // one byte every 50 ms: the line has not ended at the 300 ms wait, and the part
                 // read is no reply
                 {Fault::kSlowBytes, "PASS", -1},
                 {Fault::kBadCode, "PASS", -1},
                 // the USER reply past the bound: the connection is shut, nothing more is sent
                 {Fault::kFlood, "USER", -1},
                 // a USER reply that is no reply: the login ends there, the password unsent
                 {Fault::kGarbage, "USER", -1},
                 {Fault::kBadCode, "USER", -1},
                 {Fault::kShortLine, "USER", -1},
                 // a greeting that is no reply: no connection
                 {Fault::kGarbage, "", 0},
                 {Fault::kBadCode, "", 0},
                 {Fault::kShortLine, "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.on) + " " + std::to_string(static_cast<int>(c.fault)));
        auto s = std::make_unique<FtpServer>();
        s->fault = c.fault;
        s->faultOn = c.on;
        s->lateMs = 50;
        CZQFTPClient ftp;
        const int opened = ftp.Open("127.0.0.1", std::to_string(s->Port()));
        if (*c.on == '\0') {
            EXPECT_EQ(opened, 0); // no greeting: no connection
            continue;
        }
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(ftp.Login("super", "zomq"), c.login);
        if (c.login != 230) {
            EXPECT_NE(std::string(ftp.LastLine()), "331 Password required");
        }
        if (std::string(c.on) == "USER") {
            const auto commands = s->Commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS zomq"), 0) << "the password went";
        }
        ftp.Cancel();
        s.reset();
    }
}

TEST_F(Ftp, PythonFtplibTalksToTheSimulatedServer) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        if (std::getenv("CI")) FAIL() << "/usr/bin/python3 is missing";
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    const std::string script = "import ftplib, io, sys\n"
                               "f = ftplib.FTP()\n"
                               "f.connect('127.0.0.1', int(sys.argv[1]), timeout=5)\n"
                               "assert f.getwelcome().startswith('220-'), f.getwelcome()\n"
                               "f.login('super', 'zomq')\n"
                               "f.set_pasv(False)\n"
                               "got = []\n"
                               "f.retrbinary('RETR Running', got.append)\n"
                               "assert b''.join(got) == b'yes', got\n"
                               "try:\n"
                               "    f.retrbinary('RETR Connected', got.append)\n"
                               "    sys.exit(3)\n"
                               "except ftplib.error_perm as e:\n"
                               "    assert str(e).startswith('550'), e\n"
                               "f.storbinary('STOR fromftplib', io.BytesIO(b'abc'))\n"
                               "f.quit()\n";
    const auto path = std::filesystem::path(qor::os::TempFolder()) / "ftplib_check.py";
    std::ofstream(path) << script;
    const std::string cmd = "/usr/bin/python3 " + path.string() + " " + Port();
    const int rc = std::system(cmd.c_str());
    std::filesystem::remove(path);
    EXPECT_EQ(rc, 0);
    const auto stored = server.Stored();
    ASSERT_EQ(stored.count("fromftplib"), 1u);
    EXPECT_EQ(stored.at("fromftplib"), "abc");
}

} // namespace
