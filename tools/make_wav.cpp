// vandrusk-makewav: writes sample WAVE files of a sine tone, canonical by
// default (a 2-second 440 Hz 16-bit stereo tone at 44100 Hz), with options
// for the layouts other writers produce: extra chunks, a longer fmt chunk,
// odd chunk sizes with or without their pad byte, a wrong stated data size.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vandrusk-makewav [options] [OUTPUT]   (OUTPUT defaults to tone.wav)\n"
    "  --channels N        channels (default 2)\n"
    "  --rate R            sample rate in Hz (default 44100)\n"
    "  --bits B            8, 16, 24 or 32 bits per sample (default 16)\n"
    "  --seconds S         length in seconds (default 2)\n"
    "  --frames N          length in sample frames (overrides --seconds)\n"
    "  --freq F            tone frequency in Hz (default 440)\n"
    "  --format-tag T      format tag written to the fmt chunk (default 1, PCM)\n"
    "  --fmt-size N        fmt chunk size, at least 16; bytes past 16 are zero (default 16)\n"
    "  --chunk-first ID:N  a chunk of N bytes before the fmt chunk (repeatable)\n"
    "  --chunk ID:N        a chunk of N bytes between fmt and data (repeatable)\n"
    "  --chunk-after ID:N  a chunk of N bytes after the data (repeatable)\n"
    "  --no-pad            leave out the pad byte after odd-sized chunks\n"
    "  --data-bytes N      sample bytes actually written (cut or zero-extended)\n"
    "  --data-size N       data size stated in the header; 'unknown' for 0xFFFFFFFF\n";

// One extra chunk requested on the command line. The size counts only the body, so the 8-byte
// header and a possible pad byte come on top of it.
struct Chunk {
  std::string id;
  uint32_t size = 0;
};

struct Options {
  std::string output = "tone.wav";
  unsigned channels = 2;
  uint32_t rate = 44100;
  unsigned bits = 16;
  double seconds = 2;
  // Here and in the two fields below, -1 means the option was not given. ParseCount refuses
  // negative numbers, so no command line can store it, and an explicit 0 stays distinct from the
  // default.
  long long frames = -1;
  double freq = 440;
  unsigned formatTag = 1;
  uint32_t fmtSize = 16;
  // Each list keeps command-line order, which is also the order in the file.
  std::vector<Chunk> first, middle, after;
  bool pad = true;
  long long dataBytes = -1;
  long long statedDataSize = -1;
};

// Low byte first, as RIFF requires, whatever the host's byte order. Only the low 16 bits of v are
// kept: 0x1234 goes out as 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Same byte order for 32 bits: 44100 (0xAC44) goes out as 44 AC 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes exactly four bytes, filling short ids with trailing spaces, so a chunk header keeps its
// fixed 8-byte length.
void PutId(std::vector<uint8_t>& out, const std::string& id) {
  for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(i < id.size() ? id[i] : ' '));
}

// Bodies that readers of the usual chunk kinds accept: an INFO list holding
// one software entry, a fact chunk holding a frame count, filler otherwise.
std::vector<uint8_t> ChunkBody(const Chunk& chunk, uint32_t frames) {
  std::vector<uint8_t> body;
  if (chunk.id == "LIST" && chunk.size >= 12) {
    PutId(body, "INFO");
    PutId(body, "ISFT");
    // The list type, the entry id and the entry's size field take 12 bytes, and the text fills the
    // rest. LIST:20 leaves 8 bytes: "vandrus" and a terminating zero. The name is 16 characters
    // long, so the modulo repeats it without reaching the literal's own terminator.
    const uint32_t text = chunk.size - 12;
    Put32(body, text);
    for (uint32_t i = 0; i < text; ++i)
      body.push_back(i + 1 == text ? 0 : static_cast<uint8_t>("vandrusk-makewav"[i % 16]));
  } else if (chunk.id == "fact" && chunk.size >= 4) {
    Put32(body, frames);
  }
  while (body.size() < chunk.size) body.push_back(0);
  return body;
}

// The stated size leaves out the pad byte. LIST:13 with padding takes 8 + 13 + 1 = 22 bytes but
// states 13; without padding the next chunk starts at an odd offset.
void PutChunk(std::vector<uint8_t>& out, const Chunk& chunk, uint32_t frames, bool pad) {
  PutId(out, chunk.id);
  Put32(out, chunk.size);
  const std::vector<uint8_t> body = ChunkBody(chunk, frames);
  out.insert(out.end(), body.begin(), body.end());
  if (pad && chunk.size % 2 != 0) out.push_back(0);
}

// Splits ID:N at the first colon, so an id cannot contain one, and takes ids of one to four
// characters. Base 0 lets the size be decimal, hex with 0x, or octal with a leading 0, so 010
// means 8.
bool ParseChunk(const char* text, Chunk* chunk) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr || colon - text < 1 || colon - text > 4) return false;
  chunk->id.assign(text, static_cast<size_t>(colon - text));
  char* end = nullptr;
  const unsigned long long size = std::strtoull(colon + 1, &end, 0);
  // An overflowing number comes back from strtoull as its maximum, so the range test rejects it
  // too.
  if (*end != '\0' || size > 0xFFFFFFFFull) return false;
  chunk->size = static_cast<uint32_t>(size);
  return true;
}

// Takes the same number bases as ParseChunk. Trailing characters, as in 10x, and negative values
// fail; upper limits are left to the callers.
bool ParseCount(const char* text, long long* value) {
  char* end = nullptr;
  *value = std::strtoll(text, &end, 0);
  return *end == '\0' && *value >= 0;
}

// Scalar options given twice keep the last value, while chunk options accumulate. On failure a
// message has already gone to stderr, so the caller only has to exit.
bool ParseArguments(int argc, char** argv, Options* o) {
  bool haveOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    // Reports a bad or absent value and steps past it, so the loop does not read the value as an
    // argument of its own. The check passed in is evaluated before the call, so number is already
    // filled when the caller stores it.
    auto needs = [&](bool ok) {
      if (!ok || value == nullptr)
        std::fprintf(stderr, "vandrusk-makewav: bad value for %s\n", arg.c_str());
      ++i;
      return ok && value != nullptr;
    };
    if (arg == "--no-pad") {
      o->pad = false;
    } else if (arg == "--channels") {
      if (!needs(value && ParseCount(value, &number) && number >= 1 && number <= 65535))
        return false;
      o->channels = static_cast<unsigned>(number);
    } else if (arg == "--rate") {
      if (!needs(value && ParseCount(value, &number) && number <= 0xFFFFFFFFll)) return false;
      o->rate = static_cast<uint32_t>(number);
    } else if (arg == "--bits") {
      if (!needs(value && ParseCount(value, &number) &&
                 (number == 8 || number == 16 || number == 24 || number == 32)))
        return false;
      o->bits = static_cast<unsigned>(number);
    } else if (arg == "--seconds") {
      if (!needs(value != nullptr)) return false;
      o->seconds = std::atof(value);
    } else if (arg == "--frames") {
      if (!needs(value && ParseCount(value, &number))) return false;
      o->frames = number;
    } else if (arg == "--freq") {
      if (!needs(value != nullptr)) return false;
      o->freq = std::atof(value);
    } else if (arg == "--format-tag") {
      if (!needs(value && ParseCount(value, &number) && number <= 0xFFFF)) return false;
      o->formatTag = static_cast<unsigned>(number);
    } else if (arg == "--fmt-size") {
      if (!needs(value && ParseCount(value, &number) && number >= 16 && number <= 0xFFFF))
        return false;
      o->fmtSize = static_cast<uint32_t>(number);
    } else if (arg == "--chunk-first" || arg == "--chunk" || arg == "--chunk-after") {
      Chunk chunk;
      if (!needs(value && ParseChunk(value, &chunk))) return false;
      (arg == "--chunk-first" ? o->first
       : arg == "--chunk"     ? o->middle
                              : o->after)
          .push_back(chunk);
    } else if (arg == "--data-bytes") {
      if (!needs(value && ParseCount(value, &number))) return false;
      o->dataBytes = number;
    } else if (arg == "--data-size") {
      // Tested before ParseCount, which would reject the word.
      const bool unknown = value != nullptr && std::strcmp(value, "unknown") == 0;
      if (!needs(value && (unknown || (ParseCount(value, &number) && number <= 0xFFFFFFFFll))))
        return false;
      o->statedDataSize = unknown ? 0xFFFFFFFFll : number;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "vandrusk-makewav: unknown option %s\n%s", arg.c_str(), kUsage);
      return false;
    } else if (!haveOutput) {
      o->output = arg;
      haveOutput = true;
    } else {
      std::fprintf(stderr, "vandrusk-makewav: more than one output name\n");
      return false;
    }
  }
  return true;
}

// The tone's samples, interleaved, little-endian; each channel a little
// shifted in phase so that the channels differ.
std::vector<uint8_t> Samples(const Options& o, uint64_t frames) {
  const unsigned width = o.bits / 8;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(frames * o.channels * width));
  const double pi = 3.14159265358979323846;
  // Largest positive sample value: 127 for 8 bits, 32767 for 16.
  const double fullScale = std::ldexp(1.0, static_cast<int>(o.bits) - 1) - 1;
  for (uint64_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < o.channels; ++c) {
      // A rate of 0 is accepted and written to the header; dividing by 1 instead keeps the time
      // finite.
      const double t = static_cast<double>(f) / (o.rate != 0 ? o.rate : 1);
      // The factor 0.5 keeps peaks at about half of full scale. In 16 bits, frame 0 is 0 in
      // channel 0 and 0.5 * sin(0.25) * 32767, rounded to 4053, in channel 1, stored as D5 0F.
      const double s = 0.5 * std::sin(2 * pi * o.freq * t + 0.25 * c);
      int64_t v = std::llround(s * fullScale);
      if (o.bits == 8) v += 128;  // 8-bit samples are unsigned
      // The unsigned cast turns negative values into two's complement, so taking the low bytes
      // works for each width: -2 in 16 bits becomes FE FF.
      for (unsigned b = 0; b < width; ++b)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
    }
  }
  return out;
}

}  // namespace

// Returns 2 for bad arguments, 1 when the output cannot be written and 0 on success. The whole
// file is built in memory before the output is opened, so a bad option leaves an existing file
// untouched.
int main(int argc, char** argv) {
  Options o;
  if (!ParseArguments(argc, argv, &o)) return 2;

  // An explicit frame count wins, even 0. Otherwise the defaults give 2 * 44100 = 88200 frames.
  const uint64_t frames = o.frames >= 0 ? static_cast<uint64_t>(o.frames)
                                        : static_cast<uint64_t>(std::llround(o.seconds * o.rate));
  std::vector<uint8_t> samples = Samples(o, frames);
  if (o.dataBytes >= 0) samples.resize(static_cast<size_t>(o.dataBytes), 0);
  // A stated size changes only this header field, not the number of sample bytes written.
  const uint32_t dataSize = o.statedDataSize >= 0 ? static_cast<uint32_t>(o.statedDataSize)
                                                  : static_cast<uint32_t>(samples.size());
  // Goes into fact chunks. It is the generated length, unaffected by cutting or extending the
  // sample bytes.
  const uint32_t frameCount = static_cast<uint32_t>(frames);

  std::vector<uint8_t> body;  // everything after the RIFF chunk header
  PutId(body, "WAVE");
  for (const Chunk& chunk : o.first) PutChunk(body, chunk, frameCount, o.pad);
  PutId(body, "fmt ");
  Put32(body, o.fmtSize);
  // Bytes per frame across all channels: 2 * 2 = 4 by default, which makes the byte rate below
  // 176400.
  const unsigned blockAlign = o.channels * (o.bits / 8);
  Put16(body, o.formatTag);
  Put16(body, o.channels);
  Put32(body, o.rate);
  Put32(body, o.rate * blockAlign);
  Put16(body, blockAlign);
  Put16(body, o.bits);
  // The six fields above fill the minimum 16 bytes; a longer fmt chunk gets zeros up to its stated
  // size.
  for (uint32_t i = 16; i < o.fmtSize; ++i) body.push_back(0);
  if (o.pad && o.fmtSize % 2 != 0) body.push_back(0);
  for (const Chunk& chunk : o.middle) PutChunk(body, chunk, frameCount, o.pad);
  PutId(body, "data");
  Put32(body, dataSize);
  body.insert(body.end(), samples.begin(), samples.end());
  // Padding follows the bytes really written, not the stated size, so a later chunk starts at an
  // even offset even when the header is wrong.
  if (o.pad && samples.size() % 2 != 0) body.push_back(0);
  for (const Chunk& chunk : o.after) PutChunk(body, chunk, frameCount, o.pad);

  std::vector<uint8_t> file;
  PutId(file, "RIFF");
  // Counts the real bytes after this field, pads included, whatever data size was stated. The
  // default file gives 4 + 24 + 8 + 352800 = 352836.
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());

  // Binary mode prevents newline translation on Windows, which would corrupt samples containing
  // the byte 0A.
  FILE* out = std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    std::perror(o.output.c_str());
    return 1;
  }
  const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // fclose comes first so that it runs even after a short write. It also flushes buffered data, so
  // a full disk may only show up here.
  if (std::fclose(out) != 0 || !ok) {
    std::perror(o.output.c_str());
    return 1;
  }
  return 0;
}
