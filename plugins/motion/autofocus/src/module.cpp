// QorAutofocus: the focus search over a focus drive, and the objective piezo.
#include "autofocus.h"
#include "options.h"
#include "pifoc.h"
#include "pifoc_page.h"
#include "qor/os/resources.h"

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{2000, "Pool.Init\nController.Autofocus"}, {6000, "Pool.StageZ\nController.Pifoc\n0\nPiFoc"}},
    .dialogs = {qor::autofocus::OptionsTemplate(), qor::autofocus::PifocPageTemplate()},
})

namespace {
const qor::sdk::CreatorEntry kObjects[] = {
    {"Controller.Autofocus", &qor::sdk::Make<qor::autofocus::AutofocusController>},
    {"Controller.Pifoc", &qor::sdk::Make<qor::autofocus::PifocController>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
