// qel-crypto-tool: answers one crypto command per input line, so that independent
// implementations can check our keys, signatures and envelopes in bulk. Byte strings are hex; "-"
// stands for the empty string. Every answer is one line: "ok [hex...]", "fail" or "error <text>".
//
//   mldsa-keygen SEED                      -> ok PUBLIC PRIVATE
//   mldsa-sign SEED MSG [CTX [RND]]        -> ok SIG        (deterministic without RND)
//   mldsa-verify PUBLIC MSG SIG [CTX]      -> ok | fail | error TEXT
//   ed-public SEED                         -> ok PUBLIC
//   ed-sign SEED MSG                       -> ok SIG
//   ed-verify PUBLIC MSG SIG               -> ok | fail
//   seal SEED64 MSG                        -> ok ED_PUBLIC MLDSA_PUBLIC ENVELOPE
//   open ED_PUBLIC MLDSA_PUBLIC ENVELOPE   -> ok MSG | error TEXT
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "core/crypto.h"
#include "core/hybrid.h"
#include "core/mldsa65.h"

namespace qel {
namespace {

std::string hex(std::string_view bytes) { return bytes.empty() ? "-" : HexEncode(bytes); }

Result<std::string> unhex(const std::string& field) {
  if (field == "-") return std::string();
  return HexDecode(field);
}

std::string answer(const std::vector<std::string>& words) {
  std::vector<std::string> args;
  for (size_t i = 1; i < words.size(); ++i) {
    auto bytes = unhex(words[i]);
    if (!bytes) return "error bad hex: " + bytes.error().text();
    args.push_back(*bytes);
  }
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  const std::string& cmd = words[0];

  if (cmd == "mldsa-keygen" || cmd == "mldsa-sign") {
    auto key = mldsa65::PrivateKey::FromSeed(arg(0));
    if (!key) return "error " + key.error().text();
    if (cmd == "mldsa-keygen") {
      return "ok " + hex(key->PublicKeyBytes()) + " " + hex(key->PrivateKeyBytes());
    }
    mldsa65::Randomness rnd{};
    if (args.size() > 3) {
      if (args[3].size() != rnd.size()) return "error rnd must be 32 bytes";
      std::copy(args[3].begin(), args[3].end(), rnd.begin());
    }
    auto sig = key->Sign(arg(1), arg(2), rnd);
    if (!sig) return "error " + sig.error().text();
    return "ok " + hex(*sig);
  }
  if (cmd == "mldsa-verify") {
    auto key = mldsa65::PublicKey::Parse(arg(0));
    if (!key) return "error " + key.error().text();
    return key->Verify(arg(1), arg(3), arg(2)) ? "ok" : "fail";
  }
  if (cmd == "ed-public" || cmd == "ed-sign") {
    auto pub = crypto::Ed25519PublicKey(arg(0));
    if (!pub) return "error " + pub.error().text();
    if (cmd == "ed-public") return "ok " + hex(*pub);
    auto sig = crypto::Ed25519Sign(arg(0) + *pub, arg(1));
    if (!sig) return "error " + sig.error().text();
    return "ok " + hex(*sig);
  }
  if (cmd == "ed-verify") return crypto::Ed25519Verify(arg(0), arg(1), arg(2)) ? "ok" : "fail";
  if (cmd == "seal") {
    auto keypair = HybridKeypairFromSeed(arg(0));
    if (!keypair) return "error " + keypair.error().text();
    auto envelope = SealHybrid(*keypair, arg(1));
    if (!envelope) return "error " + envelope.error().text();
    return "ok " + hex(keypair->Ed25519) + " " + hex(keypair->MLDSA) + " " + hex(*envelope);
  }
  if (cmd == "open") {
    auto message = OpenHybrid(arg(0), arg(1), arg(2));
    if (!message) return "error " + message.error().text();
    return "ok " + hex(*message);
  }
  return "error unknown command " + cmd;
}

}  // namespace
}  // namespace qel

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    std::cout << qel::answer(words) << '\n';
  }
  std::cout.flush();
  return 0;
}
