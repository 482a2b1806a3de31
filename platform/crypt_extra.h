// What CRYPT asks of the host beyond the shared services.
#pragma once

namespace dos {

// True when the standard output is a terminal. A run whose coded bytes may
// go to the standard output draws its screen elsewhere when it is not.
bool StandardOutputIsTerminal();

}  // namespace dos
