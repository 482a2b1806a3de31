// Date, time and starting another program.
#pragma once

#include <string>

namespace dos {

struct DateTime {
  int year = 0;     // full year
  int month = 0;    // 1 to 12
  int day = 0;      // 1 to 31
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local date and time.
DateTime Now();

// Starts the program file exactly as named (no search along a path list)
// with the command tail split into words at blanks, never through a shell,
// and waits for it to end. Returns 0 when it ran (its own exit code is not
// looked at), else the DOS error number: 2 program not found, 8 not enough
// memory, 5 not allowed. When it ran and exitCode is given, that receives
// the program's own exit code, or -1 when a signal ended it.
int StartProgram(const std::string& program, const std::string& tail, int* exitCode = nullptr);

}  // namespace dos
