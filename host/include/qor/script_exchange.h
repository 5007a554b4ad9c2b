#pragma once
// The exchange between the automation control (on the script thread) and the script launcher's
// commander (on the main thread): request modes of "MessageBoxMode" and the values of the other
// request parameters of "Commander.VBSLauncher". Both sides use these names.

#include <cstdint>

namespace qor::exchange {

// "MessageBoxMode": any other value is the style of a message box ("MessageBoxRet" answers).
inline constexpr std::uint32_t kModeStatusText = 123456789;     // no answer
inline constexpr std::uint32_t kModeInput = 1234567;            // "ReturnMessage"
inline constexpr std::uint32_t kModeRange = 1234569;            // "ReturnMessage" "from#to"
inline constexpr std::uint32_t kModeChoice = 1234568;           // "MessageBoxRet" 1-10, 0 none
inline constexpr std::uint32_t kModeOpenFile = 123456;          // "ReturnMessage"
inline constexpr std::uint32_t kModeSaveFile = 12345;           // "ReturnMessage"
inline constexpr std::uint32_t kModeFolder = 123455;            // "ReturnMessage" (kept on Cancel)
inline constexpr std::uint32_t kModeWaitNonBlocking = 12345678; // "MessageBoxScriptNB"; "#" closes
inline constexpr std::uint32_t kModeWaitBlocking = 12345668;    // held until the notice closes
inline constexpr std::uint32_t kModeNone = 0;

// Pieces of a request text are separated by '#'; the choice caption follows '$'.
inline constexpr char kFieldSeparator = '#';
inline constexpr char kCaptionSeparator = '$';

// "ExportWMF".
inline constexpr std::uint32_t kExportDone = 0;
inline constexpr std::uint32_t kExportRequest = 1;
inline constexpr std::uint32_t kExportNoArea = 2;
inline constexpr std::uint32_t kExportFailed = 3;

// "AutoScript": the drop file of the launcher.
inline constexpr std::uint32_t kAutoScriptOff = 0;
inline constexpr std::uint32_t kAutoScriptPoll = 1;
inline constexpr std::uint32_t kAutoScriptRunStarted = 2;
inline constexpr std::uint32_t kAutoScriptStarted = 3;

// "TriggerFunc": the acquisition step a trigger script runs at.
inline constexpr std::uint32_t kTriggerBeforeAll = 10;
inline constexpr std::uint32_t kTriggerBeforeAcq = 0;
inline constexpr std::uint32_t kTriggerAfterAcq = 1;
inline constexpr std::uint32_t kTriggerAfterDark = 5;
inline constexpr std::uint32_t kTriggerAfterAll = 20;

// Commands of the launcher's commander sent by the script thread and the wait notice.
inline constexpr std::int32_t kCommandRunScript = 101; // argument: pointer to the path text
inline constexpr std::int32_t kCommandRunStarted = 1001;
inline constexpr std::int32_t kCommandWaitClosed = 1002;
// OnUpdateCommand index that tells the commander its menu lists changed.
inline constexpr std::int32_t kUpdateMenuLists = 12345;

} // namespace qor::exchange
