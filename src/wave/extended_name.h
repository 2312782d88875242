#ifndef VANDRUSK_WAVE_EXTENDED_NAME_H_
#define VANDRUSK_WAVE_EXTENDED_NAME_H_

/// Windows names longer than the old limit of 260 characters. The wide file
/// functions take any length the file system allows once a name is in the
/// extended-length form (\\?\C:\... or \\?\UNC\server\share\...); that form
/// turns the system's own name rules off (no relative names, no "..", no
/// '/' as a separator), so a name is made absolute and normal first.

#ifdef _WIN32

#include <string>

/// `name` as the wide file functions take it: unchanged when its full form
/// is short enough for every call (folders are made up to 248 characters)
/// or it is in an extended or device form already; else its full form,
/// absolute and normal, with the extended-length prefix.
std::wstring ExtendedName(const std::wstring& name);

/// `name`'s full form, absolute and normal, with the extended-length
/// prefix however short it is: joined to it, a name a folder listing gave
/// reaches that entry as it is (a trailing dot or space kept, CON a file).
/// An extended or device form stays as it is; empty when the system cannot
/// say what the full form is.
std::wstring ExactName(const std::wstring& name);

#endif  // _WIN32

#endif  // VANDRUSK_WAVE_EXTENDED_NAME_H_
