#include "wave/ixml_rate.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kSpeed = "SPEED";
constexpr std::string_view kFileSampleRate = "FILE_SAMPLE_RATE";
constexpr size_t kMaxDepth = 256;

bool IsSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What may start a name, and be in one: of ASCII, XML's letters, '_' and
// ':', then digits, '-' and '.' too; any unit beyond ASCII. (XML allows
// fewer of those; a name this tokenizer takes that XML does not only ever
// makes a body it reads which a strict reader refuses, never the other way
// round. Among ASCII a lenient name would be markup a recovering reader
// drops with all it holds, where this one would read rates in it.)
bool IsNameStart(uint32_t c) {
  return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool IsNameUnit(uint32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The body as code units: its bytes, or its UTF-16 units after a byte order
// mark. XML's markup is ASCII, so a unit is compared as the ASCII character
// it stands for.
class Units {
 public:
  Units(const unsigned char* body, size_t size) : p_(body) {
    if (size >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
      encoding_ = IxmlEncoding::kUtf16Le;
      start_ = 2;
    } else if (size >= 2 && body[0] == 0xFE && body[1] == 0xFF) {
      encoding_ = IxmlEncoding::kUtf16Be;
      start_ = 2;
    } else if (size >= 4 && body[0] == '<' && body[1] == 0 && body[2] == '?' && body[3] == 0) {
      encoding_ = IxmlEncoding::kUtf16Le;
    } else if (size >= 4 && body[0] == 0 && body[1] == '<' && body[2] == 0 && body[3] == '?') {
      encoding_ = IxmlEncoding::kUtf16Be;
    } else if (size >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
      start_ = 3;
    }
    width_ = encoding_ == IxmlEncoding::kUtf8 ? 1 : 2;
    count_ = (size - start_) / width_;
  }

  IxmlEncoding encoding() const { return encoding_; }
  size_t size() const { return count_; }
  uint32_t operator[](size_t i) const {
    const unsigned char* at = p_ + start_ + i * width_;
    switch (encoding_) {
      case IxmlEncoding::kUtf8: return at[0];
      case IxmlEncoding::kUtf16Le: return static_cast<uint32_t>(at[0] | at[1] << 8);
      case IxmlEncoding::kUtf16Be: return static_cast<uint32_t>(at[0] << 8 | at[1]);
    }
    return 0;
  }
  // The byte offset of unit `i`.
  size_t Byte(size_t i) const { return start_ + i * width_; }
  bool StartsWith(size_t at, std::string_view s) const {
    if (count_ - at < s.size()) return false;
    for (size_t k = 0; k < s.size(); ++k)
      if ((*this)[at + k] != static_cast<unsigned char>(s[k])) return false;
    return true;
  }
  // The unit just past the first `s` at or after `from`, or 0.
  size_t Past(size_t from, std::string_view s) const {
    for (size_t at = from; at + s.size() <= count_; ++at)
      if (StartsWith(at, s)) return at + s.size();
    return 0;
  }
  bool Equal(size_t begin, size_t end, std::string_view s) const {
    return end - begin == s.size() && StartsWith(begin, s);
  }
  // ASCII text in the body's encoding.
  void Encode(std::string_view text, std::vector<unsigned char>* out) const {
    for (char c : text) {
      if (encoding_ == IxmlEncoding::kUtf16Be) out->push_back(0);
      out->push_back(static_cast<unsigned char>(c));
      if (encoding_ == IxmlEncoding::kUtf16Le) out->push_back(0);
    }
  }

 private:
  const unsigned char* p_;
  IxmlEncoding encoding_ = IxmlEncoding::kUtf8;
  size_t start_ = 0;
  size_t width_ = 1;
  size_t count_ = 0;
};

// A run of whitespace (and NUL padding) that XML does not count as text of
// the document, which the rewrite may take: in units.
struct Gap {
  size_t offset;
  size_t length;
};

// One FILE_SAMPLE_RATE that states a rate, in units.
struct Statement {
  size_t valueBegin = 0;
  size_t valueEnd = 0;
  size_t closeEnd = 0;        // just past </FILE_SAMPLE_RATE>
  bool speedHasText = false;  // its SPEED holds text besides whitespace
  uint32_t rate = 0;
};

struct Scan {
  std::vector<Statement> statements;
  std::vector<Gap> gaps;  // in body order
  std::string error;      // why the body cannot be read; empty when it can
};

class Scanner {
 public:
  explicit Scanner(const Units& units) : u_(units), n_(units.size()) {}

  Scan Run() {
    if (!Read() && Mentions(kFileSampleRate)) {
      scan_.statements.clear();
      scan_.error = "iXML chunk cannot be read: " + error_;
    } else if (!error_.empty()) {
      scan_ = {};  // nothing in it can state a rate
    }
    std::sort(scan_.gaps.begin(), scan_.gaps.end(),
              [](const Gap& a, const Gap& b) { return a.offset < b.offset; });
    return std::move(scan_);
  }

 private:
  enum class Place { kProlog, kContent, kEpilog };

  struct Frame {
    size_t nameBegin = 0;
    size_t nameEnd = 0;
    bool speed = false;      // a SPEED child of the root
    bool rate = false;       // a FILE_SAMPLE_RATE child of such a SPEED
    bool hasChild = false;   // a child element
    bool hasText = false;    // text besides whitespace, CDATA
    bool hasMarkup = false;  // a child element, comment, PI or CDATA
    size_t contentBegin = 0;
    size_t firstStatement = 0;
    std::vector<Gap> whitespace;  // whitespace-only runs of its content
  };

  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool Mentions(std::string_view name) const { return u_.Past(0, name) != 0; }

  bool Read() {
    size_t i = 0;
    while (i < n_) {
      const size_t begin = i;
      const bool before = place_ != Place::kEpilog;
      bool read = u_[i] != '<' ? Text(&i) : Markup(&i);
      // XML has no NUL character; after the root element it is padding.
      for (size_t k = begin; read && before && k < i; ++k)
        if (u_[k] == 0) read = Fail("a NUL byte inside the XML");
      if (read) continue;
      // After the root element nothing states a rate: what is not well
      // formed there (a chunk's tail of other bytes) only ends the reading.
      // A second root element might, as a writer meant it.
      if (place_ != Place::kEpilog || secondRoot_) return false;
      error_.clear();
      return true;
    }
    if (place_ == Place::kContent) return Fail("the root element is not closed");
    if (place_ == Place::kProlog && sawMarkup_) return Fail("no root element");
    return true;
  }

  // The text from `*i` up to the next markup.
  bool Text(size_t* i) {
    const size_t begin = *i;
    bool space = true;  // whitespace only
    bool nul = false;
    for (; *i < n_ && u_[*i] != '<'; ++*i) {
      const uint32_t c = u_[*i];
      if (c == 0) {
        nul = true;
      } else if (!IsSpace(c)) {
        space = false;
      }
    }
    if (place_ == Place::kContent) {
      if (nul) return Fail("a NUL byte inside the root element");
      Frame& frame = frames_.back();
      if (space) {
        frame.whitespace.push_back({begin, *i - begin});
      } else {
        frame.hasText = true;
      }
      return true;
    }
    if (!space) {
      return Fail(place_ == Place::kProlog ? "text before the root element"
                                           : "text after the root element");
    }
    if (nul && *i < n_) return Fail("markup after NUL padding");
    scan_.gaps.push_back({begin, *i - begin});
    return true;
  }

  // Comments, PIs and CDATA inside a FILE_SAMPLE_RATE make its content
  // something else than its text.
  void MarkContent(bool text) {
    if (place_ != Place::kContent) return;
    Frame& frame = frames_.back();
    frame.hasMarkup = true;
    frame.hasText = frame.hasText || text;
  }

  bool Markup(size_t* i) {
    const size_t at = *i;
    sawMarkup_ = true;
    if (u_.StartsWith(at, "<!--")) {
      *i = CommentEnd(at + 4);
      if (*i == 0) {
        return Fail(u_.Past(at + 4, "-->") == 0 ? "a comment is not closed"
                                                : "a comment holds \"--\"");
      }
      MarkContent(false);
      return true;
    }
    if (u_.StartsWith(at, "<?")) {
      *i = u_.Past(at + 2, "?>");
      if (*i == 0) return Fail("a processing instruction is not closed");
      const char* fault = nullptr;
      const size_t target = PiTarget(at, *i, &fault);
      if (target == 0) return Fail(fault);
      if (u_.Equal(at + 2, target, "xml")) {
        if (!Declaration(target, *i - 2)) return Fail("an XML declaration that is none");
        if (!encodingKnown_) return Fail("an encoding it does not read, declared");
      }
      MarkContent(false);
      return true;
    }
    if (u_.StartsWith(at, "<![CDATA[")) {
      if (place_ != Place::kContent) return Fail("CDATA outside the root element");
      *i = u_.Past(at + 9, "]]>");
      if (*i == 0) return Fail("a CDATA section is not closed");
      MarkContent(true);
      return true;
    }
    if (u_.StartsWith(at, "<!DOCTYPE")) {
      if (place_ != Place::kProlog || doctype_) return Fail("a DOCTYPE after the prolog");
      doctype_ = true;
      *i = Doctype(at + 9);
      return *i != 0 || Fail("a DOCTYPE is not closed");
    }
    if (u_.StartsWith(at, "<!")) return Fail("markup that XML does not know");
    if (u_.StartsWith(at, "</")) return EndTag(i);
    return StartTag(i);
  }

  // The unit just past the "-->" that ends a comment whose text starts at
  // `text`, or 0 when the first "--" in it is not that end: XML allows no
  // "--" inside a comment, nor a '-' just before its end ("--->" ends no
  // comment), and readers part there, one ending the comment at the first
  // "-->", another reading on to a later one.
  size_t CommentEnd(size_t text) const {
    const size_t dashes = u_.Past(text, "--");
    return dashes != 0 && dashes < n_ && u_[dashes] == '>' ? dashes + 1 : 0;
  }

  // The end of the target of the processing instruction in [at, end)
  // ("<?" to "?>"), or 0 with `*fault` saying why it has none XML allows: no
  // target, a target that runs into its text, "xml" anywhere but at the
  // start (the XML declaration). In a DOCTYPE's subset as in the body: where
  // such an instruction is, readers part (libxml2 recovering ends the
  // subset there).
  size_t PiTarget(size_t at, size_t end, const char** fault) const {
    const size_t target = NameEnd(at + 2);
    if (target == at + 2) {
      *fault = "a processing instruction without a target";
    } else if (target + 2 != end && !IsSpace(u_[target])) {
      *fault = "a processing instruction's target runs into its text";
    } else if (at != 0 && u_.Equal(at + 2, target, "xml")) {
      *fault = "an XML declaration after the start";
    } else {
      return target;
    }
    return 0;
  }

  // The DOCTYPE from just after its keyword: the name and external ID, then
  // the internal subset in [...] with its declarations, parameter entity
  // references, comments and PIs; quoted literals may hold any of ' " > ].
  // The unit just past its '>', or 0 when it is not closed.
  size_t Doctype(size_t j) const {
    for (;; ++j) {
      if (j >= n_ || u_[j] == '<') return 0;
      if (u_[j] == '"' || u_[j] == '\'') {
        j = PastQuote(j);
        if (j == 0) return 0;
        --j;
      } else if (u_[j] == '>') {
        return j + 1;
      } else if (u_[j] == '[') {
        break;
      }
    }
    ++j;
    while (j < n_) {
      const uint32_t c = u_[j];
      if (IsSpace(c)) {
        ++j;
      } else if (c == ']') {
        for (++j; j < n_ && IsSpace(u_[j]); ++j) {
        }
        return j < n_ && u_[j] == '>' ? j + 1 : 0;
      } else if (c == '%') {
        const size_t name = j + 1;
        j = NameEnd(name);
        if (j == name || j == n_ || u_[j] != ';') return 0;
        ++j;
      } else if (u_.StartsWith(j, "<!--")) {
        j = CommentEnd(j + 4);
        if (j == 0) return 0;
      } else if (u_.StartsWith(j, "<?")) {
        const size_t pi = j;
        const char* fault = nullptr;
        j = u_.Past(pi + 2, "?>");
        if (j == 0 || PiTarget(pi, j, &fault) == 0) return 0;
      } else if (u_.StartsWith(j, "<!")) {
        for (j += 2;; ++j) {
          if (j >= n_ || u_[j] == '<') return 0;
          if (u_[j] == '"' || u_[j] == '\'') {
            j = PastQuote(j);
            if (j == 0) return 0;
            --j;
          } else if (u_[j] == '>') {
            ++j;
            break;
          }
        }
      } else {
        return 0;
      }
    }
    return 0;
  }

  // The XML declaration's pseudo-attributes in [j, end): version, then
  // encoding and standalone where given, each name="value" or name='value'
  // after whitespace. (Its text could otherwise hold the markup of a whole
  // document that another reader reads as elements.)
  bool Declaration(size_t j, size_t end) {
    size_t next = 0;  // which of the names may come
    constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
    for (;;) {
      const size_t before = j;
      j = SkipSpace(j);
      if (j >= end) return j == end && next > 0;
      if (j == before) return false;
      const size_t nameEnd = NameEnd(j);
      size_t which = next;
      while (which < 3 && !u_.Equal(j, nameEnd, kNames[which])) ++which;
      if (which == 3 || (next == 0 && which != 0)) return false;
      next = which + 1;
      j = SkipSpace(nameEnd);
      if (j >= end || u_[j] != '=') return false;
      j = SkipSpace(j + 1);
      if (j >= end || (u_[j] != '"' && u_[j] != '\'')) return false;
      const size_t valueEnd = PastQuote(j);
      if (valueEnd == 0 || valueEnd > end) return false;
      for (size_t k = j + 1; k + 1 < valueEnd; ++k)
        if (!IsNameUnit(u_[k])) return false;
      if (which == 1) encodingKnown_ = Readable(j + 1, valueEnd - 1);
      j = valueEnd;
    }
  }

  // Whether the encoding named in [begin, end) is one this reader reads: in
  // a UTF-16 body UTF-16; in a body of bytes one in which ASCII's
  // characters are its bytes (UTF-8, ASCII, ISO 8859, Windows' code pages),
  // where markup and digits read the same whatever the rest of its text is.
  bool Readable(size_t begin, size_t end) const {
    std::string name;
    for (size_t k = begin; k < end; ++k) {
      const uint32_t c = u_[k];
      name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c & 0x7F);
    }
    if (u_.encoding() != IxmlEncoding::kUtf8) return name == "UTF-16" || name == "UTF16";
    constexpr std::string_view kExact[] = {"UTF-8", "UTF8", "US-ASCII", "ASCII", "LATIN1"};
    constexpr std::string_view kFamilies[] = {"ISO-8859-", "ISO8859-", "ISO_8859-", "WINDOWS-125",
                                              "CP125"};
    for (std::string_view exact : kExact)
      if (name == exact) return true;
    for (std::string_view family : kFamilies)
      if (name.size() > family.size() && name.compare(0, family.size(), family) == 0) return true;
    return false;
  }

  // Just past the quote that closes the one at `j`, or 0.
  size_t PastQuote(size_t j) const {
    const uint32_t quote = u_[j];
    for (size_t k = j + 1; k < n_; ++k)
      if (u_[k] == quote) return k + 1;
    return 0;
  }

  // Just past the name at `j`, or `j` when none starts there.
  size_t NameEnd(size_t j) const {
    if (j >= n_ || !IsNameStart(u_[j])) return j;
    while (j < n_ && IsNameUnit(u_[j])) ++j;
    return j;
  }

  size_t SkipSpace(size_t j) const {
    while (j < n_ && IsSpace(u_[j])) ++j;
    return j;
  }

  bool StartTag(size_t* i) {
    const size_t nameBegin = *i + 1;
    const size_t nameEnd = NameEnd(nameBegin);
    if (nameEnd == nameBegin) return Fail("a '<' that starts no markup");
    size_t j = nameEnd;
    bool empty = false;
    for (;;) {
      const size_t before = j;
      j = SkipSpace(j);
      if (j == n_) return Fail("a start tag is not closed");
      if (u_[j] == '>') {
        ++j;
        break;
      }
      if (u_[j] == '/') {
        if (j + 1 < n_ && u_[j + 1] == '>') {
          j += 2;
          empty = true;
          break;
        }
        return Fail("a '/' inside a start tag");
      }
      if (j == before) return Fail("an attribute without whitespace before it");
      const size_t attributeEnd = NameEnd(j);
      if (attributeEnd == j) return Fail("a start tag that is not closed where it should be");
      j = SkipSpace(attributeEnd);
      if (j == n_ || u_[j] != '=') return Fail("an attribute without a value");
      j = SkipSpace(j + 1);
      if (j == n_ || (u_[j] != '"' && u_[j] != '\'')) return Fail("an attribute value not quoted");
      const size_t valueEnd = PastQuote(j);
      if (valueEnd == 0) return Fail("an attribute value is not closed");
      for (size_t k = j + 1; k + 1 < valueEnd; ++k)
        if (u_[k] == '<') return Fail("a '<' in an attribute value");
      j = valueEnd;
    }
    if (place_ == Place::kEpilog) {
      secondRoot_ = true;
      return Fail("a second root element");
    }
    // About where libxml2 stops too; what a recorder writes is a few levels
    // deep, and a deeper body would cost memory for every level.
    if (frames_.size() == kMaxDepth) return Fail("elements nested deeper than 256");
    Frame frame;
    frame.nameBegin = nameBegin;
    frame.nameEnd = nameEnd;
    frame.contentBegin = j;
    frame.firstStatement = scan_.statements.size();
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      parent.hasChild = true;
      parent.hasMarkup = true;
      frame.speed = frames_.size() == 1 && u_.Equal(nameBegin, nameEnd, kSpeed);
      frame.rate = parent.speed && u_.Equal(nameBegin, nameEnd, kFileSampleRate);
    }
    place_ = Place::kContent;
    frames_.push_back(std::move(frame));
    *i = j;
    return !empty || Close(j, j);
  }

  bool EndTag(size_t* i) {
    const size_t at = *i;
    if (place_ != Place::kContent) return Fail("an end tag outside the root element");
    const size_t nameBegin = at + 2;
    const size_t nameEnd = NameEnd(nameBegin);
    const size_t j = SkipSpace(nameEnd);
    if (j == n_ || u_[j] != '>') return Fail("an end tag is not closed");
    const Frame& open = frames_.back();
    bool same = nameEnd - nameBegin == open.nameEnd - open.nameBegin;
    for (size_t k = 0; same && k < nameEnd - nameBegin; ++k)
      same = u_[nameBegin + k] == u_[open.nameBegin + k];
    if (!same) return Fail("an end tag that does not match its start tag");
    *i = j + 1;
    return Close(at, j + 1);
  }

  // The element on top ends: its content ends at `contentEnd`, its end tag
  // just before `closeEnd`.
  bool Close(size_t contentEnd, size_t closeEnd) {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // Whitespace between child elements, in an element with no text of its
    // own, is what XML writers indent with; anywhere else it is text.
    if (frame.hasChild && !frame.hasText) {
      scan_.gaps.insert(scan_.gaps.end(), frame.whitespace.begin(), frame.whitespace.end());
    }
    if (frame.speed) {
      for (size_t k = frame.firstStatement; k < scan_.statements.size(); ++k)
        scan_.statements[k].speedHasText = frame.hasText;
    }
    if (frames_.empty()) place_ = Place::kEpilog;
    if (!frame.rate) return true;
    if (frame.hasMarkup) return Fail("FILE_SAMPLE_RATE holds markup");
    std::u32string text;
    if (!Characters(frame.contentBegin, contentEnd, &text)) return false;
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    if (first == last) return true;  // empty: states no rate
    uint64_t rate = 0;
    for (size_t k = first; k < last; ++k) {
      const char32_t c = text[k];
      if (c < '0' || c > '9' || (rate = rate * 10 + (c - '0')) > 0xFFFFFFFFu) {
        std::string shown;
        for (size_t m = first; m < last && m < first + 24; ++m)
          shown += text[m] >= 0x20 && text[m] < 0x7F ? static_cast<char>(text[m]) : '?';
        return Fail("FILE_SAMPLE_RATE \"" + shown + "\" is no whole number of Hz below 2^32");
      }
    }
    Statement statement;
    statement.valueBegin = frame.contentBegin;
    statement.valueEnd = contentEnd;
    statement.closeEnd = closeEnd;
    statement.rate = static_cast<uint32_t>(rate);
    scan_.statements.push_back(statement);
    return true;
  }

  // The characters of the text [begin, end), its character references
  // (&#52; &#x34;) and the five entities XML defines (&amp; ...) read as
  // what they stand for; a reference to any other entity fails.
  bool Characters(size_t begin, size_t end, std::u32string* text) {
    for (size_t k = begin; k < end; ++k) {
      if (u_[k] != '&') {
        text->push_back(static_cast<char32_t>(u_[k]));
        continue;
      }
      size_t stop = k + 1;
      while (stop < end && u_[stop] != ';') ++stop;
      if (stop == end) return Fail("FILE_SAMPLE_RATE holds a '&' that starts no reference");
      uint64_t code = 0;
      bool valid = stop > k + 2 && u_[k + 1] == '#';
      if (valid) {
        const bool hex = u_[k + 2] == 'x';
        valid = !hex || stop > k + 3;
        for (size_t m = k + (hex ? 3 : 2); valid && m < stop; ++m) {
          const uint32_t c = u_[m];
          const int digit = c >= '0' && c <= '9'          ? static_cast<int>(c - '0')
                            : hex && c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10)
                            : hex && c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                                          : -1;
          valid = digit >= 0 &&
                  (code = code * (hex ? 16 : 10) + static_cast<uint64_t>(digit)) <= 0x10FFFF;
        }
      } else {
        constexpr std::pair<std::string_view, char> kPredefined[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        for (const auto& [name, c] : kPredefined) {
          if (u_.Equal(k + 1, stop, name)) {
            valid = true;
            code = static_cast<unsigned char>(c);
          }
        }
        if (!valid) return Fail("FILE_SAMPLE_RATE holds a reference to an entity");
      }
      if (!valid || code == 0)
        return Fail("FILE_SAMPLE_RATE holds a character reference that is none");
      text->push_back(static_cast<char32_t>(code));
      k = stop;
    }
    return true;
  }

  const Units& u_;
  size_t n_;
  Scan scan_;
  std::string error_;
  Place place_ = Place::kProlog;
  bool doctype_ = false;
  bool sawMarkup_ = false;
  bool secondRoot_ = false;
  bool encodingKnown_ = true;  // a declaration names none, or one read
  std::vector<Frame> frames_;
};

// One change to the body, in units: `remove` units at `offset` give way to
// the ASCII `insert`.
struct Edit {
  size_t offset;
  size_t remove;
  std::string insert;
};

}  // namespace

IxmlFileRates FindIxmlFileRates(const unsigned char* body, size_t size) {
  const Units units(body, size);
  Scan scan = Scanner(units).Run();
  IxmlFileRates found;
  found.encoding = units.encoding();
  found.unreadable = std::move(scan.error);
  for (const Statement& s : scan.statements)
    found.rates.push_back({units.Byte(s.valueBegin), units.Byte(s.valueEnd), s.rate});
  return found;
}

namespace {

// The edits that put `digits` in place of each statement of another rate,
// with the units freed where there are fewer digits: spaces right after
// </FILE_SAMPLE_RATE> when whitespace or markup follows it in a SPEED
// without other text, else before the end tag's '>'. `*needed` is the units
// more digits need, `*growing` the first statement that needs them.
std::vector<Edit> DigitEdits(const Units& units, const Scan& scan, uint32_t newRate, size_t* needed,
                             const Statement** growing) {
  const std::string digits = std::to_string(newRate);
  std::vector<Edit> edits;
  *needed = 0;
  *growing = nullptr;
  for (const Statement& s : scan.statements) {
    if (s.rate == newRate) continue;  // already states it: left as it is
    const size_t oldLength = s.valueEnd - s.valueBegin;
    edits.push_back({s.valueBegin, oldLength, digits});
    if (digits.size() < oldLength) {
      const std::string spaces(oldLength - digits.size(), ' ');
      const size_t after = s.closeEnd;
      if (!s.speedHasText && after < units.size() &&
          (units[after] == '<' || IsSpace(units[after]))) {
        edits.push_back({after, 0, spaces});
      } else {
        edits.push_back({after - 1, 0, spaces});  // before the end tag's '>'
      }
    } else if (digits.size() > oldLength) {
      *needed += digits.size() - oldLength;
      if (*growing == nullptr) *growing = &s;
    }
  }
  return edits;
}

// Takes `needed` units from the gaps, after the growing statement first,
// then before it, nearest first; each from the end of its run, so that a
// line break before indentation stays. The units still needed when the gaps
// hold too few (0 when they were enough).
size_t TakeRoom(const Scan& scan, const Statement& growing, size_t needed,
                std::vector<Edit>* edits) {
  std::vector<Gap> taken;
  for (const Gap& gap : scan.gaps) {
    if (needed == 0) break;
    if (gap.offset < growing.closeEnd) continue;
    const size_t take = std::min(needed, gap.length);
    taken.push_back({gap.offset + gap.length - take, take});
    needed -= take;
  }
  for (auto gap = scan.gaps.rbegin(); gap != scan.gaps.rend() && needed > 0; ++gap) {
    if (gap->offset + gap->length > growing.valueBegin) continue;
    const size_t take = std::min(needed, gap->length);
    taken.push_back({gap->offset + gap->length - take, take});
    needed -= take;
  }
  if (needed == 0)
    for (const Gap& gap : taken) edits->push_back({gap.offset, gap.length, {}});
  return needed;
}

// The bytes that change once `edits` (not empty) are made, in the body's
// encoding: the stretch from the first edit to the last, with the units
// between them moved by what the edits before them add or take away, less
// what stays the same at either end.
void WriteEdits(const Units& units, const unsigned char* body, std::vector<Edit> edits,
                IxmlRewrite* rewrite) {
  // Spaces given at an offset go before a run taken from there.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.remove < b.remove;
  });
  const size_t begin = units.Byte(edits.front().offset);
  size_t endUnit = 0;
  for (const Edit& edit : edits) endUnit = std::max(endUnit, edit.offset + edit.remove);
  const size_t end = units.Byte(endUnit);
  std::vector<unsigned char> stretch;
  stretch.reserve(end - begin);
  size_t at = edits.front().offset;
  for (const Edit& edit : edits) {
    stretch.insert(stretch.end(), body + units.Byte(at), body + units.Byte(edit.offset));
    units.Encode(edit.insert, &stretch);
    at = edit.offset + edit.remove;
  }
  stretch.insert(stretch.end(), body + units.Byte(at), body + end);

  size_t first = 0;
  size_t last = stretch.size();
  while (first < last && stretch[first] == body[begin + first]) ++first;
  while (last > first && stretch[last - 1] == body[begin + last - 1]) --last;
  if (first < last) {
    rewrite->begin = begin + first;
    rewrite->bytes.assign(stretch.begin() + static_cast<std::ptrdiff_t>(first),
                          stretch.begin() + static_cast<std::ptrdiff_t>(last));
  }
}

}  // namespace

Status RewriteIxmlFileRate(const unsigned char* body, size_t size, uint32_t newRate,
                           IxmlRewrite* rewrite) {
  *rewrite = {};
  const Units units(body, size);
  const Scan scan = Scanner(units).Run();
  if (!scan.error.empty()) return RefusedContent(scan.error);
  if (scan.statements.empty()) return RefusedContent("the iXML chunk states no FILE_SAMPLE_RATE");
  size_t needed = 0;
  const Statement* growing = nullptr;
  std::vector<Edit> edits = DigitEdits(units, scan, newRate, &needed, &growing);
  if (edits.empty()) return Status::Ok();
  if (needed > 0) {
    const size_t missing = TakeRoom(scan, *growing, needed, &edits);
    if (missing > 0) {
      return RefusedContent("the iXML chunk has no room for the new FILE_SAMPLE_RATE (" +
                            std::to_string(missing) +
                            " more bytes of whitespace between elements needed)");
    }
  }
  WriteEdits(units, body, std::move(edits), rewrite);
  return Status::Ok();
}
