// Work run in a forked child process that holds nothing of the program's and stays within
// limits: the reader of outside workbooks runs there, so whatever a crafted file does to the
// reader (a crash, a hang, a runaway allocation) stays in the child and is reported by name.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace a_CustomerSpecific {

// What a sealed child may take: wall-clock time from its start, memory beyond what it held when
// it was forked, processor time; and the longest answer the parent accepts.
struct ChildLimits {
  std::chrono::milliseconds deadline{60000};
  std::size_t memory = std::size_t{512} << 20;
  unsigned cpu_seconds = 30;
  std::size_t answer = std::size_t{64} << 20;
};

enum class ChildEnd {
  kAnswered,
  kFailed,             // raised, died, or could not write its answer
  kOutOfTime,          // still running at the deadline: ended
  kOverMemory,         // an allocation past its memory limit failed
  kOverProcessorTime,  // ended by its processor-time limit
  kAnswerTooLong,      // ended when its answer passed the limit
};

struct ChildResult {
  ChildEnd end = ChildEnd::kFailed;
  std::string answer;  // only when answered
};

// Runs `work` in a forked child process within `limits` and answers the text it produced (or,
// with `on_answer`, hands it over piece by piece as it arrives, keeping none of it; a false from
// `on_answer` ends the child, reported as kFailed). The
// child keeps only its standard streams and the pipe that carries the answer: every other
// descriptor it inherited (files, sockets, the link to the accounting application) is closed
// before `work` runs. A std::bad_alloc out of `work` counts as passing the memory limit. A child
// that outlives its deadline or answers too much is killed; it also dies with the parent.
ChildResult RunInSealedChild(const std::function<std::string()>& work,
                             const ChildLimits& limits = {},
                             const std::function<bool(std::string_view)>& on_answer = {});

// Writes all of `data` to `fd` (again after an interrupted write); false when it cannot.
bool WriteAll(int fd, const std::string& data);

}  // namespace a_CustomerSpecific
