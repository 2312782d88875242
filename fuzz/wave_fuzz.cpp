// The wave core on arbitrary files: the input bytes become a file that goes
// through TestInputFile, ReadWaveHeader, CheckWaveHeader and DeriveLength,
// then WriteOutputFile to a distinct file and over itself, each result held
// against the reference of the header and writer rules.
//
// Input layout: 4 bytes the new rate (little endian), 2 bytes the length of a
// file already standing under the output name (0xFFFF: none), then the file.
// A stated data size far beyond the file is brought down to below its size
// first, so that no run allocates more than a few kilobytes.
//
// The header reader meets the bytes in memory too: its places for the RIFF
// family (RF64 and BW64 walked by ds64, chunks after the data), Wave64, AIFF
// and CAF against a reference walk, the first iXML and smpl chunks of the
// RIFF family, the extent and the statement of the rate, the file after the
// new rate's bytes are written read again, and the same result when stopping
// early or (unless it reports it) when its reads fail.
//
// The chunk parser meets the file's bytes first, as they came, in memory:
// whole, stopping at fmt and data, and with its reads failing from an offset
// taken from the stale-file bytes. Each walk must end, keep every chunk
// header inside the file, step forward, and agree with the others.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz_check.h"
#include "reference_wave.h"
#include "support/wave_layout.h"
#include "wave/audio_header.h"
#include "wave/header_rate.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/wave_header.h"

namespace {

std::string gFolder;
std::string gInput;
std::string gOutput;

void RemoveFiles() {
  unlink(gInput.c_str());
  unlink(gOutput.c_str());
  rmdir(gFolder.c_str());
}

void WriteWhole(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0, "cannot create %s", path.c_str());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0, "cannot write %s", path.c_str());
    done += static_cast<size_t>(n);
  }
  close(fd);
}

Bytes ReadWhole(const std::string& path) {
  Bytes bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  close(fd);
  return bytes;
}

// The first offset at which two byte strings differ, for the report.
size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// An id as text for the report: bytes outside printable ASCII as \xNN, so
// that an id of NUL bytes does not print like an empty one.
std::string Escaped(const std::string& id) {
  std::string text;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
      text += c;
    } else {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      text += code;
    }
  }
  return text;
}

int At(const Bytes& bytes, size_t i) { return i < bytes.size() ? bytes[i] : -1; }

void CheckSame(const Bytes& got, const Bytes& expected, const char* what) {
  const size_t at = FirstDifference(got, expected);
  FUZZ_CHECK(got == expected,
             "%s: %zu bytes, expected %zu; first difference at offset %zu: 0x%02x, expected 0x%02x "
             "(-1: none)",
             what, got.size(), expected.size(), at, At(got, at), At(expected, at));
}

// Rewrites a stated data size far beyond the file to one below its size,
// where the reference finds it, until none is left (or gives up).
bool CapDataSize(Bytes& file) {
  const uint64_t limit = file.size() + 64;
  for (int round = 0; round < 8; ++round) {
    const ReferenceHeader h = ReferenceReadHeader(file);
    if (h.statedDataSize == 0xFFFFFFFFu || h.statedDataSize <= limit) return true;
    const uint32_t capped = static_cast<uint32_t>(h.statedDataSize % (limit + 1));
    for (int i = 0; i < 4; ++i) {
      const uint64_t at = h.dataSizeOffset + static_cast<uint64_t>(i);
      if (at < file.size()) file[at] = static_cast<uint8_t>(capped >> (8 * i));
    }
  }
  const ReferenceHeader h = ReferenceReadHeader(file);
  return h.statedDataSize == 0xFFFFFFFFu || h.statedDataSize <= limit;
}

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

ReadAtFunction ReadsOf(const Bytes& bytes, uint64_t failFrom) {
  return [&bytes, failFrom](uint64_t offset, void* into, size_t n, size_t* got) {
    *got = 0;
    FUZZ_CHECK(n > 0 && offset <= bytes.size() && bytes.size() - offset >= n,
               "the parser read %zu bytes at %llu of a %zu-byte file", n,
               static_cast<unsigned long long>(offset), bytes.size());
    if (offset + n > failFrom) return OwnFailure("read", FailureKind::kIo, 5, "fails from here");
    std::memcpy(into, bytes.data() + offset, n);
    *got = n;
    return Status::Ok();
  };
}

// `samePad` false: a walk whose read of the byte after an odd body failed
// cannot tell whether the pad is missing.
bool SameChunk(const ChunkInfo& a, const ChunkInfo& b, bool samePad) {
  return std::memcmp(a.id, b.id, 4) == 0 && a.headerOffset == b.headerOffset &&
         a.statedSize == b.statedSize && a.size == b.size && a.sizeUnknown == b.sizeUnknown &&
         (!samePad || a.padMissing == b.padMissing);
}

// The walks of `file`: their invariants, and that the stopped and the failed
// walks are prefixes of the whole one.
void CheckParser(const Bytes& file, uint64_t failFrom) {
  WaveLayout whole;
  FUZZ_CHECK(ParseWaveLayout(file.size(), ReadsOf(file, UINT64_MAX), ParseOptions{}, &whole),
             "a walk over memory that never fails reported a failure");
  FUZZ_CHECK(whole.chunks.size() <= file.size() / 8, "%zu chunks in %zu bytes", whole.chunks.size(),
             file.size());
  uint64_t next = 12;
  for (size_t i = 0; i < whole.chunks.size(); ++i) {
    const ChunkInfo& c = whole.chunks[i];
    FUZZ_CHECK(c.headerOffset >= next && c.headerOffset + 8 <= file.size() &&
                   c.bodyOffset == c.headerOffset + 8,
               "chunk %zu at %llu (expected from %llu) in %zu bytes", i,
               static_cast<unsigned long long>(c.headerOffset),
               static_cast<unsigned long long>(next), file.size());
    FUZZ_CHECK(std::memcmp(c.id, file.data() + c.headerOffset, 4) == 0, "chunk %zu id", i);
    // A size other than the stated one only for 0xFFFFFFFF, and a chunk of
    // unknown size only last.
    FUZZ_CHECK(c.size == c.statedSize || c.statedSize == kUnknownChunkSize, "chunk %zu size", i);
    FUZZ_CHECK(!c.sizeUnknown || i + 1 == whole.chunks.size(), "chunk %zu of unknown size", i);
    next = c.bodyOffset + c.size;
  }
  // The walk against the reference's: the first fmt and data where it
  // finds them, by the same sizes.
  const ReferenceContainer ref = ReferenceWalkContainer(file);
  if (ref.name == "RIFF" || ref.name == "RF64" || ref.name == "BW64") {
    FUZZ_CHECK(whole.fmt.has_value() == ref.formatFound &&
                   (!ref.formatFound || whole.chunks[*whole.fmt].bodyOffset == ref.formatBody),
               "the layout's fmt chunk differs from the reference's");
    FUZZ_CHECK(whole.data.has_value() == ref.dataFound &&
                   (!ref.dataFound || (whole.chunks[*whole.data].bodyOffset == ref.dataBody &&
                                       whole.chunks[*whole.data].size == ref.dataSize)),
               "the layout's data chunk differs from the reference's");
  }
  for (const auto& [index, id] : {std::pair{whole.fmt, "fmt "}, std::pair{whole.data, "data"}}) {
    if (!index) {
      for (const ChunkInfo& c : whole.chunks)
        FUZZ_CHECK(std::memcmp(c.id, id, 4) != 0, "a %s chunk walked but not reported", id);
      continue;
    }
    FUZZ_CHECK(*index < whole.chunks.size() && std::memcmp(whole.chunks[*index].id, id, 4) == 0,
               "the %s index", id);
    for (size_t i = 0; i < *index; ++i)
      FUZZ_CHECK(std::memcmp(whole.chunks[i].id, id, 4) != 0, "not the first %s chunk", id);
  }

  ParseOptions stopping;
  stopping.stopAtFmtAndData = true;
  WaveLayout stopped;
  WaveLayout failed;
  FUZZ_CHECK(ParseWaveLayout(file.size(), ReadsOf(file, UINT64_MAX), stopping, &stopped),
             "the stopping walk reported a failure");
  const bool failedOk =
      ParseWaveLayout(file.size(), ReadsOf(file, failFrom), ParseOptions{}, &failed);
  for (const WaveLayout* part : {&stopped, &failed}) {
    FUZZ_CHECK(part->chunks.size() <= whole.chunks.size(), "a partial walk went further");
    for (size_t i = 0; i < part->chunks.size(); ++i) {
      const bool last = i + 1 == part->chunks.size();
      FUZZ_CHECK(
          SameChunk(part->chunks[i], whole.chunks[i], !(part == &failed && last && !failedOk)),
          "chunk %zu differs", i);
    }
  }
  if (stopped.fmt && stopped.data)
    FUZZ_CHECK(stopped.fmt == whole.fmt && stopped.data == whole.data &&
                   stopped.chunks.size() == std::max(*stopped.fmt, *stopped.data) + 1,
               "the stopping walk went past fmt and data");
  if (failedOk) {
    FUZZ_CHECK(failed.chunks.size() == whole.chunks.size(), "a walk without failure stopped short");
  }
}

bool SamePlace(const ChunkPlace& a, const ChunkPlace& b) {
  return a.found == b.found && a.bodyOffset == b.bodyOffset && a.statedSize == b.statedSize &&
         a.bodySize == b.bodySize;
}

bool SameHeader(const AudioHeader& a, const AudioHeader& b) {
  return a.container == b.container && a.fault == b.fault && SamePlace(a.format, b.format) &&
         SamePlace(a.data, b.data) && a.dataOffset == b.dataOffset && a.dataBytes == b.dataBytes &&
         a.frames == b.frames && a.statementPlaces.size() == b.statementPlaces.size();
}

AudioHeader ReadHeader(const Bytes& file, uint64_t failFrom, bool stop, bool* ok) {
  AudioHeader header;
  HeaderOptions options;
  options.stopAtFormatAndData = stop;
  *ok = ReadAudioHeader(file.size(), ReadsOf(file, failFrom), options, &header).ok();
  return header;
}

void CheckReader(const Bytes& file, uint64_t failFrom, uint32_t newRate) {
  bool ok = false;
  const AudioHeader header = ReadHeader(file, UINT64_MAX, false, &ok);
  FUZZ_CHECK(ok, "a header read over memory that never fails reported a failure");
  if (header.ok()) {
    FUZZ_CHECK(
        header.dataOffset <= file.size() && file.size() - header.dataOffset >= header.dataBytes,
        "%llu sample bytes at %llu of a %zu-byte file",
        static_cast<unsigned long long>(header.dataBytes),
        static_cast<unsigned long long>(header.dataOffset), file.size());
    FUZZ_CHECK(!header.statementPlaces.empty() && header.statementPlaces.size() <= 3,
               "%zu statements", header.statementPlaces.size());
  }
  for (const StatementPlace& s : header.statementPlaces)
    FUZZ_CHECK(
        s.offset <= file.size() && (s.where == RatePlace::kIxml || s.where == RatePlace::kSmpl ||
                                    file.size() - s.offset >= s.length),
        "a statement at %llu", static_cast<unsigned long long>(s.offset));

  const ReferenceContainer ref = ReferenceWalkContainer(file);
  if (!ref.name.empty()) {
    FUZZ_CHECK(ref.name == ContainerName(header.container), "container %s, expected %s",
               ContainerName(header.container), ref.name.c_str());
    FUZZ_CHECK(header.format.found == ref.formatFound &&
                   (!ref.formatFound || (header.format.bodyOffset == ref.formatBody &&
                                         header.format.bodySize == ref.formatSize)),
               "format chunk at %llu (%d), expected %llu (%d)",
               static_cast<unsigned long long>(header.format.bodyOffset), header.format.found,
               static_cast<unsigned long long>(ref.formatBody), ref.formatFound);
    FUZZ_CHECK(header.data.found == ref.dataFound &&
                   (!ref.dataFound || (header.data.bodyOffset == ref.dataBody &&
                                       header.data.bodySize == ref.dataSize)),
               "data chunk at %llu (%d), expected %llu (%d)",
               static_cast<unsigned long long>(header.data.bodyOffset), header.data.found,
               static_cast<unsigned long long>(ref.dataBody), ref.dataFound);
    if (ref.name == "RIFF" || ref.name == "RF64" || ref.name == "BW64") {
      // The first iXML and smpl chunks, after the data too: RF64/BW64 step
      // over it by ds64's size.
      const struct {
        RatePlace where;
        bool found;
        uint64_t body;
        uint64_t size;
      } others[] = {{RatePlace::kIxml, ref.ixmlFound, ref.ixmlBody, ref.ixmlSize},
                    {RatePlace::kSmpl, ref.smplFound, ref.smplBody, ref.smplSize}};
      for (const auto& other : others) {
        const StatementPlace* seen = nullptr;
        for (const StatementPlace& st : header.statementPlaces)
          if (st.where == other.where) seen = &st;
        FUZZ_CHECK(
            (seen != nullptr) == other.found &&
                (seen == nullptr || (seen->offset == other.body && seen->length == other.size)),
            "%s at %llu (%d), expected %llu (%d)",
            other.where == RatePlace::kIxml ? "iXML" : "smpl",
            static_cast<unsigned long long>(seen != nullptr ? seen->offset : 0), seen != nullptr,
            static_cast<unsigned long long>(other.body), other.found);
      }
    }
    if (header.ok() && header.data.found) {
      uint64_t offset = 0;
      uint64_t bytes = 0;
      ReferenceExtent(file, ref, &offset, &bytes);
      FUZZ_CHECK(header.dataOffset == offset && header.dataBytes == bytes,
                 "%llu sample bytes at %llu, expected %llu at %llu",
                 static_cast<unsigned long long>(header.dataBytes),
                 static_cast<unsigned long long>(header.dataOffset),
                 static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset));
    }
  }

  // The new rate written where the header states it: the file reads the
  // same but for the rate.
  PositionedWrite write;
  if (header.ok() && newRate != 0 && EncodeHeaderRate(header, newRate, &write).ok()) {
    Bytes changed = file;
    std::memcpy(changed.data() + write.offset, write.bytes.data(), write.bytes.size());
    const AudioHeader again = ReadHeader(changed, UINT64_MAX, false, &ok);
    FUZZ_CHECK(again.ok(), "the file with its new rate is refused: %s", again.reason.c_str());
    FUZZ_CHECK(again.decoded.sampleRate == static_cast<long double>(newRate),
               "the new rate reads back as %Lg", again.decoded.sampleRate);
    FUZZ_CHECK(SameHeader(header, again), "the new rate changed more than the rate");
  }

  const AudioHeader stopped = ReadHeader(file, UINT64_MAX, true, &ok);
  FUZZ_CHECK(SamePlace(stopped.format, header.format) && SamePlace(stopped.data, header.data),
             "the stopping read found other chunks");
  const AudioHeader failed = ReadHeader(file, failFrom, false, &ok);
  if (ok) FUZZ_CHECK(SameHeader(failed, header), "a read that reported no failure differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of this process's own, made by mkdtemp: a name from getpid()
  // is shared by two runs in separate PID namespaces (both pid 1 in
  // sandboxes), which would then write over each other's files.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder = std::string(base) + "/vandrusk-wave-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(folder.data()) != nullptr, "cannot make a scratch folder %s: %s",
             folder.c_str(), std::strerror(errno));
  gFolder = folder;
  gInput = gFolder + "/in.wav";
  gOutput = gFolder + "/out.wav";
  std::atexit(RemoveFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int32_t newRate = static_cast<int32_t>(
      static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
      static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
  const unsigned staleSpec = data[4] | data[5] << 8;
  Bytes file(data + 6, data + size);
  CheckParser(file, staleSpec);
  CheckReader(file, staleSpec, static_cast<uint32_t>(newRate));
  if (!CapDataSize(file)) return 0;

  WriteWhole(gInput, file);
  unlink(gOutput.c_str());

  FUZZ_CHECK(TestInputFile(gInput), "TestInputFile refused a readable file of %zu bytes",
             file.size());

  const ReferenceHeader expected = ReferenceReadHeader(file);
  WaveHeaderFields fields = ReadWaveHeader(gInput);
  // The reader's failure code tells a refused opening or a failed read (the
  // file system, another holder of the lock) from a difference of the rules.
  FUZZ_CHECK(fields.waveId == expected.waveId, "waveId [%s], expected [%s]; failure code %d (%s)",
             Escaped(fields.waveId).c_str(), Escaped(expected.waveId).c_str(), fileError,
             fileError != 0 ? std::strerror(fileError) : "none");
  FUZZ_CHECK(fields.chunksWalked == expected.walked, "chunksWalked %d, expected %d",
             fields.chunksWalked, expected.walked);
  FUZZ_CHECK(fields.fmtOffset == expected.fmtOffset && fields.dataOffset == expected.dataOffset,
             "fmt body at %llu, samples at %llu; expected %llu and %llu",
             static_cast<unsigned long long>(fields.fmtOffset),
             static_cast<unsigned long long>(fields.dataOffset),
             static_cast<unsigned long long>(expected.fmtOffset),
             static_cast<unsigned long long>(expected.dataOffset));
  if (expected.walked) {
    FUZZ_CHECK(fields.fmtSize == expected.fmtSize, "fmtSize %u, expected %u", fields.fmtSize,
               expected.fmtSize);
  }
  FUZZ_CHECK(fields.wFormatTag == expected.wFormatTag, "wFormatTag %d, expected %d",
             fields.wFormatTag, expected.wFormatTag);
  FUZZ_CHECK(fields.nChannels == expected.nChannels, "nChannels %d, expected %d", fields.nChannels,
             expected.nChannels);
  FUZZ_CHECK(fields.nSamplesPerSec == expected.nSamplesPerSec, "nSamplesPerSec %d, expected %d",
             fields.nSamplesPerSec, expected.nSamplesPerSec);
  FUZZ_CHECK(fields.nBlockAlign == expected.nBlockAlign, "nBlockAlign %d, expected %d",
             fields.nBlockAlign, expected.nBlockAlign);
  FUZZ_CHECK(fields.wBitsPerSample == expected.wBitsPerSample, "wBitsPerSample %d, expected %d",
             fields.wBitsPerSample, expected.wBitsPerSample);
  FUZZ_CHECK(fields.dataSize == expected.dataSize, "dataSize %u, expected %u", fields.dataSize,
             expected.dataSize);
  CheckSame(ReadWhole(gInput), file, "input after the header read");

  const int fault = static_cast<int>(CheckWaveHeader(fields));
  FUZZ_CHECK(fault == ReferenceCheck(expected), "CheckWaveHeader %d, expected %d", fault,
             ReferenceCheck(expected));
  if (fault != 0) return 0;

  DeriveLength(fields);
  const int32_t sampleCount = ReferenceSampleCount(expected);
  FUZZ_CHECK(fields.sampleCount == sampleCount,
             "sampleCount %d, expected %d (dataSize %u, %d channels)", fields.sampleCount,
             sampleCount, expected.dataSize, expected.nChannels);
  const double duration = ReferenceDuration(sampleCount, expected.nSamplesPerSec);
  FUZZ_CHECK(SameDouble(fields.durationSeconds, duration), "durationSeconds %.17g, expected %.17g",
             fields.durationSeconds, duration);

  // To a distinct file, over a file that may already stand there: the result
  // is exactly the new content (a longer old file is cut to it).
  const Bytes output = ReferenceOutput(file, expected, sampleCount, newRate);
  if (staleSpec != 0xFFFF) WriteWhole(gOutput, Bytes(staleSpec % 4096, 0xA5));
  FUZZ_CHECK(WriteOutputFile(gInput, gOutput, fields, newRate),
             "WriteOutputFile to a distinct file reported a failure");
  CheckSame(ReadWhole(gOutput), output, "distinct output");
  CheckSame(ReadWhole(gInput), file, "input after writing a distinct output");

  // Over itself.
  FUZZ_CHECK(WriteOutputFile(gInput, gInput, fields, newRate),
             "WriteOutputFile over the input reported a failure");
  CheckSame(ReadWhole(gInput), ReferenceInPlace(file, expected, sampleCount, newRate),
            RatesOnlyInPlace(expected) ? "in place (rate fields only)" : "in place (canonical)");
  return 0;
}
