// A unit follower in a module of its own, as the peak and baseline modules have theirs: it
// converts one kept position through the converter it is handed and notes each call as a
// "TestFollower.Calls" registration ("kind|from|to|axis|converted value") for the test.
#include <cstdio>
#include <string>

#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

using namespace qor;

namespace {

class TestFollower : public sdk::ObjectBase<IQorModifier> {
public:
    HResult ConvertUnits(const char* kind, Word, const char* fromUnit, const char* toUnit, std::int32_t axis,
                         IQorObject* data, IQorObject* converter) override {
        float kept = 500.f;
        HResult r = kFail;
        if (converter)
            r = static_cast<IQorConverter*>(converter)->Convert(kind, 0, fromUnit, toUnit, &kept, 1, data,
                                                                nullptr, 0, 8);
        char value[64];
        std::snprintf(value, sizeof value, "%.2f", Succeeded(r) ? static_cast<double>(kept) : -1.0);
        const std::string note = std::string(kind ? kind : "") + "|" + (fromUnit ? fromUnit : "") + "|" +
                                 (toUnit ? toUnit : "") + "|" + std::to_string(axis) + "|" + value +
                                 (data ? "" : "|no data");
        sdk::Kernel()->AddRegistration("TestFollower.Calls", note.c_str(), 0, 0, nullptr);
        return kOk;
    }
};

const sdk::CreatorEntry kObjects[] = {
    {"Modifier.TestFollower", &sdk::Make<TestFollower>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    return kernel->AddRegistration("UnitModifier", "Modifier.TestFollower", 0, 0, nullptr);
}

QOR_MODULE_RESOURCES({.strings = {{1, "TestFollower"}}})
