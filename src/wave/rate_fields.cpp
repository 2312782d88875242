/*
 * Lays the rate and the byte rate out in one 8-byte buffer, so that a single positioned write
 * replaces both together.
 */
#include "wave/rate_fields.h"

#include "wave/little_endian.h"

void EncodeRateFields(uint32_t rate, uint32_t byteRate, unsigned char out[8]) {
  little_endian::Put32(out, rate);
  little_endian::Put32(out + 4, byteRate);
}

Status PatchRateFields(File& file, uint64_t fmtBodyOffset, uint32_t rate, uint32_t byteRate) {
  unsigned char fields[8];
  EncodeRateFields(rate, byteRate, fields);
  return file.WriteAt(fmtBodyOffset + kRateFieldsInFmt, fields, sizeof fields);
}
