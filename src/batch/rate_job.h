#ifndef VANDRUSK_BATCH_RATE_JOB_H_
#define VANDRUSK_BATCH_RATE_JOB_H_

/// The work on one FILE: declaring the new rate in place (one positioned
/// write of the 8 rate bytes), or writing the changed copy into a folder
/// (a temporary file in the folder, copied, patched, synced and renamed, so
/// that no partial file ever stands under the final name).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/deferred_sync.h"
#include "wave/audio_header.h"
#include "wave/file.h"

struct RateJob {
  uint32_t rate = 0;
  std::optional<uint32_t> from;
  bool dryRun = false;
  bool force = false;
  NameText nameText = NameText::kUtf8;
};

enum class Outcome {
  kChanged,      // the new rate is declared (or would be, in a dry run)
  kUnchanged,    // it was declared already
  kSkipped,      // --from: the file declares another rate
  kFailed,
};

struct FileOutcome {
  Outcome outcome = Outcome::kFailed;
  uint32_t oldRate = 0;  // when the file could be read
  /// The header's rate as stated, exactly ("22254.545454545454545" for an
  /// AIFF rate that is no whole number); "" when not read.
  std::string statedRate;
  std::string reason;    // kFailed
  /// kChanged: the statements of the rate beyond the format header that
  /// change with it (iXML, smpl).
  std::vector<RatePlace> alsoChanged;
  uint64_t bytesCopied = 0;
};

/// Called with the bytes of the current FILE copied so far.
using CopyProgress = std::function<void(uint64_t done)>;

/// One FILE changed in place; a changed file goes to `sync`, which brings it
/// to the device.
FileOutcome ChangeInPlace(const std::string& name, const RateJob& job, DeferredSync& sync);

/// The changed copies of one run, into one folder. It keeps the output
/// names the run has made: a second FILE of the same base name fails.
class FolderOutput {
 public:
  FolderOutput(std::string folder, RateJob job);

  FileOutcome Write(const std::string& name, const CopyProgress& progress = {});

 private:
  FileOutcome Refuse(uint32_t oldRate, std::string reason) const;
  std::string TempName(const std::string& base, unsigned attempt);

  std::string folder_;
  RateJob job_;
  FileIdentity folderIdentity_;
  std::set<std::string> madeNames_;
  std::vector<FileIdentity> madeFiles_;
  uint64_t tempCounter_ = 0;
};

#endif  // VANDRUSK_BATCH_RATE_JOB_H_
