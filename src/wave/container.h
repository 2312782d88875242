#ifndef VANDRUSK_WAVE_CONTAINER_H_
#define VANDRUSK_WAVE_CONTAINER_H_

/// The containers the wave core reads, told apart by a file's first bytes:
/// the RIFF family (RIFF, RF64, BW64) with WAVE inside, Sony Wave64, AIFF
/// and AIFF-C, Apple's CAF.

#include <cstddef>
#include <cstdint>

enum class Container { kUnknown, kRiff, kRf64, kBw64, kW64, kAiff, kAiffC, kCaf };

/// The bytes SniffContainer looks at: W64's two GUIDs and the size between.
inline constexpr size_t kSniffedBytes = 40;

struct SniffedContainer {
  Container container = Container::kUnknown;
  /// The form type the container's header states ("WAVE", "AIFF", "AIFC"
  /// at offset 8, as many bytes as the file holds), "caff" for a CAF file
  /// of at least 8 bytes, "WAVE" for a W64 file whose wave GUID is whole;
  /// none otherwise.
  uint8_t formType[4] = {0, 0, 0, 0};
  size_t formTypeLength = 0;

  bool FormTypeIs(const char* type) const;
};

/// The container of a file whose first `length` bytes (up to kSniffedBytes)
/// are `head`. FORM is AIFF or AIFF-C only with that form type; the RIFF
/// family is named by its id whatever its form type.
SniffedContainer SniffContainer(const unsigned char* head, size_t length);

/// RIFF, RF64 and BW64: 32-bit little-endian chunks from offset 12.
bool IsRiffFamily(Container container);

/// "RIFF", "RF64", "BW64", "W64", "AIFF", "AIFF-C", "CAF"; "?" for kUnknown.
const char* ContainerName(Container container);

/// Sony Wave64's GUIDs of RIFF's own ids: the four-character id followed
/// by one of two fixed tails.
inline constexpr uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                         0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
inline constexpr uint8_t kW64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

#endif  // VANDRUSK_WAVE_CONTAINER_H_
