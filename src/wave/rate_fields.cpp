#include "wave/rate_fields.h"

namespace {

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void EncodeRateFields(uint32_t rate, uint32_t byteRate, unsigned char out[8]) {
  Put32(out, rate);
  Put32(out + 4, byteRate);
}

Status PatchRateFields(File& file, uint64_t fmtBodyOffset, uint32_t rate, uint32_t byteRate) {
  unsigned char fields[8];
  EncodeRateFields(rate, byteRate, fields);
  return file.WriteAt(fmtBodyOffset + kRateFieldsInFmt, fields, sizeof fields);
}
