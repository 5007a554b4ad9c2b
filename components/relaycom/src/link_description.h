// Link descriptions of the link object: "S...:port,baud,data,parity,stop,handshake",
// "G...:address", "I...:host,port,protocol", "U...:prefix,product,serial".
#pragma once

#include <memory>
#include <string>

#include "comm_dev.h"

// Builds the link a description names; null when its first character is none of S, G, I, U
// (either case). `description` holds the text as device bytes (ISO-8859-1).
std::unique_ptr<CCommDev> MakeLinkFromDescription(const std::string& description);

// A field of a description read as a decimal integer: leading blanks, an optional sign and
// digits; anything else reads as 0.
long DescriptionField(const std::string& field);
