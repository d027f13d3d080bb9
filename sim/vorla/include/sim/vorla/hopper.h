// The simulated scanner's hopper as a folder that other processes can reach: a check put there is
// in the hopper of every simulated device core that watches the folder, as a person puts a check
// into a real scanner's hopper by hand, whichever program drives the scanner.
//
// The core (libEngineHub.so) watches the folder named by KJ_VORLA_HOPPER. Each time it looks at
// its hopper (a document check, a take-up) it takes in every check file there, oldest first,
// behind the documents a test loaded directly. Without the variable, or with an empty folder, the
// hopper is as empty as before: the document check answers "no paper" and a feed ends at once.
//
// A check file is "check-<nanoseconds>-<pid>-<n>.txt" (the name orders the checks), at most
// kMaxCheckFileBytes of lines "key=value" ended by '\n', printable ASCII only:
//   micr=T021000021T 4455667788O 2044     the code line as printed (required; may be empty:
//                                          the device then reads no MICR): digits, blanks,
//                                          the symbols T O A D and "?" for a spoiled character
//   account= amount= bank= serial= epc= transit=   the fields the device reports (optional)
// Each key at most once, each value at most 80 characters. A file that breaks a rule is
// removed and reported, never loaded: a scanner cannot be handed a check it could not hold.
//
// Thread safety: the functions hold no state; two processes may take from one folder at once,
// and each check is taken by one of them (it is renamed before it is read).
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::vorla {

inline constexpr const char* kHopperVariable = "KJ_VORLA_HOPPER";
inline constexpr std::size_t kMaxCheckFileBytes = 4096;
inline constexpr std::size_t kMaxCheckField = 80;
// Checks taken in at one look; the rest wait for the next.
inline constexpr std::size_t kMaxChecksPerLook = 64;

struct HopperCheck {
  std::string micr;
  std::array<std::string, 6> fields;  // account, amount, bank, serial, epc, transit
};

// The file's check, or nullopt when the text breaks a rule of the format.
std::optional<HopperCheck> ParseCheckFile(std::string_view text);
std::string FormatCheckFile(const HopperCheck& check);

// A check whose code line is the usual E-13B line of the three numbers, with its fields.
HopperCheck MakeCheck(std::string_view routing, std::string_view account, std::string_view serial);

// Puts `check` into the hopper folder (made, readable by this user only, when it is not there);
// the file appears whole under its final name. Empty, or what failed.
std::string PutCheck(const std::filesystem::path& folder, const HopperCheck& check);

struct TakenChecks {
  std::vector<HopperCheck> checks;   // oldest first
  std::vector<std::string> refused;  // "<file>: <why>" for each file removed unread
};
// Takes the checks waiting in `folder`, at most kMaxChecksPerLook, oldest first.
TakenChecks TakeChecks(const std::filesystem::path& folder);

}  // namespace sim::vorla
