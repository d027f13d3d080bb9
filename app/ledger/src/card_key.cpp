// The installation's card key and the digest of a swiped card's number under it.
#include <algorithm>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "app/ledger/charge_ledger.h"
#include "ledger_files.h"

namespace kj::ledger {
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

}  // namespace

std::string ChargeLedger::SwipedCardInstrument(std::string_view number) {
  if (number.empty()) throw LedgerError("a swiped card without a number has no digest");
  if (card_key_.empty()) {
    const std::filesystem::path path = file_.string() + ".cardkey";
    std::error_code ec;
    // Made once: of two programs that make it at once, the first one's is kept by both.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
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
    card_key_ = std::move(*key);
  }
  unsigned char key[kKeyBytes];
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    key[i] = static_cast<unsigned char>(HexValue(card_key_[2 * i]) * 16 +
                                        HexValue(card_key_[2 * i + 1]));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool made =
      HMAC(EVP_sha256(), key, static_cast<int>(kKeyBytes),
           reinterpret_cast<const unsigned char*>(number.data()), number.size(), digest,
           &size) != nullptr;
  OPENSSL_cleanse(key, sizeof key);
  if (!made || size * 2 < kDigestHex) throw LedgerError("the swiped card's digest failed");
  const std::string text = "card h:" + HexText(digest, kDigestHex / 2);
  OPENSSL_cleanse(digest, sizeof digest);
  return text;
}

}  // namespace kj::ledger
