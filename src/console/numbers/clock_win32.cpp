// The local time of day from GetLocalTime.

#include <windows.h>

#include "console/numbers/numbers.h"

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return TimeOfDay{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}
