#include "wave/ixml_rate.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kSpeed = "SPEED";
constexpr std::string_view kFileSampleRate = "FILE_SAMPLE_RATE";

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a piece of the body is. kCdata is text, as far as the whitespace
// around it goes.
enum class Markup { kNone, kStart, kEnd, kEmpty, kOther, kCdata };

// A run of whitespace that XML does not count, which the rewrite may take.
struct Gap {
  size_t offset;
  size_t length;
};

struct Scan {
  std::optional<IxmlFileRate> value;
  size_t closeEnd = 0;    // just past </FILE_SAMPLE_RATE>
  std::vector<Gap> gaps;  // in body order
};

class Scanner {
 public:
  Scanner(const unsigned char* body, size_t size) : p_(body), n_(size) {}

  Scan Run() {
    Scan scan;
    size_t i = 0;
    Markup previous = Markup::kNone;
    bool candidate = false;  // just after <FILE_SAMPLE_RATE> inside <SPEED>
    bool decided = false;    // the first such element has been looked at
    size_t candidateBegin = 0;
    int speedDepth = 0;
    while (i < n_) {
      // The text up to the next markup.
      const size_t textBegin = i;
      bool allSpace = true;
      bool allPadding = true;  // whitespace or NUL: what may trail the XML
      while (i < n_ && p_[i] != '<') {
        allSpace = allSpace && IsSpace(p_[i]);
        allPadding = allPadding && (IsSpace(p_[i]) || p_[i] == 0);
        ++i;
      }
      const size_t textEnd = i;
      if (i == n_) {
        if (textEnd > textBegin && allPadding)
          scan.gaps.push_back({textBegin, textEnd - textBegin});
        break;
      }
      Tag tag;
      if (!ReadMarkup(i, &tag)) break;  // unfinished markup: the scan ends here
      if (textEnd > textBegin && allSpace && Ignorable(previous, tag.kind)) {
        scan.gaps.push_back({textBegin, textEnd - textBegin});
      }
      if (candidate) {
        candidate = false;
        decided = true;
        if (tag.kind == Markup::kEnd && tag.name == kFileSampleRate) {
          scan.value = ParseRate(candidateBegin, textEnd);
          if (scan.value) scan.closeEnd = tag.end;
        }
      }
      if (tag.kind == Markup::kStart && tag.name == kSpeed) ++speedDepth;
      if (tag.kind == Markup::kEnd && tag.name == kSpeed && speedDepth > 0) --speedDepth;
      if (!decided && speedDepth > 0 && tag.kind == Markup::kStart && tag.name == kFileSampleRate) {
        candidate = true;
        candidateBegin = tag.end;
      }
      previous = tag.kind;
      i = tag.end;
    }
    return scan;
  }

 private:
  struct Tag {
    Markup kind = Markup::kNone;
    std::string_view name;
    size_t end = 0;  // just past the markup
  };

  // Whitespace between two pieces of markup is the content of an element
  // when it lies between its start tag and its end (or a comment in it);
  // anywhere else, XML does not count it. Next to CDATA it is text.
  static bool Ignorable(Markup before, Markup after) {
    if (before == Markup::kCdata || after == Markup::kCdata) return false;
    return !(before == Markup::kStart && (after == Markup::kEnd || after == Markup::kOther));
  }

  bool StartsWith(size_t at, std::string_view s) const {
    return n_ - at >= s.size() && std::memcmp(p_ + at, s.data(), s.size()) == 0;
  }

  // The offset just past the first `terminator` at or after `from`, or 0.
  size_t PastTerminator(size_t from, std::string_view terminator) const {
    const auto* found = std::search(p_ + from, p_ + n_, terminator.begin(), terminator.end());
    return found == p_ + n_ ? 0 : static_cast<size_t>(found - p_) + terminator.size();
  }

  // Reads the markup starting with '<' at `at`; false when it is unfinished
  // or no markup XML knows.
  bool ReadMarkup(size_t at, Tag* tag) const {
    if (StartsWith(at, "<!--")) {
      tag->kind = Markup::kOther;
      tag->end = PastTerminator(at + 4, "-->");
      return tag->end != 0;
    }
    if (StartsWith(at, "<![CDATA[")) {
      tag->kind = Markup::kCdata;
      tag->end = PastTerminator(at + 9, "]]>");
      return tag->end != 0;
    }
    if (StartsWith(at, "<?")) {
      tag->kind = Markup::kOther;
      tag->end = PastTerminator(at + 2, "?>");
      return tag->end != 0;
    }
    if (StartsWith(at, "<!")) {
      // A DOCTYPE: its internal subset in [...] may hold '>', as may quoted
      // literals.
      tag->kind = Markup::kOther;
      int depth = 0;
      unsigned char quote = 0;
      for (size_t j = at + 2; j < n_; ++j) {
        const unsigned char c = p_[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
          tag->end = j + 1;
          return true;
        }
      }
      return false;
    }
    const bool endTag = StartsWith(at, "</");
    size_t j = at + (endTag ? 2 : 1);
    const size_t nameBegin = j;
    while (j < n_ && !IsSpace(p_[j]) && p_[j] != '>' && p_[j] != '/' && p_[j] != '<') ++j;
    if (j == nameBegin) return false;
    tag->name = std::string_view(reinterpret_cast<const char*>(p_ + nameBegin), j - nameBegin);
    if (endTag) {
      while (j < n_ && IsSpace(p_[j])) ++j;
      if (j == n_ || p_[j] != '>') return false;
      tag->kind = Markup::kEnd;
      tag->end = j + 1;
      return true;
    }
    unsigned char quote = 0;
    for (; j < n_; ++j) {
      const unsigned char c = p_[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return false;
      } else if (c == '>') {
        tag->kind = p_[j - 1] == '/' ? Markup::kEmpty : Markup::kStart;
        tag->end = j + 1;
        return true;
      }
    }
    return false;
  }

  // The text [begin, end) as a whole number below 2^32, whitespace around
  // it allowed.
  std::optional<IxmlFileRate> ParseRate(size_t begin, size_t end) const {
    size_t first = begin;
    size_t last = end;
    while (first < last && IsSpace(p_[first])) ++first;
    while (last > first && IsSpace(p_[last - 1])) --last;
    if (first == last) return std::nullopt;
    uint64_t rate = 0;
    for (size_t j = first; j < last; ++j) {
      if (p_[j] < '0' || p_[j] > '9') return std::nullopt;
      rate = rate * 10 + static_cast<uint64_t>(p_[j] - '0');
      if (rate > 0xFFFFFFFFu) return std::nullopt;
    }
    return IxmlFileRate{begin, end, static_cast<uint32_t>(rate)};
  }

  const unsigned char* p_;
  size_t n_;
};

// One change to the body: `remove` bytes at `offset` give way to `insert`.
struct Edit {
  size_t offset;
  size_t remove;
  std::string insert;
};

}  // namespace

std::optional<IxmlFileRate> FindIxmlFileRate(const unsigned char* body, size_t size) {
  return Scanner(body, size).Run().value;
}

bool RewriteIxmlFileRate(const unsigned char* body, size_t size, uint32_t newRate,
                         IxmlRewrite* rewrite, std::string* reason) {
  *rewrite = {};
  const Scan scan = Scanner(body, size).Run();
  if (!scan.value) {
    *reason = "the iXML chunk states no FILE_SAMPLE_RATE";
    return false;
  }
  const IxmlFileRate& value = *scan.value;
  const std::string digits = std::to_string(newRate);
  const size_t oldLength = value.valueEnd - value.valueBegin;

  std::vector<Edit> edits;
  edits.push_back({value.valueBegin, oldLength, digits});
  if (digits.size() < oldLength) {
    const std::string spaces(oldLength - digits.size(), ' ');
    const size_t after = scan.closeEnd;
    if (after == size || body[after] == '<' || IsSpace(body[after]) || body[after] == 0) {
      edits.push_back({after, 0, spaces});
    } else {
      edits.push_back({after - 1, 0, spaces});  // before the end tag's '>'
    }
  } else if (digits.size() > oldLength) {
    size_t needed = digits.size() - oldLength;
    std::vector<Gap> taken;
    // From the end of each run, so that a line break before indentation stays.
    for (const Gap& gap : scan.gaps) {
      if (needed == 0) break;
      if (gap.offset < scan.closeEnd) continue;
      const size_t take = std::min(needed, gap.length);
      taken.push_back({gap.offset + gap.length - take, take});
      needed -= take;
    }
    for (auto gap = scan.gaps.rbegin(); gap != scan.gaps.rend() && needed > 0; ++gap) {
      if (gap->offset + gap->length > value.valueBegin) continue;
      const size_t take = std::min(needed, gap->length);
      taken.push_back({gap->offset + gap->length - take, take});
      needed -= take;
    }
    if (needed > 0) {
      *reason = "the iXML chunk has no room for the new FILE_SAMPLE_RATE (" +
                std::to_string(needed) + " more bytes of whitespace between elements needed)";
      return false;
    }
    for (const Gap& gap : taken) edits.push_back({gap.offset, gap.length, {}});
  }
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.offset < b.offset; });

  // The changed stretch, from the first edit to the last: the bytes between
  // them move by what the edits before them add or take away.
  const size_t begin = edits.front().offset;
  const size_t end = edits.back().offset + edits.back().remove;
  std::vector<unsigned char> stretch;
  stretch.reserve(end - begin);
  size_t at = begin;
  for (const Edit& edit : edits) {
    stretch.insert(stretch.end(), body + at, body + edit.offset);
    stretch.insert(stretch.end(), edit.insert.begin(), edit.insert.end());
    at = edit.offset + edit.remove;
  }
  stretch.insert(stretch.end(), body + at, body + end);

  // Only what differs is written.
  size_t first = 0;
  size_t last = stretch.size();
  while (first < last && stretch[first] == body[begin + first]) ++first;
  while (last > first && stretch[last - 1] == body[begin + last - 1]) --last;
  if (first < last) {
    rewrite->begin = begin + first;
    rewrite->bytes.assign(stretch.begin() + static_cast<std::ptrdiff_t>(first),
                          stretch.begin() + static_cast<std::ptrdiff_t>(last));
  }
  return true;
}
