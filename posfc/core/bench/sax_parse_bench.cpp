// Reading a 10 MB response (a CustomerQueryRs of about 40,000 records) into message sets, against
// a bare Xerces SAX pass over the same text with handlers that do nothing. Goal: ours at most
// 1.5 times the bare pass; the counters show both times and their ratio.
#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "posfc/core/msg_set.h"
#include "test_catalog.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
using posfc::core::CMsgSetResponse;

std::string MakeResponse(std::size_t bytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
      "<KJPOSXML>\r\n<KJPOSXMLMsgsRs>\r\n<CustomerQueryRs requestID=\"0\" statusCode=\"0\" "
      "statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "<CustomerRet>\r\n<ListID>" + n + "-1700000000</ListID>\r\n"
            "<TimeCreated>2026-01-02T09:00:00</TimeCreated>\r\n"
            "<FirstName>First" + n + "</FirstName>\r\n<LastName>Last &amp; Co " + n +
            "</LastName>\r\n<EMail>customer" + n + "@example.com</EMail>\r\n"
            "<AccountLimit>1500.00</AccountLimit>\r\n"
            "<BillAddress>\r\n<City>Troms&#248;</City>\r\n<Street>" + n +
            " Long Road</Street>\r\n</BillAddress>\r\n</CustomerRet>\r\n";
  }
  text += "</CustomerQueryRs>\r\n</KJPOSXMLMsgsRs>\r\n</KJPOSXML>\r\n";
  return text;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ResponseAgainstBareSax(benchmark::State& state) {
  const std::string text = MakeResponse(10u << 20);
  xc::XMLPlatformUtils::Initialize();
  double bare = 0, ours = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      xc::SAXParser parser;
      xc::HandlerBase handler;
      parser.setDocumentHandler(&handler);
      parser.setErrorHandler(&handler);
      xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                   "bench");
      parser.parse(source);
    }
    bare += Seconds(t0);
    auto t1 = std::chrono::steady_clock::now();
    std::unique_ptr<CMsgSetResponse> set;
    if (posfc::core::ParseResponseText(text, {2, 0}, set,
                                       posfc::core::testing::TestCatalog()) != 0) {
      state.SkipWithError("the response did not parse");
      break;
    }
    benchmark::DoNotOptimize(set);
    set.reset();  // freeing the tree is part of reading it
    ours += Seconds(t1);
  }
  xc::XMLPlatformUtils::Terminate();
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["ratio"] = ours / bare;
}
BENCHMARK(BM_ResponseAgainstBareSax)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
