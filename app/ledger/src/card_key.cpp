// The installation's card key and the digest of a swiped card's number under it.
#include <algorithm>
#include <optional>
#include <system_error>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "app/ledger/charge_ledger.h"
#include "ledger_files.h"
#include "ledger_internal.h"

namespace kj::ledger {
using namespace detail;
namespace {

// 256 random bits, in hex.
constexpr std::size_t kKeyBytes = 32;
// What of the digest the instrument keeps: 64 bits tell the cards of one installation apart.
constexpr std::size_t kDigestHex = 16;

// The key as its file holds it; nothing when it holds anything else.
std::optional<std::string> ReadKey(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadSmallFile(path, 2 * kKeyBytes + 2);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->size() != 2 * kKeyBytes ||
      text->find_first_not_of("0123456789abcdef") != std::string::npos) {
    OPENSSL_cleanse(text->data(), text->size());
    return std::nullopt;
  }
  return text;
}

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// HMAC-SHA-256 of `data` under the hex key, its first `hex` digits; nothing when it fails.
std::optional<std::string> Keyed(const std::string& key_hex, std::string_view data,
                                 std::size_t hex) {
  unsigned char key[kKeyBytes];
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    key[i] = static_cast<unsigned char>(HexValue(key_hex[2 * i]) * 16 +
                                        HexValue(key_hex[2 * i + 1]));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool made =
      HMAC(EVP_sha256(), key, static_cast<int>(kKeyBytes),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &size) != nullptr;
  OPENSSL_cleanse(key, sizeof key);
  if (!made || size * 2 < hex) return std::nullopt;
  std::string text = HexText(digest, hex / 2);
  OPENSSL_cleanse(digest, sizeof digest);
  return text;
}

// What the ledger keeps of its key: a keyed digest of a fixed text, which tells the key again
// without giving it away.
constexpr std::string_view kKeyCheckText = "card key of this ledger";

}  // namespace

std::filesystem::path ChargeLedger::CardKeyFile() const {
  return file_.parent_path() / (file_.filename().string() + ".cardkey");
}

std::filesystem::path ChargeLedger::CardKeyAfreshFile() const {
  return file_.parent_path() / (file_.filename().string() + ".cardkey.afresh");
}

void ChargeLedger::LoadCardKey() {
  if (!card_key_.empty()) return;
  const std::filesystem::path path = CardKeyFile();
  const std::string advice =
      "restore it from a backup of this machine (the file belongs with the ledger); only when "
      "that cannot be done, have the swiped sales of the last days checked at the gateway and "
      "recorded in the company file, then create the file " + CardKeyAfreshFile().string() +
      " to start a new key";
  std::error_code ec;
  const bool afresh = std::filesystem::exists(CardKeyAfreshFile(), ec);
  // The key belongs to the installation: the ledger keeps its check, and the cards the ledger
  // names by it. Made anew or taken from elsewhere, it would name the same cards otherwise, and
  // their swipes would be charged again without a question.
  std::string check;
  bool named_cards = false;
  try {
    Database& db = Db();
    auto rs = db.OpenRecordset("select value from card_key order by rowid limit 1");
    if (!rs.Eof()) check = rs.Text("value");
    named_cards = db.OpenRecordset("select count(*) as n from charges where instrument like "
                                   "'card h:%' or instrument like 'record % card h:%'")
                      .Field("n")
                      .Integer() > 0;
  } catch (...) {
    Fail("reading the ledger's card key check");
  }
  const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  if (missing && (!check.empty() || named_cards) && !afresh) {
    throw LedgerError("the ledger's card key " + path.string() +
                      " is missing while the ledger names swiped cards by it: a new key would "
                      "not know them, and the same swipes would be charged again; " + advice);
  }
  if (missing) {
    // Made once: of two programs that make it at once, the first one's is kept by both.
    std::string fresh = RandomHex(kKeyBytes, "the ledger's card key") + "\n";
    try {
      WriteWholeFile(path, fresh, "the ledger's card key", /*keep_first=*/true);
    } catch (const std::exception& e) {
      OPENSSL_cleanse(fresh.data(), fresh.size());
      throw LedgerError(e.what());
    }
    OPENSSL_cleanse(fresh.data(), fresh.size());
  }
  std::optional<std::string> key = ReadKey(path);
  // A key that is not one is never replaced: the swipes it named would no longer be known.
  if (!key) throw LedgerError("the ledger's card key " + path.string() + " cannot be read");
  const std::optional<std::string> ours = Keyed(*key, kKeyCheckText, kDigestHex);
  if (!ours) {
    OPENSSL_cleanse(key->data(), key->size());
    throw LedgerError("the ledger's card key check failed");
  }
  if (!check.empty() && check != *ours && !afresh) {
    OPENSSL_cleanse(key->data(), key->size());
    throw LedgerError("the ledger's card key " + path.string() +
                      " is not this installation's key (another machine's, or a copy from "
                      "elsewhere): the swiped cards the ledger knows would not be known, and "
                      "the same swipes would be charged again; " + advice);
  }
  if (check != *ours) {
    try {
      Database& db = Db();
      Transaction t(db);
      db.Execute("delete from card_key");
      db.Execute("insert into card_key(value) values(?)", {*ours});
      t.Commit();
    } catch (...) {
      OPENSSL_cleanse(key->data(), key->size());
      Fail("writing the ledger's card key check");
    }
  }
  // The person's word is used once.
  if (afresh) std::filesystem::remove(CardKeyAfreshFile(), ec);
  card_key_ = std::move(*key);
}

std::string ChargeLedger::SwipedCardInstrument(std::string_view number) {
  if (number.empty()) throw LedgerError("a swiped card without a number has no digest");
  LoadCardKey();
  const std::optional<std::string> digest = Keyed(card_key_, number, kDigestHex);
  if (!digest) throw LedgerError("the swiped card's digest failed");
  return "card h:" + *digest;
}

}  // namespace kj::ledger
