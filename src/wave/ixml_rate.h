#ifndef VANDRUSK_WAVE_IXML_RATE_H_
#define VANDRUSK_WAVE_IXML_RATE_H_

/// The file's own rate in an iXML chunk: the text of each <FILE_SAMPLE_RATE>
/// that is a child of a <SPEED> that is a child of the root element, found
/// and rewritten inside the chunk's body without changing its size, so that
/// the chunk (and everything after it) stays where it is.
/// <DIGITIZER_SAMPLE_RATE> and <TIMESTAMP_SAMPLE_RATE> say how the recorder
/// ran and how its timestamp counts; they are left alone.
///
/// The body is read as an XML reader reads it, by a tokenizer of its own
/// (the core takes no XML library): in UTF-8 (or any 8-bit encoding), or in
/// UTF-16 after a byte order mark or a declaration that starts 3C 00 3F 00
/// (00 3C 00 3F big-endian). The prolog (declaration, comments, processing
/// instructions, a DOCTYPE whose internal subset holds declarations, quoted
/// literals, comments and processing instructions), one root element with
/// tags that match, nested at most 256 deep, and after it comments,
/// processing instructions, whitespace and NUL padding. A body that is not so where a statement may
/// be cannot be read; so can a FILE_SAMPLE_RATE whose content is markup, a
/// reference or text that is no whole number of Hz below 2^32. A body that
/// does not hold the name FILE_SAMPLE_RATE anywhere states no rate, however
/// it is written (recorders pad and cut chunks that state none).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wave/status.h"

enum class IxmlEncoding { kUtf8, kUtf16Le, kUtf16Be };

struct IxmlFileRate {
  /// The element's content, between its start and end tags, as byte
  /// offsets in the body: [valueBegin, valueEnd).
  size_t valueBegin = 0;
  size_t valueEnd = 0;
  uint32_t rate = 0;
};

struct IxmlFileRates {
  IxmlEncoding encoding = IxmlEncoding::kUtf8;
  /// Every statement, in body order; an empty FILE_SAMPLE_RATE states none.
  std::vector<IxmlFileRate> rates;
  /// "iXML chunk cannot be read: ..." when it cannot; then `rates` is empty.
  std::string unreadable;

  bool ok() const { return unreadable.empty(); }
};

IxmlFileRates FindIxmlFileRates(const unsigned char* body, size_t size);

/// The bytes that change: `bytes` replaces as many bytes of the body at
/// offset `begin`. Empty when nothing changes.
struct IxmlRewrite {
  size_t begin = 0;
  std::vector<unsigned char> bytes;
};

/// The body with every FILE_SAMPLE_RATE that states another rate holding the
/// digits of `newRate` instead, in the body's encoding, its size unchanged.
/// When there are fewer digits than before, the units freed become spaces
/// right after </FILE_SAMPLE_RATE> when whitespace or markup follows it in a
/// SPEED without other text, else inside the end tag, before its '>'. When
/// there are more, they take whitespace that stands between elements (in an
/// element with child elements and no other text), before or after the root
/// element, or the NUL padding at the end: after the value first, then
/// before it, nearest first. Refused (FailureKind::kRefused, the reason
/// worded) when the body cannot be read, states no rate, or has no room for
/// the digits; then nothing is to be written.
Status RewriteIxmlFileRate(const unsigned char* body, size_t size, uint32_t newRate,
                           IxmlRewrite* rewrite);

#endif  // VANDRUSK_WAVE_IXML_RATE_H_
