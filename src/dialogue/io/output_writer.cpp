#include "dialogue/io/output_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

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

// Records a failed Status of the core's like the channel's own failures.
bool Record(const Status& status) {
  if (!status.ok()) fileError = FileChannel::FileErrorOf(status);
  return status.ok();
}

// With the input open in the channel: whether it is still the file whose
// header was read. Another program may have rewritten it while the dialogue
// waited for the answers, and the job's writes rest on the old header. If it
// is not, the channel is closed with the failure recorded.
bool InputUnchanged(const WaveHeaderFields& fields) {
  if (StillTheFileRead(fields)) return true;
  FileChannel::Close();
  fileError = FileChannel::kOwnFailureCodes.inputChanged;
  return false;
}

// The folder part of `name`, its last separator included; "" for a name
// without one.
std::string FolderOf(const std::string& name) {
#ifdef _WIN32
  const size_t end = name.find_last_of("/\\:");
#else
  const size_t end = name.rfind('/');
#endif
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// A name in the folder of `target` that no file has yet, for the copy until
// it is whole. Short, so that it fits wherever the target's name fits.
std::string TemporaryName(const std::string& target) {
  const std::string folder = FolderOf(target);
  std::string name;
  for (unsigned n = 0; n < 1000; ++n) {
    name = folder + ".vandrusk-" + std::to_string(n) + ".tmp";
    PathKind kind = PathKind::kFile;
    if (Inspect(name, NameText::kSystemCodePage, &kind, nullptr).ok() && kind == PathKind::kMissing)
      break;
  }
  return name;
}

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
  if (!InputUnchanged(fields)) return false;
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

// The pieces of a copy in pieces: written into the file of the name given,
// which exists; false when that failed.
using WritePieces = std::function<bool(const std::string& into)>;

// The new content written over the output open in the channel, in place:
// the header and the `samplesAfterHeader` bytes that follow it in `header`
// at offset 0 in one write; then, with the output closed (the pieces open
// files of their own), `writePieces` when given; last a stale tail is cut
// off. `emptyOnFailure`: a failed write leaves the file empty rather than
// holding a header that states samples it lacks.
bool WriteInPlace(const std::string& outputName, const unsigned char* header,
                  size_t samplesAfterHeader, uint64_t sampleBytes, const WritePieces& writePieces,
                  const OutputRelation& relation, bool emptyOnFailure) {
  FileChannel::WriteBytesAt(0, header, kCanonicalHeaderSize + samplesAfterHeader);
  if (writePieces) {
    FileChannel::Close();
    if (!Failed() && writePieces(outputName)) OpenOutput(outputName, Creation::kMustExist);
  }
  if (!Failed()) CutStaleTail(kCanonicalHeaderSize + sampleBytes, relation.positivelyOther);
  if (Failed() && emptyOnFailure) {
    const int failure = fileError;
    if (OpenOutput(outputName, Creation::kMustExist)) FileChannel::Truncate(0);
    fileError = failure;
  }
  FileChannel::Close();
  return !Failed();
}

// The new content written under a temporary name in the folder of the file
// that `outputName` leads to, past its symbolic links, then renamed over it
// once whole and on the disk: the final name holds the old file or the whole
// new one, never part of it, also after a crash. On a failure the temporary
// file goes and an old file stays as it was. A replaced file's owner and
// permissions go to the new one; when they cannot, or the folder takes no
// new file, `*inPlace` says so and nothing is left behind.
bool WriteAndRename(const std::string& outputName, bool replacing, const unsigned char* header,
                    size_t samplesAfterHeader, const WritePieces& writePieces, bool* inPlace) {
  *inPlace = false;
  // The name must be one the channel would open, as for a write in place.
  if (!FileChannel::AcceptsName(outputName)) {
    fileError = FileChannel::kOwnFailureCodes.refusedName;
    return false;
  }
  std::string target;
  if (!Record(ResolveLinks(outputName, NameText::kSystemCodePage, &target))) return false;
  const std::string temporary = TemporaryName(target);
  if (!OpenOutput(temporary, Creation::kMustNotExist)) {
    // A folder that takes no new file: an existing file is still written
    // in place, as it could be before.
    if (replacing) {
      fileError = 0;
      *inPlace = true;
    }
    return false;
  }
  const auto removeTemporary = [&] {
    FileChannel::Close();
    RemoveFile(temporary, NameText::kSystemCodePage);  // nothing more to do if it fails
  };
  if (replacing && !FileChannel::Apply([&](File& file) {
        return file.TakeAccessOf(target, NameText::kSystemCodePage);
      })) {
    removeTemporary();
    fileError = 0;
    *inPlace = true;
    return false;
  }
  FileChannel::WriteBytesAt(0, header, kCanonicalHeaderSize + samplesAfterHeader);
  if (writePieces && !Failed()) {
    FileChannel::Close();
    if (writePieces(temporary)) OpenOutput(temporary, Creation::kMustExist);
  }
  if (!Failed()) FileChannel::Apply([](File& file) { return file.Sync(); });
  FileChannel::Close();
  if (!Failed()) Record(RenameFile(temporary, target, NameText::kSystemCodePage, true));
  if (Failed()) {
    removeTemporary();
    return false;
  }
  return true;
}

// What both copies do once the input has been read and closed: the new
// header goes to `header`, before the `samplesAfterHeader` bytes that follow
// it there, and the output is written. An existing output is opened first:
// it must be writable, and it is related to the input. Written over itself
// (the same file under another name), it changes in place, with only its
// rate fields when its chunks lie elsewhere. A new output, or one that is
// positively another file and has no other name, is written under a
// temporary name and renamed. A file with other names (hard links), one
// whose owner and permissions a new file cannot take, or one in a folder
// that takes no new file is written in place, as before, so that every name
// of it gets the new content and it stays whose it was; should that fail, it
// is left empty rather than holding a header that states samples it lacks.
bool WriteOutputTail(const std::string& inputName, const std::string& outputName,
                     const FileChannel::FileIdentity& input, const WaveHeaderFields& fields,
                     int32_t newRate, uint64_t sampleBytes, unsigned char* header,
                     size_t samplesAfterHeader, const WritePieces& writePieces) {
  BuildCanonicalHeader(fields, newRate, header);
  PathKind kind = PathKind::kOther;
  if (!Inspect(outputName, NameText::kSystemCodePage, &kind, nullptr).ok()) kind = PathKind::kOther;
  bool inPlace = false;
  if (kind == PathKind::kMissing)
    return WriteAndRename(outputName, false, header, samplesAfterHeader, writePieces, &inPlace);

  if (!OpenOutput(outputName,
                  kind == PathKind::kFile ? Creation::kMustExist : Creation::kCreateIfMissing))
    return false;
  const OutputRelation relation = RelateOutput(inputName, outputName, input, fields);
  if (relation.rateFieldsOnly) return RewriteRateFieldsInPlace(fields, newRate);
  FileStamp stamp;
  FileChannel::Apply([&](File& file) { return file.Stamp(&stamp); });
  if (Failed()) {
    FileChannel::Close();
    return false;
  }
  const bool linked = stamp.links > 1;
  if (kind == PathKind::kFile && relation.positivelyOther && !linked) {
    FileChannel::Close();
    const bool written =
        WriteAndRename(outputName, true, header, samplesAfterHeader, writePieces, &inPlace);
    if (!inPlace) return written;
    if (!OpenOutput(outputName, Creation::kMustExist)) return false;
  }
  return WriteInPlace(outputName, header, samplesAfterHeader, sampleBytes, writePieces, relation,
                      relation.positivelyOther);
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

  // A checking pass reads the whole input before anything is written, and
  // ends with the check that the input is still the file whose header was
  // read. The copy pass interleaves reads and writes, so without it a read
  // error half way would leave the output half written; with it, only a file
  // that breaks between the two passes can do that, and then the copy under
  // its temporary name goes.
  if (!FileChannel::OpenReadWrite(inputName, Creation::kMustExist)) return false;
  const FileChannel::FileIdentity input = FileChannel::Identity();
  for (uint64_t done = 0; done < sampleBytes && !Failed(); done += pieceSize) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceSize, sampleBytes - done));
    FileChannel::ReadBytesAt(sampleOffset + done, piece, n);
  }
  if (!Failed() && !InputUnchanged(fields)) return false;
  FileChannel::Close();
  if (Failed()) return false;

  // Front to back; when the output is the input, each piece is written back
  // where it was read, so no piece overwrites one still to be read.
  const WritePieces writePieces = [&](const std::string& into) {
    for (uint64_t done = 0; done < sampleBytes; done += pieceSize) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(pieceSize, sampleBytes - done));
      if (!FileChannel::OpenReadWrite(inputName, Creation::kMustExist)) return false;
      FileChannel::ReadBytesAt(sampleOffset + done, piece, n);
      FileChannel::Close();
      if (Failed()) return false;
      if (!OpenOutput(into, Creation::kMustExist)) return false;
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
  if (!Failed() && !InputUnchanged(fields)) return false;  // nothing written
  FileChannel::Close();
  if (Failed()) return false;  // nothing written

  return WriteOutputTail(inputName, outputName, input, fields, newRate, sampleBytes, header,
                         block != nullptr ? static_cast<size_t>(sampleBytes) : 0, {});
}
