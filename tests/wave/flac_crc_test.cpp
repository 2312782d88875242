#include "wave/flac_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// CRC-16 one bit at a time, as the polynomial defines it: the reference for
// every form of FlacCrc16.
uint16_t BitwiseCrc16(const unsigned char* data, size_t n, uint16_t crc = 0) {
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// Bytes of a simple generator, dense in 0xFF and in the bytes a sync code's
// second byte may be when `syncs` is set.
Bytes Noise(size_t n, uint32_t seed, bool syncs = false) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const auto byte = static_cast<unsigned char>(seed >> 24);
    out[i] = !syncs ? byte
                    : (byte < 64    ? 0xFF
                       : byte < 128 ? static_cast<unsigned char>(0xF7 + (byte & 3))
                                    : byte);
  }
  return out;
}

size_t ByteBySyncSearch(const unsigned char* data, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i)
    if (data[i] == 0xFF && (data[i + 1] == 0xF8 || data[i + 1] == 0xF9)) return i;
  return n;
}

struct Form {
  FlacWideForm form;
  const char* name;
};
constexpr Form kForms[] = {{FlacWideForm::kPortable, "portable"},
                           {FlacWideForm::kSse, "SSE"},
                           {FlacWideForm::kAvx512, "AVX-512"}};

TEST(FlacCrcTest, CheckValues) {
  const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(FlacCrc8(check.data(), check.size()), 0xF4);
  EXPECT_EQ(FlacCrc16(check.data(), check.size()), 0xFEE8);
}

// Every form the processor runs against the bitwise definition: every
// length up to past the widest step's joins (256 bytes a step, then 64,
// then 16, then the table), from starts that are not aligned, and continued
// from a state as the walk carries it across its reads.
TEST(FlacCrcTest, EveryFormAgreesWithTheBitwiseDefinition) {
  const Bytes data = Noise(1400, 7);
  for (const Form& form : kForms) {
    if (!FlacWideFormRuns(form.form)) continue;
    SCOPED_TRACE(form.name);
    for (size_t start = 0; start < 4; ++start) {
      for (size_t n = 0; start + n <= 1300; ++n) {
        const unsigned char* at = data.data() + start;
        ASSERT_EQ(FlacCrc16As(form.form, at, n, 0x1D0F), BitwiseCrc16(at, n, 0x1D0F))
            << "length " << n << " from " << start;
      }
    }
  }
}

TEST(FlacCrcTest, ZerosAdvanceTheStateAsZeroBytesWould) {
  for (const uint64_t count : {0u, 1u, 15u, 16u, 17u, 1000u, 65537u}) {
    SCOPED_TRACE(count);
    const Bytes zeros(static_cast<size_t>(count), 0);
    EXPECT_EQ(FlacCrc16Zeros(0xBEEF, count), FlacCrc16(zeros.data(), zeros.size(), 0xBEEF));
  }
}

// Every form finds the first sync code a byte-by-byte search finds, in
// bytes thick with 0xFF and near misses (0xF7, 0xFA), whatever the length
// and alignment; a sync whose second byte lies past the end is none.
TEST(FlacCrcTest, EveryFormFindsTheFirstSyncCode) {
  for (const Form& form : kForms) {
    if (!FlacWideFormRuns(form.form)) continue;
    SCOPED_TRACE(form.name);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      const Bytes data = Noise(40 + seed * 3, seed, seed % 2 == 0);
      for (size_t start : {size_t{0}, size_t{1}, size_t{7}}) {
        const size_t n = data.size() - start;
        ASSERT_EQ(FindFlacSyncAs(form.form, data.data() + start, n),
                  ByteBySyncSearch(data.data() + start, n))
            << "seed " << seed << " from " << start;
      }
    }
    // No 0xFF at all but where asked for: at each place, and at the end
    // with its second byte outside.
    for (size_t n = 2; n <= 200; ++n) {
      for (size_t place : {size_t{0}, n / 2, n - 2, n - 1}) {
        Bytes data(n + 1, 0x12);
        data[place] = 0xFF;
        data[place + 1] = 0xF9;
        const size_t expected = place + 1 < n ? place : n;
        ASSERT_EQ(FindFlacSyncAs(form.form, data.data(), n), expected)
            << "length " << n << " sync at " << place;
      }
    }
  }
}

}  // namespace
