#pragma once

// The show model reaches the wait box and the message pump through the program-wide UI services
// (platform/os/UiServices.h); this header adds the name the program gives itself in its messages.

#include "platform/os/UiServices.h"

namespace show {

inline constexpr char16_t ProgramDisplayName[] = u"Prismet";

} // namespace show
