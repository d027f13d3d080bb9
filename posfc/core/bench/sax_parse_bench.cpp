// Reading a 10 MB response (a CustomerQueryRs of about 40,000 records) into message sets, against
// a bare Xerces SAX pass over the same text with handlers that do nothing. Goal: ours at most
// 1.5 times the bare pass. Counters: both times, `ratio` = bare / ours as in the project's other
// comparisons (goal: at least 0.67), `x_bare` = ours / bare (goal: at most 1.5), and the size of
// the parsed tree.
//
// The timed iterations are the steady state of a process that reads replies: one untimed pass
// of each kind comes first. The first read of a process also pays for the memory its tree is
// built in (fresh pages; later reads reuse it), which a bare pass that builds nothing never
// does; that first read is reported on its own as `first_ms` and `x_bare_first`.
#include <benchmark/benchmark.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <ctime>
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

// Thread CPU time: on a machine shared with other builds, wall time measures the neighbours.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double BareSaxPass(const std::string& text) {
  double t0 = Now();
  xc::SAXParser parser;
  xc::HandlerBase handler;
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                               "bench");
  source.setCopyBufToStream(false);  // as the library reads it
  parser.parse(source);
  return Now() - t0;
}

// Our read of the reply, freeing the tree included; negative when it does not parse.
double OurRead(const std::string& text, double& tree_bytes) {
  // The reply is handed over as the session manager hands over the processor's reply; the set
  // keeps it for ToXMLString.
  std::string reply = text;
  double t0 = Now();
  std::unique_ptr<CMsgSetResponse> set;
  if (posfc::core::ParseResponseText(std::move(reply), {2, 0}, set,
                                     posfc::core::testing::TestCatalog()) != 0) {
    return -1;
  }
  benchmark::DoNotOptimize(set);
  tree_bytes = static_cast<double>(set->arena().bytes_reserved());
  set.reset();  // freeing the tree is part of reading it
  return Now() - t0;
}

void BM_ResponseAgainstBareSax(benchmark::State& state) {
  const std::string text = MakeResponse(10u << 20);
  xc::XMLPlatformUtils::Initialize();
  double tree_bytes = 0;
  const double bare_first = BareSaxPass(text);
  const double first = OurRead(text, tree_bytes);
  if (first < 0) state.SkipWithError("the response did not parse");
  double bare = 0, ours = 0;
  for (auto _ : state) {
    bare += BareSaxPass(text);
    double t = OurRead(text, tree_bytes);
    if (t < 0) {
      state.SkipWithError("the response did not parse");
      break;
    }
    ours += t;
  }
  xc::XMLPlatformUtils::Terminate();
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["ratio"] = bare / ours;
  state.counters["x_bare"] = ours / bare;
  state.counters["first_ms"] = first * 1e3;
  state.counters["x_bare_first"] = first / bare_first;
  state.counters["tree_MB"] = tree_bytes / (1 << 20);
}
BENCHMARK(BM_ResponseAgainstBareSax)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
