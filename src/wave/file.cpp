// The parts of File that are the same on every system: ownership of the
// handle, the checks made before any system call (the name, the open state,
// positioned operations only on regular files, offsets below the largest
// one), and CopyRange's read/write loop for when the system cannot copy.

#include "wave/file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "wave/file_platform.h"
#include "wave/own_failure_codes.h"

namespace {

constexpr const CoreFailureCodes& kCodes = kCoreFailureCodes;
#ifdef _WIN32
// The characters that end a folder's name in a path.
constexpr const char* kSeparators = "/\\";
#else
// On POSIX a backslash is an ordinary character of a name, so "a\b" is one component there and two
// on Windows.
constexpr const char* kSeparators = "/";
#endif

// Offsets are signed 64-bit on both systems (off_t, LARGE_INTEGER).
constexpr uint64_t kLargestOffset = INT64_MAX;
// CopyRange's read/write loop moves this much per call.
constexpr size_t kCopyBuffer = size_t{4} << 20;

bool NameRefused(const std::string& name) {
  // find looks through the string's whole length. A system call taking a C string would stop at
  // the NUL and act on another, shorter name.
  return name.empty() || name.find('\0') != std::string::npos;
}

Status BadName(const char* operation) {
  return OwnFailure(operation, FailureKind::kBadName, kCodes.badName,
                    "empty name or a NUL byte in it");
}

Status NotOpen(const char* operation) {
  return OwnFailure(operation, FailureKind::kOther, kCodes.notOpen, "the file is not open");
}

Status ReadOnly(const char* operation) {
  return OwnFailure(operation, FailureKind::kAccessDenied, kCodes.readOnly,
                    "the file is open for reading only");
}

Status NotSeekable(const char* operation) {
  return OwnFailure(operation, FailureKind::kNotSeekable, kCodes.notSeekable,
                    "not a disk file: no positioned operations");
}

Status TooLarge(const char* operation) {
  return OwnFailure(operation, FailureKind::kTooLarge, kCodes.tooLarge,
                    "offset beyond the largest file");
}

}  // namespace

// Outside the unnamed namespaces, so it has external linkage. In this file CopyRange returns it
// twice: when the source's size rules the range out beforehand, and when a read finds the end
// early.
Status EndOfSource() {
  return OwnFailure("copy", FailureKind::kIo, kCodes.endOfSource, "unexpected end of the source");
}

namespace {

// The length of the name of the folder that holds `name`'s last component,
// without the separators after it ("a//b/" gives "a", "/b" the root "/");
// npos when `name` has no folder in it.
size_t ParentLength(const std::string& name) {
  // Works backwards from the end. For "a//b/", last is 3 (the b), cut is 2 and parentLast is 0,
  // which gives length 1, "a". For "/b", cut is 0 and nothing but separators lies before it, so
  // cut + 1 keeps the root "/".
  const size_t last = name.find_last_not_of(kSeparators);
  // An empty name, or one of separators alone such as "/", has no last component and so no parent.
  // This ends MakeFolders' walk upwards.
  if (last == std::string::npos) return std::string::npos;
  const size_t cut = name.find_last_of(kSeparators, last);
  if (cut == std::string::npos) return std::string::npos;
  const size_t parentLast = name.find_last_not_of(kSeparators, cut);
  return parentLast == std::string::npos ? cut + 1 : parentLast + 1;
}

// Whether `n` bytes from `offset` end beyond the largest offset.
bool BeyondLargest(uint64_t offset, uint64_t n) {
  // Compares without adding offset and n, a sum that could wrap around in 64 bits. Testing n first
  // keeps the subtraction from wrapping. With n = 1, an offset of INT64_MAX - 1 passes and
  // INT64_MAX is refused.
  return n > kLargestOffset || offset > kLargestOffset - n;
}

}  // namespace

// A destructor cannot return the Status of the closing; a caller that needs it calls Close()
// first, after which this does nothing.
File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(other.handle_),
      writable_(other.writable_),
      regular_(other.regular_),
      identity_(other.identity_) {
  // The source must give the handle up, or both destructors would close the same one.
  other.handle_ = -1;
  other.writable_ = false;
  other.regular_ = false;
  other.identity_ = {};
}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close the very handle it is meant to keep.
  if (this != &other) {
    // The handle held so far is closed before it is overwritten, since nothing else would close it
    // afterwards. The Status of that closing is not passed on.
    Close();
    handle_ = other.handle_;
    writable_ = other.writable_;
    regular_ = other.regular_;
    identity_ = other.identity_;
    other.handle_ = -1;
    other.writable_ = false;
    other.regular_ = false;
    other.identity_ = {};
  }
  return *this;
}

// -1 is the closed value of both a descriptor and a HANDLE.
bool File::IsOpen() const { return handle_ != -1; }
bool File::Writable() const { return IsOpen() && writable_; }
bool File::IsRegular() const { return IsOpen() && regular_; }

Status File::Open(const std::string& name, const OpenOptions& options) {
  // Comes before the name check, so even a refused name leaves the object closed and never still
  // holding the previous file.
  Close();
  if (NameRefused(name)) return BadName("open");
  return SystemOpen(name, options);
}

Status File::OpenDuplicate(std::FILE* stream) {
  Close();
  if (stream == nullptr) return NotOpen("open");
  return SystemOpenDuplicate(stream);
}

Status File::ReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen()) return NotOpen("read");
  if (!regular_) return NotSeekable("read");
  if (BeyondLargest(offset, n)) return TooLarge("read");
  return SystemReadAt(offset, into, n, got);
}

Status File::Read(void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen()) return NotOpen("read");
  // No check for a regular file, unlike ReadAt: pipes and devices are read this way.
  return SystemRead(into, n, got);
}

// What every positioned write checks first: an open, writable, regular file
// and a range below the largest offset.
Status File::CheckPositionedWrite(uint64_t offset, size_t n) const {
  if (!IsOpen()) return NotOpen("write");
  // Tested before regular_, so a pipe open for reading only reports kReadOnly's failure and not
  // the one about positioned operations.
  if (!writable_) return ReadOnly("write");
  if (!regular_) return NotSeekable("write");
  if (BeyondLargest(offset, n)) return TooLarge("write");
  return Status::Ok();
}

Status File::WriteAt(uint64_t offset, const void* bytes, size_t n, size_t* written) {
  size_t ignored = 0;
  // Gives the code below a valid count to fill whether or not the caller asked for one.
  size_t* done = written != nullptr ? written : &ignored;
  *done = 0;
  const Status checked = CheckPositionedWrite(offset, n);
  if (!checked.ok()) return checked;
  // The offset goes by address because SystemWrite takes null to mean the file's own position,
  // which is what Write passes.
  return SystemWrite(&offset, bytes, n, done);
}

Status File::WriteAtOnce(uint64_t offset, const void* bytes, size_t n, size_t* written) {
  size_t ignored = 0;
  size_t* done = written != nullptr ? written : &ignored;
  *done = 0;
  const Status checked = CheckPositionedWrite(offset, n);
  if (!checked.ok()) return checked;
  // Refused instead of split: a second call would break the promise that the change is made in
  // one. The limit itself, 16777216 bytes, is still accepted.
  if (n > kMaxWriteAtOnce) {
    return OwnFailure("write", FailureKind::kTooLarge, kCodes.tooLarge,
                      "more bytes than one write takes");
  }
  return SystemWriteOnce(offset, bytes, n, done);
}

Status File::Write(const void* bytes, size_t n, size_t* written) {
  size_t ignored = 0;
  size_t* done = written != nullptr ? written : &ignored;
  *done = 0;
  if (!IsOpen()) return NotOpen("write");
  if (!writable_) return ReadOnly("write");
  return SystemWrite(nullptr, bytes, n, done);
}

Status File::Size(uint64_t* size) const {
  *size = 0;
  if (!IsOpen()) return NotOpen("size");
  return SystemSize(size);
}

Status File::Truncate(uint64_t size) {
  if (!IsOpen()) return NotOpen("truncate");
  if (!writable_) return ReadOnly("truncate");
  if (!regular_) return NotSeekable("truncate");
  // A size equal to the largest offset is allowed, as BeyondLargest allows a range that ends
  // exactly there.
  if (size > kLargestOffset) return TooLarge("truncate");
  return SystemTruncate(size);
}

Status File::Sync() {
  if (!IsOpen()) return NotOpen("sync");
  return SystemSync(false);
}

Status File::SyncData() {
  if (!IsOpen()) return NotOpen("sync");
  return SystemSync(true);
}

Status File::SyncFileSystem() {
  if (!IsOpen()) return NotOpen("sync");
  return SystemSyncFileSystem();
}

bool File::SyncFileSystemCovers() const { return IsOpen() && SystemSyncFileSystemCovers(); }

Status File::StartWriteback() {
  if (!IsOpen()) return NotOpen("sync");
  return SystemStartWriteback();
}

Status File::Stamp(FileStamp* stamp) const {
  *stamp = FileStamp{};
  if (!IsOpen()) return NotOpen("stamp");
  return SystemStamp(stamp);
}

Status File::TakeAccessOf(const std::string& model, NameText text) {
  if (!IsOpen()) return NotOpen("access");
  if (NameRefused(model)) return BadName("access");
  return SystemTakeAccessOf(model, text);
}

Status File::Unlock() {
  if (!IsOpen()) return NotOpen("unlock");
  return SystemUnlock();
}

Status File::Close() {
  if (!IsOpen()) return Status::Ok();
  // The object gives up the handle before the system call, so it counts as closed even when
  // closing fails. A second Close(), or the destructor, then cannot close a handle value the
  // system may have given to another file.
  const intptr_t handle = handle_;
  handle_ = -1;
  writable_ = false;
  regular_ = false;
  identity_ = {};
  return SystemClose(handle);
}

Status CopyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset, uint64_t length,
                 CopyMethod* used, const std::function<void(uint64_t done)>& progress) {
  // Stays kNone on every failure and for an empty range; a method is stored only once the whole
  // range is copied.
  if (used != nullptr) *used = CopyMethod::kNone;
  if (!from.IsOpen() || !to.IsOpen()) return NotOpen("copy");
  if (!to.Writable()) return ReadOnly("copy");
  if (!from.IsRegular() || !to.IsRegular()) return NotSeekable("copy");
  if (BeyondLargest(fromOffset, length) || BeyondLargest(toOffset, length)) return TooLarge("copy");
  uint64_t sourceSize = 0;
  uint64_t destinationSize = 0;
  Status status = from.Size(&sourceSize);
  if (status.ok()) status = to.Size(&destinationSize);
  if (!status.ok()) return status;
  // The first comparison keeps the subtraction from wrapping. With a source of 100 bytes, offset
  // 90 and length 20, only 10 are left, so the copy fails before anything is written.
  if (fromOffset > sourceSize || sourceSize - fromOffset < length) return EndOfSource();
  if (length == 0) return Status::Ok();

  uint64_t copied = 0;
  CopyMethod method = CopyMethod::kNone;
  // There are three results: a failure, which ends the copy; ok with a method, meaning the range
  // is done; and ok with kNone, which hands over to the loop below. The loop goes on from
  // `copied`, so bytes counted there are not moved again.
  status = SystemCopy(from, fromOffset, sourceSize, to, toOffset, destinationSize, length, &copied,
                      &method, progress);
  if (!status.ok()) return status;
  if (method != CopyMethod::kNone) {
    if (used != nullptr) *used = method;
    return Status::Ok();
  }

  // The system cannot copy between these two: read and write the rest.
  std::vector<unsigned char> buffer(
      static_cast<size_t>(std::min<uint64_t>(length - copied, kCopyBuffer)));
  while (copied < length) {
    // The last pass asks for what remains only: 10 MiB go as 4, 4 and 2.
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(length - copied, buffer.size()));
    size_t got = 0;
    status = from.ReadAt(fromOffset + copied, buffer.data(), ask, &got);
    if (!status.ok()) return status;
    // The source can shrink after its size was checked. Without this test a read of 0 bytes would
    // repeat the loop forever.
    if (got == 0) return EndOfSource();
    // Writes `got` bytes, not `ask`: after a short read the rest of the buffer holds older data.
    status = to.WriteAt(toOffset + copied, buffer.data(), got);
    if (!status.ok()) return status;
    copied += got;
    if (progress) progress(copied);
  }
  if (used != nullptr) *used = CopyMethod::kReadWrite;
  return Status::Ok();
}

Status Inspect(const std::string& name, NameText text, PathKind* kind, FileIdentity* identity) {
  *kind = PathKind::kMissing;
  // Both results are reset before the name check, so a refused name leaves kMissing and an unknown
  // identity, not values from an earlier call.
  if (identity != nullptr) *identity = FileIdentity{};
  if (NameRefused(name)) return BadName("inspect");
  return SystemInspect(name, text, kind, identity);
}

Status RenameFile(const std::string& from, const std::string& to, NameText text, bool replace) {
  if (NameRefused(from) || NameRefused(to)) return BadName("rename");
  return SystemRename(from, to, text, replace);
}

Status ResolveLinks(const std::string& name, NameText text, std::string* resolved) {
  *resolved = name;
  // The result already holds the name itself here, so a refusal leaves it unchanged.
  if (NameRefused(name)) return BadName("resolve");
  return SystemResolveLinks(name, text, resolved);
}

Status RemoveFile(const std::string& name, NameText text) {
  if (NameRefused(name)) return BadName("remove");
  return SystemRemove(name, text);
}

Status MakeFolders(const std::string& folder, NameText text) {
  if (NameRefused(folder)) return BadName("make folder");
  // Tries the folder itself first and climbs only on kNotFound. For "a/b/c" where only "a" exists,
  // this fails, the recursion makes "a/b" within "a", and the second try makes "c".
  Status status = SystemMakeFolder(folder, text);
  if (status.kind == FailureKind::kNotFound) {
    // A folder above is missing: it is made first, then this one. Each
    // step up is shorter, so the walk ends at the first folder there is.
    const size_t parent = ParentLength(folder);
    // Nothing is left to climb to, so the first try's kNotFound is the answer.
    if (parent == std::string::npos) return status;
    const Status above = MakeFolders(folder.substr(0, parent), text);
    if (!above.ok()) return above;
    status = SystemMakeFolder(folder, text);
  }
  // Success and other failures are returned as they are. kExists, from either try, says only that
  // the name is taken, so what has it must be looked up.
  if (status.kind != FailureKind::kExists) return status;
  PathKind kind = PathKind::kMissing;
  const Status looked = SystemInspect(folder, text, &kind, nullptr);
  if (!looked.ok()) return looked;
  if (kind == PathKind::kFolder) return Status::Ok();
  return SystemFailure("make folder", kCodes.notFolder);
}

Status SyncFolder(const std::string& folder, NameText text) {
  if (NameRefused(folder)) return BadName("sync");
  return SystemSyncFolder(folder, text);
}

std::string NameAsCompared(const std::string& name, NameText text) {
  // There is no Status to return here, so a refused name comes back as given, without reaching the
  // system.
  if (NameRefused(name)) return name;
  return SystemNameAsCompared(name, text);
}

std::string ExactFolderName(const std::string& folder, NameText text) {
  if (NameRefused(folder)) return folder;
  return SystemExactFolderName(folder, text);
}
