// The local clock as a test twin: it gives the times of day a test scripted
// and notes each reading in the add-on log (running its hook), so that a test sees the elapsed
// time it chose and where the clock was read among the add-on calls. Linked
// ahead of the numbers library, it stands in for the platform clock.

#include "console/numbers/numbers.h"
#include "dialogue/recording_addon.h"

TimeOfDay LocalTimeOfDay() {
  recording::Append(recording::kClockRead, {});
  if (recording::onCall) recording::onCall(recording::log.back());
  std::deque<TimeOfDay>& readings = recording::clockReadings;
  if (readings.empty()) return TimeOfDay{};
  const TimeOfDay reading = readings.front();
  if (readings.size() > 1) readings.pop_front();
  return reading;
}
