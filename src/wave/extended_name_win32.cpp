#include "wave/extended_name.h"

#include <windows.h>

namespace {

// CreateDirectoryW's limit, below MAX_PATH by the room for an 8.3 name: a
// full name shorter than this works with every call as it is.
constexpr size_t kShortEnough = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// GetFullPathNameW: the current drive and folder put in front, '/' made
// '\', "." and ".." resolved. Empty when the system cannot say.
std::wstring FullName(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.assign(length, L'\0');  // the size asked for holds the NUL too
  }
}

// \\?\ and \\.\ names are meant as they are written.
bool Prefixed(const std::wstring& name) {
  return StartsWith(name, L"\\\\?\\") || StartsWith(name, L"\\\\.\\");
}

// A full name with the extended-length prefix: \\server\share\... is a UNC
// name, \\?\UNC\server\share\...
std::wstring WithPrefix(const std::wstring& full) {
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::wstring ExtendedName(const std::wstring& name) {
  if (Prefixed(name)) return name;
  const std::wstring full = FullName(name);
  // A name whose full form is short stays as the user wrote it, so that
  // the system's rules for it (device names such as NUL) still apply.
  if (full.empty() || full.size() < kShortEnough) return name;
  return WithPrefix(full);
}

std::wstring ExactName(const std::wstring& name) {
  if (Prefixed(name)) return name;
  const std::wstring full = FullName(name);
  return full.empty() ? full : WithPrefix(full);
}
