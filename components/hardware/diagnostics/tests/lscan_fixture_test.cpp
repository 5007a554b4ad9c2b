// The line-scan board fixture on a simulated fixture board (product 505) with a simulated
// line-scan board as the unit under test: its requests, boards and tests, the measurement
// helpers, the unit's bring-up, the supply checks and the tests, end to end.
#include <gtest/gtest.h>

#include <qor/com/msgbox.h>
#include <qor/os/clock.h>
#include <qor/os/paths.h>
#include <qor/os/text.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lscan_sim.h"
#include "q57_support.h"
#include "signal_chain.h"
#include "support.h"
#include "usb_support.h"
#include "usbboards_sim.h"
#include "zqhw/diag/lscan_fixture.h"

using namespace zqhw::lscan;
using qor::io::usb::SimTransfer;

namespace {

// Real time a wait here allows before it takes the fixture for hung: a bound against a hang, not a
// budget. Every paced step of a test gives up the processor, and a DAC offset search takes some
// 17 000 of them: on two cores shared with other busy programs that alone has taken 40 s.
constexpr std::chrono::seconds kHangBound{240};
// The same bound as kHangBound, in milliseconds for the virtual clock's WaitForWaiters: 240 s is
// 240000 ms. The two values belong together, so a change to one needs the same change to the
// other.
constexpr uint32_t kHangBoundMs = 240000;

// One reported line. `complete` tells a test's final result from a status text; without it a
// status text that happened to read "Passed" could not be told from a completion. For a
// completion, `token` is the verdict and `text` is made up by RecordingFixture.
struct Line {
    std::string text;
    long token;
    bool complete;
};

// The real fixture with a recorder in front of its two reporting calls. Both overrides store the
// line and then call the base class, so the product's own reporting still runs. The fixture's
// worker reports while the test thread reads, which is why `lines` is touched under `mutex`.
class RecordingFixture : public CZQUSBLScanFixture {
public:
    using CZQUSBLScanFixture::CZQUSBLScanFixture;
    // A null text is kept as an empty string, because building a std::string from a null pointer
    // is undefined. The base class still gets the pointer as it came.
    HRESULT ReportTestStatus(const char* text, long token) override {
        Add({text ? text : "", token, false});
        return CZQUSBLScanFixture::ReportTestStatus(text, token);
    }
    // Exactly 1 counts as "Passed"; another value, such as a "not completed" flag, is recorded as
    // "Failed" and has to be told apart by its token. The line is stored before the base call, so
    // a thread in WaitCompletions can wake while the worker is still finishing this report.
    HRESULT ReportTestResult(long passed, long token, long seconds) override {
        Add({passed == 1 ? "Passed" : "Failed", token, true});
        return CZQUSBLScanFixture::ReportTestResult(passed, token, seconds);
    }
    void Add(Line l) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(l));
        }
        // Notified after the lock is gone, so that a woken waiter does not run straight into a
        // held mutex. No wake-up is lost, as the line is already stored and the waiter checks its
        // condition under the same mutex.
        cv.notify_all();
    }
    // Waits (at most kHangBound of real time) for `n` completions.
    bool WaitCompletions(size_t n) {
        // Counts completions since the last Clear, so a test has to clear before it starts the
        // next run, not after. The wait runs on real time: the manual clock does not shorten or
        // lengthen it. The result is false when the bound passes with fewer than `n` completions.
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kHangBound, [&] {
            size_t c = 0;
            for (const auto& l : lines)
                c += l.complete;
            return c >= n;
        });
    }
    // Returns a copy taken under the lock, so callers can walk the lines while the worker adds
    // more. Texts and Has build on it and therefore see one consistent moment each; two calls in a
    // row may differ if a test is still running.
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> v;
        for (const auto& l : Lines())
            v.push_back(l.text);
        return v;
    }
    // Compares the whole text, tabs and double blanks included. For a line whose end varies, use
    // the prefix search Count or the substring search CountWith.
    bool Has(const std::string& text) {
        for (const auto& l : Lines())
            if (l.text == text) return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Line> lines;
};

// The operator: answers from a script (then "Passed"), and keeps the texts each question showed.
struct OperatorScript {
    // Guards the script against the fixture's worker, which asks the questions while the test
    // thread sets verdicts and reads what was shown. The message box handler in SetUp also takes
    // it to add to `boxes`.
    std::mutex mutex;
    std::deque<long> verdicts;
    std::vector<std::string> shown; // "board::step|instruction"
};

class ScriptedDialog : public zqhw::OperatorInputDialog {
public:
    explicit ScriptedDialog(OperatorScript& s) : m_script(s) {}
    void SetTexts(const std::string& board, const std::string& test, const std::string& prompt) override {
        std::lock_guard<std::mutex> lock(m_script.mutex);
        m_script.shown.push_back(board + "::" + test + "|" + prompt);
    }
    int RunModal() override {
        // Takes the next verdict from the front of the queue, or 1 when the queue is empty. The
        // verdict comes out through Outcome, while the return value stays 1. With verdicts {1, 0},
        // the first question passes, the second fails and a third would pass again.
        std::lock_guard<std::mutex> lock(m_script.mutex);
        m_outcome = 1;
        if (!m_script.verdicts.empty()) {
            m_outcome = m_script.verdicts.front();
            m_script.verdicts.pop_front();
        }
        return 1;
    }
    long Outcome() const override { return m_outcome; }
    void EnableButtons(bool) override {}
    void Show(bool) override {}
    void Refresh() override {}

private:
    OperatorScript& m_script;
    long m_outcome = 1;
};

// Sets up a complete simulated bench: virtual clock, USB bus, fixture board, optional unit,
// operator and a folder of table files. A test sets `choice` where it matters, calls Start, and
// then works through F(). Start may be called again for another case once the controller and
// boards of the previous one are released.
class LScan : public ::testing::Test {
protected:
    void SetUp() override {
        CZQUSBFirmwareLoader::ResetLastImage();
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests of one process reuse the same name, which works because TearDown removes the
        // folder.
        folder = std::filesystem::path(qor::os::TempFolder()) / ("lscan" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // Each table file sends one request (index 15) whose value names it.
        const std::pair<const char*, int> tables[] = {
            {"LineScan_Toshiba1.txt", 301},   {"LineScan_Toshiba2.txt", 302},
            {"LineScan_Hamamatsu1.txt", 311}, {"LineScan_Hamamatsu2.txt", 312},
            {"ToshibaTheWorks.txt", 401},     {"S8380TheWorks.txt", 402},
            {"S3903-1024TheWorks.txt", 403},  {"LineScan_Toshiba.txt", 501},
            {"LineScan_Hamamatsu.txt", 502}};
        // Each stream is a temporary that closes at the end of its statement, so the file is
        // complete on disk before the fixture reads it. The distinct values let TablesLoaded tell
        // which file was sent: 301 stands for LineScan_Toshiba1.txt, for instance.
        for (const auto& [name, value] : tables)
            std::ofstream(folder / name) << "s 15 " << value << "\n";
        // Reads `choice` when the question is asked, not now, so a test may change its answer
        // between calls. `asked` counts the questions, which shows whether the fixture kept its
        // board or built it anew.
        SetHeadBoardChooser([this] {
            ++asked;
            return choice;
        });
        zqhw::SetOperatorDialogFactory([this] { return std::make_unique<ScriptedDialog>(script); });
        qor::com::SetComponentMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, UINT) {
                std::lock_guard<std::mutex> lock(script.mutex);
                boxes.push_back(caption + "|" + text);
                return qor::com::IDOK;
            });
    }
    void TearDown() override {
        // The controller goes first: its release may still use the boards, the table files and the
        // handlers. The handlers are process-wide and capture this test object, so they are taken
        // out before the object dies. The folder is removed last, and the error code keeps a
        // failed removal from throwing.
        ctl.reset();
        SetHeadBoardChooser({});
        zqhw::SetOperatorDialogFactory(nullptr);
        qor::com::SetComponentMessageBoxHandler({});
        CZQUSBLScanFixture::SetLinkOpener({});
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // The fixture board (device 0) and, when `unitProduct` is not 0, a line-scan board (device 1).
    void Start(uint32_t identity, uint16_t unitProduct = 5) {
        // The boards are put on the bus before the controller is made, since connecting looks for
        // them there. For a second Start the old objects must be reset beforehand: make_unique
        // builds the new board before the assignment destroys the old one, so both would be on the
        // bus for a moment.
        fixture = std::make_unique<qor::sim::lscan::LScanFixtureBoard>(bus, 0);
        fixture->identity = identity;
        if (unitProduct) {
            unit = std::make_unique<qor::sim::usbboards::LineScanBoard>(bus, 1);
            unit->board->productId = unitProduct;
            unit->accumulations = 1;
            wiring = std::make_unique<qor::sim::lscan::LineScanWiring>(*unit);
        }
        // The factory puts a RecordingFixture in place of the class the controller would otherwise
        // make. F() depends on this: its dynamic_cast gives null for a controller of another
        // class.
        ctl = std::make_unique<usbcam::UsbController>(
            CZQUSBLScanFixture::kProductId,
            [](const CZQControllerComm* c) { return new RecordingFixture(c); });
        ASSERT_EQ(ctl->connectResult, S_OK) << ccdctl::ErrorText();
        // Joining with an empty name gives the folder a trailing separator.
        // TablePathWithOrWithoutSeparator covers the other form.
        SetFirmwarePath((folder / "").string());
    }
    RecordingFixture* F() { return dynamic_cast<RecordingFixture*>(ctl->Controller()); }
    void SetFirmwarePath(const std::string& path) {
        ASSERT_EQ(F()->SetVariable(F()->FirmwarePathToken(), ccdctl::Text(qor::os::Utf8ToUtf16(path))), S_OK);
    }
    // Walks the board's tests until a call fails or gives a negative token. The limit of 20
    // entries ends the walk if the enumeration should run in a circle; the longest list expected
    // here has nine.
    std::vector<std::pair<long, std::string>> Tests(long board) {
        std::vector<std::pair<long, std::string>> v;
        LONG test = -1;
        BSTR text = nullptr;
        for (HRESULT hr = F()->GetFirstTest(board, &test, &text); SUCCEEDED(hr) && test >= 0 && v.size() < 20;
             hr = F()->GetNextTest(board, &test, &text)) {
            v.emplace_back(test, qor::com::BstrToUtf8(text));
            // Each returned string belongs to the caller and is freed after its copy is made. The
            // pointer is then set to null, so that the free after the loop releases a string from
            // the last call or does nothing, and never frees one twice.
            SysFreeString(text);
            text = nullptr;
        }
        SysFreeString(text);
        return v;
    }
    // Not a pure query: asking for the first board reads the fixture's identity and can open the
    // head board question. A test that counts questions has to count these calls too. The result
    // is -1 when there is no board.
    long FirstBoard() {
        LONG board = 0;
        BSTR text = nullptr;
        F()->GetFirstBoard(&board, &text);
        SysFreeString(text);
        return board;
    }
    // Filters the bus log for vendor request 0xB2 to one device and one index. The log runs on
    // until ClearTransfers, so counts taken here include bring-up traffic unless the test cleared
    // it first.
    std::vector<SimTransfer> Requests(const std::string& device, uint16_t index) {
        std::vector<SimTransfer> v;
        for (const auto& t : usbcam::Vendor(bus.driver().Transfers(), 0xB2))
            if (t.device == device && t.block.index == index) v.push_back(t);
        return v;
    }
    // The index-15 values the unit got: the table files it loaded, in order.
    std::vector<int> TablesLoaded() {
        std::vector<int> v;
        for (const auto& t : Requests("zqezu-1", 15))
            v.push_back(t.block.value);
        return v;
    }
    // Waits (at most kHangBound of real time) until the worker has nothing to do.
    void WaitIdle() {
        // Needed after WaitCompletions, because the worker reports a result first and switches the
        // bench to its rest state afterwards. Both conditions count: the queue can be empty while
        // the last job still runs. Running into the bound is not reported here; the checks that
        // follow would show it.
        const auto end = std::chrono::steady_clock::now() + kHangBound;
        while ((F()->IsBusy() || !F()->IsQueueEmpty()) && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    // Counts lines that begin with `prefix`. rfind with position 0 looks at the start of the line
    // alone, so the same words further on do not count.
    static size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    // The order of these members matters, since they are destroyed in reverse. The controller goes
    // before the wiring, the unit, the fixture board and the bus it talks to, the wiring goes
    // before the unit it was built on, and the clock outlives everything that may read the time.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    qor::sim::UsbBus bus;
    std::unique_ptr<qor::sim::lscan::LScanFixtureBoard> fixture;
    std::unique_ptr<qor::sim::usbboards::LineScanBoard> unit;
    std::unique_ptr<qor::sim::lscan::LineScanWiring> wiring;
    std::unique_ptr<usbcam::UsbController> ctl;
    std::filesystem::path folder;
    int choice = 1;
    int asked = 0;
    OperatorScript script;
    std::vector<std::string> boxes;
};

// ---- requests -------------------------------------------------------------------------------------------

TEST_F(LScan, RequestsByteForByte) {
    // Identity 7 with no unit on the bus keeps other traffic away, and the clearing below drops
    // what connecting has sent. The log then holds exactly the six requests made here, which are
    // compared in order.
    Start(7, 0);
    auto* f = F();
    bus.driver().ClearTransfers();
    uint8_t b = 0;
    EXPECT_EQ(f->ReadRegister(0xA0, &b), S_OK);
    EXPECT_EQ(b, 0xE7);
    EXPECT_EQ(f->WriteRegister(0xA0, 0x5A), S_OK);
    const uint8_t i2c[2] = {0x0A, 0xBC};
    EXPECT_EQ(f->FixtureI2CWrite(0x0C, i2c, 2), S_OK);
    uint8_t block[6] = {3, 0, 7, 1, 5, 4};
    EXPECT_EQ(f->VendorRequest(0, 0xB2, kClockStart, kClockValue, block, 6), S_OK);
    // Port and pin travel together in the value field, the port in the high byte: port 1, pin 6
    // becomes 0x0106. The level is the single data byte.
    EXPECT_EQ(f->Reporter().SetExpanderPin(1, 6, 1), S_OK);
    // A read takes two calls: the first sets up the request, the second sends it and writes the
    // reply to the given address. IdentityRepliesOfTheWrongSizeFail uses the same pair to check
    // what happens to the target when the reply is bad.
    EXPECT_EQ(f->PrepareVendorRead(1, kIdentity, 0), S_OK);
    int32_t id = -1;
    EXPECT_EQ(f->ExecuteVendorRequest(&id), S_OK);
    EXPECT_EQ(id, 7);
    // The expected form of each request, in the order sent. Direction 1 is a read and 0 a write.
    // For the I2C write the device address 0x0C is the value and the bytes follow as data.
    struct Expect {
        uint8_t direction;
        uint16_t value, index;
        std::vector<uint8_t> data;
        uint32_t length;
    } expect[] = {{1, 0xA0, 9, {}, 1},
                  {0, 0xA0, 10, {0x5A}, 1},
                  {0, 0x0C, 0xC9, {0x0A, 0xBC}, 2},
                  {0, 0xFFCE, 210, {3, 0, 7, 1, 5, 4}, 6},
                  {0, 0x0106, 215, {1}, 1},
                  {1, 0, 110, {}, 4}};
    const auto sent = usbcam::Vendor(bus.driver().Transfers(), 0xB2);
    ASSERT_EQ(sent.size(), std::size(expect));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].block.direction, expect[i].direction);
        EXPECT_EQ(sent[i].block.requestType, 2);
        EXPECT_EQ(sent[i].block.recipient, 0);
        EXPECT_EQ(sent[i].block.value, expect[i].value);
        EXPECT_EQ(sent[i].block.index, expect[i].index);
        EXPECT_EQ(sent[i].length, expect[i].length);
        // A read carries no outgoing data to compare, and its row leaves `data` empty; for reads
        // the length alone is checked.
        if (expect[i].direction == 0) {
            EXPECT_EQ(sent[i].data, expect[i].data);
        }
    }
}

// Replies of 1, 2 and 4 bytes are taken as little-endian numbers and widened: of 0x11223344, one
// byte gives 0x44 and two give 0x3344. Sizes 0, 3 and 5 are errors and leave the caller's value at
// -1.
TEST_F(LScan, IdentityRepliesOfTheWrongSizeFail) {
    Start(7, 0);
    auto* f = F();
    struct {
        int bytes;
        HRESULT hr;
        int32_t value;
    } cases[] = {{0, E_FAIL, -1}, {1, S_OK, 0x44},       {2, S_OK, 0x3344},
                 {3, E_FAIL, -1}, {4, S_OK, 0x11223344}, {5, E_FAIL, -1}};
    fixture->identity = 0x11223344;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        fixture->identityBytes = c.bytes;
        // Two cells, with the reply aimed at the first. The second shows whether the five-byte
        // reply wrote beyond its target.
        int32_t guard[2] = {-1, -1};
        ASSERT_EQ(f->PrepareVendorRead(1, kIdentity, 0), S_OK);
        EXPECT_EQ(f->ExecuteVendorRequest(&guard[0]), c.hr);
        EXPECT_EQ(guard[0], c.value);
        EXPECT_EQ(guard[1], -1); // nothing past the value
    }
    // A string is no request data: refused, and the next request is not held up.
    CComVariant text(u"12");
    EXPECT_EQ(f->PrepareVendorWrite(0, kWriteRegister, 0xA0, text), E_INVALIDARG);
    uint8_t b = 0;
    EXPECT_EQ(f->ReadRegister(0x80, &b), S_OK);
    EXPECT_EQ(b, 0x01);
}

// ---- boards and tests ---------------------------------------------------------------------------------

TEST_F(LScan, HeadBoardChoiceBuildsTheMainBoard) {
    // The head board answer decides the test list, two of the names and the select bit. Choice 1
    // has no test 23, the Hamamatsu DAC offset. Choice 3 ends with test 16 where the others have
    // 33, and its serial test includes the slave I2C.
    struct Case {
        int choice;
        std::vector<long> tests;
        std::string eeprom, serial;
        uint8_t select;
    } cases[] = {
        {1, {9, 11, 24, 22, 17, 26, 27, 33}, "EEPROM Test (approx 5min)", "RS232 Test", 0x10},
        {2, {9, 11, 24, 22, 23, 17, 26, 27, 33}, "EEPROM Test (approx 5min)", "RS232 Test", 0x08},
        {3, {9, 11, 24, 22, 23, 17, 26, 27, 16}, "EEPROM Test", "RS232/Slave I2C Test", 0x08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        choice = c.choice;
        Start(0, 0);
        // Starts with all bits set so that clearing can be seen. Bits 3 to 5 off gives 0xC7; with
        // select 0x10 the register ends as 0xD7, with 0x08 as 0xCF. From a zero register a missing
        // clear would go unnoticed.
        fixture->registers[0xA0] = 0xFF;
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(F()->InitializeDiagnostics(&ok), S_OK);
        EXPECT_EQ(FirstBoard(), kMainBoard);
        const auto tests = Tests(kMainBoard);
        std::vector<long> tokens;
        for (const auto& t : tests)
            tokens.push_back(t.first);
        EXPECT_EQ(tokens, c.tests);
        EXPECT_EQ(tests[1].second, c.eeprom);
        for (const auto& t : tests) {
            if (t.first == 27) {
                EXPECT_EQ(t.second, c.serial);
            }
        }
        if (c.choice != 1) {
            EXPECT_EQ(tests[4].second, "Hamamatsu DAC offset");
        }
        // Bits 3-5 cleared, then the head board's bit.
        EXPECT_EQ(fixture->registers[0xA0], 0xC7 | c.select);
        // The controller is released before the board it talks to, and both before the next Start
        // puts a new fixture board at the same place on the bus.
        ctl.reset();
        fixture.reset();
    }
}

// Follows the count of questions. InitializeDiagnostics asks once, and FirstBoard asks again as
// long as no board exists. Once a board is built the count stands still at 3. At the end, identity
// 7 drops the board, and 5 then builds the Toshiba imager, although the main board was kept at
// that same identity before.
TEST_F(LScan, NoChoiceBuildsNothingAndAsksAgain) {
    choice = 0; // Escape or the close box
    Start(0, 0);
    F()->InitializeDiagnostics(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(FirstBoard(), -1);
    EXPECT_EQ(asked, 2);
    choice = 1;
    EXPECT_EQ(FirstBoard(), kMainBoard);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(FirstBoard(), kMainBoard);
    EXPECT_EQ(asked, 3);
    // The main board stays while the fixture reads anything but 7.
    fixture->identity = 5;
    EXPECT_EQ(FirstBoard(), kMainBoard);
    fixture->identity = 7;
    EXPECT_EQ(FirstBoard(), -1);
    fixture->identity = 5;
    EXPECT_EQ(FirstBoard(), kToshibaImager);
}

// Both spellings must lead to one separator in the joined path. The text alone is checked and no
// file is opened by this test, so the folder need not exist. Choice 2 accounts for the Hamamatsu
// name.
TEST_F(LScan, TablePathWithOrWithoutSeparator) {
    choice = 2;
    Start(0, 0);
    for (const std::string& path : {std::string("C:\\ZQ_DNL"), std::string("C:\\ZQ_DNL\\")}) {
        SetFirmwarePath(path);
        F()->InitializeDiagnostics(nullptr);
        EXPECT_EQ(F()->GetTableFilePath(), "C:\\ZQ_DNL\\LineScan_Hamamatsu.txt");
    }
}

// DoTest and StartTest refuse in different ways: the first returns kTestNotOnBoard, the second
// E_INVALIDARG before anything is queued. Board 9 does not exist, and test 23 belongs to the
// Hamamatsu boards, not to choice 1. DoTest accepts 10 although the board's list does not show it.
// None of the calls may leave a line.
TEST_F(LScan, TestsNotOnTheBoardAreRefused) {
    choice = 1;
    Start(0, 0);
    F()->InitializeDiagnostics(nullptr);
    EXPECT_EQ(F()->DoTest(9, 23), kTestNotOnBoard);
    EXPECT_EQ(F()->DoTest(1, 23), kTestNotOnBoard);
    EXPECT_EQ(F()->DoTest(1, 10), S_OK);
    EXPECT_EQ(F()->StartTest(9, 23), E_INVALIDARG);
    EXPECT_EQ(F()->StartTest(1, 23), E_INVALIDARG);
    EXPECT_TRUE(F()->Lines().empty());
}

// ---- helpers ------------------------------------------------------------------------------------------

TEST_F(LScan, ConvertersAndDacs) {
    Start(7, 0);
    auto& r = F()->Reporter();
    // The converter address decides the full scale: 5 V for 0x48 and 3.3 V for 0x49, each over
    // 4096 counts. So 2048 counts on 0x48 are 2048 * 5 / 4096 = 2.5 V, and 4096 counts give the
    // full scale itself.
    struct {
        uint16_t adc;
        uint16_t count;
        float volts;
    } reads[] = {{0x48, 4096, 5.0f}, {0x49, 4096, 3.3f}, {0x48, 2048, 2.5f}};
    for (const auto& c : reads) {
        fixture->counts[{c.adc, 6}] = c.count;
        float v = 0;
        EXPECT_EQ(r.ReadAdcVolts(c.adc, 6, &v, 5, 100), S_OK);
        EXPECT_FLOAT_EQ(v, c.volts) << c.adc;
    }
    // Another converter gives the raw count; a silent one no voltage (and no count).
    fixture->counts[{0x4A, 1}] = 1234;
    float v = 0;
    EXPECT_EQ(r.ReadAdcVolts(0x4A, 1, &v, 5, 100), S_OK);
    EXPECT_FLOAT_EQ(v, 1234.0f);
    // A failed read must not leave a number that looks measured. The voltage becomes NaN, which
    // fails every comparison with limits, while the averaged count is set to 0 in place of the -1
    // it held.
    fixture->silentAdc = 0x4A;
    EXPECT_TRUE(FAILED(r.ReadAdcVolts(0x4A, 1, &v, 5, 100)));
    EXPECT_TRUE(std::isnan(v));
    int32_t count = -1;
    EXPECT_TRUE(FAILED(r.ReadAdcAveraged(0x4A, 1, &count, 5, 100)));
    EXPECT_EQ(count, 0);
    // Volts become counts of a 12-bit DAC with 3.3 V full scale. 2.75 V is 2.75 / 3.3 * 4096 =
    // 3413.3, written as 3413. 3.3 V would be 4096, one more than fits, and is held at 4095.
    struct {
        float volts;
        uint16_t count;
    } dacs[] = {{3.3f, 4095}, {2.75f, 3413}, {0.0f, 0}};
    for (const auto& d : dacs) {
        EXPECT_EQ(r.SetDacVolts(0x0C, d.volts), S_OK);
        EXPECT_EQ(fixture->dacs[0x0C], d.count) << d.volts;
    }
    // Full scale is written first so that the next write has something to change: with the DAC at
    // 0 already, a dropped or wrapped -1 could not be told from one held at 0.
    EXPECT_EQ(r.WriteDacCount(0x0D, 4095), S_OK);
    EXPECT_EQ(r.WriteDacCount(0x0D, -1), S_OK);
    EXPECT_EQ(fixture->dacs[0x0D], 0); // never full scale
    EXPECT_EQ(r.WriteDacCount(0x0D, 5000), S_OK);
    EXPECT_EQ(fixture->dacs[0x0D], 4095);
}

// Mixed flags give one line for each of the two faults and then a closing line that repeats the
// last of them with an empty right half. All flags true give a single PASSED pair and its closing
// line. The lists are compared whole, so an extra line or another order fails as well.
TEST_F(LScan, GroupResultLines) {
    Start(7, 0);
    EXPECT_EQ(F()->Reporter().ReportGroupResult(true, false, true, false), E_FAIL);
    EXPECT_EQ(F()->Texts(), (std::vector<std::string>{"FAILED STDDEV \tFAILED STDDEV",
                                                      "FAILED CHANGE IN COUNTS \tFAILED CHANGE IN COUNTS",
                                                      "FAILED CHANGE IN COUNTS \t "}));
    F()->Clear();
    EXPECT_EQ(F()->Reporter().ReportGroupResult(true, true, true, true), S_OK);
    EXPECT_EQ(F()->Texts(), (std::vector<std::string>{"PASSED \tPASSED", "PASSED \t "}));
}

// ---- the unit: bring-up, acquisitions ----------------------------------------------------------------

TEST_F(LScan, UnitAtProductFiveSkipsTheLoaderAndLoadsBothTables) {
    // A unit that already reports product 5 runs its main program, so the bring-up notes that the
    // blank-board id is absent and goes straight to the FPGA test and the tables.
    // MissingEepromBoardIsProvedAndRunsTheProgram takes the longer road.
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    auto& r = F()->Reporter();
    EXPECT_EQ(r.SetUnitUnderTestPower(true), S_OK);
    const auto lines = F()->Texts();
    for (const char* expected :
         {"Missing EEPROM Device ID not Found", "Found Line Scan Device ID", "Testing FPGA",
          "....FPGA Test Passed", "Loading Device Tables", "....Device Tables Loaded"})
        EXPECT_TRUE(F()->Has(expected)) << expected;
    EXPECT_FALSE(F()->Has("Attempting to Download the BootLoader"));
    EXPECT_EQ(TablesLoaded(), (std::vector<int>{301, 302}));
    EXPECT_TRUE(r.UnitReady());
    // Main power on: port E bit 7.
    EXPECT_EQ(fixture->registers[0xB1] & 0x80, 0x80);
    // Switching off loads the head board's switch-off table first.
    EXPECT_EQ(r.SetUnitUnderTestPower(false), S_OK);
    EXPECT_EQ(TablesLoaded(), (std::vector<int>{301, 302, 401}));
    EXPECT_FALSE(r.UnitReady());
    EXPECT_EQ(fixture->registers[0xB1] & 0x80, 0);
}

// Product 0x8613 marks a board without its own id. The bring-up loads the boot loader, checks RAM
// and EEPROM, and downloads the main program. The board then appears as product 5, and from there
// the steps and tables are the same as for a unit that started there.
TEST_F(LScan, MissingEepromBoardIsProvedAndRunsTheProgram) {
    choice = 1;
    Start(0, 0x8613);
    F()->InitializeDiagnostics(nullptr);
    EXPECT_EQ(F()->Reporter().SetUnitUnderTestPower(true), S_OK);
    for (const char* expected :
         {"Board Detected with Missing EEPROM ID", "BootLoader Download Succeeded", "....RAM Test Passed",
          "....EEPROM Test Passed", "Main Program Download Successful", "Main Program is Running",
          "....FPGA Test Passed", "....Device Tables Loaded"})
        EXPECT_TRUE(F()->Has(expected)) << expected;
    EXPECT_EQ(unit->board->productId, 5);
    EXPECT_EQ(TablesLoaded(), (std::vector<int>{301, 302}));
}

TEST_F(LScan, FailingRamEndsTheBringUp) {
    choice = 1;
    Start(0, 0x8613);
    // The simulated cell returns its value with the lowest bit inverted: 5 reads as 4 here, and 0
    // reads as 1 in the SRAM tests. The failure has to stop the bring-up before the main program
    // is downloaded.
    unit->badRam = {0x4008};
    F()->InitializeDiagnostics(nullptr);
    EXPECT_TRUE(FAILED(F()->Reporter().SetUnitUnderTestPower(true)));
    const auto lines = F()->Texts();
    EXPECT_EQ(Count(lines, "Read RAM address 0x"), 18u);
    EXPECT_TRUE(F()->Has("Read RAM address 0x4008 Value 0x4"));
    EXPECT_TRUE(F()->Has("+++ RAM Failure at 0x4008 Expected 0x5"));
    EXPECT_FALSE(F()->Has("....RAM Test Passed"));
    EXPECT_FALSE(F()->Has("Attempting to Download the Main Program"));
    EXPECT_TRUE(F()->Has("Failed to Download Test Software"));
    EXPECT_FALSE(F()->Reporter().UnitReady());
    EXPECT_EQ(fixture->registers[0xB1] & 0x80, 0); // switched off again
}

// The file can be removed after Start because the tables are read at power-on, not when the
// controller connects. The unit answers normally in this case, yet it must not count as ready,
// since it runs without its settings.
TEST_F(LScan, MissingTableIsReported) {
    choice = 1;
    Start(0, 5);
    std::filesystem::remove(folder / "LineScan_Toshiba1.txt");
    F()->InitializeDiagnostics(nullptr);
    EXPECT_TRUE(FAILED(F()->Reporter().SetUnitUnderTestPower(true)));
    EXPECT_TRUE(F()->Has("Couldn't Load Device Tables"));
    EXPECT_TRUE(F()->Has("....Possible EEPROM Failure"));
    EXPECT_FALSE(F()->Has("....Device Tables Loaded"));
    EXPECT_FALSE(F()->Reporter().UnitReady());
}

TEST_F(LScan, I2CHamamatsuSwitchOffLoadsItsTable) {
    choice = 3;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    // The I2C Hamamatsu program comes from the firmware folder.
    std::ofstream(folder / "pda_usb_I2C.hex") << ":011FF00005EB\n:00000001FF\n";
    auto& r = F()->Reporter();
    EXPECT_EQ(r.SetUnitUnderTestPower(true), S_OK);
    // This switch is active low: bit 0 is cleared while the unit has power (0xFE) and set again
    // after switching off (0xFF).
    EXPECT_EQ(fixture->powerSwitch[0], 0xFE);
    EXPECT_EQ(r.SetUnitUnderTestPower(false), S_OK);
    EXPECT_EQ(TablesLoaded(), (std::vector<int>{311, 312, 402}));
    EXPECT_EQ(fixture->powerSwitch[0], 0xFF);
}

// The bring-up runs in its own thread because it waits on virtual time, which this thread has to
// move. The open itself is blocked in the opener below until `release` is set. The test checks two
// things: that the bring-up gives up, and that an open which succeeds afterwards is ignored.
TEST_F(LScan, HangingOpenEndsAfterThreeSeconds) {
    choice = 1;
    Start(0, 0x8613);
    F()->InitializeDiagnostics(nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool release = false, opened = false;
    // The opener captures locals of this test by reference. It must therefore have returned, and
    // be uninstalled, before the test ends; the wait for `opened` and the reset on the last line
    // take care of that.
    CZQUSBLScanFixture::SetLinkOpener(
        [&](const std::string& spec, CComPtr<IICommunications>& link) -> HRESULT {
            if (spec != "USB:,5,") {
                // Everything but the unit's open goes to the link component.
                HRESULT hr = link.CoCreateInstance(CLSID_ICommunications);
                if (SUCCEEDED(hr)) hr = link->Create(ccdctl::Text(qor::os::Utf8ToUtf16(spec)));
                return hr;
            }
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
            // The mutex stays held until the function returns. The test thread, which waits for
            // `opened` with the same mutex, therefore goes on only after the late link has been
            // created.
            opened = true;
            cv.notify_all();
            return link.CoCreateInstance(CLSID_ICommunications);
        });
    HRESULT result = S_OK;
    std::thread bringUp([&] { result = F()->Reporter().SetUnitUnderTestPower(true); });
    // Virtual time moves on while the open hangs, within a real bound that only a bring-up that
    // never gives up on the open reaches.
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    // The status text is the signal that the bring-up has given up. Time moves in steps of 100 ms
    // for as long as that takes, so the number of steps does not matter.
    while (!F()->Has("Failed to Download Test Software") && std::chrono::steady_clock::now() < end)
        clock.Advance(100);
    const bool gaveUp = F()->Has("Failed to Download Test Software");
    // If the bring-up is still stuck, the open is let go so that the join below can return.
    // Otherwise the test would hang rather than fail.
    if (!gaveUp) {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    // Joined before the assertion: ASSERT_TRUE leaves the function on failure, and destroying a
    // thread that is still joinable ends the whole process. The join also makes `result` readable
    // here.
    bringUp.join();
    ASSERT_TRUE(gaveUp) << "the bring-up waited on the hanging open without end";
    EXPECT_TRUE(FAILED(result));
    EXPECT_TRUE(F()->Has("Main Program Not Running"));
    EXPECT_EQ(F()->Reporter().UnitUnderTest(), nullptr);
    {
        std::unique_lock<std::mutex> lock(m);
        release = true;
        cv.notify_all();
        cv.wait(lock, [&] { return opened; });
    }
    // The late open changes nothing of the fixture: watched for a while after the opener returned
    // (an adoption would follow at once), not looked at once.
    const auto watchEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    bool adopted = false;
    while (!adopted && std::chrono::steady_clock::now() < watchEnd) {
        adopted = F()->Reporter().UnitUnderTest() != nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(adopted) << "the late open gave the fixture its unit";
    // Taken out here and not left to TearDown: the mutex and flags it refers to are gone by then,
    // while releasing the controller could still open a link.
    CZQUSBLScanFixture::SetLinkOpener({});
}

TEST_F(LScan, SupplyOutOfLimitsStopsTheChecks) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    // 2.2 V lies above this supply's upper limit of 2.100. The supply before it reads 2.000 within
    // 1.950 to 2.250, so exactly two rows are expected: one good, one with the ++:FAILED marker,
    // and none for the supplies that would follow.
    fixture->SetVolts(0x49, 4, 2.2);
    EXPECT_EQ(F()->Reporter().PrepareMainBoard(), 0);
    // Keeps the measurement rows alone, recognised by "(V)={", so that bring-up texts do not
    // disturb the comparison.
    std::vector<std::string> rows;
    for (const auto& l : F()->Texts())
        if (l.find("(V)={") != std::string::npos) rows.push_back(l);
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  " TestFixture Plus 7.5 (V) 2.000 \tTestFixture Plus 7.5 (V)={RO:2.000;LO:1.950;HI:2.250}",
                  " TestFixture Plus 5 (V) 2.200 \tTestFixture Plus 5 "
                  "(V)={RO:2.200;LO:1.950;HI:2.100;++:FAILED}"}));
    EXPECT_TRUE(F()->Has("Main Board Voltage Check \tMain Board Voltage Checks Failed"));
}

TEST_F(LScan, FrameStatisticsAndAUnitThatStaysBusy) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    auto& r = F()->Reporter();
    ASSERT_EQ(r.SetUnitUnderTestPower(true), S_OK);
    double average = 0, deviation = 0;
    ASSERT_EQ(r.AcquireFrameStatistics(&average, &deviation), S_OK);
    // The board's first line, against numpy's mean and (population) standard deviation.
    const int line = unit->Lines();
    std::string samples;
    for (size_t p = 0; p < unit->pixels; ++p)
        samples += (p ? "," : "") + std::to_string(qor::sim::usbboards::LineScanBoard::Sample(line, p));
    std::string out;
    // The reference values come from numpy. Where Python cannot be run or numpy is not installed
    // (the script then prints "none"), this comparison is left out and the remaining checks still
    // run. The average and deviation must agree to 1e-6.
    if (usbcam::RunPython(
            "import sys\ntry:\n import numpy as np\nexcept ImportError:\n print('none'); sys.exit(0)\n"
            "a=np.array([int(x) for x in sys.argv[1].split(',')])\nprint('%.6f %.6f' % (a.mean(), "
            "a.std()))\n",
            {samples}, &out) &&
        out.rfind("none", 0) != 0) {
        double m = 0, s = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &m, &s), 2);
        EXPECT_NEAR(average, m, 1e-6);
        EXPECT_NEAR(deviation, s, 1e-6);
    }
    // A second line differs: the statistics follow it.
    double average2 = 0;
    ASSERT_EQ(r.AcquireFrameStatistics(&average2, &deviation), S_OK);
    // Each simulated line lies 977 counts above the one before. The difference shows that a new
    // line was read and not the old one evaluated again.
    EXPECT_NEAR(average2 - average, 977.0, 1e-6);
    // Busy for ever: "Aquisition Failed" once five seconds of virtual time have gone.
    unit->busyPolls = 1000000;
    F()->Clear();
    const uint64_t before = clock.Milliseconds();
    EXPECT_EQ(r.AcquireFrameStatistics(&average, &deviation), E_FAIL);
    // A window and not an exact value: the wait moves in polling steps, so it may pass the five
    // seconds by a little, here by less than 100 ms.
    EXPECT_GE(clock.Milliseconds() - before, 5000u);
    EXPECT_LT(clock.Milliseconds() - before, 5100u);
    EXPECT_EQ(F()->Texts(), std::vector<std::string>{"Aquisition Failed"});
    // The failed acquisition also clears the average, which still held the value of the first
    // line. A caller that overlooks the error does not go on with an old measurement.
    EXPECT_EQ(average, 0);
}

// ---- tests, end to end --------------------------------------------------------------------------------

TEST_F(LScan, SramTestEndToEnd) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    // Two waits for two moments. The completion arrives while the unit is still on; the rest state
    // checked further down exists only once the worker has become idle.
    ASSERT_TRUE(F()->WaitCompletions(1));
    WaitIdle();
    auto lines = F()->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(F()->Has("Main Board Voltage Check \tMain Board Voltage Checks Passed"));
    EXPECT_TRUE(F()->Has("\t<Main Board SRAM Memory Test>"));
    EXPECT_EQ(lines.back().text, "Passed");
    EXPECT_EQ(lines.back().token, kPassed);
    // Then the fixture rests: unit and imager off, expander pins preset.
    EXPECT_EQ(fixture->registers[0xB1] & 0xC0, 0);
    // A stuck data bit: its error lines and "Failed" with token 0.
    F()->Clear();
    unit->badRam = {0x2345};
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    ASSERT_TRUE(F()->WaitCompletions(1));
    lines = F()->Lines();
    EXPECT_TRUE(F()->Has(
        "ERROR! SRAM@0x2345, Set to 0x00, Read 0x01  \tSRAM_READ={ADDRESS:0x2345;ReadVal:0x1;ExpVal:0x0}"));
    EXPECT_EQ(lines.back().text, "Failed");
    EXPECT_EQ(lines.back().token, kFailed);
}

TEST_F(LScan, TwoStartsRunInOrderAndRestOnceAfterBoth) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    // Clearing after the initialisation makes the pin count below exact: 16 for each of the two
    // tests and 16 for the single rest state, 48 together. A rest state between the tests would
    // make it 64.
    bus.driver().ClearTransfers();
    EXPECT_EQ(F()->StartTest(1, 29), E_INVALIDARG); // run only as the fixture's own step
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    ASSERT_TRUE(F()->WaitCompletions(2));
    WaitIdle();
    // Each test presets the 16 expander pins; the rest state sets them once more, after the second.
    EXPECT_EQ(Requests("zqezu-0", kExpanderPin).size(), 48u);
    std::vector<std::string> ends;
    for (const auto& l : F()->Lines())
        if (l.complete) ends.push_back(l.text);
    EXPECT_EQ(ends, (std::vector<std::string>{"Passed", "Passed"}));
}

// One test is held in the message box while two more are queued behind it. The abort must answer
// the two waiting ones without running them and leave the held one to finish by itself.
TEST_F(LScan, AbortAnswersEveryDroppedTestAndLaterStartsRun) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    // The first test hangs at its first operator question until the abort is in.
    std::mutex m;
    std::condition_variable cv;
    bool aborted = false, asking = false;
    zqhw::SetOperatorDialogFactory(nullptr);
    // Runs on the fixture's worker and blocks it until the test thread allows it to go on. It
    // refers to locals of this test, so it is uninstalled once the three completions are in.
    qor::com::SetComponentMessageBoxHandler([&](const std::string&, const std::string&, UINT) {
        std::unique_lock<std::mutex> lock(m);
        asking = true;
        cv.notify_all();
        cv.wait(lock, [&] { return aborted; });
        return qor::com::IDOK;
    });
    ASSERT_EQ(F()->StartTest(1, 27), S_OK); // waits in "Make sure serial Port 0 is shorted"
    {
        std::unique_lock<std::mutex> lock(m);
        // Makes sure the first test is really running before the others are queued. If the abort
        // came earlier, it could drop that test too, and three "not completed" answers would come
        // back.
        ASSERT_TRUE(cv.wait_for(lock, kHangBound, [&] { return asking; }));
    }
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    // Abort has to return while the first test is still blocked: `aborted`, which frees it, is set
    // after this call. An Abort that waited for the running test would hang here.
    EXPECT_EQ(F()->Abort(), S_OK);
    {
        std::lock_guard<std::mutex> lock(m);
        aborted = true;
    }
    cv.notify_all();
    ASSERT_TRUE(F()->WaitCompletions(3));
    qor::com::SetComponentMessageBoxHandler({});
    std::vector<long> tokens;
    for (const auto& l : F()->Lines())
        if (l.complete) tokens.push_back(l.token);
    // The count is asserted first because the checks below index into the list. The running test
    // reports first, then the two dropped ones.
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1], kNotCompleted);
    EXPECT_EQ(tokens[2], kNotCompleted);
    EXPECT_EQ(tokens[0], kPassed); // the running test ends as it would
    // Later starts run again.
    WaitIdle();
    F()->Clear();
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    ASSERT_TRUE(F()->WaitCompletions(1));
    EXPECT_EQ(F()->Lines().back().token, kPassed);
}

// The fixture released while its test waits inside a request to the unit under test: the release
// stops the worker and waits for it past the stop's own bound, so that the test's request
// returns into a fixture whose unit, links and reporter are all still there.
TEST_F(LScan, ReleaseWhileATestWaitsInAVendorRequestWaitsForTheTest) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    std::mutex m;
    std::condition_variable cv;
    // `armed` limits the hold to the first request, `inside` marks the time the test's request is
    // held, `unblock` ends it, and `released` is set once the controller is gone. All are read and
    // written under `m`.
    bool armed = true, inside = false, unblock = false, released = false, releasedWhileInside = false;
    const auto inner = unit->board->vendorRequest;
    unit->board->vendorRequest = [&, inner](const qor::io::usb::VendorRequestBlock& r,
                                            std::vector<uint8_t>& d) {
        {
            std::unique_lock<std::mutex> lock(m);
            if (armed) {
                armed = false;
                inside = true;
                cv.notify_all();
                cv.wait(lock, [&] { return unblock; });
                // Read on waking and before `inside` is cleared, so it shows whether the
                // controller had been released while this request was still pending. The lock ends
                // with the block, so the real handler runs without it.
                releasedWhileInside = released;
                inside = false;
            }
        }
        return inner(r, d);
    };
    // What the release does to the fixture board (switching it to rest) waits for the test.
    int fixtureRequestsWhileInside = 0;
    const auto fixtureInner = fixture->board->vendorRequest;
    fixture->board->vendorRequest = [&, fixtureInner](const qor::io::usb::VendorRequestBlock& r,
                                                      std::vector<uint8_t>& d) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (inside) ++fixtureRequestsWhileInside;
        }
        return fixtureInner(r, d);
    };
    ASSERT_EQ(F()->StartTest(1, 9), S_OK);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kHangBound, [&] { return inside; }));
    }
    const size_t waitingBefore = clock.Waiters();
    // The release needs its own thread since it blocks until the test has ended. This thread
    // leaves `ctl` alone until the join, because a unique_ptr is not protected against use from
    // two threads.
    std::thread releasing([&] {
        ctl.reset();
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    });
    // Well past the ten seconds the stop waits first (on the process clock), counted from when
    // it waits: time moved before would not be its.
    EXPECT_TRUE(clock.WaitForWaiters(waitingBefore + 1, kHangBoundMs));
    // 150 steps of 100 ms are 15 s, five more than the stop's first wait. A release that gave up
    // at that bound would show in the check that follows.
    for (int i = 0; i < 150; ++i)
        clock.Advance(100);
    {
        std::unique_lock<std::mutex> lock(m);
        // A short real wait for something that must not happen: false means the release is still
        // waiting. Only after that is the held request let go.
        EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return released; }));
        unblock = true;
        cv.notify_all();
    }
    releasing.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(releasedWhileInside);
    EXPECT_EQ(fixtureRequestsWhileInside, 0);
    // The wrappers refer to locals of this test, and the boards live until TearDown or later, so
    // the original handlers are put back.
    unit->board->vendorRequest = inner;
    fixture->board->vendorRequest = fixtureInner;
}

// Runs one started test to its end; the completion line.
Line RunToEnd(RecordingFixture* f, long board, long test) {
    // Clears first, so the completion found is the one of this run. Should none arrive, the failed
    // expectation is recorded and an empty line comes back. It returns at the completion, not when
    // the worker is idle, so callers add WaitIdle before they rely on the rest state.
    f->Clear();
    EXPECT_EQ(f->StartTest(board, test), S_OK);
    EXPECT_TRUE(f->WaitCompletions(1));
    for (const auto& l : f->Lines())
        if (l.complete) return l;
    return {};
}

TEST_F(LScan, SramTestStoppedByTheUnitIsNotCompleted) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    // Calls the reporter directly instead of StartTest, since the abort has to be set on a unit
    // that is already up. A test started through the queue would do its own bring-up first.
    // BeginTest supplies the board and test that StartTest would have set.
    auto& r = F()->Reporter();
    ASSERT_EQ(r.SetUnitUnderTestPower(true), S_OK);
    r.UnitUnderTest()->SetAbort(true);
    r.BeginTest(1, 9);
    EXPECT_EQ(r.TestMainBoardSram(), kNotCompleted);
    const auto lines = F()->Lines();
    EXPECT_EQ(lines.back().text, "Failed");
    // The text is the same as for a real failure; the token alone tells the two apart. A client
    // must judge by the token.
    EXPECT_EQ(lines.back().token, kNotCompleted);
}

TEST_F(LScan, FpgaWrap) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    Line end = RunToEnd(F(), 1, 24);
    EXPECT_EQ(end.text, "Passed");
    EXPECT_EQ(end.token, kPassed);
    // 1024 addresses a block: the first multiple above 32768.
    EXPECT_TRUE(F()->Has("FPGA Wrap Test \tLast Address Wrapped 33792"));
    EXPECT_EQ(Count(F()->Texts(), "FPGA Wrap Test \t!! Wrap Error"), 0u);
    // Every address one too high: eleven error lines, then the test ends.
    wiring->patternOffset = 1;
    end = RunToEnd(F(), 1, 24);
    EXPECT_EQ(end.token, kFailed);
    const auto lines = F()->Texts();
    EXPECT_EQ(Count(lines, "FPGA Wrap Test \t!! Wrap Error"), 11u);
    EXPECT_TRUE(F()->Has("FPGA Wrap Test \t!! Wrap Error !! Expected Address 0, Actual Address 1"));
    EXPECT_TRUE(F()->Has("FPGA Wrap Test \tLast Address Wrapped 11"));
    // The table file is loaded again afterwards (Toshiba: 501).
    WaitIdle();
    const auto tables = TablesLoaded();
    // Guards the index two from the end: with fewer than two entries the unsigned subtraction
    // would wrap round to a huge position.
    ASSERT_GE(tables.size(), 2u);
    EXPECT_EQ(tables[tables.size() - 2], 501); // then the switch-off table of the rest state
    EXPECT_EQ(tables.back(), 401);
}

TEST_F(LScan, ClockPrompts) {
    struct Case {
        int choice;
        std::string first;
    } cases[] = {
        {1, "Main Processor Board::CCD Clock Tests|Clock Test 1\n Expect 55 usec +/- 5 usec\nExpect 2.1KHz "
            "+/- 0.1 KHz"},
        {2, "Main Processor Board::CCD Clock Tests|Clock Test 1\n Expect 35 usec +/- 5 usec\nExpect 3.7KHz "
            "+/- 0.1 KHz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        choice = c.choice;
        Start(0, 5);
        F()->InitializeDiagnostics(nullptr);
        {
            std::lock_guard<std::mutex> lock(script.mutex);
            script.shown.clear();
            // Set for this run just before it starts. An answer beyond these two would be 1, so a
            // third question would not change the verdict; that is why the number of shown texts
            // is checked separately.
            script.verdicts = {1, 0}; // the second clock fails
        }
        const Line end = RunToEnd(F(), 1, 17);
        EXPECT_EQ(end.text, "Failed");
        EXPECT_EQ(end.token, kFailed);
        {
            std::lock_guard<std::mutex> lock(script.mutex);
            ASSERT_EQ(script.shown.size(), 2u); // no third clock
            EXPECT_EQ(script.shown[0], c.first);
        }
        EXPECT_TRUE(F()->Has("Frequency/Duty Cycle \tBUSEXP={PORT:1;PIN:0x3}"));
        EXPECT_TRUE(F()->Has("\tOPERATOR INPUT={VAL:OPERATOR FAILED}"));
        // The wiring refers to the unit and is released before it, and the controller before all
        // the boards. The next pass then starts on an empty bus.
        ctl.reset();
        fixture.reset();
        wiring.reset();
        unit.reset();
    }
}

// 48 bytes are sent in every case, and the simulated wiring loses or adds some: 48 - 1 = 47 and 48
// + 152 = 200. Too many bytes are as much an error as too few.
TEST_F(LScan, SerialLoopBack) {
    struct Case {
        size_t loss, extra;
        long token;
        std::string error;
    } cases[] = {
        {0, 0, kPassed, ""},
        {1, 0, kFailed,
         "ERROR! SerailPort 0, Sent 48 bytes, Read 47 bytes  "
         "\tSERIAL_PORT_LOOPBACK={PORT:0x0;TxBYTES:48;RxBYTES:47}"},
        {0, 152, kFailed,
         "ERROR! SerailPort 0, Sent 48 bytes, Read 200 bytes  "
         "\tSERIAL_PORT_LOOPBACK={PORT:0x0;TxBYTES:48;RxBYTES:200}"},
    };
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loss + c.extra);
        {
            // The wiring may still be used by the fixture's worker, so its settings change under
            // its own lock.
            std::lock_guard<std::mutex> lock(wiring->mutex);
            wiring->serialLoss = c.loss;
            wiring->serialExtra = c.extra;
        }
        // Drops bytes left over from the previous case. They would be read as part of this one and
        // spoil its count.
        unit->serialIn.clear();
        boxes.clear();
        const Line end = RunToEnd(F(), 1, 27);
        EXPECT_EQ(end.token, c.token);
        const auto lines = F()->Texts();
        EXPECT_EQ(Count(lines, "ERROR! SerailPort"), c.error.empty() ? 0u : 1u);
        if (!c.error.empty()) {
            EXPECT_TRUE(F()->Has(c.error));
        }
        EXPECT_TRUE(F()->Has("\t<Serial Port 0 Loop Back>"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "FYI|Make sure serial Port 0 is shorted");
        WaitIdle();
    }
}

// The socket supply has an upper limit of 3.500 V. On the 5 V converter 2867 counts are 2867 * 5 /
// 4096 = 3.49976 V, just inside, and 2876 counts are 3.5107 V, just outside.
TEST_F(LScan, ImagerStaticAnalogLevel) {
    struct {
        uint16_t count;
        long token;
        std::string line;
    } cases[] = {
        {2867, kPassed, " IB_VDD/VAD 3.500 \tToshiba CCD Power(Socket)={RO:3.500;LO:3.100;HI:3.500}"},
        {2876, kFailed,
         " IB_VDD/VAD 3.511 \tToshiba CCD Power(Socket)={RO:3.511;LO:3.100;HI:3.500;++:FAILED}"},
    };
    Start(5, 0);
    F()->InitializeDiagnostics(nullptr);
    EXPECT_EQ(FirstBoard(), kToshibaImager);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        {
            std::lock_guard<std::mutex> lock(fixture->mutex);
            fixture->counts[{0x48, 3}] = c.count;
        }
        const Line end = RunToEnd(F(), kToshibaImager, 19);
        EXPECT_EQ(end.token, c.token);
        EXPECT_TRUE(F()->Has(c.line));
        WaitIdle();
        EXPECT_EQ(fixture->registers[0xB1] & 0x40, 0); // imager off again
    }
}

TEST_F(LScan, ImagerDynamicAnalogLevels) {
    struct Case {
        uint32_t identity;
        long board;
        bool stuck; // the CCD output stays at 0.5 V
        size_t vscd;
        long token;
    } cases[] = {{6, kHamamatsuImager, false, 6, kPassed},
                 {5, kToshibaImager, false, 0, kPassed},
                 {5, kToshibaImager, true, 0, kFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + 10 * c.stuck);
        Start(c.identity, 0);
        F()->InitializeDiagnostics(nullptr);
        // The board's outputs follow the fixture DAC 0x0C (read on the 5 V converter).
        const bool stuck = c.stuck;
        auto* board = fixture.get();
        // Returning false leaves the other inputs at their preset counts. For the two handled ones
        // the DAC setting becomes volts on 3.3 V, then counts on 5 V, rounded by the added 0.5:
        // DAC count 2048 is 1.65 V and reads as 1352. The stuck output reads 410, which is 0.5 V.
        fixture->analog = [board, stuck](uint16_t adc, int input, uint16_t* count) {
            if (adc != 0x48 || (input != 5 && input != 6)) return false;
            const double volts = stuck && input == 5 ? 0.5 : board->dacs[0x0C] * 3.3 / 4096;
            *count = static_cast<uint16_t>(volts / (5.0 / 4096) + 0.5);
            return true;
        };
        const Line end = RunToEnd(F(), c.board, 20);
        EXPECT_EQ(end.token, c.token);
        const auto lines = F()->Texts();
        size_t adc2 = 0, vscd = 0, ccd = 0, failedCcd = 0;
        for (const auto& l : lines) {
            adc2 += l.rfind(" ADC_2 ", 0) == 0;
            vscd += l.rfind(" IB_VSCD ", 0) == 0;
            const bool isCcd = l.rfind(" IB_AD_CCD_IN ", 0) == 0;
            ccd += isCcd;
            failedCcd += isCcd && l.find("++:FAILED}") != std::string::npos;
        }
        // Seven rows: one before the sweep and six for the levels 0.5, 1.0, 1.5, 2.0, 2.5 and 3.0
        // V. The IB_VSCD rows are expected from the Hamamatsu imager and not from the Toshiba one.
        EXPECT_EQ(adc2, 7u); // before the sweep, then one per level 0.5 .. 3.0 V
        EXPECT_EQ(vscd, c.vscd);
        EXPECT_EQ(ccd, 6u);
        // Once a line failed, every later one carries the marker: 0.5 V is in band at the first level only.
        EXPECT_EQ(failedCcd, c.stuck ? 5u : 0u);
        WaitIdle();
        ctl.reset();
        fixture.reset();
    }
}

TEST_F(LScan, ShutterTest) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    Line end = RunToEnd(F(), 1, 33);
    EXPECT_EQ(end.token, kPassed);
    EXPECT_TRUE(F()->Has(
        "Shutter Test In Progress....   Use an Oscilloscope to Verify the Signal  \tPassed Shutter Test"));
    // The shutter signal needs a long run of acquisitions to be seen on an oscilloscope, so the
    // unit must have delivered at least 2000 lines. The question itself is answered by the
    // script's default verdict, 1.
    EXPECT_GE(unit->Lines(), 2000);
    // An acquisition that never ends: no question, "not completed".
    WaitIdle();
    // Set after WaitIdle, so that the first run has finished with the unit. The shown texts are
    // cleared as well: the first run's question would otherwise make the last check fail.
    unit->busyPolls = 1000000;
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        script.shown.clear();
    }
    end = RunToEnd(F(), 1, 33);
    EXPECT_EQ(end.token, kNotCompleted);
    EXPECT_TRUE(F()->Has("Aquisition Failed"));
    EXPECT_TRUE(F()->Has(
        "Shutter Test In Progress....   Use an Oscilloscope to Verify the Signal  \tFailed Shutter Test"));
    std::lock_guard<std::mutex> lock(script.mutex);
    EXPECT_TRUE(script.shown.empty());
}

TEST_F(LScan, RedChannelOffsetCodesAndSteps) {
    // The offset code is a sign bit and a magnitude, not two's complement. Negative values set bit
    // 8 and keep the amount in the low byte: -3 becomes 0x100 + 3 = 0x103, and -255 becomes 0x1FF.
    EXPECT_EQ(CZQLScanTestReporter::RedOffsetCode(0), 0);
    EXPECT_EQ(CZQLScanTestReporter::RedOffsetCode(254), 254);
    EXPECT_EQ(CZQLScanTestReporter::RedOffsetCode(-3), 0x103);
    EXPECT_EQ(CZQLScanTestReporter::RedOffsetCode(-255), 0x1FF);
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    auto& r = F()->Reporter();
    ASSERT_EQ(r.SetUnitUnderTestPower(true), S_OK);
    // The next line's average, and a target 100 counts below it: a step of 1 (inside 250), then
    // the following line lies 977 counts higher: a step of 2.
    double next = 0;
    for (size_t p = 0; p < unit->pixels; ++p)
        next += qor::sim::usbboards::LineScanBoard::Sample(unit->Lines() + 1, p);
    next /= unit->pixels;
    bus.driver().ClearTransfers();
    int32_t offset = 0;
    const auto target = static_cast<uint16_t>(next - 100);
    // The average climbs with every line (until the board's 16-bit samples wrap round).
    r.AdjustRedChannelOffset(0, 0, 0, target, &offset, 50, 50, 0);
    const auto codes = Requests("zqezu-1", 16);
    ASSERT_GE(codes.size(), 2u);
    // The code is carried in the value field of a two-byte read, so the number sent is found there
    // and not in the data.
    EXPECT_EQ(codes[0].block.value, 0x101);
    EXPECT_EQ(codes[1].block.value, 0x103);
    EXPECT_EQ(codes[0].block.direction, 1);
    EXPECT_EQ(codes[0].length, 2u);
    // An average already within the first tolerance ends at once.
    F()->Clear();
    bus.driver().ClearTransfers();
    double now = 0;
    for (size_t p = 0; p < unit->pixels; ++p)
        now += qor::sim::usbboards::LineScanBoard::Sample(unit->Lines() + 1, p);
    now /= unit->pixels;
    // The coming line lies 40 counts above the target, inside the tolerance of 50. The search must
    // accept it without sending a single offset code.
    EXPECT_EQ(r.AdjustRedChannelOffset(0, 0, 0, static_cast<uint16_t>(now - 40), &offset, 50, 50, 0), S_OK);
    EXPECT_TRUE(Requests("zqezu-1", 16).empty());
}

TEST_F(LScan, ToshibaSignalProcessorSweeps) {
    choice = 1;
    Start(0, 5);
    F()->InitializeDiagnostics(nullptr);
    const Line end = RunToEnd(F(), 1, 26);
    // This unit has no simulated signal chain, so whether the measurements pass is left open. The
    // test checks that both sweeps run through and how many levels they take.
    EXPECT_NE(end.token, kNotCompleted);
    const auto lines = F()->Texts();
    // Matches the end of a line, where the sweep's name stands. The length is checked first
    // because the start position, an unsigned difference, would wrap for a line shorter than the
    // suffix. Each total is the sweep's heading plus one line per level.
    auto count = [&](const std::string& suffix) {
        size_t n = 0;
        for (const auto& l : lines)
            n += l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
        return n;
    };
    // The balance sweep measures six levels (2.8 V excluded), the gain/linearity sweep eleven.
    EXPECT_EQ(count("\t*** Offset DAC Balance ***"), 1u + 6u);
    EXPECT_EQ(count("\t*** Gain/Linearity ***"), 1u + 11u);
    EXPECT_EQ(count("\tBase Line Acqusition"), 1u);
    EXPECT_TRUE(F()->Has("\t<Offset DAC Balance>"));
    EXPECT_TRUE(F()->Has("\t<Gain/Linearity>"));
}

TEST_F(LScan, SlaveI2CMismatch) {
    choice = 3; // the I2C Hamamatsu main board
    Start(0, 5);
    std::ofstream(folder / "pda_usb_I2C.hex") << ":011FF00005EB\n:00000001FF\n";
    // The variant's own supply limits: no main power input, a lower filtered supply.
    fixture->SetVolts(0x49, 1, 0.02);
    fixture->SetVolts(0x48, 2, 1.42);
    F()->InitializeDiagnostics(nullptr);
    struct Case {
        int corrupt;
        long token;
        // A corrupt position of -1 leaves the slave's bytes as they are. With 5, one byte comes
        // back changed (11H sent, 10H received), which gives one mismatch line and skips the
        // serial loop-back.
        size_t mismatches;
    } cases[] = {{-1, kPassed, 0}, {5, kFailed, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corrupt);
        {
            std::lock_guard<std::mutex> lock(fixture->mutex);
            fixture->slaveCorrupt = c.corrupt;
        }
        unit->serialIn.clear();
        const Line end = RunToEnd(F(), 1, 27);
        EXPECT_EQ(end.token, c.token);
        const auto lines = F()->Texts();
        EXPECT_TRUE(F()->Has("\t<Main Board RS232/Slave I2C Test>"));
        EXPECT_EQ(Count(lines, "Sent: "), c.mismatches);
        if (c.mismatches) {
            EXPECT_TRUE(F()->Has("Sent: 11H  Received: 10H \tSent: 11H  Received: 10H"));
            EXPECT_FALSE(F()->Has("\t<Serial Port 0 Loop Back>")); // the loop-back does not run
        } else {
            EXPECT_TRUE(F()->Has("\t<Serial Port 0 Loop Back>"));
        }
        // The boxes are not cleared between the cases, so this covers the runs so far and not just
        // the last one.
        EXPECT_TRUE(boxes.empty()); // no "shorted" box on the I2C variant
        WaitIdle();
    }
}

// The piece's own road, as a client meets it: the fixture made by the class table for product 505,
// events through the controller interface's connection point.
TEST(LScanRoad, SramTestThroughTheControllerInterface) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    CZQUSBFirmwareLoader::ResetLastImage();
    SetHeadBoardChooser([] { return 1; });
    const auto folder =
        std::filesystem::path(qor::os::TempFolder()) / ("lscanroad" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* name : {"LineScan_Toshiba1.txt", "LineScan_Toshiba2.txt", "ToshibaTheWorks.txt"})
        std::ofstream(folder / name) << "s 15 1\n";
    struct Case {
        std::vector<uint32_t> badRam;
        long token;
    } cases[] = {{{}, kPassed}, {{0x3001}, kFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        // Made anew for each case and destroyed in reverse: the session goes before the
        // controller, and the controller before the boards and the bus. The folder and the head
        // board answer stay the same for both cases.
        qor::sim::UsbBus bus;
        qor::sim::lscan::LScanFixtureBoard fixture(bus, 0);
        fixture.identity = 0;
        qor::sim::usbboards::LineScanBoard unit(bus, 1);
        unit.badRam = c.badRam;
        // No factory is given, so the controller picks the class by product number. The cast below
        // shows that it is the line-scan fixture. There is no recorder here; what a client would
        // receive arrives in the session's sink.
        usbcam::UsbController ctl(CZQUSBLScanFixture::kProductId, 0);
        ASSERT_EQ(ctl.connectResult, S_OK);
        auto* f = dynamic_cast<CZQUSBLScanFixture*>(ctl.Controller());
        ASSERT_NE(f, nullptr);
        f->SetVariable(f->FirmwarePathToken(), ccdctl::Text(qor::os::Utf8ToUtf16((folder / "").string())));
        ccdctl::DiagSession session(ctl.itf);
        ASSERT_TRUE(session.Ok());
        EXPECT_EQ(session.Initialize(), S_OK);
        EXPECT_EQ(session.diag->StartTest(1, 9), S_OK);
        // One deadline for both waits: first for the completion event, then for the worker to
        // reach its rest state. A hang in either is therefore bounded by 240 s in all.
        const auto end = std::chrono::steady_clock::now() + kHangBound;
        while (session.sink.Completed().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        while ((f->IsBusy() || !f->IsQueueEmpty()) && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        // Disconnects before the results are read, so no event can arrive while they are being
        // compared.
        session.Unadvise();
        std::vector<std::string> status = session.sink.StatusTexts();
        const auto completed = session.sink.Completed();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].status, c.token);
        EXPECT_EQ(completed[0].board, 1);
        EXPECT_EQ(completed[0].test, 9);
        // Compared up to the duration, since the number of seconds after it depends on the run.
        EXPECT_EQ(completed[0].text.rfind(c.token == kPassed ? "Passed \t DURATION={TIME(Sec):"
                                                             : "Failed \t DURATION={TIME(Sec):",
                                          0),
                  0u);
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status[0], "[Main Processor Board:SRAM Memory Test]\n");
        EXPECT_NE(std::find(status.begin(), status.end(),
                            "Main Board Voltage Check \tMain Board Voltage Checks Passed"),
                  status.end());
        EXPECT_NE(std::find(status.begin(), status.end(), "Found Line Scan Device ID"), status.end());
        const bool errorLine =
            std::find(status.begin(), status.end(),
                      "ERROR! SRAM@0x3001, Set to 0x00, Read 0x01  "
                      "\tSRAM_READ={ADDRESS:0x3001;ReadVal:0x1;ExpVal:0x0}") != status.end();
        // Checked in both directions: the line for the bad cell must be there when the test fails
        // and absent when it passes.
        EXPECT_EQ(errorLine, c.token == kFailed);
    }
    SetHeadBoardChooser({});
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// ---- the signal chain ------------------------------------------------------------------------------

size_t CountWith(const std::vector<std::string>& lines, const std::string& part) {
    // Counts lines that contain `part` anywhere. Several of the texts searched for begin with a
    // tab and follow other output on the same line, which the prefix search Count would miss.
    size_t n = 0;
    for (const auto& l : lines)
        n += l.find(part) != std::string::npos;
    return n;
}

TEST_F(LScan, HamamatsuSignalChainSlopeSweepAndGroupTest) {
    // The red offset lifts 900 counts to the 1000 +/- 50 band in ten steps; the fixture's own
    // offset (2 mV) is found in three one-count steps; the sweep saturates past 0.9 V of signal.
    choice = 2;
    Start(0, 5);
    // The chain is a local object and is destroyed before TearDown runs. That is why the
    // controller is released at the end of this test and of the others that use a chain, rather
    // than being left to TearDown.
    qor::sim::lscan::SignalChain chain(*fixture, *unit, wiring.get());
    F()->InitializeDiagnostics(nullptr);
    Line end = RunToEnd(F(), 1, 26);
    EXPECT_EQ(end.token, kPassed);
    auto lines = F()->Texts();
    EXPECT_EQ(chain.RedOffset(), 10);
    EXPECT_EQ(CountWith(lines, "\tExpected Counts:"), 9u); // the tenth step is above 60000: not judged
    EXPECT_EQ(CountWith(lines, "Change in Counts:"), 9u);
    EXPECT_EQ(CountWith(lines, "\tGroup Test - PASSED"), 1u);
    EXPECT_EQ(CountWith(lines, "+++ FAILED"), 0u);
    EXPECT_EQ(CountWith(lines, "\tDetected signal level change - In Counts: "), 1u);

    // A fixture whose signal never reaches the board: the offset search gives up after 15 steps.
    chain.deadZone = 1.0;
    end = RunToEnd(F(), 1, 26);
    EXPECT_EQ(end.token, kFailed);
    lines = F()->Texts();
    EXPECT_EQ(CountWith(lines, "\tFailed to find Fixture Offset"), 1u);
    // The red offset's set-up, the baseline and the 15 steps.
    EXPECT_EQ(CountWith(lines, "\tTest Conditions:"), 17u);
    ctl.reset(); // the controller's last requests still reach the chain
}

TEST_F(LScan, AdjustDacToCountsStepsAndSettles) {
    choice = 2;
    Start(0, 5);
    qor::sim::lscan::SignalChain chain(*fixture, *unit, wiring.get());
    F()->InitializeDiagnostics(nullptr);
    auto& r = F()->Reporter();
    ASSERT_EQ(r.SetUnitUnderTestPower(true), S_OK);
    // One count of the fixture's DAC 0x0D is one count of the average.
    chain.level = [this](double, double, double, int) {
        std::lock_guard<std::mutex> lock(fixture->mutex);
        return 1000.0 + fixture->dacs[0x0D] - 2000;
    };
    // Starting from 1000, a target of 975 is 25 counts away and calls for a first step of 6, while
    // 995 is 5 away and calls for 1. The target 1001 is one count off, which is accepted without a
    // correction.
    const struct {
        int32_t target;
        double gain;
        int firstStep; // 0: no correction
    } cases[] = {{975, 1.0, 6}, {995, 1.0, 1}, {1001, 0.5, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(r.WriteDacCount(0x0D, 2000), S_OK);
        // Cleared after the DAC is set to 2000, so that the list holds the adjustment's own writes
        // and not the preset.
        fixture->i2cWrites.clear();
        int32_t count = 2000;
        EXPECT_EQ(r.AdjustDacToCounts(true, true, 0x0D, &count, c.target, c.gain), 1) << c.target;
        std::vector<int> written;
        // A DAC write is two bytes, with the upper four bits of the count in the low half of the
        // first. 2000 - 6 = 1994 is 0x7CA and goes out as 07 CA. Writes to other addresses are
        // left out.
        for (const auto& [address, bytes] : fixture->i2cWrites)
            if (address == 0x0D && bytes.size() == 2) written.push_back((bytes[0] & 0x0F) << 8 | bytes[1]);
        if (c.firstStep == 0) {
            EXPECT_TRUE(written.empty()) << c.target;
            EXPECT_EQ(count, 2000);
        } else {
            ASSERT_FALSE(written.empty()) << c.target;
            EXPECT_EQ(written[0], 2000 - c.firstStep) << c.target;
            // Settled within a count of the target.
            EXPECT_NEAR(count, 2000 - (1000 - c.target), 1) << c.target;
        }
    }
    // Frames that never agree within a count: no level, no correction, a failure.
    int flip = 0;
    // Successive frames alternate between 1000 and 1005, so two in a row differ by five counts.
    // The adjustment must then return 0 and leave the DAC count alone, as there is no level to
    // correct from.
    chain.level = [&flip](double, double, double, int) { return 1000.0 + 5 * (flip++ % 2); };
    int32_t count = 2000;
    F()->Clear();
    EXPECT_EQ(r.AdjustDacToCounts(true, true, 0x0D, &count, 900, 1.0), 0);
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(CountWith(F()->Texts(), "\tAcquisitions Did Not Settle  +++ FAILED"), 1u);
    ctl.reset(); // the controller's last requests still reach the chain
}

TEST_F(LScan, MainBoardDacOffsetAtTheLimitAndHamamatsuIntensities) {
    // The main DAC's read-back rises at DAC count c0 with k counts of the 5 V converter: the
    // offset is (ceil(13.2 c0) - 20 k) / 16384 V, 1638/16384 (passes) or 1639/16384 (fails).
    choice = 2;
    Start(0, 5);
    qor::sim::lscan::SignalChain chain(*fixture, *unit, wiring.get());
    F()->InitializeDiagnostics(nullptr);
    // Two settings on either side of the limit. For 168 and 29: 13.2 * 168 = 2217.6, rounded up to
    // 2218, less 580 is 1638. For 159 and 23: 2098.8 becomes 2099, less 460 is 1639. In volts that
    // is 0.09998 and 0.10004.
    const struct {
        int c0, k;
        long token;
    } offsets[] = {{168, 29, kPassed}, {159, 23, kFailed}};
    for (const auto& c : offsets) {
        // DAC 12 reads 0 below c0, jumps to k there and then rises. The factor 3.3 / 5 turns DAC
        // counts on 3.3 V into converter counts on 5 V. The other DACs follow that line from zero,
        // so the offset under test is the only one.
        chain.boardReadback = [c](int dac, int count) {
            if (dac != 12) return count * 3.3 / 5;
            return count < c.c0 ? 0.0 : c.k + (count - c.c0) * 3.3 / 5;
        };
        EXPECT_EQ(RunToEnd(F(), 1, 22).token, c.token) << c.c0;
    }
    // Every step's intensity inclusive of its limits.
    const std::pair<double, long> intensities[] = {{30500, kPassed}, {35500, kPassed}, {35501, kFailed}};
    for (const auto& [level, token] : intensities) {
        // The level is the same whatever the lamp or DAC settings, so the value tested is exactly
        // the one in the table. It is copied by name because a structured binding cannot be
        // captured directly before C++20.
        chain.level = [level = level](double, double, double, int) { return level; };
        EXPECT_EQ(RunToEnd(F(), 1, 23).token, token) << level;
    }
    ctl.reset(); // the controller's last requests still reach the chain
}

} // namespace
