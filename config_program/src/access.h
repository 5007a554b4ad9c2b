#pragma once
// The log-in of QorConfig: the access codes live in the setting file "QorSetup.ini" (section
// "Access") as salted SHA-256 hashes of the lower-cased codes, "<salt hex>:<hash hex>".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor/os/sha256.h"

namespace qor::config {

struct Access {
    bool modify = false; // modification allowed
    bool store = false;  // the "Save" button is shown
    bool load = false;   // the "Instrument" dialog comes first
    std::int32_t level = 2;
    bool operator==(const Access&) const = default;
};

// The keys of section "Access", in the order they are tried.
inline constexpr const char* kAccessKeys[] = {"Modify", "Store", "Load", "Administrator"};

// Evaluates a typed code against the hashes in `setupIni`. Case is ignored (ASCII).
Access EvaluateCode(std::string_view code, const std::string& setupIni);

// "<salt hex>:<hash hex>" for a code and a salt (the form the setting holds).
std::string HashCode(std::string_view code, std::string_view salt);

using os::Sha256;

} // namespace qor::config
