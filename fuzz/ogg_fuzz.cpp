// The Ogg page walk and its plan on any bytes: 4 bytes of new rate, then a
// file. Held against reference_ogg.cpp: whether the file is taken, its
// links, frames, the walk's end and every statement of the rate; then the
// plan applied to a copy: read again by both, every statement states the
// new rate, each write lies inside one page that states the rate, the
// first link's header is written last, each changed page's CRC holds and
// no other byte changed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "reference_ogg.h"
#include "wave/ogg_page.h"
#include "wave/ogg_stream.h"

namespace {

// Hands the file to ReadOggLayout through a callback that reads from memory. A read may start
// exactly at the end and then gets 0 bytes; one that runs over the end comes back short with an ok
// status, so the walk has to look at `got`.
OggLayout Walk(const std::vector<uint8_t>& file) {
  const ReadAtFunction readAt = [&file](uint64_t offset, void* into, size_t n, size_t* got) {
    FUZZ_CHECK(offset <= file.size(), "a read at %llu, past the end of %zu bytes",
               static_cast<unsigned long long>(offset), file.size());
    *got = static_cast<size_t>(std::min<uint64_t>(n, file.size() - offset));
    // An empty vector may give a null data pointer, which memcpy must not be handed even for 0
    // bytes.
    if (*got > 0) std::memcpy(into, file.data() + offset, *got);
    return Status::Ok();
  };
  OggLayout layout;
  // The callback returns only Ok, so a failed status here would be the walk's own doing. A file
  // the walk does not take is told by `layout.refusal`, not by the status.
  FUZZ_CHECK(ReadOggLayout(file.size(), readAt, &layout).ok(),
             "the walk failed with no failed read");
  return layout;
}

// Called for the input file and again for the changed one. The order matters: taken or refused is
// settled first, and the number of statements before the loop uses one index for both lists.
void Compare(const OggLayout& layout, const ReferenceOgg& reference) {
  FUZZ_CHECK(layout.ok() == reference.taken, "taken %d, the reference %d (refusal '%s')",
             layout.ok(), reference.taken, layout.refusal.c_str());
  if (!layout.ok()) {
    FUZZ_CHECK(layout.fields.empty() && layout.ratePages.empty(), "a refused file keeps fields");
    return;
  }
  FUZZ_CHECK(layout.links == reference.links, "%zu links, the reference %llu", layout.links,
             static_cast<unsigned long long>(reference.links));
  FUZZ_CHECK(layout.frames == reference.frames, "%llu frames, the reference %llu",
             static_cast<unsigned long long>(layout.frames),
             static_cast<unsigned long long>(reference.frames));
  FUZZ_CHECK(layout.pagesWalked == reference.pages && layout.end == reference.end,
             "the walk ended after %llu pages at %llu, the reference %llu at %llu",
             static_cast<unsigned long long>(layout.pagesWalked),
             static_cast<unsigned long long>(layout.end),
             static_cast<unsigned long long>(reference.pages),
             static_cast<unsigned long long>(reference.end));
  FUZZ_CHECK(layout.fields.size() == reference.fields.size(), "%zu statements, the reference %zu",
             layout.fields.size(), reference.fields.size());
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const OggRateField& field = layout.fields[i];
    const ReferenceOggField& expected = reference.fields[i];
    FUZZ_CHECK((field.kind == OggRateKind::kFisbone) == expected.fisbone &&
                   field.offset == expected.offset && field.numerator == expected.numerator &&
                   field.denominator == expected.denominator,
               "statement %zu at %llu is not the reference's at %llu", i,
               static_cast<unsigned long long>(field.offset),
               static_cast<unsigned long long>(expected.offset));
    // `field.page` is an index into `ratePages`, so a statement is also held to the kept page it
    // points at, by that page's offset and size.
    const OggRatePage& page = layout.ratePages[field.page];
    FUZZ_CHECK(page.offset == expected.pageOffset && page.bytes.size() == expected.pageSize,
               "statement %zu kept another page", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t newRate = 0;
  // The rate is taken in the host's byte order; any 32-bit value will do as input, 0 included,
  // which the plan must decline.
  std::memcpy(&newRate, data, 4);
  const std::vector<uint8_t> file(data + 4, data + size);
  const OggLayout layout = Walk(file);
  const ReferenceOgg reference = ReferenceReadOgg(file);
  // This must come before the plan is judged: from here on the pages and fields of the reference
  // stand for those of the layout.
  Compare(layout, reference);

  std::vector<PositionedWrite> writes;
  std::string reason;
  const bool planned = PlanOggRate(layout, newRate, &writes, &reason);
  // A refused file and a rate of 0 are the two grounds for declining, and with neither of them the
  // plan must succeed.
  FUZZ_CHECK(planned == (layout.ok() && newRate != 0), "planned %d for a rate of %u", planned,
             newRate);
  if (!planned) return 0;

  std::vector<uint8_t> changed = file;
  for (size_t i = 0; i < writes.size(); ++i) {
    const PositionedWrite& write = writes[i];
    // A write counts as inside only when both its ends lie in the same page, so one that crosses
    // into the next page finds none and fails below.
    const ReferenceOggField* inside = nullptr;
    for (const ReferenceOggField& field : reference.fields)
      if (write.offset >= field.pageOffset &&
          write.offset + write.bytes.size() <= field.pageOffset + field.pageSize)
        inside = &field;
    FUZZ_CHECK(inside != nullptr, "write %zu at %llu lies in no page that states the rate", i,
               static_cast<unsigned long long>(write.offset));
    // The last write is exempt. An earlier one must not touch the page of `fields[0]`, so a run
    // cut short before the last write leaves that page as it was.
    if (i + 1 < writes.size())
      FUZZ_CHECK(inside->pageOffset != reference.fields[0].pageOffset,
                 "the first link's header is written before write %zu", i + 1);
    // The copy comes after the page check, which keeps it within the buffer.
    std::memcpy(changed.data() + write.offset, write.bytes.data(), write.bytes.size());
  }

  const ReferenceOgg again = ReferenceReadOgg(changed);
  FUZZ_CHECK(again.taken, "the changed file is refused");
  // Both readers go over the changed bytes again, so a page that only one of them still accepts is
  // caught.
  Compare(Walk(changed), again);
  FUZZ_CHECK(again.fields.size() == reference.fields.size(), "the change lost statements");
  for (size_t i = 0; i < again.fields.size(); ++i) {
    const ReferenceOggField& field = again.fields[i];
    FUZZ_CHECK(field.numerator == newRate && field.denominator == 1,
               "statement %zu states %lld/%lld, not %u", i, static_cast<long long>(field.numerator),
               static_cast<long long>(field.denominator), newRate);
    // The stored CRC is at bytes 22 to 25 of the page, lowest byte first. The top byte is widened
    // to unsigned before its shift, since 0x80 << 24 does not fit an int.
    FUZZ_CHECK(ReferenceOggCrc(changed.data() + field.pageOffset, field.pageSize) ==
                   (changed[field.pageOffset + 22] | changed[field.pageOffset + 23] << 8 |
                    changed[field.pageOffset + 24] << 16 |
                    static_cast<uint32_t>(changed[field.pageOffset + 25]) << 24),
               "the page at %llu fails its CRC", static_cast<unsigned long long>(field.pageOffset));
  }
  // Outside the fields and the CRCs of their pages no byte changed.
  std::vector<bool> mayChange(file.size(), false);
  // Each page that states the rate may change in its 4 CRC bytes and in the field itself: 16 bytes
  // for a fisbone's numerator and denominator, 4 bytes for the other kind.
  for (const ReferenceOggField& field : reference.fields) {
    for (uint64_t b = 0; b < 4; ++b) mayChange[field.pageOffset + 22 + b] = true;
    for (uint64_t b = 0; b < (field.fisbone ? 16u : 4u); ++b) mayChange[field.offset + b] = true;
  }
  for (size_t b = 0; b < file.size(); ++b)
    FUZZ_CHECK(mayChange[b] || changed[b] == file[b], "byte %zu changed", b);
  return 0;
}
