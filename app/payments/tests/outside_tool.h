// Independent readers for the tests: an outside program (xmllint, Python's form decoder) run on a
// text written to a private temporary file, with what it prints.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace a_PaymentFunctions::testing {

struct ToolRun {
  std::string out;  // standard output (and whatever `redirect` sends there)
  int status = -1;  // the shell's exit status; -1 when it could not be started
};

// Runs `command` followed by the temporary file's path and `redirect` ("2>/dev/null", "2>&1").
inline ToolRun RunOnText(const std::string& command, const std::string& input,
                         const std::string& redirect) {
  static std::atomic<int> counter{0};
  const auto path = std::filesystem::temp_directory_path() /
                    ("kj_payments_" + std::to_string(::getpid()) + "_" +
                     std::to_string(counter++) + ".txt");
  std::ofstream(path, std::ios::binary) << input;
  ToolRun run;
  if (FILE* p = ::popen((command + " '" + path.string() + "' " + redirect).c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    run.status = ::pclose(p);
  }
  std::filesystem::remove(path);
  return run;
}

// xmllint (an independent XML reader) on `xml` with `args`; its output without the line feed it
// ends with, or "<error>" when it refused the document.
inline std::string Xmllint(const std::string& args, const std::string& xml) {
  ToolRun run = RunOnText("xmllint " + args, xml, "2>/dev/null");
  if (run.status != 0) return "<error>";
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

}  // namespace a_PaymentFunctions::testing
