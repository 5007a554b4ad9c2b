// Settings of the controller component.
#pragma once

#include <string>

namespace zqhw {

// The login of the network CCD controller's FTP server: the values "FtpUser" and "FtpPassword"
// under HKLM "SOFTWARE\Vantrel\General Settings\ControllerTypes\Orvella", else the values the
// controllers ship with. The password is never traced or shown.
std::string FtpUser();
std::string FtpPassword();

} // namespace zqhw
