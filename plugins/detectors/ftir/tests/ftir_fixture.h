// The FTIR module of the build on the FTIR control stand-in: a kernel of the test's own over a copy
// of the plug-in tree with the data-object and file-filter modules, the control registered in the
// tree's components folder, SPC results written with the file formats library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ftir_control.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/filters/formats.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor::test {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Gives each test its own plug-in tree, a registered control library and a one-row spectrum for
// that control to deliver. The constructor also opens the library itself, which gives the test the
// control block it uses to steer the control and read its calls, and a function that ends a
// running scan. The helpers fetch objects from the kernel and turn the raw detector calls into
// values that are easy to compare. The kernel must stop before the library is released, and the
// destructor keeps that order.
class FtirTest : public sim::PluginKernelTest {
public:
    FtirTest() : sim::PluginKernelTest("qor-ftir", QOR_TEST_BIN_DIR) {
        UseUi(&plainUi_);
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorMyInstrument"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject", "QorPrandelFile"});
        const std::string component = Tree().Path("components/QorSimFtirControl.so");
        Tree().Copy(QOR_SIM_FTIR_CONTROL, "components/QorSimFtirControl.so");
        os::reg::DropCache();
        com::SetProgramFolder(Tree().Root());
        EXPECT_EQ(com::RegisterServerLibrary(component), S_OK);
        // Opened by the path that was registered, so the loader hands out one instance and block_
        // is the same memory the control works on. RTLD_LOCAL keeps its symbols out of global
        // lookup; they are reached through dlsym.
        handle_ = dlopen(component.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr);
        // The first function is called at once for the address of the block; the second is only
        // stored, for tests to call when a scan should end.
        block_ = reinterpret_cast<sim::FtirControlBlock* (*)()>(dlsym(handle_, "QorSimFtirControl"))();
        finish_ = reinterpret_cast<void (*)()>(dlsym(handle_, "QorSimFtirFinish"));
        // Reset comes before the file path is set; tests that reset the block again must set
        // spcFile again too.
        block_->Reset();
        spectrum_ = Tree().Path("spectrum.spc");
        WriteSpectrum(spectrum_, 1);
        block_->spcFile = spectrum_;
    }
    ~FtirTest() override {
        StopKernel();
        if (handle_) dlclose(handle_);
        ui::PromptService::clearLog();
    }

    // An SPC file of `rows` spectra of 8 points: row r, point i holds 100 r + i.
    void WriteSpectrum(const std::string& path, int rows, const char* unit = "cm-1") {
        filters::DataSet d;
        d.instance = "Spectrum";
        // One row makes a one-dimensional set of 8 points, more rows a set of rows by 8. Values
        // are stored row by row, so point 3 of row 2 is 203.
        d.sizes = rows == 1 ? std::vector<std::int32_t>{8} : std::vector<std::int32_t>{rows, 8};
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < 8; ++i)
                d.values.push_back(static_cast<float>(100 * r + i));
        // The spectral axis is the last dimension: index 0 for one row, 1 for several.
        filters::Axis& x = d.EnsureAxis(d.Dims() - 1);
        x.unit = unit;
        x.name = "Spectr";
        x.hasRange = true;
        x.first = 400;
        x.last = 4000;
        std::string bytes, error;
        // A fatal assertion needs a void function and leaves only this one, so a caller carries on
        // after a failure.
        ASSERT_TRUE(filters::WriteSpc(d, {}, bytes, &error)) << error;
        std::ofstream(path, std::ios::binary) << bytes;
    }

    void Prepare(HostKernel& k) override {
        if (allModules_) k.SetHostOptions(HOST_ALL_MODULES);
    }
    // Null when the kernel cannot supply the object. After StopKernel a pointer from an earlier
    // call must be fetched anew.
    IQorDetector* Detector() {
        IQorObject* o = nullptr;
        if (Failed(K().FindObject("Detector.MyInstrument", nullptr, &o, nullptr, nullptr)) || !o)
            return nullptr;
        return static_cast<IQorDetector*>(o);
    }
    IQorController* Aperture() {
        IQorObject* o = nullptr;
        if (Failed(K().FindObject("Controller.MyInstrument", nullptr, &o, nullptr, nullptr)) || !o)
            return nullptr;
        return static_cast<IQorController*>(o);
    }
    struct Row {
        HResult result = kFail;
        std::int32_t columns = 0, rows = 0;
        std::uint32_t done = 0;
        std::vector<float> values;
    };
    // Fetches one row per call, so a result of several rows takes several calls. The values are
    // copied out because the buffer ends with the call; on failure they stay empty.
    Row Get(IQorDetector* d) {
        Row row;
        std::int32_t sizes[2] = {0, 0}, type = 0, first = -1, count = 0;
        float buffer[8] = {};
        void* data = buffer;
        double offset = -1;
        row.result = d->GetData(nullptr, 0, sizes, &type, &data, &first, &count, 8, &offset, &row.done);
        if (Succeeded(row.result)) {
            EXPECT_EQ(type, 8);
            row.columns = sizes[0];
            row.rows = sizes[1];
            row.values.assign(buffer, buffer + 8);
        }
        return row;
    }
    std::uint32_t Busy(IQorDetector* d) {
        // Neither 0 nor 1, so a status that was never written shows up in the comparison.
        std::uint32_t busy = 7;
        EXPECT_EQ(d->GetStatus(&busy), kOk);
        return busy;
    }
    // The temporary files the detector left behind.
    int TempFiles() {
        const char* temp = nullptr;
        K().GetTempFile(&temp);
        int n = 0;
        // No temporary path counts as no files. The rfind at position 0 tests whether a name
        // begins with the prefix.
        if (temp && fs::exists(temp))
            for (const auto& e : fs::directory_iterator(temp))
                if (e.path().filename().string().rfind("Qor", 0) == 0) ++n;
        return n;
    }
    // Repeats the formula of WriteSpectrum, so the two must change together: row 2 gives 200 to
    // 207.
    static std::vector<float> Expected(int row) {
        std::vector<float> v;
        for (int i = 0; i < 8; ++i)
            v.push_back(static_cast<float>(100 * row + i));
        return v;
    }
    // Handed to the kernel by address in the constructor; as a member it lasts until the
    // destructor body has stopped the kernel.
    IKernelUi plainUi_;
    bool allModules_ = true;
    void* handle_ = nullptr;
    sim::FtirControlBlock* block_ = nullptr;
    void (*finish_)() = nullptr;
    std::string spectrum_;
};

} // namespace qor::test
