/*
 * Walks an Ogg file page by page, collects the places that state a Vorbis rate, and plans the
 * writes that change them. Pages that begin streams open a link; the first other page closes that
 * group and has its codecs judged; the link's length is added when the next link or the end of the
 * file comes. Pages that hold a rate are kept whole in the layout, and each field names its page
 * by index. PlanOggRate patches copies of those pages, so it needs no further reads. A file that
 * cannot be changed ends as a refusal in the layout, apart from failed reads, which end the walk
 * with their own status.
 */
#include "wave/ogg_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wave/little_endian.h"
#include "wave/ogg_page.h"

namespace {

// The first bytes of each codec's first packet.
struct CodecMagic {
  // May hold NUL bytes, as "fishead\0" does, so its length is given beside it and strlen would not
  // do.
  const char* magic;
  size_t length;
  OggCodec codec;
};

// The split literals stop a hex escape from taking in the letters after it that are hex digits
// too: the F of "FLAC", the d and a of "daala".
constexpr CodecMagic kCodecMagics[] = {
    {"\x01vorbis", 7, OggCodec::kVorbis},
    {"fishead\0", 8, OggCodec::kSkeleton},
    {"OpusHead", 8, OggCodec::kOpus},
    {"Speex   ", 8, OggCodec::kSpeex},
    {"\x7F"
     "FLAC",
     5, OggCodec::kFlac},
    {"fLaC", 4, OggCodec::kFlac},
    {"\x80theora", 7, OggCodec::kTheora},
    {"\x80"
     "daala",
     6, OggCodec::kDaala},
    {"OVP80", 5, OggCodec::kVp8},
    {"BBCD\0", 5, OggCodec::kDirac},
    {"\x80kate\0\0\0", 8, OggCodec::kKate},
    {"CELT    ", 8, OggCodec::kCelt},
    {"PCM     ", 8, OggCodec::kPcm},
};

bool IsVideo(OggCodec codec) {
  return codec == OggCodec::kTheora || codec == OggCodec::kDaala || codec == OggCodec::kVp8 ||
         codec == OggCodec::kDirac;
}

// The Vorbis identification header: 30 bytes, alone on its stream's first page.
constexpr size_t kVorbisIdLength = 30;
// After 7 bytes of packet signature, 4 of version and 1 of channel count: 7 + 4 + 1.
constexpr size_t kVorbisRateAt = 12;

// A fisbone packet's fixed fields: the id, the offset of its message
// headers, the serial number it describes, its count of header packets,
// the granule rate's numerator and denominator (64 bits each), ...
constexpr size_t kFisboneFixed = 52;
constexpr size_t kFisboneSerialAt = 12;
// After the 8-byte id and three 32-bit fields: 8 + 3 * 4. The numerator takes bytes 20 to 27, the
// denominator 28 to 35.
constexpr size_t kFisboneRateAt = 20;

// The bytes read for a page's header and segment table.
constexpr size_t kHeaderRead = kOggPageHeader + 255;

struct Stream {
  uint32_t serial = 0;
  OggCodec codec = OggCodec::kUnknown;
  // Followed for Vorbis streams only. While it is still -1, EndLink counts no frames for the
  // stream.
  int64_t lastGranule = -1;
};

// One pass over the file that fills the layout it is given. The bool of Run, the page methods and
// the two readers tells of failed reads only: after a refusal they still return true, so code that
// goes on from a step that may refuse has to look at layout_->ok(). CrcHolds differs, as its false
// means a refusal.
class OggWalk {
 public:
  OggWalk(uint64_t fileSize, const ReadAtFunction& readAt, OggLayout* layout)
      : fileSize_(fileSize), readAt_(readAt), layout_(layout) {}

  // False only when a read failed: failure() says how.
  bool Run();
  const Status& failure() const { return failure_; }

 private:
  bool Page(const OggPage& page);
  bool FirstPage(const OggPage& page);
  bool SkeletonPage(const OggPage& page);
  void EndOfFirstPages();
  void EndLink();
  // Reads the whole page into `bytes`; false when the read failed.
  bool ReadPage(const OggPage& page, std::vector<unsigned char>* bytes);
  bool CrcHolds(const OggPage& page, const std::vector<unsigned char>& bytes);
  size_t Keep(const OggPage& page, std::vector<unsigned char> bytes);
  // The first reason stays and later ones are dropped, so a step that runs on after a refusal
  // cannot hide its cause.
  void Refuse(std::string reason) {
    if (layout_->refusal.empty()) layout_->refusal = std::move(reason);
  }
  std::string At(const OggPage& page) const { return "at byte " + std::to_string(page.offset); }
  // Knows the current link's streams only, as serial numbers may come back in a later link. The
  // pointer holds until streams_ grows or is cleared.
  Stream* Find(uint32_t serial) {
    for (Stream& stream : streams_)
      if (stream.serial == serial) return &stream;
    return nullptr;
  }

  // Reads through readAt_, keeping its failure.
  bool ReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
    failure_ = readAt_(offset, into, n, got);
    return failure_.ok();
  }

  uint64_t fileSize_;
  // Held by reference, so the function has to outlive the walk.
  const ReadAtFunction& readAt_;
  OggLayout* layout_;
  Status failure_;
  // The link being walked: its streams, and whether its first pages (all
  // of them begin streams) are still coming.
  std::vector<Stream> streams_;
  // Starts false, so the file's first page that begins a stream opens link 1 by the same branch as
  // later links.
  bool firstPages_ = false;
  uint64_t linkStart_ = 0;
  // Summed over all links, not reset with streams_, so the limit holds for the whole file.
  size_t keptBytes_ = 0;
};

bool OggWalk::Run() {
  uint64_t offset = 0;
  unsigned char head[kHeaderRead];
  while (offset < fileSize_ && layout_->ok()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kHeaderRead, fileSize_ - offset));
    size_t got = 0;
    if (!ReadAt(offset, head, want, &got)) return false;
    OggPage page;
    const PageDecode decoded = DecodeOggPageHeader(head, got, offset, &page);
    // The 282 bytes asked for hold even the largest header and segment table (27 + 255). A short
    // decode with more of the file to come therefore means that the read gave fewer bytes than
    // asked.
    if (decoded == PageDecode::kNotPage ||
        (decoded == PageDecode::kShort && offset + got < fileSize_)) {
      Refuse("no Ogg page at byte " + std::to_string(offset));
      break;
    }
    // A header, or a body, that the end of the file cuts off: the file was
    // cut short there, and what it holds before still plays.
    if (decoded == PageDecode::kShort || page.size() > fileSize_ - offset) break;
    if (page.version != 0) {
      Refuse("the page " + At(page) + " is of Ogg version " + std::to_string(page.version));
      break;
    }
    if (!Page(page)) return false;
    ++layout_->pagesWalked;
    offset += page.size();
  }
  layout_->end = offset;
  if (layout_->ok()) {
    if (layout_->links == 0) {
      Refuse("no Ogg page");
    } else {
      // A file that ends while first pages are still coming has not had its last link judged yet.
      if (firstPages_) EndOfFirstPages();
      EndLink();
    }
  }
  if (layout_->ok()) {
    // There is a first field, because a link without a Vorbis stream is refused. It is a Vorbis
    // header, because fisbones are looked for only on pages after the first pages.
    layout_->rate = static_cast<uint32_t>(layout_->fields.front().numerator);
  } else {
    // With no fields or pages left, nothing can be planned from a walk that stopped halfway.
    layout_->ratePages.clear();
    layout_->fields.clear();
  }
  return true;
}

bool OggWalk::Page(const OggPage& page) {
  if (page.bos()) {
    if (!firstPages_) {
      // A page that begins a stream after the link's other pages begins the
      // next link.
      if (layout_->links > 0) EndLink();
      if (!layout_->ok()) return true;
      // Counts the link now being opened, so its fields carry links - 1 as their zero-based index.
      if (++layout_->links > kMaxOggLinks) {
        Refuse("more than " + std::to_string(kMaxOggLinks) + " chained links");
        return true;
      }
      streams_.clear();
      firstPages_ = true;
      linkStart_ = page.offset;
    }
    return FirstPage(page);
  }
  if (layout_->links == 0) {
    Refuse("the first page " + At(page) + " begins no stream");
    return true;
  }
  // The first page that begins no stream completes the link's list of streams. Judging the codecs
  // before the page is looked up lets an unsupported codec be the reason given.
  if (firstPages_) {
    EndOfFirstPages();
    firstPages_ = false;
    if (!layout_->ok()) return true;
  }
  Stream* stream = Find(page.serial);
  if (stream == nullptr) {
    Refuse("the page " + At(page) + " belongs to stream " + std::to_string(page.serial) +
           ", which no page began");
    return true;
  }
  // A page on which no packet ends says -1 and must not wipe out the position known so far: 1024,
  // -1, 2048 leaves 2048, and 1024, -1 leaves 1024.
  if (stream->codec == OggCodec::kVorbis && page.granule != -1) stream->lastGranule = page.granule;
  if (stream->codec == OggCodec::kSkeleton) return SkeletonPage(page);
  return true;
}

bool OggWalk::FirstPage(const OggPage& page) {
  if (Find(page.serial) != nullptr) {
    Refuse("two streams of serial number " + std::to_string(page.serial) + " begin in one link");
    return true;
  }
  if (streams_.size() == kMaxOggStreams) {
    Refuse("more than " + std::to_string(kMaxOggStreams) + " streams in one link");
    return true;
  }
  std::vector<unsigned char> bytes;
  if (!ReadPage(page, &bytes)) return false;
  // Keeps length 0 when the page has no segments; the codec is then unknown, and the link is
  // refused once its first pages end.
  OggPacketSpan first;
  ForEachOggPacket(page, [&](const OggPacketSpan& span) {
    if (span.index == 0) first = span;
  });
  const unsigned char* packet = bytes.data() + page.headerSize;
  Stream stream;
  stream.serial = page.serial;
  // On a continued page the first piece is the tail of an earlier packet, so its bytes cannot name
  // a codec.
  stream.codec = page.continued() ? OggCodec::kUnknown : OggCodecOf(packet, first.length);
  streams_.push_back(stream);
  // Other codecs are not refused yet, so that EndOfFirstPages can choose its reason from all
  // streams of the link.
  if (stream.codec != OggCodec::kVorbis) return true;

  // The identification header is its stream's first packet, alone on its
  // page (so that a decoder can tell the codec from the page alone).
  const std::string where = "the Vorbis identification header " + At(page);
  // Also the bounds check for the reads below, which go as far as packet[29].
  if (page.segments != 1 || page.lacing[0] != kVorbisIdLength) {
    Refuse(where + " is not alone on its page, " + std::to_string(kVorbisIdLength) + " bytes");
    return true;
  }
  const uint32_t version = little_endian::Get32(packet + 7);
  const uint32_t channels = packet[11];
  const uint32_t rate = little_endian::Get32(packet + kVorbisRateAt);
  // The two block sizes as powers of two, allowed from 6 to 13 (64 to 8192 samples) and the short
  // one no longer than the long. A byte of 0xB8 gives small 8 and large 11: 256 and 2048.
  const unsigned small = packet[28] & 0x0F, large = packet[28] >> 4;
  if (version != 0 || channels == 0 || rate == 0 || small < 6 || small > large || large > 13 ||
      (packet[29] & 1) == 0) {
    Refuse(where + " is malformed");
    return true;
  }
  // PlanOggRate gives each kept page a fresh CRC. Without this check a damaged page would come out
  // with a matching one, and its damage would no longer show.
  if (!CrcHolds(page, bytes)) return true;
  if (layout_->fields.empty()) layout_->channels = channels;
  OggRateField field;
  field.kind = OggRateKind::kVorbisHeader;
  // With a single lacing value the header is 28 bytes, so the rate is at byte 40 of the page.
  field.offsetInPage = page.headerSize + kVorbisRateAt;
  field.offset = page.offset + field.offsetInPage;
  field.serial = page.serial;
  field.link = layout_->links - 1;
  field.numerator = rate;
  field.page = Keep(page, std::move(bytes));
  layout_->fields.push_back(field);
  return true;
}

// Looks through a Skeleton page for fisbones that describe a Vorbis stream of this link and
// records their rates. A lambda cannot end the loop over packets, so it returns at once for each
// packet after a refusal.
bool OggWalk::SkeletonPage(const OggPage& page) {
  std::vector<unsigned char> bytes;
  if (!ReadPage(page, &bytes)) return false;
  size_t kept = SIZE_MAX;  // where the page is kept, once a fisbone on it counts
  bool checked = false;
  ForEachOggPacket(page, [&](const OggPacketSpan& span) {
    if (!layout_->ok()) return;
    const bool own = span.index > 0 || !page.continued();  // the packet starts on this page
    const unsigned char* packet = bytes.data() + page.headerSize + span.start;
    const auto is = [&](const char* id, size_t n) {
      return own && span.length >= n && std::memcmp(packet, id, n) == 0;
    };
    if (is("index\0", 6)) {
      // Skeleton 4's keyframe index states times, which a new rate would
      // make wrong for the audio.
      Refuse("the Skeleton's keyframe index " + At(page) + " would state wrong times");
      return;
    }
    if (!is("fisbone\0", 8)) return;
    // The rate is patched within one page, so a fisbone that runs on to the next is refused even
    // if its rate fields are here.
    if (!span.ends || span.length < kFisboneFixed) {
      Refuse("the Skeleton fisbone " + At(page) +
             (span.ends ? " is too short" : " goes on to the next page"));
      return;
    }
    const uint32_t serial = little_endian::Get32(packet + kFisboneSerialAt);
    const Stream* stream = Find(serial);
    if (stream == nullptr || stream->codec != OggCodec::kVorbis) return;
    // Checked once per page, and only when a fisbone on it counts; pages that are not kept are not
    // rewritten.
    if (!checked && !CrcHolds(page, bytes)) return;
    checked = true;
    OggRateField field;
    field.kind = OggRateKind::kFisbone;
    field.offsetInPage = page.headerSize + span.start + kFisboneRateAt;
    field.offset = page.offset + field.offsetInPage;
    field.serial = serial;
    field.link = layout_->links - 1;
    field.numerator = static_cast<int64_t>(little_endian::Get64(packet + kFisboneRateAt));
    field.denominator = static_cast<int64_t>(little_endian::Get64(packet + kFisboneRateAt + 8));
    // Fisbones on one page share one kept copy. With a copy each, the plan would write the same
    // page several times, each time with only one of the rates changed.
    if (kept == SIZE_MAX) kept = Keep(page, bytes);
    field.page = kept;
    layout_->fields.push_back(field);
  });
  return true;
}

// Judges the current link once all its streams are known: it refuses any codec but Vorbis and
// Skeleton, a link without Vorbis, and Vorbis streams of differing rates.
void OggWalk::EndOfFirstPages() {
  // The reason names the stream that matters most: a video first, then the
  // audio codecs whose rate cannot be re-declared.
  const Stream* worst = nullptr;
  // Rank 0 is accepted and the others are refused, the highest giving the reason. Among equals the
  // stream that began first is named, since only a greater rank replaces it.
  const auto rank = [](OggCodec codec) {
    if (IsVideo(codec)) return 5;
    switch (codec) {
      case OggCodec::kOpus: return 4;
      case OggCodec::kSpeex: return 3;
      case OggCodec::kFlac: return 2;
      case OggCodec::kVorbis:
      case OggCodec::kSkeleton: return 0;
      default: return 1;
    }
  };
  bool vorbis = false;
  for (const Stream& stream : streams_) {
    vorbis = vorbis || stream.codec == OggCodec::kVorbis;
    if (rank(stream.codec) > 0 && (worst == nullptr || rank(stream.codec) > rank(worst->codec)))
      worst = &stream;
  }
  if (worst == nullptr) {
    if (!vorbis) Refuse("no Vorbis stream in the Ogg file");
    // Streams of one link play together: one new rate keeps them together
    // only where they state one rate now. (Links one after another may
    // differ: each plays on its own.)
    const OggRateField* first = nullptr;
    for (const OggRateField& field : layout_->fields) {
      // Fields of earlier links are still in the list; link counts from 0 and links from 1, hence
      // the + 1.
      if (field.link + 1 != layout_->links || field.kind != OggRateKind::kVorbisHeader) continue;
      if (first == nullptr) first = &field;
      if (field.numerator == first->numerator) continue;
      Refuse("the link at byte " + std::to_string(linkStart_) + " plays Vorbis streams at " +
             std::to_string(first->numerator) + " and " + std::to_string(field.numerator) +
             " Hz together, which one new rate would pull apart");
      break;
    }
    return;
  }
  const std::string name = OggCodecName(worst->codec);
  if (IsVideo(worst->codec)) {
    Refuse("the audio is one stream of a video (" + name + ")");
  } else if (worst->codec == OggCodec::kOpus) {
    Refuse("Ogg Opus: Opus plays at 48000 Hz whatever its header says");
  } else if (worst->codec == OggCodec::kSpeex) {
    Refuse("Ogg Speex: Speex decodes at its coding mode's rate whatever its header says");
  } else if (worst->codec == OggCodec::kFlac) {
    Refuse("FLAC in Ogg: its frames state the rate too, and only native FLAC files are changed");
  } else if (worst->codec == OggCodec::kUnknown) {
    Refuse("an Ogg stream of a kind this program does not know");
  } else {
    // Left for Kate, CELT and PCM.
    Refuse("Ogg " + name + (vorbis ? " beside the audio" : "") + ": only Vorbis is re-declared");
  }
}

// Adds the length of the link's first Vorbis stream only, since streams of one link play together.
// A link of 44100 frames at 44100 Hz and one of 96000 at 48000 Hz give 140100 frames and 3
// seconds, which is why seconds are summed link by link.
void OggWalk::EndLink() {
  for (const Stream& stream : streams_) {
    if (stream.codec != OggCodec::kVorbis) continue;
    if (stream.lastGranule <= 0) break;
    const auto frames = static_cast<uint64_t>(stream.lastGranule);
    layout_->frames += frames;
    // The link's first identification header is its stream's: the last
    // field of that kind so far.
    for (auto field = layout_->fields.rbegin(); field != layout_->fields.rend(); ++field) {
      // An earlier link may have used the same serial number; searching from the back meets this
      // link's header first.
      if (field->kind != OggRateKind::kVorbisHeader || field->serial != stream.serial) continue;
      layout_->seconds += static_cast<double>(frames) / static_cast<double>(field->numerator);
      break;
    }
    break;
  }
}

bool OggWalk::ReadPage(const OggPage& page, std::vector<unsigned char>* bytes) {
  bytes->resize(page.size());
  size_t got = 0;
  if (!ReadAt(page.offset, bytes->data(), bytes->size(), &got)) return false;
  // The walk saw the file hold the whole page; a file that shrank since
  // reads as cut short here.
  if (got != bytes->size()) Refuse("the page " + At(page) + " is cut off");
  return true;
}

// Needs the whole page, header included, as the CRC covers both. Callers return true after a false
// here, since no read has failed.
bool OggWalk::CrcHolds(const OggPage& page, const std::vector<unsigned char>& bytes) {
  if (OggPageCrc(bytes.data(), bytes.size()) == page.crc) return true;
  Refuse("the page " + At(page) + " fails its CRC");
  return false;
}

// Takes the bytes over and returns the index that a field stores as its page. Past the limit the
// page is still added, so the index is valid, and Run clears the list at the end.
size_t OggWalk::Keep(const OggPage& page, std::vector<unsigned char> bytes) {
  keptBytes_ += bytes.size();
  if (keptBytes_ > kMaxOggKeptBytes)
    Refuse("more than " + std::to_string(kMaxOggKeptBytes >> 20) + " MiB of pages state the rate");
  layout_->ratePages.push_back({page.offset, std::move(bytes)});
  return layout_->ratePages.size() - 1;
}

}  // namespace

const char* OggCodecName(OggCodec codec) {
  switch (codec) {
    case OggCodec::kVorbis: return "Vorbis";
    case OggCodec::kSkeleton: return "Skeleton";
    case OggCodec::kOpus: return "Opus";
    case OggCodec::kSpeex: return "Speex";
    case OggCodec::kFlac: return "FLAC";
    case OggCodec::kTheora: return "Theora";
    case OggCodec::kDaala: return "Daala";
    case OggCodec::kVp8: return "VP8";
    case OggCodec::kDirac: return "Dirac";
    case OggCodec::kKate: return "Kate";
    case OggCodec::kCelt: return "CELT";
    case OggCodec::kPcm: return "PCM";
    case OggCodec::kUnknown: break;
  }
  return "unknown";
}

OggCodec OggCodecOf(const unsigned char* packet, size_t n) {
  for (const CodecMagic& magic : kCodecMagics)
    if (n >= magic.length && std::memcmp(packet, magic.magic, magic.length) == 0)
      return magic.codec;
  return OggCodec::kUnknown;
}

bool LooksLikeOgg(const unsigned char* head, size_t n) {
  return n >= 4 && std::memcmp(head, "OggS", 4) == 0;
}

// Ok covers a refused file too, so the caller has to check layout->ok() before it uses the rate or
// the fields.
Status ReadOggLayout(uint64_t fileSize, const ReadAtFunction& readAt, OggLayout* layout) {
  *layout = OggLayout{};
  OggWalk walk(fileSize, readAt, layout);
  return walk.Run() ? Status::Ok() : walk.failure();
}

// Builds the writes from the kept pages alone and leaves the layout as it was. All fields are
// patched before any CRC is computed, because one page may hold several of them.
bool PlanOggRate(const OggLayout& layout, uint32_t newRate, std::vector<PositionedWrite>* writes,
                 std::string* reason) {
  writes->clear();
  if (!layout.ok()) {
    *reason = layout.refusal;
    return false;
  }
  if (newRate == 0) {
    *reason = "Vorbis cannot state a rate of 0 Hz";
    return false;
  }
  std::vector<std::vector<unsigned char>> changed;
  for (const OggRatePage& page : layout.ratePages) changed.push_back(page.bytes);
  for (const OggRateField& field : layout.fields) {
    unsigned char* at = changed[field.page].data() + field.offsetInPage;
    if (field.kind == OggRateKind::kVorbisHeader) {
      little_endian::Put32(at, newRate);
    } else {
      // The fraction becomes newRate/1, each half a 64-bit field written as two 32-bit words, low
      // word first. 48000 gives 80 BB and six zeros, then 01 and seven zeros.
      little_endian::Put32(at, newRate);
      little_endian::Put32(at + 4, 0);
      little_endian::Put32(at + 8, 1);
      little_endian::Put32(at + 12, 0);
    }
  }
  // The page with the file's first Vorbis header, whose rate the walk reports for the whole file.
  // Its write goes last, so if writing in this order stops early, the file still reads as having
  // its old rate.
  const size_t last = layout.fields.front().page;
  PositionedWrite lastWrite;
  for (size_t i = 0; i < changed.size(); ++i) {
    std::vector<unsigned char>& bytes = changed[i];
    // The CRC leaves its own field out, so the old value still standing there does no harm.
    little_endian::Put32(bytes.data() + kOggCrcOffset, OggPageCrc(bytes.data(), bytes.size()));
    const std::vector<unsigned char>& old = layout.ratePages[i].bytes;
    const auto first = std::mismatch(bytes.begin(), bytes.end(), old.begin()).first;
    if (first == bytes.end()) continue;  // states the new rate already
    // Searching from the back finds the end of the last differing byte. For a Vorbis header going
    // from 44100 to 48000 the write starts in the CRC at byte 22 to 25 and ends after byte 41, as
    // the rate's upper two bytes stay zero.
    const auto end = std::mismatch(bytes.rbegin(), bytes.rend(), old.rbegin()).first.base();
    PositionedWrite write;
    write.offset = layout.ratePages[i].offset + static_cast<uint64_t>(first - bytes.begin());
    write.bytes.assign(first, end);
    if (i == last) {
      lastWrite = std::move(write);
    } else {
      writes->push_back(std::move(write));
    }
  }
  // Empty when the first header states the new rate already, while other pages may still need
  // their writes.
  if (!lastWrite.bytes.empty()) writes->push_back(std::move(lastWrite));
  return true;
}
