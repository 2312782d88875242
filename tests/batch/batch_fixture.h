#ifndef VANDRUSK_TESTS_BATCH_BATCH_FIXTURE_H_
#define VANDRUSK_TESTS_BATCH_BATCH_FIXTURE_H_

/// vandrusk-batch run in-process over a fresh folder: its standard output
/// and standard error caught as text, its exit status, and the folder's
/// files read back for byte-by-byte comparisons.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/batch_output.h"
#include "support/folder_snapshot.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"

/// Text kept instead of written; terminals as the test says.
class CapturedOutput : public BatchOutput {
 public:
  std::string out;
  std::string err;
  bool outTerminal = false;
  bool errTerminal = false;

  void Out(const std::string& text) override { out += text; }
  void Err(const std::string& text) override { err += text; }
  bool OutIsTerminal() const override { return outTerminal; }
  bool ErrIsTerminal() const override { return errTerminal; }
  bool Flush() override { return true; }
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class BatchRun : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const BatchSettings& settings = {}) {
    CapturedOutput output;
    RunResult result;
    result.status = RunBatch(args, output, settings);
    result.out = output.out;
    result.err = output.err;
    return result;
  }

  /// Run, with `input` as what standard input holds (--files-from -).
  RunResult RunWithInput(const std::vector<std::string>& args, const std::string& input);

  /// dir.File(name), written with `bytes`.
  std::string Put(const std::string& name, const wavebytes::Bytes& bytes) {
    const std::string path = dir.File(name);
    WriteWholeFile(path, bytes);
    return path;
  }

  /// A sub-folder of the test's folder.
  std::string Folder(const std::string& name);

  /// Every file under the test's folder (names relative to it, sorted) with
  /// its bytes: the whole state a run may have changed.
  FolderSnapshot Snapshot() const;

  TempDir dir;
};

/// Holds the job of one FILE once its copy stands under its temporary name,
/// until the job of another FILE has either ended or waits for the held one
/// (the two touch one thing); the other job starts only once the held one
/// is there. So the second job's checks and rename come in the middle of
/// the first one's, whatever the timing. Its At goes into
/// BatchSettings::at; the names are the FILEs as shown.
class CopyHold {
 public:
  CopyHold(std::string held, std::string other)
      : held_(std::move(held)), other_(std::move(other)) {}

  void At(BatchSettings::JobPoint point, const std::string& name);
  BatchSettings Settings();

  /// Whether the other job waited for the held one, and whether the hold
  /// ever came to its end without the other job (a failure of the test's
  /// layout: both FILEs on one job).
  bool otherWaited() const { return otherWaited_; }
  bool gaveUp() const { return gaveUp_; }

 private:
  std::string held_;
  std::string other_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool heldCopied_ = false;
  bool otherWaited_ = false;
  bool otherDone_ = false;
  bool gaveUp_ = false;
};

/// A name of the program (bytes on POSIX, UTF-8 on Windows) as a path of
/// the standard library, for the tests' own file calls (on Windows in the
/// extended-length form where long).
std::filesystem::path FsPath(const std::string& name);

/// The summary line a run that changes rates ends with.
std::string Summary(int changed, int unchanged, int skipped, int failed);

/// `input` with the rate fields of the fmt body at `fmtBody` set to `rate`
/// and block align x `rate`: what a change must leave, and nothing else.
wavebytes::Bytes WithRate(const wavebytes::Bytes& input, size_t fmtBody, uint32_t rate);

#endif  // VANDRUSK_TESTS_BATCH_BATCH_FIXTURE_H_
