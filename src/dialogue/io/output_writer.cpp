#include "dialogue/io/output_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "dialogue/io/file_channel.h"
#include "dialogue/io/file_channel_codes.h"
#include "dialogue/io/sample_memory.h"
#include "wave/little_endian.h"
#include "wave/rate_fields.h"

namespace {

using FileChannel::Creation;

// Piece sizes tried, largest first, when the whole sample block cannot be had.
constexpr size_t kLargestPiece = size_t{4} << 20;
constexpr size_t kSmallestPiece = size_t{64} << 10;

// Gives sample memory back on every way out.
struct ReleaseOnExit {
  void* block;
  size_t bytes;
  ~ReleaseOnExit() { FreeSampleMemory(block, bytes); }
};

bool Failed() { return fileError != 0; }

// Whether the input's chunks sit where the canonical header has them, so
// that writing the canonical header over the file itself loses nothing.
bool IsCanonicalLayout(const WaveHeaderFields& fields) {
  return !fields.chunksWalked ||
         (fields.fmtOffset == kCanonicalFmtBody && fields.fmtSize == kCanonicalFmtSize &&
          fields.dataOffset == kCanonicalDataBody);
}

// Opens the output for writing; false (nothing open) when it cannot be.
bool OpenOutput(const std::string& outputName, Creation creation = Creation::kCreateIfMissing) {
  if (!FileChannel::OpenReadWrite(outputName, creation)) return false;
  if (!FileChannel::IsWritable()) {
    FileChannel::Close();
    if (!Failed()) fileError = FileChannel::kOwnFailureCodes.outputReadOnly;
    return false;
  }
  return true;
}

// Writing over the input itself when its chunks lie elsewhere: only the two
// rate fields inside its own fmt chunk change. Moving the samples to the
// canonical offset in place could lose them if interrupted, and would destroy the other
// chunks. The output channel is open.
bool RewriteRateFieldsInPlace(const WaveHeaderFields& fields, int32_t newRate) {
  FileChannel::Apply([&](File& file) {
    return PatchRateFields(file, fields.fmtOffset, static_cast<uint32_t>(newRate),
                           NewByteRate(fields, newRate));
  });
  FileChannel::Close();
  return !Failed();
}

// Writing over the input itself when its chunks sit where the canonical
// header has them: the sample bytes are already where the output needs
// them, so only what differs is written. That is the new header, and, when
// the samples to copy run past the end of the file, the zeros a copy would
// have read there, from the end of the file (or of the header) to the end
// of the samples. The output channel is open.
bool RewriteCanonicalInPlace(const WaveHeaderFields& fields, int32_t newRate,
                             uint64_t sampleBytes) {
  const uint64_t size = FileChannel::Size();
  if (Failed()) {
    FileChannel::Close();
    return false;
  }
  unsigned char header[kCanonicalHeaderSize];
  BuildCanonicalHeader(fields, newRate, header);
  FileChannel::WriteBytesAt(0, header, sizeof header);

  static const unsigned char kZeros[size_t{1} << 20] = {};
  const uint64_t end = kCanonicalHeaderSize + sampleBytes;
  for (uint64_t at = std::max(size, kCanonicalHeaderSize); at < end && !Failed();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, end - at));
    FileChannel::WriteBytesAt(at, kZeros, n);
    at += n;
  }
  FileChannel::Close();
  return !Failed();
}

// Whether the output is positively the input itself: the same name, or the
// same file by identity under another. Decided from the names before
// anything is opened or read; `*input` is the input's identity for the
// check once the output is open.
bool NamesTheInput(const std::string& inputName, const std::string& outputName,
                   FileChannel::FileIdentity* input) {
  *input = {};
  if (inputName == outputName) return true;
  PathKind kind = PathKind::kMissing;
  FileChannel::FileIdentity output;
  if (!Inspect(inputName, NameText::kSystemCodePage, &kind, input).ok() || kind != PathKind::kFile)
    return false;
  if (!Inspect(outputName, NameText::kSystemCodePage, &kind, &output).ok()) return false;
  return input->SameAs(output);
}

// The job over the input itself, when the names say so: nothing is read and
// no sample memory is needed. Sets `*done` false (nothing opened, nothing
// written) when the file opened under the output name turns out not to be
// the input after all; the caller then copies as for any other output.
bool RewriteInPlace(const std::string& inputName, const std::string& outputName,
                    const FileChannel::FileIdentity& input, const WaveHeaderFields& fields,
                    int32_t newRate, uint64_t sampleBytes, bool* done) {
  *done = true;
  if (!OpenOutput(outputName, Creation::kMustExist)) return false;
  if (inputName != outputName && !input.SameAs(FileChannel::Identity())) {
    FileChannel::Close();
    *done = false;
    return false;
  }
  if (!IsCanonicalLayout(fields)) return RewriteRateFieldsInPlace(fields, newRate);
  return RewriteCanonicalInPlace(fields, newRate, sampleBytes);
}

// How the output just opened stands to the input. Written over itself, an
// input whose chunks lie elsewhere changes only its rate fields; a stale tail
// is cut only from a file that is positively another than the input (equal
// names count as the same file, and so does a file that cannot be told apart).
struct OutputRelation {
  bool rateFieldsOnly = false;
  bool positivelyOther = false;
};

OutputRelation RelateOutput(const std::string& inputName, const std::string& outputName,
                            const FileChannel::FileIdentity& input,
                            const WaveHeaderFields& fields) {
  const FileChannel::FileIdentity output = FileChannel::Identity();
  const bool sameName = inputName == outputName;
  const bool same = sameName || input.SameAs(output);
  return {same && !IsCanonicalLayout(fields), !sameName && input.known && output.known && !same};
}

// An existing output longer than the new content keeps a stale tail, which
// is cut off, but only when the output is positively not the input. The
// output channel is open and everything before was written without error.
void CutStaleTail(uint64_t contentEnd, bool positivelyOtherFile) {
  if (!positivelyOtherFile) return;
  if (FileChannel::Size() > contentEnd) FileChannel::Truncate(contentEnd);
}

// What both copies do once the input has been read and closed: the output
// is opened and related to the input. Written over itself with its chunks
// elsewhere, it gets only its rate fields. Otherwise the new header goes to
// `header`, and the header and the `samplesAfterHeader` bytes that follow
// it there are written at offset 0 in one write; then, with the output
// closed (the pieces open files of their own), `writePieces` when given; last
// a stale tail is cut off.
bool WriteOutputTail(const std::string& inputName, const std::string& outputName,
                     const FileChannel::FileIdentity& input, const WaveHeaderFields& fields,
                     int32_t newRate, uint64_t sampleBytes, unsigned char* header,
                     size_t samplesAfterHeader, const std::function<bool()>& writePieces) {
  if (!OpenOutput(outputName)) return false;
  const OutputRelation relation = RelateOutput(inputName, outputName, input, fields);
  if (relation.rateFieldsOnly) return RewriteRateFieldsInPlace(fields, newRate);

  BuildCanonicalHeader(fields, newRate, header);
  FileChannel::WriteBytesAt(0, header, kCanonicalHeaderSize + samplesAfterHeader);
  if (writePieces) {
    FileChannel::Close();
    if (Failed() || !writePieces() || !OpenOutput(outputName)) return false;
  }
  if (!Failed()) CutStaleTail(kCanonicalHeaderSize + sampleBytes, relation.positivelyOther);
  FileChannel::Close();
  return !Failed();
}

// The copy in pieces, for when the whole sample block cannot be had. At most
// one file is open at a time, so every piece opens the input, reads, closes,
// then opens the output and writes.
bool CopyInPieces(const std::string& inputName, const std::string& outputName,
                  const WaveHeaderFields& fields, int32_t newRate, uint64_t sampleBytes,
                  uint64_t sampleOffset) {
  size_t pieceSize = kLargestPiece;
  void* piece = nullptr;
  for (; pieceSize >= kSmallestPiece; pieceSize /= 2) {
    piece = AllocateSampleMemory(pieceSize);
    if (piece != nullptr) break;
  }
  if (piece == nullptr) {
    fileError = FileChannel::kOwnFailureCodes.noSampleMemory;
    return false;
  }
  const ReleaseOnExit release{piece, pieceSize};

  // A checking pass reads the whole input before anything is written. The
  // copy pass interleaves reads and writes, so without it a read error half
  // way would leave the output half written; with it, only a file that breaks
  // between the two passes can do that.
  if (!FileChannel::OpenReadWrite(inputName, Creation::kMustExist)) return false;
  const FileChannel::FileIdentity input = FileChannel::Identity();
  for (uint64_t done = 0; done < sampleBytes && !Failed(); done += pieceSize) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceSize, sampleBytes - done));
    FileChannel::ReadBytesAt(sampleOffset + done, piece, n);
  }
  FileChannel::Close();
  if (Failed()) return false;

  // Front to back; when the output is the input, each piece is written back
  // where it was read, so no piece overwrites one still to be read.
  const auto writePieces = [&] {
    for (uint64_t done = 0; done < sampleBytes; done += pieceSize) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceSize, sampleBytes - done));
      if (!FileChannel::OpenReadWrite(inputName, Creation::kMustExist)) return false;
      FileChannel::ReadBytesAt(sampleOffset + done, piece, n);
      FileChannel::Close();
      if (Failed()) return false;
      if (!OpenOutput(outputName)) return false;
      FileChannel::WriteBytesAt(kCanonicalHeaderSize + done, piece, n);
      FileChannel::Close();
      if (Failed()) return false;
    }
    return true;
  };
  unsigned char header[kCanonicalHeaderSize];
  return WriteOutputTail(inputName, outputName, input, fields, newRate, sampleBytes, header, 0,
                         writePieces);
}

}  // namespace

uint32_t NewByteRate(const WaveHeaderFields& fields, int32_t newRate) {
  return static_cast<uint32_t>(static_cast<int32_t>(fields.nBlockAlign)) *
         static_cast<uint32_t>(newRate);
}

void BuildCanonicalHeader(const WaveHeaderFields& fields, int32_t newRate,
                          unsigned char header[kCanonicalHeaderSize]) {
  unsigned char* h = header;
  unsigned char* fmt = h + kCanonicalFmtBody;
  std::memcpy(h + 0, "RIFF", 4);
  // The RIFF size counts what follows it; it wraps, as a 32-bit size does.
  little_endian::Put32(h + 4, fields.dataSize + static_cast<uint32_t>(kCanonicalHeaderSize - 8));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  little_endian::Put32(fmt - 4, kCanonicalFmtSize);
  little_endian::Put16(fmt + 0, 1);  // PCM
  little_endian::Put16(fmt + 2, static_cast<uint16_t>(fields.nChannels & 0xFF));
  EncodeRateFields(static_cast<uint32_t>(newRate), NewByteRate(fields, newRate),
                   fmt + kRateFieldsInFmt);
  little_endian::Put16(fmt + 12, static_cast<uint16_t>(fields.nBlockAlign));
  little_endian::Put16(fmt + 14, static_cast<uint16_t>(fields.wBitsPerSample));
  std::memcpy(h + kCanonicalDataBody - 8, "data", 4);
  little_endian::Put32(h + kCanonicalDataBody - 4, fields.dataSize);
}

uint64_t SampleBytesToCopy(const WaveHeaderFields& fields) {
  const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(fields.nChannels & 0xFF) *
                                             static_cast<uint32_t>(fields.sampleCount));
  return count >= 1 ? 2 * static_cast<uint64_t>(count) : 0;
}

bool WriteOutputFile(const std::string& inputName, const std::string& outputName,
                     const WaveHeaderFields& fields, int32_t newRate) {
  fileError = 0;
  const uint64_t sampleBytes = SampleBytesToCopy(fields);
  const uint64_t sampleOffset = fields.chunksWalked ? fields.dataOffset : kCanonicalHeaderSize;

  FileChannel::FileIdentity itself;
  if (NamesTheInput(inputName, outputName, &itself)) {
    bool done = true;
    const bool succeeded =
        RewriteInPlace(inputName, outputName, itself, fields, newRate, sampleBytes, &done);
    if (done) return succeeded;
    fileError = 0;  // not the input after all: copied whole below
  }

  // The block holds the output header and the samples right after it, the
  // output file's bytes in order: one write from offset 0 then puts every
  // page of it in place whole, and the samples in memory share the page
  // offsets of a canonical input's samples. A block larger than the address
  // space can hold goes the piece-wise way.
  unsigned char* block = nullptr;
  const uint64_t blockBytes = kCanonicalHeaderSize + sampleBytes;
  if (sampleBytes > 0) {
    if (blockBytes <= SIZE_MAX)
      block = static_cast<unsigned char*>(AllocateSampleMemory(static_cast<size_t>(blockBytes)));
    if (block == nullptr)
      return CopyInPieces(inputName, outputName, fields, newRate, sampleBytes, sampleOffset);
  }
  const ReleaseOnExit release{block, block != nullptr ? static_cast<size_t>(blockBytes) : 0};
  unsigned char headerOnly[kCanonicalHeaderSize];
  unsigned char* const header = block != nullptr ? block : headerOnly;

  // The input is read whole and closed before the output is opened, so that
  // an output named like the input opens the same file afresh, for writing.
  if (!FileChannel::OpenReadWrite(inputName, Creation::kMustExist)) return false;
  const FileChannel::FileIdentity input = FileChannel::Identity();
  if (block != nullptr)
    FileChannel::ReadBytesAt(sampleOffset, block + kCanonicalHeaderSize,
                             static_cast<size_t>(sampleBytes));
  FileChannel::Close();
  if (Failed()) return false;  // nothing written

  return WriteOutputTail(inputName, outputName, input, fields, newRate, sampleBytes, header,
                         block != nullptr ? static_cast<size_t>(sampleBytes) : 0, {});
}
