#ifndef VANDRUSK_BATCH_REPORT_H_
#define VANDRUSK_BATCH_REPORT_H_

/// The text vandrusk-batch prints: a line per FILE, the summary, the error
/// lines, and --info's table and JSON lines. Pure functions of the results.

#include <cstdint>
#include <string>
#include <vector>

#include "batch/rate_job.h"
#include "wave/wave_facts.h"
#include "wave/rate_statements.h"

/// A name as the text output shows it, as GNU tools show names (ls's
/// shell-escape style): one that holds a control character (newline, CR,
/// tab, ...) or bytes that are not UTF-8 in single quotes, those characters
/// in the shell's $'...' form between them ('a'$'\n''b.wav'); one that ends
/// in a dot or a space, or that Windows takes for a device (CON, NUL,
/// COM1.wav, ...), in single quotes ('CON.wav'); every other name as it is.
/// A single quote inside quotes is '\''.
std::string ShownName(const std::string& name);

/// "changed  NAME  48000 -> 44100 Hz\n", the file's own new rate (with " (also iXML
/// FILE_SAMPLE_RATE, smpl)" before the newline when statements beyond the header changed too),
/// "would change  ...", "unchanged  NAME
/// 44100 Hz\n", "skipped  NAME  32000 Hz, not 48000 Hz\n"; "" for a failure.
std::string FileLine(const std::string& name, const FileResult& result, const RateJob& job);

/// The same as one JSON object and a newline, for --json: "file" (written
/// as InfoJson writes it), "outcome" ("changed", "unchanged", "skipped",
/// "failed"; a dry run's "changed" is what it would do), "dry_run",
/// "old_rate" (as stated, a number; null when the file was not read),
/// "new_rate" (changed and unchanged; else null), "also_changed" (the
/// statements beyond the header, by RatePlaceName) and "error" (null but
/// for a failure).
std::string FileJson(const std::string& name, const FileResult& result, const RateJob& job);

struct Tally {
  uint64_t changed = 0;
  uint64_t unchanged = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;

  void Count(Outcome outcome);
};

/// "N changed, N unchanged, N skipped, N failed\n"
std::string SummaryLine(const Tally& tally);

/// "vandrusk-batch: NAME: reason\n"
std::string ErrorLine(const std::string& name, const std::string& reason);

/// One FILE of --info: its facts, or why they could not be read.
struct InfoRow {
  std::string name;
  bool ok = false;
  std::string error;
  WaveFacts facts;  // with every statement of the rate, the header's first
};

/// The table of the rows that are ok, a heading first, columns aligned
/// (text to the left, numbers to the right); "" when none is. When a file
/// states its rate beyond the header, a last column OTHER RATES lists those
/// statements ("iXML 48048, smpl 48000"), with " (disagree)" after them when
/// any states another rate than the header.
std::string InfoTable(const std::vector<InfoRow>& rows);

/// One JSON object and a newline. In the name each byte that is no part of
/// well-formed UTF-8 is the lone surrogate U+DC80 + (byte - 0x80), written
/// \udcXX, as Python's os.fsdecode reads it: the name's bytes come back from
/// the text (os.fsencode), and two names stay two.
std::string InfoJson(const InfoRow& row);

/// "PCM", "IEEE float", "PCM (EXTENSIBLE)", "IEEE float (EXTENSIBLE)".
const char* FormatLabel(Codec codec, bool extensible);

#endif  // VANDRUSK_BATCH_REPORT_H_
