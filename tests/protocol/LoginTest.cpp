#include "protocol/ClientFrames.h"
#include "protocol/Login.h"
#include "protocol/SixBitCode.h"

#include <gtest/gtest.h>

namespace kesh {
namespace {

// Computed apart from this code (SHA-1 and DES from the openssl command line, the chaining and
// the 6-bit code by a separate script), so client and server agree on the keys and the order.
TEST(Login, KnownBodyAndFrame) {
  EXPECT_EQ(EncodeLoginPassword("kesh123"), "TrEFZ?EUQa=dLOpy");
  EXPECT_EQ(DecodeLoginPassword("TrEFZ?EUQa=dLOpy"), "kesh123");
  EXPECT_EQ(BuildLoginFrame("kesh123"), "#<<<<<<<<<<=`<<<<<<<<<<TrEFZ?EUQa=dLOpy!");
}

TEST(Login, OurBodiesRoundTrip) {
  const std::string passwords[] = {
      "", "a", "vostrinel", "Vostrinel", "\xC3\xDC\xC2\xEB" /* GBK text */, std::string(19, 'p'),
      std::string(20, 'p'), std::string(21, 'p'), std::string(100, 'q'),
  };
  for (const std::string& password : passwords) {
    EXPECT_EQ(DecodeLoginPassword(EncodeLoginPassword(password)), password) << password;
  }
}

TEST(Login, MalformedBodies) {
  // Base64 text with a character outside its alphabet: refused.
  EXPECT_FALSE(DecodeLoginPassword(EncodeSixBitText(std::string_view("cbJx2YVP*A=="))));
  EXPECT_FALSE(DecodeLoginPassword(EncodeSixBitText(std::string_view("cb Jx"))));
  // A body outside the 6-bit code decodes to nothing, which is an empty password.
  EXPECT_EQ(DecodeLoginPassword("TrEFZ?EUQa=dLOpy}"), "");
  EXPECT_EQ(DecodeLoginPassword(""), "");
  // Valid Base64 of the wrong bytes gives some other password, never the right one.
  EXPECT_NE(DecodeLoginPassword(EncodeSixBitText(std::string_view("cbJx2YVPhQ=="))), "kesh123");
}

}  // namespace
}  // namespace kesh
