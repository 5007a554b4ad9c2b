// The control file: its COM class, its registration and the creator of its kernel objects.

#include <new>

#include "control.h"
#include "objects.h"
#include "qor/os/text.h"

// Both macros have to be defined ahead of typelib_define.h, since an included header sees only the
// macros set before it.
#define QOR_TYPELIB_FILE "qor/automation/qoractivex.def"
#define QOR_TYPELIB_NAME QORACTIVEXLib
#include <qor/com/typelib_define.h>

namespace qor::automation {

// A created object belongs to the caller, who frees it through Release. An unmatched name gives
// kFail and leaves *out as it was.
HResult CreateControlObject(IQorObject** out, const char* name, IHostKernel* kernel) {
    if (!out || !name || !kernel) return kFail;
    try {
        if (os::IEquals(name, "Recorder.ActiveX")) {
            *out = new ActiveXRecorder(kernel);
            return kOk;
        }
        // A null result means the name is not a video object's, so the search goes on to the name
        // test below.
        if (IQorObject* video = CreateVideoObject(name, kernel)) {
            *out = video;
            return kOk;
        }
        if (os::IEquals(name, "Supporter.ActiveXMath")) {
            *out = new MathSupporter(kernel);
            return kOk;
        }
    } catch (const std::bad_alloc&) {
        *out = nullptr;
        return kOk;
    }
    return kFail;
}

} // namespace qor::automation

namespace {
void InitModule(qor::com::ComModule& m) {
    m.SetName("QorActiveX");
    m.SetTypeLib({LIBID_QORACTIVEXLib, 1, 0, "QorActiveX ActiveX Control module"});
    m.AddClass(qor::com::MakeClassEntry<qor::automation::CQorActiveXCtrl>(
        CLSID_QorActiveX, kQorActiveXProgId, "QORACTIVEX.QorActiveXCtrl", "QorActiveX Control", "Apartment",
        LIBID_QORACTIVEXLib));
    // The page's class sits in an unnamed namespace in property_page.cpp, so its class entry has
    // to come from a function there.
    m.AddClass(qor::automation::PropertyPageClassEntry());
}
} // namespace

QOR_COM_MODULE(InitModule)

extern "C" __attribute__((visibility("default"))) qor::HResult
QorObjectCreator(qor::IQorObject** out, const char* name, qor::IHostKernel* kernel) {
    return qor::automation::CreateControlObject(out, name, kernel);
}
