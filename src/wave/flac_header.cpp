/*
 * Turns the layout that ReadFlacLayout finds into the fields of an AudioHeader, then works from
 * those fields alone. ReadFlacHeader has to run first: the offset and STREAMINFO it leaves in
 * `header.flac` tell EncodeStreamInfoRate where its three bytes go and which neighbouring bits to
 * keep, and FlacSubsetByFirstFrame judges the same STREAMINFO together with the first frame's
 * header.
 */
#include "wave/flac_header.h"

#include <algorithm>
#include <string>

Status ReadFlacHeader(uint64_t fileSize, uint64_t magic, const ReadAtFunction& readAt,
                      AudioHeader* header) {
  header->container = Container::kFlac;
  std::string fault;
  const Status layoutRead = ReadFlacLayout(fileSize, magic, readAt, &header->flac, &fault);
  if (!layoutRead.ok()) return layoutRead;
  // A malformed stream is a result, not a failure: it goes into the header's fault and the status
  // stays Ok.
  if (!fault.empty()) {
    header->fault = HeaderFault::kNoFormat;
    header->reason = "FLAC stream cannot be read: " + fault;
    return Status::Ok();
  }
  const FlacLayout& layout = header->flac;
  const FlacStreamInfo& info = layout.streamInfo;
  header->format = {true, layout.streamInfoOffset - 4, layout.streamInfoOffset, kStreamInfoSize,
                    kStreamInfoSize};
  // The subtraction cannot wrap: ReadFlacLayout faults a metadata block that runs past the file's
  // end, so `firstFrame` is at most `fileSize`.
  header->data = {true, layout.firstFrame, layout.firstFrame, fileSize - layout.firstFrame,
                  fileSize - layout.firstFrame};
  header->dataOffset = layout.firstFrame;
  header->dataBytes = fileSize - layout.firstFrame;
  header->frames = info.totalSamples;

  AudioFormat& format = header->decoded;
  format.codec = Codec::kFlac;
  format.channels = info.channels;
  format.bitsPerSample = info.bitsPerSample;
  format.sampleRate = info.sampleRate;
  WaveFormat& wave = format.wave;
  wave.codec = Codec::kFlac;
  wave.channels = static_cast<uint16_t>(info.channels);
  wave.sampleRate = info.sampleRate;
  wave.bitsPerSample = static_cast<uint16_t>(info.bitsPerSample);

  // The first frame's header, from a read of its few bytes.
  unsigned char bytes[kMaxFrameHeader];
  size_t got = 0;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(sizeof bytes, fileSize - layout.firstFrame));
  // Nothing is read when the metadata ends the file. A first frame that does not decode only
  // clears `hasFirstFrame`; it sets no fault here.
  if (want > 0) {
    const Status read = readAt(layout.firstFrame, bytes, want, &got);
    if (!read.ok()) return read;
    header->hasFirstFrame =
        DecodeFlacFrameHeader(bytes, got, &header->firstFrame) == FrameHeaderFault::kNone;
  }
  // Tested last, so the fields above are filled even for a rate of 0, but no statement place is
  // added.
  if (info.sampleRate == 0) {
    header->fault = HeaderFault::kBadRate;
    header->reason = "STREAMINFO states a rate of 0 Hz";
    return Status::Ok();
  }
  header->statementPlaces.push_back({RatePlace::kStreamInfo,
                                     layout.streamInfoOffset + kStreamInfoRateOffset,
                                     3,
                                     true,
                                     static_cast<long double>(info.sampleRate),
                                     {}});
  return Status::Ok();
}

Status EncodeStreamInfoRate(const AudioHeader& header, uint32_t rate, PositionedWrite* out) {
  if (rate > kMaxStreamInfoRate) {
    return RefusedContent("FLAC states at most " + std::to_string(kMaxStreamInfoRate) +
                          " Hz (20 bits of STREAMINFO)");
  }
  const FlacStreamInfo& info = header.flac.streamInfo;
  // The low half of the third byte holds the channels and the top bit of
  // the sample size: what STREAMINFO states of them, as it was read.
  const unsigned char old[3] = {
      0, 0, static_cast<unsigned char>((info.channels - 1) << 1 | (info.bitsPerSample - 1) >> 4)};
  out->offset = header.flac.streamInfoOffset + kStreamInfoRateOffset;
  out->bytes.resize(3);
  // For 44100 Hz (0x0AC44), stereo, 16 bits, `old[2]` is 0x02 and the bytes become 0A C4 42.
  EncodeStreamInfoRate(rate, old, out->bytes.data());
  return Status::Ok();
}

bool FlacSubsetByFirstFrame(const AudioHeader& header) {
  const FlacStreamInfo& info = header.flac.streamInfo;
  if (info.sampleRate > 655350 || info.maxBlockSize > 16384 ||
      (info.sampleRate <= 48000 && info.maxBlockSize > 4608))
    return false;
  // A first frame with rate code 0 fails SubsetFrame whatever rate is passed.
  return !header.hasFirstFrame ||
         SubsetFrame(header.firstFrame,
                     header.firstFrame.rate != 0 ? header.firstFrame.rate : info.sampleRate);
}
