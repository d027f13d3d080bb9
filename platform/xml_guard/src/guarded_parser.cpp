#include "platform/xml_guard/guarded_parser.h"

#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <vector>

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
  return text.find("<!DOCTYPE") != std::string_view::npos ||
         text.find("<!ENTITY") != std::string_view::npos;
}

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
    if (rest.substr(0, 4) == "<!--") {
      ++nodes;
      at = past(open + 4, "-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      ++nodes;
      at = past(open + 9, "]]>");
    } else if (rest.substr(0, 2) == "<?") {
      ++nodes;
      at = past(open + 2, "?>");
    } else if (rest.substr(0, 2) == "</" || rest.substr(0, 2) == "<!") {
      at = past(open + 2, ">");
    } else {
      // A start tag: every "=" outside a quoted value begins an attribute's value.
      ++nodes;
      std::size_t attributes = 0;
      char quote = 0;
      std::size_t i = open + 1;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > limits.max_attributes) return Refusal::kTooManyAttributes;
          ++nodes;
        } else if (c == '>') {
          break;
        }
      }
      at = i + 1;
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
  events_.StartElement(elemDecl.getFullName(), elemDecl.getBaseName());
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
