#ifndef VANDRUSK_COMMON_STORE_DOUBLE_H_
#define VANDRUSK_COMMON_STORE_DOUBLE_H_

/// The one rounding of an extended real to a double that the wave core (a
/// file's duration) and the console's numbers share.

#include "common/extended.h"

#if VANDRUSK_X87
/// Stores an extended real into a double, rounding to nearest even. Goes
/// through memory so that i686 code cannot keep the extended value in an x87
/// register where a double is meant.
inline double StoreAsDouble(long double value) {
  volatile double stored = static_cast<double>(value);
  return stored;
}
#endif

/// The same rounding of the portable type. Its result is a double in memory
/// already: what i686 code then does with it is a double's arithmetic.
inline double StoreAsDouble(const Extended& value) {
  volatile double stored = value.ToDouble();
  return stored;
}

#endif  // VANDRUSK_COMMON_STORE_DOUBLE_H_
