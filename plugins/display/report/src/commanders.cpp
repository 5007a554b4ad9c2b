// The report module's commanders: "Commander.Report" (the page templates and the item palette)
// and "Commander.Print" (printing from any thread of the program).
#include <QApplication>
#include <QThread>

#include <memory>
#include <mutex>
#include <thread>

#include "page.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::report {

namespace {

IHostKernel* K() {
    return sdk::Kernel();
}

// False as long as no application object exists, so print commands arriving that early are
// deferred too.
bool OnGuiThread() {
    return qApp && QThread::currentThread() == qApp->thread();
}

// The position in this table is the item index for GetItem, OnCommand and pictures_. A new entry
// also needs the bound 6 in both methods and the array size raised. The text doubles as the name
// of the bitmap resource.
const struct {
    const char* text;
    const char* object;
} kPalette[] = {{"Header", "Draw.Header"}, {"Footer", "Draw.Footer"}, {"Text", "Draw.Text"},
                {"Image", "Draw.Image"},   {"Graph", "Draw.Graph"},   {"Figure", "Draw.Figure"},
                {"Param", "Draw.Param"}};

// ---- commanders --------------------------------------------------------------------------------

class ReportCommander : public sdk::CommanderBase {
public:
    HResult GetItem(std::int32_t index, const char*, const char** text, const char**, Word,
                    BitmapHandle* bitmap) override {
        if (index < 0 || index > 6) return kFail;
        if (text) *text = kPalette[index].text;
        if (bitmap) {
            // Loaded on first request and owned by the commander; the handle given out points into
            // pictures_ and is valid only while the commander lives.
            if (!pictures_[index])
                pictures_[index] = std::make_unique<ui::Bitmap>(
                    ui::LoadBitmap(static_cast<os::HMODULE>(sdk::ThisModule()),
                                   std::string_view(kPalette[index].text), true));
            *bitmap = pictures_[index].get();
        }
        return kOk;
    }
    HResult CreateWidget(std::int32_t, const char*, WindowHandle, WindowHandle*) override { return kFail; }
    HResult OnCommand(std::int32_t index, const char** text) override {
        if (index < 0 || index > 6) return kFail;
        // Choosing an item only hands back the name of the drawing object; nothing is created
        // here.
        if (text) *text = kPalette[index].object;
        return kOk;
    }
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t*) override {
        if (command == 32805 && ui) ui->SetCheck(1);
        return kOk;
    }

private:
    std::unique_ptr<ui::Bitmap> pictures_[7];
};

class PrintCommander : public sdk::CommanderBase {
public:
    // No windows for the bars: a success here would make the kernel ask for index after index.
    HResult CreateWidget(std::int32_t, const char*, WindowHandle, WindowHandle*) override { return kFail; }
    HResult GetItem(std::int32_t, const char*, const char**, const char**, Word, BitmapHandle*) override {
        return kOk;
    }
    HResult OnCommand(std::int32_t command, const char**) override {
        const bool known = command == 0 || command == 57605 || command == 57607 || command == 57609;
        if (!known) return kFail;
        // windows and printing live on the user-interface thread only: a command from any other
        // thread waits for that thread's next idle poll
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!OnGuiThread() || (seen_ && std::this_thread::get_id() != uiThread_)) {
                // There is one slot: a second command deferred before the next poll replaces the
                // first. The caller gets kOk although nothing has run yet.
                deferred_ = command;
                return kOk;
            }
        }
        // Runs after the lock is released. The mutex is not recursive, so an update call arriving
        // on this thread while a window is open would otherwise block for good.
        return Run(command);
    }
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t*) override {
        std::int32_t run = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (OnGuiThread()) {
                // A call without ui on the user-interface thread serves as the poll. The slot is
                // emptied before running, so a nested poll cannot start the command twice. run
                // holds the command plus one, because 0 is itself a command: 57607 becomes 57608,
                // and 0 becomes 1.
                if (!ui && deferred_ >= 0) run = deferred_, deferred_ = -1, ++run;
                uiThread_ = std::this_thread::get_id();
                seen_ = true;
            }
        }
        if (run) Run(run - 1);
        if (ui && command == 57605) {
            ui->Enable(true);
            return kOk;
        }
        return kFail;
    }

private:
    HResult Run(std::int32_t command) {
        if (command == 0 || command == 57605) {
            RunPageDesigner();
            return kOk;
        }
        IQorObject* page = nullptr;
        bool made = false;
        // An existing page is reused; a new one is created only when the lookup finds none.
        if (Failed(K()->LookupObject("Widget.Page", nullptr, nullptr, &page, nullptr, nullptr)) || !page) {
            if (Failed(K()->CreateObject("Widget.Page", nullptr, &page, nullptr, nullptr, nullptr, nullptr,
                                         nullptr)) ||
                !page)
                return kOk;
            made = true;
        }
        auto* widget = static_cast<IQorWidget*>(page);
        // Only a page made here needs its window created, and that has to happen before the
        // command reaches it.
        if (made) {
            Rect r{0, 0, 4000, 300};
            WindowHandle view = nullptr;
            widget->Create(ui::toHandle(MainWindow()), &view, &r, 0, nullptr, 0, 0, 0);
        }
        widget->Command(command);
        return kOk;
    }

    std::mutex mutex_;
    std::thread::id uiThread_;
    bool seen_ = false;
    // -1 means that nothing is waiting; 0 would not do, as it is a valid command.
    std::int32_t deferred_ = -1;
};

} // namespace

IQorObject* MakeReportCommander() {
    return new (std::nothrow) ReportCommander();
}
IQorObject* MakePrintCommander() {
    return new (std::nothrow) PrintCommander();
}

} // namespace qor::report
