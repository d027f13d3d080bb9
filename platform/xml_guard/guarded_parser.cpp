#include "platform/xml_guard/guarded_parser.h"

#include <xercesc/framework/XMLPScanToken.hpp>

namespace platform::xml_guard {

namespace xc = XERCES_CPP_NAMESPACE;

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "";
    case Refusal::kDoctype: return "documents with a DOCTYPE are not accepted";
    case Refusal::kTooDeep: return "elements are nested too deeply";
  }
  return "";
}

bool HasDeclarationText(std::string_view text) {
  return text.find("<!DOCTYPE") != std::string_view::npos ||
         text.find("<!ENTITY") != std::string_view::npos;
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

}  // namespace platform::xml_guard
