#ifndef VANDRUSK_WEB_PAGE_BINDING_H_
#define VANDRUSK_WEB_PAGE_BINDING_H_

/// What the page asks of the wave core, as JSON text for its script: the
/// facts of one file (what --info shows), and what a rate job makes of it
/// with the plan of positioned writes. The file is read through `readAt`
/// (in the page, ranges of a browser's File); nothing else is kept between
/// calls, so the page may ask about any number of files.

#include <cstdint>
#include <string>

#include "wave/chunk_walk.h"
#include "wave/decide.h"

/// {"ok":true,"container":"RIFF","format":"pcm","format_tag":1,
///  "channels":2,"sample_rate":48000,"byte_rate":192000,"block_align":4,
///  "bits_per_sample":16,"data_bytes":N,"frames":N,"duration_seconds":S,
///  "rate_statements":[{"where":"fmt","rate":48000,"text":"48000"},...],
///  "rates_agree":true}, the keys and values of --info --json (and its
/// "subset" for FLAC); or
/// {"ok":false,"error":"<the reason vandrusk-batch gives>"}.
std::string DescribeFile(uint64_t size, const ReadAtFunction& readAt);

/// The job the page's form states: `speed` as --speed takes it, or with
/// `speed` "" the new rate `rate`; `from` 0 for any rate. A speed that is
/// none fails with the reason vandrusk-batch gives for it.
Status PageJob(uint32_t rate, uint32_t from, const std::string& speed, RateJob* job);

/// {"ok":true} when `text` is a speed as --speed takes it, else
/// {"ok":false,"error":"'x' is not a speed: ..."}.
std::string CheckSpeed(const std::string& text);

/// The facts as above, and "outcome" ("changed", "unchanged", "skipped" or
/// "failed"), "old" (the header's rate as stated), "new" (changed and
/// unchanged: the rate the file states after the job; each file's own at
/// a speed), "reason" (failed), "also" (the statements beyond the header
/// that change), "leaves_subset" (a FLAC stream the change takes out of
/// the streamable subset) and "writes": [{"offset":N,"bytes":"<hex>"}], in
/// the order to write them, the header's last. A file that cannot be read
/// gives "outcome":"failed" and its error.
std::string PlanFile(uint64_t size, const ReadAtFunction& readAt, const RateJob& job);

/// PlanFile of the job PageJob makes of the form's fields; a speed that is
/// none fails the file, unread, with --speed's reason ("ok":false,
/// "outcome":"failed", no writes).
std::string PlanPageJob(uint64_t size, const ReadAtFunction& readAt, uint32_t rate, uint32_t from,
                        const std::string& speed);

#endif  // VANDRUSK_WEB_PAGE_BINDING_H_
