// Peak memory of the automation face over the core: a reply of 100,000 customer records handed
// to ToMsgSetResponse (through the vtable and late-bound), and GetValue of a 50 MB text value.
// Each figure is taken in a fresh process: the child builds its input, starts its peak resident
// size afresh, does the one call and prints how much the call added to that peak (x_<side>: over
// the text's UTF-8 bytes; MB_<side>: the bytes added).
//
//   reply: `core` is the core reading the same text handed over as std::string&& (its tree
//          only); `vtable` and `dispatch` are the face's ToMsgSetResponse from the client's BSTR,
//          which stands before the call and is not counted.
//   value: `from_utf8` is the platform's one-step conversion of the same text to a BSTR
//          (through a UTF-16 string); `vtable` is the face's GetValue. Both include the BSTR
//          given out, two bytes a character, so 2.0 is the least either can add.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../core/bench/fresh_process.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "posfc/com/families_faces.gen.h"
#include "posfc/com/kjposfc2.h"
#include "posfc/core/msg_set.h"

namespace {

namespace pc = platform::com;
using posfc::bench::Median;
using posfc::bench::RunSelf;

// A small reply and value when CI runs the benchmark once (scripts/bench-smoke sets
// KJ_BENCH_SMOKE; the children it starts inherit it).
const bool kShortRun = std::getenv("KJ_BENCH_SMOKE") != nullptr;
const int kRecords = kShortRun ? 1'000 : 100'000;
const std::size_t kValueBytes = kShortRun ? 1u << 20 : 50u << 20;

// A CustomerQuery reply of `records` customers; the first one's Notes hold `notes`.
std::string MakeReply(int records, std::string_view notes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?kjposxml version=\"2.0\"?>\r\n"
      "<KJPOSXML>\r\n<KJPOSXMLMsgsRs>\r\n<CustomerQueryRs requestID=\"0\" statusCode=\"0\" "
      "statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    text += "<CustomerRet>\r\n<ListID>" + n + "-1700000000</ListID>\r\n"
            "<TimeCreated>2026-01-02T09:00:00</TimeCreated>\r\n"
            "<FirstName>First" + n + "</FirstName>\r\n<LastName>Last &amp; Co " + n +
            "</LastName>\r\n<EMail>customer" + n + "@example.com</EMail>\r\n"
            "<AccountLimit>1500.00</AccountLimit>\r\n";
    if (i == 0 && !notes.empty()) {
      text += "<Notes>";
      text += notes;
      text += "</Notes>\r\n";
    }
    text += "<BillAddress>\r\n<City>Troms&#248;</City>\r\n<Street>" + n +
            " Long Road</Street>\r\n</BillAddress>\r\n</CustomerRet>\r\n";
  }
  text += "</CustomerQueryRs>\r\n</KJPOSXMLMsgsRs>\r\n</KJPOSXML>\r\n";
  return text;
}

// The peak resident size starts afresh at the current size, and that size.
double StartPeak() {
  posfc::bench::ResetPeak();
  return posfc::bench::StatusBytes("VmRSS:");
}

double AddedPeak(double resident0) { return posfc::bench::StatusBytes("VmHWM:") - resident0; }

// The child: one call by `side`; prints "<added peak bytes> <text bytes>".
int Child(std::string_view task, std::string_view side) {
  auto sm = posfc::com::CreateKJPOSSessionManager();
  if (task == "reply") {
    std::string text = MakeReply(kRecords, {});
    const double bytes = static_cast<double>(text.size());
    // A first small reply, so the parser's set-up is not counted.
    std::unique_ptr<posfc::core::CMsgSetResponse> warm;
    if (posfc::core::ParseResponseText(MakeReply(2, {}), {2, 0}, warm) != pc::S_OK) return 1;
    warm.reset();
    double added = -1;
    if (side == "core") {
      std::unique_ptr<posfc::core::CMsgSetResponse> set;
      const double r0 = StartPeak();
      if (posfc::core::ParseResponseText(std::move(text), {2, 0}, set) != pc::S_OK) return 1;
      added = AddedPeak(r0);
    } else {
      pc::Bstr wide = pc::Bstr::FromUtf8(text);  // the client's reply
      text.clear();
      text.shrink_to_fit();
      pc::ComPtr<posfc::com::IMsgSetResponse> set;
      if (side == "vtable") {
        const double r0 = StartPeak();
        if (sm->ToMsgSetResponse(wide, 2, 0, set.put()) != pc::S_OK) return 1;
        added = AddedPeak(r0);
      } else {
        std::vector<pc::Variant> args;
        args.push_back(pc::Variant::Str(std::move(wide)));
        args.push_back(pc::Variant::I2(2));
        args.push_back(pc::Variant::I2(0));
        pc::Variant result;
        const double r0 = StartPeak();
        if (pc::InvokeByName(sm.get(), "ToMsgSetResponse", pc::DISPATCH_METHOD, std::move(args),
                             &result) != pc::S_OK) {
          return 1;
        }
        added = AddedPeak(r0);
      }
    }
    std::printf("%.0f %.0f\n", added, bytes);
    return 0;
  }
  // task == "value": a reply whose first record's Notes hold the large value.
  const std::string notes(kValueBytes, 'n');
  pc::ComPtr<posfc::com::IMsgSetResponse> set;
  if (sm->ToMsgSetResponse(pc::Bstr::FromUtf8(MakeReply(1, notes)), 2, 0, set.put()) != pc::S_OK) {
    return 1;
  }
  pc::ComPtr<posfc::com::IResponseList> list;
  pc::ComPtr<posfc::com::IResponse> response;
  pc::ComPtr<posfc::com::IKJBase> detail;
  pc::ComPtr<posfc::com::ICustomerRetList> records;
  pc::ComPtr<posfc::com::ICustomerRet> record;
  pc::ComPtr<posfc::com::IKJStringType> value;
  if (set->get_ResponseList(list.put()) != pc::S_OK || list->GetAt(0, response.put()) != pc::S_OK ||
      response->get_Detail(detail.put()) != pc::S_OK ||
      detail->QueryInterface(posfc::com::ICustomerRetList::kIid, records.put_void()) != pc::S_OK ||
      records->GetAt(0, record.put()) != pc::S_OK || record->get_Notes(value.put()) != pc::S_OK ||
      !value) {
    return 1;
  }
  double added = -1;
  if (side == "from_utf8") {
    pc::Bstr out;
    const double r0 = StartPeak();
    out = pc::Bstr::FromUtf8(notes);
    added = AddedPeak(r0);
    benchmark::DoNotOptimize(out);
  } else {
    pc::Bstr out;
    const double r0 = StartPeak();
    if (value->GetValue(&out) != pc::S_OK || out.length() != kValueBytes) return 1;
    added = AddedPeak(r0);
  }
  std::printf("%.0f %.0f\n", added, static_cast<double>(kValueBytes));
  return 0;
}

// Median over fresh processes of the child's added peak over its text.
bool Measure(const char* task, const char* side, int rounds, double& ratio, double& mb) {
  std::vector<double> ratios, added;
  for (int i = 0; i < rounds; ++i) {
    auto out = RunSelf({"--face-memory", task, side});
    double a = 0, bytes = 0;
    if (!out || std::sscanf(out->c_str(), "%lf %lf", &a, &bytes) != 2 || bytes <= 0) return false;
    ratios.push_back(a / bytes);
    added.push_back(a);
  }
  ratio = Median(ratios);
  mb = Median(added) / (1 << 20);
  return true;
}

void BM_FacePeak(benchmark::State& state, const char* task) {
  const char* sides_reply[] = {"core", "vtable", "dispatch"};
  const char* sides_value[] = {"from_utf8", "vtable"};
  const bool reply = std::strcmp(task, "reply") == 0;
  for (auto _ : state) {
    const auto run = [&](const char* side) {
      double ratio = 0, mb = 0;
      if (!Measure(task, side, 3, ratio, mb)) {
        state.SkipWithError("a child failed");
        return;
      }
      state.counters[std::string("x_") + side] = ratio;
      state.counters[std::string("MB_") + side] = mb;
    };
    if (reply) {
      for (const char* side : sides_reply) run(side);
    } else {
      for (const char* side : sides_value) run(side);
    }
  }
}
BENCHMARK_CAPTURE(BM_FacePeak, reply_100k_records, "reply")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FacePeak, value_50MB, "value")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--face-memory") == 0) return Child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
