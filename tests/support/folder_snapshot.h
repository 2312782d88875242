#ifndef VANDRUSK_TESTS_SUPPORT_FOLDER_SNAPSHOT_H_
#define VANDRUSK_TESTS_SUPPORT_FOLDER_SNAPSHOT_H_

/// The state of a folder as a test compares it before and after a run:
/// every file below it with its bytes, and how two such states differ.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// Files by path relative to the root ('/' between folders), sorted.
using FolderSnapshot = std::map<std::string, std::vector<uint8_t>>;

/// kMarked puts in each folder too, as the marker "<dir>", so that a folder
/// made or removed shows. Mode changes do not show.
enum class Folders { kLeftOut, kMarked };

FolderSnapshot TakeSnapshot(const std::string& root, Folders folders = Folders::kLeftOut);

/// A readable account of how two snapshots differ (empty when equal).
std::string Differences(const FolderSnapshot& before, const FolderSnapshot& after);

#endif  // VANDRUSK_TESTS_SUPPORT_FOLDER_SNAPSHOT_H_
