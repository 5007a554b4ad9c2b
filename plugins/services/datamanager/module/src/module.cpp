// QorDataManager: the unit system and the data commander.
#include "data_manager.h"
#include "qor/os/resources.h"
#ifdef QOR_DATAMANAGER_WITH_UI
#include "data_dialogs.h"
#endif

using namespace qor::os::res;

QOR_MODULE_RESOURCES({
    .strings = {{1, "Data"}, {1000, "Data range Ctrl+D"}, {1001, "Information Ctrl+I"}},
})

namespace {
// Objects are created by these exact strings. The tests register their factories under the same
// spellings, so a renamed entry has to be renamed there too.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Converter.Dispather", &qor::sdk::Make<qor::services::ConverterDispatcher>},
    {"Commander.Data", &qor::sdk::Make<qor::services::DataCommander>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
#ifdef QOR_DATAMANAGER_WITH_UI
    qor::services::InstallDataDialogs();
#endif
    // The result of the registrations is the result of the module's init.
    return qor::services::RegisterDataManager(kernel);
}
