#include "platform/xml_guard/guarded_parser.h"

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform::xml_guard {

namespace xc = XERCES_CPP_NAMESPACE;

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "";
    case Refusal::kDoctype: return "documents with a DOCTYPE are not accepted";
    case Refusal::kTooDeep: return "elements are nested too deeply";
    case Refusal::kTooManyNodes: return "the document has too many nodes";
    case Refusal::kTooManyAttributes: return "an element has too many attributes";
  }
  return "";
}

bool HasDeclarationText(std::string_view text) {
  // Both begin "<!", and a "!" is rare in a document, where every element begins with "<": the
  // text is searched for the rare byte (one fast pass) and each one found looks behind and ahead.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const auto* bang = static_cast<const char*>(std::memchr(p, '!', static_cast<std::size_t>(end - p)));
    if (bang == nullptr) return false;
    if (bang > begin && bang[-1] == '<') {
      const std::string_view after(bang + 1, static_cast<std::size_t>(end - bang - 1));
      if (after.starts_with("DOCTYPE") || after.starts_with("ENTITY")) return true;
    }
    p = bang + 1;
  }
  return false;
}

namespace {

// The first of the four bytes in [p, end), or `end`. A start tag is mostly its name: sixteen
// bytes at a time where the processor has SSE2, the rest one by one.
const char* FindAnyOf4(const char* p, const char* end, char a, char b, char c, char d) {
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c),
                vd = _mm_set1_epi8(d);
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c || *p == d) return p;
  }
  return end;
}

// The start tag at `open`: counts it and every "=" outside a quoted value (an attribute's value
// begins there) into `nodes`; gives where the scan goes on (past its ">", or past the text's end
// when it never closes), or 0 when the tag has more attributes than the limit.
std::size_t StartTag(std::string_view text, std::size_t open, const ShapeLimits& limits,
                     std::size_t& nodes) {
  ++nodes;
  std::size_t attributes = 0;
  const char* const end = text.data() + text.size();
  const char* p = text.data() + open + 1;
  for (;;) {
    p = FindAnyOf4(p, end, '>', '=', '"', '\'');
    if (p == end || *p == '>') break;
    if (*p == '=') {
      if (++attributes > limits.max_attributes) return 0;
      ++nodes;
      ++p;
    } else {
      // A quoted value runs to the same quote.
      const void* close = std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1));
      p = close == nullptr ? end : static_cast<const char*>(close) + 1;
    }
  }
  return static_cast<std::size_t>(p - text.data()) + 1;
}

}  // namespace

Refusal CheckShape(std::string_view text, const ShapeLimits& limits) {
  std::size_t nodes = 0;
  std::size_t at = 0;
  // Skips past `end` from `from`, or to the end of the text when it never comes.
  auto past = [&text](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
  };
  while (at < text.size()) {
    const std::size_t open = text.find('<', at);
    if (open != at) ++nodes;  // a run of text (white space too: the parser builds it)
    if (open == std::string_view::npos) break;
    const std::string_view rest = text.substr(open);
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '/') {
      at = past(open + 2, ">");
    } else if (second != '!' && second != '?') {
      at = StartTag(text, open, limits, nodes);
      if (at == 0) return Refusal::kTooManyAttributes;
    } else if (rest.substr(0, 4) == "<!--") {
      ++nodes;
      at = past(open + 4, "-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      ++nodes;
      at = past(open + 9, "]]>");
    } else if (rest.substr(0, 2) == "<?") {
      ++nodes;
      at = past(open + 2, "?>");
    } else {
      at = past(open + 2, ">");  // "<!" of no comment or CDATA section
    }
    if (nodes > limits.max_nodes) return Refusal::kTooManyNodes;
  }
  return nodes > limits.max_nodes ? Refusal::kTooManyNodes : Refusal::kNone;
}

GuardedDomParser::GuardedDomParser(int max_depth) : max_depth_(max_depth) {
  // Should a DTD slip past both checks, entity expansion is still capped.
  security_.setEntityExpansionLimit(100);
  setSecurityManager(&security_);
}

Refusal GuardedDomParser::Parse(const xc::InputSource& source) {
  depth_ = 0;
  refusal_ = Refusal::kNone;
  // A progressive parse hands back control after every token, so a refusal stops the scan at
  // once instead of reading (and building) the rest of the document.
  xc::XMLPScanToken token;
  bool more = parseFirst(source, token);
  while (more && refusal_ == Refusal::kNone) more = parseNext(token);
  if (refusal_ != Refusal::kNone) parseReset(token);
  return refusal_;
}

void GuardedDomParser::startElement(const xc::XMLElementDecl& elemDecl, unsigned int urlId,
                                    const XMLCh* elemPrefix,
                                    const xc::RefVectorOf<xc::XMLAttr>& attrList,
                                    XMLSize_t attrCount, bool isEmpty, bool isRoot) {
  if (depth_ + 1 > max_depth_) {
    // Not built: the parse stops after this token.
    refusal_ = Refusal::kTooDeep;
    return;
  }
  if (!isEmpty) ++depth_;
  // The base closes an empty element itself through endElement; that call is not a level.
  in_start_ = true;
  xc::XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty,
                                    isRoot);
  in_start_ = false;
}

void GuardedDomParser::endElement(const xc::XMLElementDecl& elemDecl, unsigned int urlId,
                                  bool isRoot, const XMLCh* elemPrefix) {
  if (refusal_ != Refusal::kNone) return;
  if (!in_start_) --depth_;
  xc::XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
}

void GuardedDomParser::doctypeDecl(const xc::DTDElementDecl& elemDecl, const XMLCh* publicId,
                                   const XMLCh* systemId, bool hasIntSubset, bool hasExtSubset) {
  refusal_ = Refusal::kDoctype;
  xc::XercesDOMParser::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
}

void AppendUtf8(const XMLCh* text, std::size_t length, std::string& out) {
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  const XMLCh* const end = text + length;
  for (const XMLCh* p = text; p < end; ++p) {
    // Most of a document is ASCII: a run of it is copied a byte a unit, without the checks below.
    if (*p < 0x80) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(end - p));
      const std::size_t ascii = NarrowAscii(p, static_cast<std::size_t>(end - p), out.data() + at);
      out.resize(at + ascii);
      p += ascii;
      if (p == end) break;
    }
    const char32_t c = static_cast<char32_t>(*p);
    if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      put(0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00));
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its pair is no character; the parser lets none through, but a
      // message text might hold one.
      put(0xFFFD);
    } else {
      put(c);
    }
  }
}

std::string ToUtf8(const XMLCh* text) {
  std::string out;
  if (text != nullptr) AppendUtf8(text, xc::XMLString::stringLen(text), out);
  return out;
}

GuardedScanParser::GuardedScanParser(ScanEvents& events, int max_depth)
    : events_(events), max_depth_(max_depth) {
  security_.setEntityExpansionLimit(100);
  setSecurityManager(&security_);
  // The scanner reports to this parser only while it has a document handler; the overrides
  // below take every event, so the handler itself is never called.
  setDocumentHandler(&unused_handler_);
}

Refusal GuardedScanParser::Parse(const xc::InputSource& source) {
  depth_ = 0;
  refusal_ = Refusal::kNone;
  xc::XMLPScanToken token;
  bool more = parseFirst(source, token);
  while (more && refusal_ == Refusal::kNone) more = parseNext(token);
  if (refusal_ != Refusal::kNone) parseReset(token);
  return refusal_;
}

void GuardedScanParser::startElement(const xc::XMLElementDecl& elemDecl, unsigned int,
                                     const XMLCh*, const xc::RefVectorOf<xc::XMLAttr>&,
                                     XMLSize_t, bool isEmpty, bool) {
  if (refusal_ != Refusal::kNone) return;
  if (depth_ + 1 > max_depth_) {
    refusal_ = Refusal::kTooDeep;
    return;
  }
  events_.StartElement(elemDecl);
  // The scanner sends no end for an empty-element tag.
  if (isEmpty) {
    events_.EndElement();
  } else {
    ++depth_;
  }
}

void GuardedScanParser::endElement(const xc::XMLElementDecl&, unsigned int, bool, const XMLCh*) {
  if (refusal_ != Refusal::kNone) return;
  --depth_;
  events_.EndElement();
}

void GuardedScanParser::docCharacters(const XMLCh* chars, XMLSize_t length, bool cdataSection) {
  if (refusal_ != Refusal::kNone || depth_ == 0) return;
  events_.Characters(chars, length, cdataSection);
}

void GuardedScanParser::docComment(const XMLCh*) {
  if (refusal_ == Refusal::kNone && depth_ > 0) events_.Boundary();
}

void GuardedScanParser::docPI(const XMLCh*, const XMLCh*) {
  if (refusal_ == Refusal::kNone && depth_ > 0) events_.Boundary();
}

void GuardedScanParser::XMLDecl(const XMLCh* versionStr, const XMLCh*, const XMLCh*,
                                const XMLCh*) {
  if (versionStr != nullptr && *versionStr != 0 &&
      !xc::XMLString::equals(versionStr, xc::XMLUni::fgVersion1_0) &&
      !xc::XMLString::equals(versionStr, xc::XMLUni::fgVersion1_1)) {
    throw xc::DOMException(xc::DOMException::NOT_SUPPORTED_ERR, 0, xc::XMLPlatformUtils::fgMemoryManager);
  }
}

void GuardedScanParser::doctypeDecl(const xc::DTDElementDecl&, const XMLCh*, const XMLCh*, bool,
                                    bool) {
  refusal_ = Refusal::kDoctype;
}

struct ParserLease::Slot {
  Setup setup = nullptr;
  std::unique_ptr<GuardedDomParser> parser;
  bool busy = false;
};

namespace {

std::unique_ptr<GuardedDomParser> NewParser(ParserLease::Setup setup) {
  auto parser = std::make_unique<GuardedDomParser>();
  setup(*parser);
  return parser;
}

}  // namespace

ParserLease::ParserLease(Setup setup) {
  // A handful of configurations at most; the slots live as long as the thread.
  thread_local std::vector<std::unique_ptr<Slot>> slots;
  Slot* slot = nullptr;
  for (const auto& s : slots) {
    if (s->setup == setup) slot = s.get();
  }
  if (slot == nullptr) {
    slots.push_back(std::make_unique<Slot>());
    slot = slots.back().get();
    slot->setup = setup;
  }
  if (slot->busy) {
    own_ = NewParser(setup);
    parser_ = own_.get();
    return;
  }
  if (!slot->parser) slot->parser = NewParser(setup);
  slot->busy = true;
  lent_ = slot;
  parser_ = slot->parser.get();
}

ParserLease::~ParserLease() {
  if (lent_ == nullptr) return;
  if (succeeded_) {
    parser_->setErrorHandler(nullptr);
    parser_->resetDocumentPool();
  } else {
    lent_->parser.reset();
  }
  lent_->busy = false;
}

}  // namespace platform::xml_guard
