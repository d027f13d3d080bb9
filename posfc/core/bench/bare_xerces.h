// The reference of the reading benchmarks: a bare Xerces SAX pass over a text, with handlers
// that do nothing, on a parser kept and configured as the library keeps and configures its own
// (one idle parser per thread, made on the first pass; no validation, no external DTD or
// entity resolution, no namespaces, the same entity-expansion limit and text piece size, set
// for every pass as the library sets them); and the clock the benchmarks time with: the
// process's CPU time, so that work the library hands to a helper thread is counted (on a
// machine shared with other builds, wall time measures the neighbours).
#pragma once

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <ctime>
#include <memory>
#include <string>

#include "posfc/core/sax_parse.h"

namespace posfc::bench {

inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct KeptBareParser {
  XERCES_CPP_NAMESPACE::SAXParser parser;
  XERCES_CPP_NAMESPACE::HandlerBase handler;
  XERCES_CPP_NAMESPACE::SecurityManager security;
};
inline std::unique_ptr<KeptBareParser>& BareParserOfThisThread() {
  thread_local std::unique_ptr<KeptBareParser> kept;
  return kept;
}
// The kept parser goes before the parser library is terminated.
inline void ReleaseBareParser() { BareParserOfThisThread().reset(); }

// Seconds of process CPU time for one pass over `text`.
inline double BareSaxPass(const std::string& text) {
  namespace xc = XERCES_CPP_NAMESPACE;
  std::unique_ptr<KeptBareParser>& kept = BareParserOfThisThread();
  double t0 = Now();
  if (!kept) {
    kept = std::make_unique<KeptBareParser>();
    kept->parser.useScanner(xc::XMLUni::fgWFXMLScanner);  // as the library's, unvalidated
  }
  xc::SAXParser& parser = kept->parser;
  // As the library's parser is configured for every parse (sax_parse.cpp).
  parser.setSecurityManager(nullptr);
  parser.setValidationScheme(xc::SAXParser::Val_Never);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setDoNamespaces(false);
  parser.setInputBufferSize(posfc::core::kParserTextPiece);
  parser.setDocumentHandler(&kept->handler);
  parser.setErrorHandler(&kept->handler);
  parser.setEntityResolver(&kept->handler);
  parser.setDTDHandler(&kept->handler);
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                               "bench");
  source.setCopyBufToStream(false);  // as the library reads it
  parser.parse(source);
  return Now() - t0;
}

}  // namespace posfc::bench
