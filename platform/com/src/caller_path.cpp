/*
 * Turns a file name given by a caller into the path to use, and raises E_ACCESSDENIED with the
 * reason as error information when it is refused.
 */
#include <qor/com/caller_path.h>

namespace qor::com {

std::string CallerFileName(std::string_view name, qor::os::ScriptUse use, std::string_view source,
                           REFIID iid) {
    std::string why;
    std::optional<std::string> path = qor::os::CallerPath(name, use, &why);
    if (!path) {
        Check(ReportError(source, "Path refused: " + why, iid, E_ACCESSDENIED));
        throw ComError(E_ACCESSDENIED); // not reached: Check raises for a failure
    }
    return std::move(*path);
}

} // namespace qor::com
