/*
 * Tells whether descriptor 1 is a terminal.
 */
#include "../crypt_extra.h"

#include <unistd.h>

namespace dos {

// Any isatty failure, such as a closed descriptor, gives false.
bool StandardOutputIsTerminal() { return ::isatty(1) == 1; }

}  // namespace dos
