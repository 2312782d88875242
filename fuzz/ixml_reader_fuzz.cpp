// The iXML reader against libxml2's view of the same body: the text of each
// FILE_SAMPLE_RATE child of each SPEED child of the root element
// (/*/SPEED/FILE_SAMPLE_RATE), parsed with no network, no DTD loaded and no
// entity substituted.
//
// Where libxml2 reads the body, our reader finds the same statements in the
// same order, or says the body cannot be read because one of those elements
// holds something else than text that is a whole number (a comment, CDATA,
// a child element, a reference, other text); it never refuses a body
// libxml2 reads for its structure, but for elements nested deeper than 256
// (libxml2 takes 257), for a declared encoding it does not read (UTF-7,
// EBCDIC: markup in other bytes than ASCII's) and for an internal subset
// after the '>' that closed the DOCTYPE declaration ("<!DOCTYPE r >[...]>",
// which XML's grammar has no place for and libxml2 2.9 parses as the
// subset). Where libxml2 refuses the body and our
// reader still reads it (it checks less than a validating parser does:
// characters, names, references outside the statements, anything after the
// root element), libxml2 in its recovering mode must see the same
// statements where it sees any FILE_SAMPLE_RATE at that place; where it
// gives up before one, any answer of ours stands.
// NUL padding at the end is left out of what libxml2 is given, as our
// reader leaves it out of the document; a body of bytes that is no UTF-8
// (or, in UTF-16, holds a surrogate out of its pair) or holds control
// characters is not compared (libxml2 reads it by rules of its own).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "fuzz_check.h"
#include "wave/ixml_rate.h"

namespace {

void Quiet(void*, const char*, ...) {}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string QualifiedName(const xmlNode* node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  return name + reinterpret_cast<const char*>(node->name);
}

// What libxml2's tree states: the rates, or nullopt when one of the
// elements holds what our reader must refuse.
struct View {
  std::vector<uint32_t> rates;
  bool refusable = false;  // an element holds markup or other text
  size_t elements = 0;     // FILE_SAMPLE_RATE elements at that place
};

View Statements(const xmlDoc* doc) {
  View view;
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) return view;
  for (const xmlNode* speed = root->children; speed != nullptr; speed = speed->next) {
    if (speed->type != XML_ELEMENT_NODE || QualifiedName(speed) != "SPEED") continue;
    for (const xmlNode* rate = speed->children; rate != nullptr; rate = rate->next) {
      if (rate->type != XML_ELEMENT_NODE || QualifiedName(rate) != "FILE_SAMPLE_RATE") continue;
      ++view.elements;
      std::string text;
      for (const xmlNode* part = rate->children; part != nullptr; part = part->next) {
        if (part->type != XML_TEXT_NODE) {
          view.refusable = true;
        } else if (part->content != nullptr) {
          text += reinterpret_cast<const char*>(part->content);
        }
      }
      size_t first = 0;
      size_t last = text.size();
      while (first < last && IsSpace(text[first])) ++first;
      while (last > first && IsSpace(text[last - 1])) --last;
      if (first == last) continue;  // empty: no statement
      uint64_t value = 0;
      for (size_t i = first; i < last && !view.refusable; ++i) {
        if (text[i] < '0' || text[i] > '9' ||
            (value = value * 10 + static_cast<uint64_t>(text[i] - '0')) > 0xFFFFFFFFu)
          view.refusable = true;
      }
      if (!view.refusable) view.rates.push_back(static_cast<uint32_t>(value));
    }
  }
  return view;
}

// Whether the bytes are UTF-8 (shortest forms, no surrogates) without the
// control characters XML has none of.
bool IsXmlUtf8(const std::vector<unsigned char>& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
    const size_t extra = c < 0x80                ? 0
                         : c >= 0xC2 && c < 0xE0 ? 1
                         : c >= 0xE0 && c < 0xF0 ? 2
                         : c >= 0xF0 && c < 0xF5 ? 3
                                                 : 9;
    if (extra == 9 || bytes.size() - i <= extra) return extra == 0;
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The units of a body in its encoding (bytes, or UTF-16 units).
std::vector<uint32_t> UnitsOf(const std::vector<unsigned char>& body, IxmlEncoding encoding) {
  if (encoding == IxmlEncoding::kUtf8) return {body.begin(), body.end()};
  std::vector<uint32_t> units;
  const bool bigEndian = encoding == IxmlEncoding::kUtf16Be;
  for (size_t i = 0; i + 2 <= body.size(); i += 2) {
    const unsigned char a = body[i], b = body[i + 1];
    units.push_back(static_cast<uint32_t>(bigEndian ? a << 8 | b : b << 8 | a));
  }
  return units;
}

// Whether the DOCTYPE declaration ends at a '>' that a '[' follows, as in
// "<!DOCTYPE r >[<!ENTITY a 'x'>]>": libxml2 2.9 reads what follows as the
// internal subset, where XML's grammar ends the declaration and our reader
// finds text before the root element.
bool SubsetAfterClosedDoctype(const std::vector<uint32_t>& units) {
  std::string text;
  for (uint32_t u : units) text += static_cast<char>(u < 0x80 ? u : 0x80);
  size_t at = text.find("<!DOCTYPE");
  if (at == std::string::npos) return false;
  char quote = 0;
  for (at += 9; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      return false;  // the subset in its place
    } else if (c == '>') {
      return at + 1 < text.size() && text[at + 1] == '[';
    }
  }
  return false;
}

// Whether a body of bytes starts with an XML declaration naming, before the
// first '>', an encoding our reader does not read (it says so of such a
// declaration; libxml2 reads on in it from there, so that "?+>" in UTF-7
// ends the declaration our reader finds not closed). The rule of which
// names our reader reads is its own: it is asked of a declaration alone.
bool DeclaresOtherBytes(const std::vector<unsigned char>& body) {
  const std::string text(body.begin(), body.end());
  const size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  if (text.compare(start, 5, "<?xml") != 0) return false;
  const size_t close = text.find('>', start);
  size_t at = text.find("encoding", start);
  if (at == std::string::npos || at > close) return false;
  at = text.find_first_not_of(" \t\r\n=", at + 8);
  if (at == std::string::npos || (text[at] != '"' && text[at] != '\'')) return false;
  const size_t end = text.find(text[at], at + 1);
  if (end == std::string::npos) return false;
  const std::string probe =
      "<?xml version=\"1.0\" encoding=\"" + text.substr(at + 1, end - at - 1) +
      "\"?><BWFXML><SPEED><FILE_SAMPLE_RATE>1</FILE_SAMPLE_RATE></SPEED></BWFXML>";
  return FindIxmlFileRates(reinterpret_cast<const unsigned char*>(probe.data()), probe.size())
             .unreadable.find("an encoding it does not read") != std::string::npos;
}

// Whether UTF-16 units pair every surrogate and hold none of the control
// characters XML has none of.
bool IsXmlUtf16(const std::vector<uint32_t>& units) {
  for (size_t k = 0; k < units.size(); ++k) {
    const uint32_t u = units[k];
    if (u < 0x20 && u != '\t' && u != '\r' && u != '\n') return false;
    if (u >= 0xDC00 && u < 0xE000) return false;
    if (u >= 0xD800 && u < 0xDC00) {
      if (k + 1 == units.size() || units[k + 1] < 0xDC00 || units[k + 1] >= 0xE000) return false;
      ++k;
    }
  }
  return true;
}

std::optional<View> Libxml2(const std::vector<unsigned char>& body, int options) {
  xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(body.data()),
                              static_cast<int>(body.size()), "ixml.xml", nullptr, options);
  if (doc == nullptr) return std::nullopt;
  View view = Statements(doc);
  xmlFreeDoc(doc);
  return view;
}

std::string Join(const std::vector<uint32_t>& rates) {
  std::string text;
  for (uint32_t rate : rates) text += std::to_string(rate) + " ";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IxmlFileRates ours = FindIxmlFileRates(data, size);
  std::vector<uint32_t> rates;
  for (const IxmlFileRate& rate : ours.rates) rates.push_back(rate.rate);

  // The document without the NUL padding at its end, in whole units.
  std::vector<unsigned char> document(data, data + size);
  const size_t width = ours.encoding == IxmlEncoding::kUtf8 ? 1 : 2;
  if (document.size() % width != 0 && document.back() == 0) document.pop_back();
  while (document.size() >= width && document.size() % width == 0 &&
         std::all_of(document.end() - static_cast<std::ptrdiff_t>(width), document.end(),
                     [](unsigned char b) { return b == 0; })) {
    document.resize(document.size() - width);
  }

  // A body of bytes that is no UTF-8 (UTF-16 with a surrogate out of its
  // pair), or holds control characters, libxml2 reads in ways of its own (a
  // name in an encoding's declaration it finds by its letters alone; when it
  // recovers, markup ended where a byte is no character): not compared.
  const std::vector<uint32_t> units = UnitsOf(document, ours.encoding);
  if (ours.encoding == IxmlEncoding::kUtf8 ? !IsXmlUtf8(document) : !IsXmlUtf16(units)) return 0;
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (const auto strict = Libxml2(document, kOptions)) {
    if (!ours.ok()) {
      // libxml2 takes one level more than our limit, reads encodings
      // (UTF-7, EBCDIC) in which markup is other bytes than ASCII's (from
      // where its declaration names one, though ours ends before it), and
      // takes a subset after the DOCTYPE declaration has ended.
      const bool deep =
          ours.unreadable.find("nested deeper") != std::string::npos ||
          ours.unreadable.find("an encoding it does not read") != std::string::npos ||
          (ours.encoding == IxmlEncoding::kUtf8 && DeclaresOtherBytes(document)) ||
          (ours.unreadable.find("text before the root element") != std::string::npos &&
           SubsetAfterClosedDoctype(units));
      FUZZ_CHECK(deep || (strict->refusable &&
                          ours.unreadable.find("FILE_SAMPLE_RATE") != std::string::npos),
                 "libxml2 reads the body (%zu elements, rates %s) but ours says \"%s\"",
                 strict->elements, Join(strict->rates).c_str(), ours.unreadable.c_str());
      return 0;
    }
    FUZZ_CHECK(!strict->refusable && strict->rates == rates, "libxml2 reads %s(%s), ours %s",
               Join(strict->rates).c_str(), strict->refusable ? "and refusable content" : "ok",
               Join(rates).c_str());
    return 0;
  }
  if (!ours.ok() || rates.empty()) return 0;
  const auto recovered = Libxml2(document, kOptions | XML_PARSE_RECOVER);
  if (recovered && recovered->elements > 0) {
    FUZZ_CHECK(recovered->rates == rates,
               "libxml2 refuses the body, recovered it reads %s; ours %s",
               Join(recovered->rates).c_str(), Join(rates).c_str());
  }
  return 0;
}
