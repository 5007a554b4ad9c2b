// Settings of the controller component.
#pragma once

#include <string>

namespace zqhw {

// The login of the network CCD controller's FTP server: the values "FtpUser" and "FtpPassword"
// under HKLM "SOFTWARE\Vantrel\General Settings\ControllerTypes\Orvella", else the values the
// controllers ship with. The password is never traced or shown.
std::string FtpUser();
std::string FtpPassword();

// The access code that unlocks the power-supply fixture's "Repetitive Shutter Test": the value
// "AccessCode" under HKLM "SOFTWARE\Vantrel\General Settings\ControllerTypes\VelloranPSFixture",
// else "VZK". Compared without regard to case; never traced or shown.
std::string PSFixtureAccessCode();

} // namespace zqhw
