#include <ctime>

#include "console/numbers/numbers.h"

TimeOfDay LocalTimeOfDay() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return TimeOfDay{};
  }
  const time_t seconds = now.tv_sec;
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return TimeOfDay{};
  }
  TimeOfDay time;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  // A leap second (tm_sec 60) counts as the last second of its minute, so the
  // time of day stays below 24 hours.
  time.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return time;
}
