// A Xerces-C DOM parser that stops hostile documents before they cost stack, time or memory.
//
// Every reader of outside XML (gateway replies, the host's socket messages, the gateway
// simulator's requests) turns the Xerces DOM into a tree of its own by walks that recurse once per
// level, so a document nested 100,000 deep would overflow the stack. This parser refuses, while
// scanning, any element deeper than kMaxXmlDepth: nothing deeper is ever built, so those walks stay
// within a known depth.
//
// It also refuses a DOCTYPE, and with it every entity declaration: the text is checked for
// "<!DOCTYPE" and "<!ENTITY" before the parse starts, and a DOCTYPE that the check cannot see (a
// document in UTF-16, say) stops the parse at the end of the prolog, before any entity is used.
//
// Usage: configure the parser as usual (error handler, namespaces...), then call Parse() instead of
// parse(); when it returns something other than kNone the document is not to be read.
// Not thread-safe; one parser per parse, as with XercesDOMParser itself.
#pragma once

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform::xml_guard {

// Real documents nest a dozen levels; 256 leaves room and keeps every recursive walk shallow.
inline constexpr int kMaxXmlDepth = 256;

enum class Refusal {
  kNone,
  kDoctype,            // a DOCTYPE or entity declaration
  kTooDeep,            // elements nested deeper than the limit
  kTooManyNodes,       // more elements, attributes, texts and comments than the limit
  kTooManyAttributes,  // one element with more attributes than the limit
};

// The reason text a reader shows for a refusal; empty for kNone.
const char* RefusalText(Refusal refusal);

// True when the text holds "<!DOCTYPE" or "<!ENTITY" anywhere (cheap, before any parse).
bool HasDeclarationText(std::string_view text);

// How much of a tree a document may ask for. Xerces builds its own DOM and checks an element's
// attributes against each other (time growing with the square of their number), and a reader
// copies the DOM into a tree of its own, so a few bytes of markup each (`<a/>`, ` b=""`) cost
// hundreds of bytes of memory. The counts are taken from the text before the parse starts.
struct ShapeLimits {
  // Elements, attributes, text runs, comments, CDATA sections and processing instructions.
  std::size_t max_nodes;
  std::size_t max_attributes;  // of one element, namespace declarations included
};

// One pass over the text, in time proportional to its length: kTooManyNodes or
// kTooManyAttributes when the markup asks for more than `limits`, else kNone. Only counts: a text
// that is not well-formed is left for the parser to refuse.
Refusal CheckShape(std::string_view text, const ShapeLimits& limits);

class GuardedDomParser : public XERCES_CPP_NAMESPACE::XercesDOMParser {
 public:
  explicit GuardedDomParser(int max_depth = kMaxXmlDepth);

  // Parses `source` as far as it is acceptable. Parse errors reach the error handler as with
  // parse(); Xerces exceptions pass through.
  Refusal Parse(const XERCES_CPP_NAMESPACE::InputSource& source);

  void startElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, unsigned int urlId,
                    const XMLCh* elemPrefix,
                    const XERCES_CPP_NAMESPACE::RefVectorOf<XERCES_CPP_NAMESPACE::XMLAttr>& attrList,
                    XMLSize_t attrCount, bool isEmpty, bool isRoot) override;
  void endElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, unsigned int urlId,
                  bool isRoot, const XMLCh* elemPrefix) override;
  void doctypeDecl(const XERCES_CPP_NAMESPACE::DTDElementDecl& elemDecl, const XMLCh* publicId,
                   const XMLCh* systemId, bool hasIntSubset, bool hasExtSubset) override;

 private:
  int max_depth_;
  int depth_ = 0;
  bool in_start_ = false;
  Refusal refusal_ = Refusal::kNone;
  XERCES_CPP_NAMESPACE::SecurityManager security_;
};

// What a scan that builds nothing reports, in document order. An element comes as the parser's
// declaration object, whose names (getFullName, getBaseName) are valid for the call. The parser
// makes one declaration per distinct name, numbered (getId) in order of first use, and keeps
// every one until the parse ends, so a reader may keep what it makes of a name by the object.
class ScanEvents {
 public:
  virtual ~ScanEvents() = default;
  virtual void StartElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& element) = 0;
  virtual void EndElement() = 0;
  // A piece of character data; the pieces of one text may come in several calls.
  virtual void Characters(const XMLCh* chars, XMLSize_t length, bool cdata) = 0;
  // A comment or processing instruction inside the root element: it ends a text.
  virtual void Boundary() = 0;
};

// The same guard for a read that keeps no tree: a Xerces SAX scan that hands each event to a
// ScanEvents and refuses a DOCTYPE and elements deeper than `max_depth` as GuardedDomParser does.
// Memory stays the scanner's own whatever the document's length. One parser per parse.
class GuardedScanParser : public XERCES_CPP_NAMESPACE::SAXParser {
 public:
  explicit GuardedScanParser(ScanEvents& events, int max_depth = kMaxXmlDepth);

  Refusal Parse(const XERCES_CPP_NAMESPACE::InputSource& source);

  void startElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, unsigned int urlId,
                    const XMLCh* elemPrefix,
                    const XERCES_CPP_NAMESPACE::RefVectorOf<XERCES_CPP_NAMESPACE::XMLAttr>& attrList,
                    XMLSize_t attrCount, bool isEmpty, bool isRoot) override;
  void endElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& elemDecl, unsigned int urlId,
                  bool isRoot, const XMLCh* elemPrefix) override;
  void docCharacters(const XMLCh* chars, XMLSize_t length, bool cdataSection) override;
  void docComment(const XMLCh* comment) override;
  void docPI(const XMLCh* target, const XMLCh* data) override;
  void doctypeDecl(const XERCES_CPP_NAMESPACE::DTDElementDecl& elemDecl, const XMLCh* publicId,
                   const XMLCh* systemId, bool hasIntSubset, bool hasExtSubset) override;
  // A version other than 1.0 and 1.1 is refused with the DOM's own exception, as a DOM parse
  // refuses it.
  void XMLDecl(const XMLCh* versionStr, const XMLCh* encodingStr, const XMLCh* standaloneStr,
               const XMLCh* actualEncodingStr) override;

 private:
  ScanEvents& events_;
  XERCES_CPP_NAMESPACE::HandlerBase unused_handler_;
  int max_depth_;
  int depth_ = 0;
  Refusal refusal_ = Refusal::kNone;
  XERCES_CPP_NAMESPACE::SecurityManager security_;
};

// Copies the leading ASCII units of `text` to `out`, a byte each; returns how many there were.
// Eight units at a time where the processor has SSE2 (every x86-64 has), the rest one by one.
// Inline: the readers call it for every value.
inline std::size_t NarrowAscii(const XMLCh* text, std::size_t length, char* out) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  // Eight units from `at` when all are ASCII.
  const auto eight = [&](std::size_t at) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128());
    if (_mm_movemask_epi8(ascii) != 0xFFFF) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(units, units));
    return true;
  };
  for (; i + 8 <= length; i += 8) {
    if (!eight(i)) break;
  }
  // The last few units of a text of eight or more: the last eight again, overlapping.
  if (i < length && i + 8 > length && length >= 8 && eight(length - 8)) return length;
#endif
  for (; i < length && text[i] < 0x80; ++i) out[i] = static_cast<char>(text[i]);
  return i;
}

// Xerces characters as UTF-8, appended to `out`.
void AppendUtf8(const XMLCh* text, std::size_t length, std::string& out);

// A Xerces string as UTF-8 ("" for null). Written out here rather than through a Xerces
// transcoder, which would be looked up and built anew for every string of every document.
std::string ToUtf8(const XMLCh* text);

// Building and configuring a parser costs more than parsing a gateway reply or a short request,
// so each thread keeps one parser per configuration (a setup function) and lends it to one parse
// at a time; a nested parse on the same thread gets a parser of its own. When the lease ends the
// parsed document is freed, so nothing of one document outlives its reader. A parse that is not
// marked Succeeded() (an error, a refusal, an exception) gets a fresh parser next time rather than
// one left in an unknown state. The caller sets and clears nothing but its error handler.
class ParserLease {
 public:
  using Setup = void (*)(GuardedDomParser&);
  explicit ParserLease(Setup setup);
  ~ParserLease();
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;

  GuardedDomParser& parser() { return *parser_; }
  void Succeeded() { succeeded_ = true; }

 private:
  struct Slot;
  Slot* lent_ = nullptr;
  std::unique_ptr<GuardedDomParser> own_;
  GuardedDomParser* parser_ = nullptr;
  bool succeeded_ = false;
};

}  // namespace platform::xml_guard
