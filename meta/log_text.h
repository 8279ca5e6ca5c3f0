// Outside text (a server's description, a nickname, a server's refusal) as it
// goes into an event line.
#pragma once

#include <string>

namespace meta {

// Printable ASCII as it is, anything else as \xNN, so that outside text
// cannot forge lines or terminal sequences.
std::string LogText(const std::string& bytes);

}  // namespace meta
