#ifndef VANDRUSK_WAVE_OGG_STREAM_H_
#define VANDRUSK_WAVE_OGG_STREAM_H_

/// An Ogg file read for the statements of its rate. Ogg Vorbis states the
/// rate in each link's identification header (the first page of each
/// Vorbis stream holds it alone), and an Ogg Skeleton states each stream's
/// granule rate in its fisbone packet. Neither Vorbis decoding nor Ogg's
/// framing depends on the rate, so re-declaring it is a change of those
/// fields and of the CRC of each page that holds them.
///
/// The walk reads each page's header and segment table (one read of at
/// most 282 bytes a page) and steps over its body; it reads a body only
/// for the pages that start a stream and the Skeleton's. So it finds every
/// link of a chained file (links one after another, as `cat a.ogg b.ogg`
/// makes), whatever their serial numbers, and counts each link's frames
/// from its Vorbis stream's last granule position, for a cost of one small
/// read per page (pages of 4 to 8 KiB: a few percent of the file's bytes)
/// and a fixed amount of memory per link. (A bisection by serial number
/// would read less, but misses a link whose serial repeats an earlier
/// one's, as `cat a.ogg a.ogg` makes, and would leave it at the old rate.) A page whose header and
/// segment table are whole but whose body runs past the end ends the walk (a file cut short still
/// plays up to there); bytes that are not a page where one should start fail the file, since what
/// follows could be a link.
///
/// Files whose streams are not all Vorbis (and a Skeleton) are refused
/// with the reason: Opus plays at 48 kHz whatever it states, Speex's rate
/// is its coding mode's, a video's audio cannot change its pace alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wave/chunk_walk.h"
#include "wave/positioned_write.h"
#include "wave/status.h"

/// What a logical stream's first packet says it is.
enum class OggCodec {
  kVorbis,
  kSkeleton,
  kOpus,
  kSpeex,
  kFlac,
  kTheora,
  kDaala,
  kVp8,
  kDirac,
  kKate,
  kCelt,
  kPcm,
  kUnknown,
};

/// The codec's name as people know it: "Vorbis", "Skeleton", "Opus", ...
const char* OggCodecName(OggCodec codec);

/// The codec a stream's first packet names (its first bytes, `n` of them).
OggCodec OggCodecOf(const unsigned char* packet, size_t n);

/// A page that states the rate, kept whole: the plan rewrites its fields
/// and its CRC from these bytes.
struct OggRatePage {
  uint64_t offset = 0;
  std::vector<unsigned char> bytes;
};

enum class OggRateKind {
  kVorbisHeader,  // a Vorbis identification header's 32-bit rate
  kFisbone,       // a Skeleton fisbone's granule rate, numerator and denominator
};

/// One statement of the rate.
struct OggRateField {
  OggRateKind kind = OggRateKind::kVorbisHeader;
  size_t page = 0;          // in OggLayout::ratePages
  size_t offsetInPage = 0;  // the rate's 4 bytes, or the fisbone's 16
  uint64_t offset = 0;      // the same in the file
  uint32_t serial = 0;      // the Vorbis stream it states the rate of
  size_t link = 0;          // counted from 0
  /// Vorbis: the rate; a fisbone: numerator / denominator, as stated.
  int64_t numerator = 0;
  int64_t denominator = 1;
};

struct OggLayout {
  /// "" when the file is Ogg Vorbis whose rate can be re-declared; else why not.
  std::string refusal;
  size_t links = 0;
  /// Pages walked, and where the walk ended: the file's end, or the start
  /// of a last page that the file holds only part of.
  uint64_t pagesWalked = 0;
  uint64_t end = 0;
  /// The first link's first Vorbis stream.
  uint32_t channels = 0;
  uint32_t rate = 0;
  /// Sample frames: each link's first Vorbis stream's last granule
  /// position, summed over the links.
  uint64_t frames = 0;
  /// The playing time: each link's frames at its own rate, summed (the
  /// links of a chain may state different rates).
  double seconds = 0;
  std::vector<OggRatePage> ratePages;
  /// In file order: the first link's first identification header first.
  std::vector<OggRateField> fields;

  bool ok() const { return refusal.empty(); }
};

/// The most links, streams in one link, and bytes of kept pages a file may
/// have: a hostile file of a million tiny links or streams costs no more
/// than this (each page is looked up among its link's streams).
inline constexpr size_t kMaxOggLinks = 1 << 16;
inline constexpr size_t kMaxOggStreams = 256;
inline constexpr size_t kMaxOggKeptBytes = 16 << 20;

/// True when the file starts with an Ogg page's capture pattern.
bool LooksLikeOgg(const unsigned char* head, size_t n);

/// Walks the Ogg file of `fileSize` bytes. Fails only when a read failed,
/// with the read's failure; a file that is not taken has `layout->refusal`
/// set.
Status ReadOggLayout(uint64_t fileSize, const ReadAtFunction& readAt, OggLayout* layout);

/// The writes that make every statement state `newRate`: for each page
/// whose fields change, one write of its bytes from the CRC field to the
/// last byte that changes (a fisbone's granule rate becomes newRate/1).
/// The first link's identification header is written last, so that a run
/// cut short leaves it at the old rate and the same command, picking files
/// by that rate, completes the change. A page already stating the new rate
/// gets no write. Refused, with the reason, for a rate of 0.
bool PlanOggRate(const OggLayout& layout, uint32_t newRate, std::vector<PositionedWrite>* writes,
                 std::string* reason);

#endif  // VANDRUSK_WAVE_OGG_STREAM_H_
