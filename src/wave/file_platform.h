#ifndef VANDRUSK_WAVE_FILE_PLATFORM_H_
#define VANDRUSK_WAVE_FILE_PLATFORM_H_

/// What each platform's twin of File (file_posix.cpp, file_win32.cpp) does
/// beneath the checks of file.cpp, for the functions outside the class.
/// Names reach these non-empty and without a NUL byte; CopyRange's ranges
/// lie inside the source and below the largest offset.

#include <cstdint>
#include <functional>
#include <string>

#include "wave/file.h"

/// The system's own handle of `file` (the descriptor on POSIX, the HANDLE
/// on Windows), -1 when closed.
inline intptr_t SystemHandle(const File& file) { return file.handle_; }

/// A copy whose source ended before its length (the core's own failure).
Status EndOfSource();

/// The system's own ways to copy a range (a clone, an in-kernel copy):
/// `*method` says which did it, and stays kNone when none can, with
/// `*copied` what was moved before giving up; the caller copies the rest by
/// reading and writing.
Status SystemCopy(File& from, uint64_t fromOffset, uint64_t sourceSize, File& to, uint64_t toOffset,
                  uint64_t destinationSize, uint64_t length, uint64_t* copied, CopyMethod* method,
                  const std::function<void(uint64_t done)>& progress);

Status SystemInspect(const std::string& name, NameText text, PathKind* kind,
                     FileIdentity* identity);
Status SystemRename(const std::string& from, const std::string& to, NameText text, bool replace);
Status SystemResolveLinks(const std::string& name, NameText text, std::string* resolved);
Status SystemRemove(const std::string& name, NameText text);
// One folder, under a folder that exists: kNotFound when one above it is
// missing, kExists when its name is taken (by a folder or anything else).
Status SystemMakeFolder(const std::string& folder, NameText text);
Status SystemSyncFolder(const std::string& folder, NameText text);
std::string SystemNameAsCompared(const std::string& name, NameText text);
std::string SystemExactFolderName(const std::string& folder, NameText text);

#endif  // VANDRUSK_WAVE_FILE_PLATFORM_H_
