// The reference of the reading benchmarks: a bare Xerces SAX pass over a text, configured as
// the library configures its parser (no validation, no external DTD or entity resolution, no
// namespaces, the same entity-expansion limit), with handlers that do nothing; and the thread
// CPU clock the benchmarks time with (on a machine shared with other builds, wall time measures
// the neighbours).
#pragma once

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <ctime>
#include <string>

namespace posfc::bench {

inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds of thread CPU time for one pass over `text`.
inline double BareSaxPass(const std::string& text) {
  namespace xc = XERCES_CPP_NAMESPACE;
  double t0 = Now();
  xc::SAXParser parser;
  xc::HandlerBase handler;
  // As the library's parser is configured (sax_parse.cpp).
  xc::SecurityManager security;
  security.setEntityExpansionLimit(100);
  parser.setSecurityManager(&security);
  parser.setValidationScheme(xc::SAXParser::Val_Never);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setDoNamespaces(false);
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  parser.setEntityResolver(&handler);
  parser.setDTDHandler(&handler);
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                               "bench");
  source.setCopyBufToStream(false);  // as the library reads it
  parser.parse(source);
  return Now() - t0;
}

}  // namespace posfc::bench
