#ifndef VANDRUSK_TESTS_FAULTS_SANITIZER_BUILD_H_
#define VANDRUSK_TESTS_FAULTS_SANITIZER_BUILD_H_

/// Whether this is an AddressSanitizer build. AddressSanitizer reserves far
/// more address space than a process uses and aborts on a failed allocation,
/// so an address-space limit cannot be used there: such tests take the
/// allocation seam instead.

#if defined(__SANITIZE_ADDRESS__)
#define VANDRUSK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANDRUSK_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef VANDRUSK_ADDRESS_SANITIZER
#define VANDRUSK_ADDRESS_SANITIZER 0
#endif

inline constexpr bool kAddressSanitizerBuild = VANDRUSK_ADDRESS_SANITIZER != 0;

#endif  // VANDRUSK_TESTS_FAULTS_SANITIZER_BUILD_H_
