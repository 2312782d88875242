/*
 * Turns what the Ogg walk found into a header and a rate plan. ReadOggHeader runs the walk and
 * leaves its layout in header->ogg, which the other two functions read, so it has to come first. A
 * statement is tied back to its layout field by file offset alone. PlanOggRateChange leaves the
 * bytes to PlanOggRate and only works out which kinds of statement the writes touch.
 */
#include "wave/ogg_header.h"

#include <utility>

Status ReadOggHeader(uint64_t fileSize, const ReadAtFunction& readAt, AudioHeader* header) {
  header->container = Container::kOgg;
  OggLayout& ogg = header->ogg;
  const Status read = ReadOggLayout(fileSize, readAt, &ogg);
  if (!read.ok()) return read;
  if (!ogg.ok()) {
    // A refused file is a result and not a failed read: the status stays Ok, the caller has to
    // look at the fault, and the format and frames are not filled in.
    header->fault = HeaderFault::kUnsupportedCodec;
    header->reason = ogg.refusal;
    return Status::Ok();
  }
  AudioFormat& format = header->decoded;
  format.codec = Codec::kVorbis;
  format.channels = ogg.channels;
  format.sampleRate = ogg.rate;
  format.wave.codec = Codec::kVorbis;
  format.wave.channels = static_cast<uint16_t>(ogg.channels);
  format.wave.sampleRate = ogg.rate;
  header->frames = ogg.frames;
  // The pages the walk took: everything but a last page the file holds
  // only part of.
  header->dataBytes = ogg.end;
  for (const OggRateField& field : ogg.fields) {
    StatementPlace statement;
    statement.offset = field.offset;
    statement.decoded = true;
    if (field.kind == OggRateKind::kVorbisHeader) {
      statement.where = RatePlace::kVorbis;
      statement.length = 4;
      statement.rate = static_cast<long double>(field.numerator);
    } else {
      statement.where = RatePlace::kFisbone;
      // Two 64-bit fields, the numerator and then the denominator: 8 + 8 bytes.
      statement.length = 16;
      statement.rate = field.denominator == 0 ? 0
                                              : static_cast<long double>(field.numerator) /
                                                    static_cast<long double>(field.denominator);
    }
    header->statementPlaces.push_back(statement);
  }
  return Status::Ok();
}

StatedRate OggStatedRate(const AudioHeader& header, const StatementPlace& statement) {
  StatedRate stated;
  stated.where = statement.where;
  for (const OggRateField& field : header.ogg.fields) {
    if (field.offset != statement.offset) continue;
    // 88200/2 divides evenly and gives the text "44100", while 44101/2 stays "44101/2". Testing
    // for zero first keeps the remainder from dividing by it.
    if (field.denominator != 0 && field.numerator % field.denominator == 0) {
      const int64_t whole = field.numerator / field.denominator;
      stated.text = std::to_string(whole);
      stated.value = static_cast<double>(whole);
    } else {
      stated.text = std::to_string(field.numerator) + "/" + std::to_string(field.denominator);
      stated.value = field.denominator == 0 ? 0
                                            : static_cast<double>(field.numerator) /
                                                  static_cast<double>(field.denominator);
    }
  }
  return stated;
}

Status PlanOggRateChange(const AudioHeader& header, uint32_t newRate, RatePlan* plan) {
  *plan = RatePlan{};
  std::string reason;
  // This comes before fields.front() below because a refused walk leaves no fields, and
  // PlanOggRate turns such a layout down here.
  if (!PlanOggRate(header.ogg, newRate, &plan->writes, &reason))
    return RefusedContent(std::move(reason));
  // Which statements beyond the first link's header change: those of the
  // pages written before it.
  const size_t firstPage = header.ogg.fields.front().page;
  for (const PositionedWrite& write : plan->writes) {
    for (const OggRateField& field : header.ogg.fields) {
      const OggRatePage& page = header.ogg.ratePages[field.page];
      if (field.page == firstPage || write.offset < page.offset ||
          write.offset >= page.offset + page.bytes.size())
        continue;
      // A second Vorbis stream in the first link counts here too, since its header is on a page of
      // its own.
      if (field.kind == OggRateKind::kVorbisHeader) plan->linksChanged = true;
      if (field.kind == OggRateKind::kFisbone) plan->fisboneChanged = true;
    }
  }
  return Status::Ok();
}
