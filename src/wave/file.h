#ifndef VANDRUSK_WAVE_FILE_H_
#define VANDRUSK_WAVE_FILE_H_

/// File: one open file of the system, closed when the object goes. Every
/// operation returns a Status; nothing is recorded anywhere else, so any
/// number of files may be open at once. Positioned reads and writes on
/// regular files, plain reads on pipes and devices. The checks every system
/// shares (names, open state, offset ranges) and CopyRange's read/write loop
/// are in file.cpp; only the system calls have a twin per platform
/// (file_posix.cpp, file_win32.cpp).
///
/// Names: on POSIX a name is bytes, passed as they are. On Windows a name is
/// either 8-bit text in the system's code page, passed to the *A functions as
/// it is (what the dialogue does), or UTF-8, converted to UTF-16 for the *W
/// functions (what a front end with a wide command line does).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "wave/status.h"

/// Which file an open file or a name is, for telling two names of one file
/// apart. Unknown when the system could not say: never equal to anything.
struct FileIdentity {
  bool known = false;
  uint64_t volume = 0;
  uint64_t index = 0;

  bool SameAs(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && index == other.index;
  }
};

/// What an open file is now, for telling whether it changed between two
/// looks: its size, when its data last changed (in the system's own ticks,
/// nanoseconds on POSIX and 100-nanosecond intervals on Windows; only ever
/// compared, never shown) and how many names it has.
struct FileStamp {
  uint64_t size = 0;
  uint64_t modified = 0;
  uint32_t links = 0;
};

enum class NameText { kSystemCodePage, kUtf8 };

struct OpenOptions {
  enum class Access { kRead, kReadWrite };
  enum class Existing { kMustExist, kCreateIfMissing, kMustNotExist };

  Access access = Access::kRead;
  Existing existing = Existing::kMustExist;  // a file is never truncated by opening
  /// Nobody else may have the file open while this object holds it (share
  /// mode 0 on Windows; a non-blocking exclusive flock on POSIX, where only
  /// another holder of the lock makes the opening fail).
  bool exclusive = false;
  /// Others may read the file but neither hold it exclusively nor (on
  /// Windows) write it while this object holds it: a non-blocking shared
  /// flock on POSIX, share mode FILE_SHARE_READ on Windows. For a file read
  /// while an exclusive opening elsewhere would change it. `exclusive` wins
  /// when both are set.
  bool shared = false;
  /// POSIX: a FIFO's opening waits for a writer and its reads for data, as
  /// a list of names wants; without it pipes and devices never block.
  /// Windows reads its pipes waiting anyway.
  bool blocking = false;
  /// kReadWrite only: when writing is refused, open for reading alone;
  /// Writable() then says false.
  bool readOnlyFallback = false;
  NameText nameText = NameText::kSystemCodePage;
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  /// Opens `name`; on failure `*this` stays closed. A folder is refused
  /// (kIsFolder); a name that is empty, or holds a NUL byte, is refused
  /// before any system call (kBadName). Pipes and devices open without
  /// blocking.
  Status Open(const std::string& name, const OpenOptions& options);

  /// Opens another handle of what the C stream `stream` reads (standard
  /// input), which stays open; reads on it start at the stream's position,
  /// bypassing the stream's buffer, which must hold nothing.
  Status OpenDuplicate(std::FILE* stream);

  bool IsOpen() const;
  bool Writable() const;
  /// A regular (disk) file: positioned operations, Size, Truncate.
  bool IsRegular() const;

  /// Reads up to `n` bytes at `offset` into `into`, looping over short
  /// reads; `*got` is the count read (fewer only at the end of the file,
  /// which is no failure). On a failure `*got` is what arrived before it.
  Status ReadAt(uint64_t offset, void* into, size_t n, size_t* got);

  /// Reads up to `n` bytes at the file's own position; `*got` 0 at the
  /// end. A regular file gives all `n` short of its end; a pipe or device
  /// what one read brings, so a reader takes bytes as a writer sends them.
  Status Read(void* into, size_t n, size_t* got);

  /// Writes all `n` bytes at `offset`; a failure leaves what was written.
  /// `*written`, when given, is the count written (all `n` on success).
  Status WriteAt(uint64_t offset, const void* bytes, size_t n, size_t* written = nullptr);

  /// The most WriteAtOnce takes: the largest iXML chunk's body.
  static constexpr size_t kMaxWriteAtOnce = size_t{16} << 20;

  /// Writes all `n` bytes at `offset` in one system call (pwrite,
  /// WriteFile) of at most kMaxWriteAtOnce, where WriteAt goes in pieces:
  /// a process killed while writing is killed before that call or after
  /// it, never between two pieces of one change. A call that writes fewer
  /// bytes fails (as a full disk does), leaving what it wrote; `*written`
  /// as for WriteAt.
  Status WriteAtOnce(uint64_t offset, const void* bytes, size_t n, size_t* written = nullptr);

  /// Writes all `n` bytes at the file's own position (pipes and devices
  /// too); `*written` as for WriteAt.
  Status Write(const void* bytes, size_t n, size_t* written = nullptr);

  Status Size(uint64_t* size) const;
  Status Truncate(uint64_t size);
  /// Writes the file's data and size through to the device.
  Status Sync();
  /// Writes the file's data through to the device, and its size only where
  /// reading the data needs it (fdatasync; Windows flushes everything): for
  /// bytes rewritten inside the file, where the size stays.
  Status SyncData();
  /// Writes through to the device everything written to the file system
  /// this file is on, by this file or any other (syncfs): one flush for
  /// many files changed in place. Windows has no such flush short of
  /// administrator rights; there it writes this file's own data through
  /// (FlushFileBuffers), as SyncFileSystemCoversOtherFiles() says.
  Status SyncFileSystem();
  /// Whether SyncFileSystem writes the other files of the file system
  /// through as well (POSIX), or this file alone (Windows).
  static bool SyncFileSystemCoversOtherFiles();
  /// Whether SyncFileSystem, called on any file open on this file's file
  /// system, also writes this file's data and size through: true on the
  /// file systems whose syncfs commits their journal or transaction and
  /// flushes the device (ext2/3/4, XFS, btrfs; tmpfs, which keeps nothing
  /// over a power loss anyway). False where syncfs may never reach the
  /// storage (FUSE, whose kernel side sends no request for it, network and
  /// other file systems), and on Windows: such a file is flushed alone.
  bool SyncFileSystemCovers() const;
  /// Starts writing the file's dirty data to the device without waiting
  /// for it (sync_file_range): a later flush then finds it under way. Only
  /// a head start, no flush; nothing on Windows.
  Status StartWriteback();
  FileIdentity Identity() const;
  Status Stamp(FileStamp* stamp) const;
  /// Gives this file, which replaces the one `model` names, that file's
  /// owner and permissions (POSIX). A failure means the replacement would
  /// not be what the old file was to its users. Windows: nothing to do, a
  /// new file takes its folder's access as the old one did.
  Status TakeAccessOf(const std::string& model, NameText text);
  /// Gives up the lock an exclusive or shared opening took (POSIX: the
  /// flock), while the file stays open: another opening of it is then no
  /// longer refused as in use. Unlocking a file that holds no lock does
  /// nothing. Windows: nothing to release beyond the share mode the file
  /// was opened with, which holds until it is closed.
  Status Unlock();

  /// Closes now and says whether the system reported a failure doing so.
  /// Closing a closed File does nothing.
  Status Close();

 private:
  Status CheckPositionedWrite(uint64_t offset, size_t n) const;
  // The platform's part of each operation (file_posix.cpp, file_win32.cpp),
  // called by file.cpp once the checks every system shares have passed: the
  // file is open, the name is not refused, offsets and sizes are in range,
  // positioned operations are on a regular file, writes on a writable one.
  Status SystemOpen(const std::string& name, const OpenOptions& options);
  Status SystemOpenDuplicate(std::FILE* stream);
  Status SystemReadAt(uint64_t offset, void* into, size_t n, size_t* got);
  Status SystemRead(void* into, size_t n, size_t* got);
  // All `n` bytes at `*offset`, or at the file's own position when `offset`
  // is null; `*done` counts what was written.
  Status SystemWrite(const uint64_t* offset, const void* bytes, size_t n, size_t* done);
  // All `n` bytes at `offset` in one call; fewer fail.
  Status SystemWriteOnce(uint64_t offset, const void* bytes, size_t n, size_t* done);
  Status SystemSize(uint64_t* size) const;
  Status SystemTruncate(uint64_t size);
  Status SystemSync(bool dataOnly);
  Status SystemSyncFileSystem();
  bool SystemSyncFileSystemCovers() const;
  Status SystemStartWriteback();
  Status SystemStamp(FileStamp* stamp) const;
  Status SystemTakeAccessOf(const std::string& model, NameText text);
  Status SystemUnlock();
  // Closes the handle, which the caller has already taken from the object.
  static Status SystemClose(intptr_t handle);
  // For the twins' functions outside the class (SystemCopy): see
  // file_platform.h.
  friend intptr_t SystemHandle(const File& file);

  // The descriptor on POSIX, the HANDLE on Windows; -1 (which is also
  // INVALID_HANDLE_VALUE) when closed.
  intptr_t handle_ = -1;
  bool writable_ = false;
  bool regular_ = false;
  // POSIX: taken from the opening's own fstat, since a file's identity cannot
  // change while it is open. Windows asks the system each time.
  FileIdentity identity_{};
};

/// How CopyRange moved the bytes, for reports and tests.
enum class CopyMethod { kNone, kClone, kCopyFileRange, kReadWrite };

/// Copies `length` bytes of `from` at `fromOffset` to `to` at `toOffset`, as
/// fast as the system allows: a clone of the extents where the file system
/// shares them (whole files, or block-aligned ranges), else an in-kernel copy
/// (copy_file_range), else a read/write loop. `*used`, when given, says
/// which. A source shorter than the range fails (kIo, "unexpected end").
/// `progress`, when given, is called with the bytes copied so far.
Status CopyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset, uint64_t length,
                 CopyMethod* used = nullptr,
                 const std::function<void(uint64_t done)>& progress = {});

/// What a name is, without opening it.
enum class PathKind { kMissing, kFile, kFolder, kOther };
Status Inspect(const std::string& name, NameText text, PathKind* kind, FileIdentity* identity);

/// Renames `from` to `to` in one step. With `replace` false an existing `to`
/// is never replaced (kExists).
Status RenameFile(const std::string& from, const std::string& to, NameText text, bool replace);

/// `name` with its symbolic links followed to the name of the file itself
/// (POSIX), so that the file can be replaced by a rename and every link
/// still leads to it; the name unchanged when it is no link, or missing.
/// Windows: the name unchanged.
Status ResolveLinks(const std::string& name, NameText text, std::string* resolved);

/// A name of one folder entry as the system compares the names of a folder:
/// two names that one folder takes for the same entry give the same text.
/// POSIX: the bytes themselves (Linux compares bytes; in a folder that
/// ignores case, rare there, the identity of the file once it exists tells
/// two names of it apart). Windows: in upper case by the system's own table
/// (CompareStringOrdinal's, which is the one NTFS compares names by).
std::string NameAsCompared(const std::string& name, NameText text);

/// `folder` in the form under which the names a listing of it gave are
/// reached exactly as listed, once joined to it: on Windows "\\?\" and the
/// folder's full name, so that the rules for names a user types (a trailing
/// dot or space dropped, CON or NUL a device) leave them as they are; on
/// POSIX, and for names in the system's code page, the name itself.
std::string ExactFolderName(const std::string& folder, NameText text);

/// Makes the folder `folder` and every missing folder above it, as
/// `mkdir -p` does: a folder already there (made by another job meanwhile,
/// say) is no failure, anything else under its name is (kNotFolder).
Status MakeFolders(const std::string& folder, NameText text);

/// Removes a file.
Status RemoveFile(const std::string& name, NameText text);

/// Writes a folder's entries through to the device (after a rename into
/// it), where the system has such a thing; ok elsewhere.
Status SyncFolder(const std::string& folder, NameText text);

#endif  // VANDRUSK_WAVE_FILE_H_
