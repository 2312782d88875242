#ifndef VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_H_
#define VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_H_

/// FileChannel: the dialogue's file access, byte-addressed, with at most one
/// file open at any moment in the whole dialogue. Every operation that fails
/// stores a nonzero code in `fileError` and returns normally, having done less
/// or nothing. A thin layer over one File (wave/file.h) that keeps the
/// dialogue's rules; its own failure codes are in file_channel_codes.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "wave/file.h"

/// The program's file failure code: 0 while nothing has failed. A later
/// failure overwrites an earlier one; success leaves it unchanged.
extern int fileError;

namespace FileChannel {

/// Whether the read-write opening may create a missing file. Inputs are never
/// created: a vanished input must not leave an empty file under its name.
/// kMustNotExist makes a new file of its own or fails.
enum class Creation { kCreateIfMissing, kMustExist, kMustNotExist };

/// The test opening: read access, nobody else may have the file open, the file
/// must exist, never created or truncated. Fails on a folder. Either opening
/// first closes a file still open, and refuses an empty name or one holding
/// "*" or "?" without asking the system; a name is never shortened.
bool OpenForTest(const std::string& name);

/// Whether both openings take `name`: not empty, no "*" or "?" in it.
bool AcceptsName(const std::string& name);

/// The read-write opening: read and write, falling back to read alone when
/// writing is refused; exclusive; never truncates. Position 0 afterwards.
bool OpenReadWrite(const std::string& name, Creation creation = Creation::kCreateIfMissing);

/// Reads up to `n` bytes at the current position into `into` and advances.
/// Returns the count read; fewer than `n` at the end of the file, which is
/// not a failure. A failed read or a closed channel records a failure, 0.
size_t ReadBytes(void* into, size_t n);

/// Sets the position; beyond the end is allowed. Regular files only.
void Seek(uint64_t offset);

/// Closes the file without truncating or flushing; no-op when closed.
void Close();

/// Writes `n` bytes at the current position and advances by the count
/// written. Fails on a closed channel, a read-only opening, a platform write
/// failure or a short write; what was written stays.
void WriteBytes(const void* bytes, size_t n);

/// Seek(offset), then WriteBytes.
void WriteBytesAt(uint64_t offset, const void* bytes, size_t n);

/// Seek(offset), then fills `block` with up to `n` bytes; the part past the
/// end of the file is set to zero (not a failure). A failed read records a
/// failure; the block may then hold part of what was read and is not to be
/// used. A read of several platform calls cannot be undone cheaply.
void ReadBytesAt(uint64_t offset, void* block, size_t n);

/// The size of the open file in bytes; 0 (and a failure) when closed.
uint64_t Size();

/// Cuts the open file to `size` bytes. Returns false (and records a failure)
/// when that was not done.
bool Truncate(uint64_t size);

/// Which file the channel has open, for telling two names of one file apart.
using FileIdentity = ::FileIdentity;
FileIdentity Identity();

/// True when the channel has a file open with write access.
bool IsWritable();

/// Runs `operation` on the open file (an operation of the wave core that
/// takes a File, such as PatchRateFields) and records its failure like the
/// channel's own. False when it failed or nothing is open.
bool Apply(const std::function<Status(File&)>& operation);

}  // namespace FileChannel

#endif  // VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_H_
