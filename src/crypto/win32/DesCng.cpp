// Single DES on Windows through CNG. CNG takes keys, not schedules, so the key is read back from
// the schedule (DesScheduleBits). Where the system has no single DES (Wine's CNG), 3DES with
// K1 = K2 = K3 in CBC mode with a zero IV over one block is the same cipher; which of the two
// is used is chosen once, by the classic known answer.
#include <array>
#include <mutex>
#include <stdexcept>

#include "crypto/Des.h"
#include "crypto/DesScheduleBits.h"
#include "crypto/win32/CngAlgorithm.h"
#include "platform/Log.h"

namespace kesh {
namespace {

constexpr std::size_t kTripleKeySize = 3 * kDesKeySize;

// The classic vector: this key enciphers this block to this answer.
constexpr std::array<unsigned char, kDesKeySize> kCheckKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
constexpr std::array<unsigned char, kDesBlockSize> kCheckPlain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr std::array<unsigned char, kDesBlockSize> kCheckCipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};

// What a cipher object keeps: the system's key object and the secret it was made from.
struct TDesKeyObject {
  std::shared_ptr<const void> handle;
  std::array<unsigned char, kTripleKeySize> secret{};
  std::size_t secretSize = 0;
};

struct TDesEngine {
  BCRYPT_ALG_HANDLE provider = nullptr;
  bool tripled = false;  // 3DES-CBC with the key three times and a zero IV
  // Wine's CNG carries the CBC state from one call to the next even when the same zero IV is
  // passed again, so there each block gets a key object of its own.
  bool keyPerBlock = false;

  std::shared_ptr<const TDesKeyObject> MakeKey(std::span<const unsigned char, kDesKeySize> key) const {
    auto object = std::make_shared<TDesKeyObject>();
    object->secretSize = tripled ? kTripleKeySize : kDesKeySize;
    for (std::size_t i = 0; i < object->secretSize; ++i) object->secret[i] = key[i % kDesKeySize];
    object->handle = MakeCngKey(provider, std::span<const unsigned char>(object->secret.data(), object->secretSize));
    return object;
  }

  void Run(const TDesKeyObject& key, std::span<unsigned char, kDesBlockSize> block, bool encrypt) const {
    std::array<unsigned char, kDesBlockSize> iv{};  // CNG updates it in place: a fresh one each time
    std::shared_ptr<const void> handle =
        keyPerBlock ? MakeCngKey(provider, std::span<const unsigned char>(key.secret.data(), key.secretSize))
                    : key.handle;
    CngCipherInPlace(handle.get(), block, tripled ? std::span<unsigned char>(iv) : std::span<unsigned char>(), encrypt);
  }

  // The classic vector, twice in a row on one key object each way: a cipher that carries state
  // from one block to the next gives a different second answer.
  bool PassesCheck() const {
    if (provider == nullptr) return false;
    try {
      std::shared_ptr<const TDesKeyObject> key = MakeKey(kCheckKey);
      for (int round = 0; round < 2; ++round) {
        std::array<unsigned char, kDesBlockSize> block = kCheckPlain;
        Run(*key, block, true);
        if (block != kCheckCipher) return false;
      }
      for (int round = 0; round < 2; ++round) {
        std::array<unsigned char, kDesBlockSize> block = kCheckCipher;
        Run(*key, block, false);
        if (block != kCheckPlain) return false;
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

const TDesEngine& Engine() {
  static const TDesEngine engine = [] {
    TDesEngine single{OpenCngAlgorithm(BCRYPT_DES_ALGORITHM, BCRYPT_CHAIN_MODE_ECB), false, false};
    if (single.PassesCheck()) return single;
    const BCRYPT_ALG_HANDLE tripleProvider = OpenCngAlgorithm(BCRYPT_3DES_ALGORITHM, BCRYPT_CHAIN_MODE_CBC);
    TDesEngine triple{tripleProvider, true, false};
    if (triple.PassesCheck()) return triple;
    TDesEngine tripleFresh{tripleProvider, true, true};
    if (tripleFresh.PassesCheck()) return tripleFresh;
    throw std::runtime_error("DES: the system's cryptography has neither DES nor 3DES giving the known answer");
  }();
  return engine;
}

}  // namespace

TDesKeySchedule MakeDesKeySchedule(std::span<const std::uint8_t, kDesKeySize> key) {
  return DesScheduleFromKeyBits(key);
}

TDesBlockCipher::TDesBlockCipher(std::span<const std::uint8_t, kDesKeyScheduleSize> schedule) {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::uint8_t* at = schedule.data() + 4 * i;
    words_[i] = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                std::uint32_t{at[3]} << 24;
  }
  TDesKey key{};
  if (!DesKeyFromSchedule(schedule, key)) {
    // Only a hand-made or damaged schedule gets here; Linux deciphers it as it stands, here the
    // nearest key is used, so the text comes out differently (and fails its checks).
    AddLogLine("DES: the key schedule matches no key; it is used as the nearest key");
  }
  systemKey_ = Engine().MakeKey(key);
}

void TDesBlockCipher::EncryptBlock(std::span<std::uint8_t, kDesBlockSize> block) const {
  Engine().Run(*static_cast<const TDesKeyObject*>(systemKey_.get()), block, true);
}

void TDesBlockCipher::DecryptBlock(std::span<std::uint8_t, kDesBlockSize> block) const {
  Engine().Run(*static_cast<const TDesKeyObject*>(systemKey_.get()), block, false);
}

}  // namespace kesh
