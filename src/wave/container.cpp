/*
 * Identifies a file's container from its leading bytes. SniffContainer tries CAF and Wave64 first
 * and returns early for them, because their form type is a fixed string set here, not bytes copied
 * from offset 8. The other ids are compared after that copy, and FORM also needs the copied type
 * to choose its container.
 */
#include "wave/container.h"

#include <algorithm>
#include <cstring>

namespace {

void SetFormType(SniffedContainer* sniffed, const void* bytes, size_t length) {
  // A 10-byte RIFF file passes length 2 here, so two bytes are kept and FormTypeIs matches
  // nothing.
  sniffed->formTypeLength = std::min<size_t>(length, 4);
  std::memcpy(sniffed->formType, bytes, sniffed->formTypeLength);
}

}  // namespace

bool SniffedContainer::FormTypeIs(const char* type) const {
  return formTypeLength == 4 && std::memcmp(formType, type, 4) == 0;
}

SniffedContainer SniffContainer(const unsigned char* head, size_t length) {
  SniffedContainer sniffed;
  const auto startsWith = [&](const void* id, size_t n) {
    // The length test comes first so that memcmp stays within a short head.
    return length >= n && std::memcmp(head, id, n) == 0;
  };
  if (startsWith("caff", 4)) {
    if (length >= 8) SetFormType(&sniffed, "caff", 4);
    sniffed.container = Container::kCaf;
    return sniffed;
  }
  if (startsWith(kW64Riff, 16)) {
    // The second GUID fills bytes 24 to 39, hence 40; a shorter file is still kW64, without a form
    // type.
    if (length >= 40 && std::memcmp(head + 24, kW64Wave, 16) == 0) SetFormType(&sniffed, "WAVE", 4);
    sniffed.container = Container::kW64;
    return sniffed;
  }
  // The RIFF family and AIFF: the form type at offset 8.
  if (length > 8) SetFormType(&sniffed, head + 8, length - 8);
  if (startsWith("FORM", 4)) {
    // Any other FORM type leaves the container kUnknown but keeps the copied form type.
    if (sniffed.FormTypeIs("AIFF")) sniffed.container = Container::kAiff;
    if (sniffed.FormTypeIs("AIFC")) sniffed.container = Container::kAiffC;
  } else if (startsWith("RIFF", 4)) {
    sniffed.container = Container::kRiff;
  } else if (startsWith("RF64", 4)) {
    sniffed.container = Container::kRf64;
  } else if (startsWith("BW64", 4)) {
    sniffed.container = Container::kBw64;
  }
  return sniffed;
}

bool IsRiffFamily(Container container) {
  return container == Container::kRiff || container == Container::kRf64 ||
         container == Container::kBw64;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kRiff: return "RIFF";
    case Container::kRf64: return "RF64";
    case Container::kBw64: return "BW64";
    case Container::kW64: return "W64";
    case Container::kAiff: return "AIFF";
    case Container::kAiffC: return "AIFF-C";
    case Container::kCaf: return "CAF";
    case Container::kUnknown: break;
  }
  return "?";
}
