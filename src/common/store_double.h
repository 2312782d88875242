#ifndef VANDRUSK_COMMON_STORE_DOUBLE_H_
#define VANDRUSK_COMMON_STORE_DOUBLE_H_

/// The one rounding of an extended real to a double that the wave core (a
/// file's duration) and the console's numbers share. Header-only, so that
/// neither depends on the other for it.

/// Stores an extended real into a double, rounding to nearest even. Goes
/// through memory so that i686 code cannot keep the extended value in an x87
/// register where a double is meant.
inline double StoreAsDouble(long double value) {
  volatile double stored = static_cast<double>(value);
  return stored;
}

#endif  // VANDRUSK_COMMON_STORE_DOUBLE_H_
