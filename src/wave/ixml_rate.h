#ifndef VANDRUSK_WAVE_IXML_RATE_H_
#define VANDRUSK_WAVE_IXML_RATE_H_

/// The file's own rate in an iXML chunk: the text of <FILE_SAMPLE_RATE>
/// within <SPEED>, found and rewritten inside the chunk's body without
/// changing its size, so that the chunk (and everything after it) stays
/// where it is. <DIGITIZER_SAMPLE_RATE> and <TIMESTAMP_SAMPLE_RATE> say how
/// the recorder ran and how its timestamp counts; they are left alone.
///
/// The body is scanned once, front to back, as XML markup: start, end and
/// empty-element tags (attribute values quoted with ' or " may hold '>'),
/// comments, processing instructions, CDATA and a DOCTYPE are each skipped
/// whole, so that a <SPEED> inside a comment counts for nothing. The scan
/// stops at markup left unfinished; what came before it still counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct IxmlFileRate {
  /// The element's text, between its start and end tags, as offsets in the
  /// body: [valueBegin, valueEnd).
  size_t valueBegin = 0;
  size_t valueEnd = 0;
  uint32_t rate = 0;
};

/// The first <FILE_SAMPLE_RATE> inside a <SPEED>, when its text is a whole
/// number below 2^32 (whitespace around it allowed); nullopt when there is
/// none, or when its text is anything else (then it states no rate, and is
/// left as it is).
std::optional<IxmlFileRate> FindIxmlFileRate(const unsigned char* body, size_t size);

/// The bytes that change: `bytes` replaces as many bytes of the body at
/// offset `begin`. Empty when nothing changes.
struct IxmlRewrite {
  size_t begin = 0;
  std::vector<unsigned char> bytes;
};

/// The body with <FILE_SAMPLE_RATE>'s text replaced by the digits of
/// `newRate`, its size unchanged. When there are fewer digits than before,
/// the bytes freed become spaces right after </FILE_SAMPLE_RATE>, between
/// elements (inside the end tag, before its '>', when text follows it).
/// When there are more, they take whitespace that XML does not count:
/// whitespace between elements, after the value first and then before it,
/// nearest first, or the padding (whitespace, NUL bytes) after the last
/// markup. False, with the reason, when there is no such statement or no
/// room for the digits; then nothing is to be written.
bool RewriteIxmlFileRate(const unsigned char* body, size_t size, uint32_t newRate,
                         IxmlRewrite* rewrite, std::string* reason);

#endif  // VANDRUSK_WAVE_IXML_RATE_H_
