// SHA-256 against the FIPS 180-4 examples, and against Python's hashlib on
// random inputs of every length up to five blocks and on a whole 8 MiB image,
// hashed at once and in uneven pieces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"

namespace {

std::string Hex(const UINT8 *Digest) {
  // The extra element holds the terminating null, which the conversion to std::string on return
  // relies on to find the end.
  char Text[SHA256_HEX_CHARS + 1];
  Sha256Hex(Digest, SHA256_HEX_CHARS, Text);
  return Text;
}

std::string HashOf(const void *Data, size_t Size) {
  UINT8 Digest[SHA256_DIGEST_BYTES];
  Sha256Of(Data, Size, Digest);
  return Hex(Digest);
}

// Data in pieces of the sizes given in turn, so that every position within a
// block is where a piece starts.
std::string HashInPieces(const std::vector<UINT8> &Data, const std::vector<size_t> &Pieces) {
  Sha256Context Context;
  Sha256Start(&Context);
  size_t At = 0;
  // Pieces is cycled until Data runs out, so it must not be empty, and some size in it must be
  // nonzero or At would never advance. Empty Data skips the loop, and the digest is then that of a
  // start followed directly by a finish.
  for (size_t Turn = 0; At < Data.size(); ++Turn) {
    // The last piece is cut to what remains: a 56-byte message with sizes 1 and 63 goes in as 1
    // and 55.
    const size_t Size = std::min(Pieces[Turn % Pieces.size()], Data.size() - At);
    Sha256Add(&Context, Data.data() + At, Size);
    At += Size;
  }
  UINT8 Digest[SHA256_DIGEST_BYTES];
  Sha256Finish(&Context, Digest);
  return Hex(Digest);
}

TEST(Sha256, GivesTheStandardsExamples) {
  const struct {
    std::string Message;
    const char *Digest;
  } Examples[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &Example : Examples) {
    // The label is cut to 60 characters so that a failure does not print the million-letter
    // message.
    EXPECT_EQ(HashOf(Example.Message.data(), Example.Message.size()), Example.Digest)
        << Example.Message.substr(0, 60);
    const std::vector<UINT8> Bytes(Example.Message.begin(), Example.Message.end());
    // One round adds 264 bytes, ending at 1, 64, 71, 135 and 264: a block filled exactly, then
    // pieces that straddle block boundaries. As 264 is 8 past a multiple of 64, the next round
    // starts 8 bytes further into a block.
    EXPECT_EQ(HashInPieces(Bytes, {1, 63, 7, 64, 129}), Example.Digest);
  }
}

TEST(Sha256, HexGivesTheDigitsAskedFor) {
  const UINT8 Digest[SHA256_DIGEST_BYTES] = {0x01, 0xAB, 0xF0, 0x9C};
  char Narrow[SHA256_HEX_CHARS + 1];
  CHAR16 Wide[SHA256_HEX_CHARS + 1];
  // Two digits come from each byte, so 6 digits stop after 0xF0 and leave out 0x9C.
  Sha256Hex(Digest, 6, Narrow);
  Sha256Hex(Digest, 8, Wide);
  EXPECT_STREQ(Narrow, "01abf0");
  EXPECT_EQ(std::u16string(Wide), u"01abf09c");
}

// hashlib's digest of every prefix of the file, lengths 0 to Longest, then of
// the whole file: one line each.
std::vector<std::string> HashlibDigests(const std::string &Path, size_t Longest) {
  // The script sits inside the shell's double quotes, so its own strings use single quotes. Path
  // follows unquoted as sys.argv[1] and must hold no spaces or shell characters.
  const std::string Command = std::string(PYTHON_INTERPRETER) + " -c \"import hashlib, sys\n" +
                              "data = open(sys.argv[1], 'rb').read()\n" + "for n in range(" +
                              std::to_string(Longest) +
                              " + 1): print(hashlib.sha256(data[:n]).hexdigest())\n" +
                              "print(hashlib.sha256(data).hexdigest())\" " + Path;
  std::vector<std::string> Lines;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Lines;
  char Line[128];
  // A digest line is 64 digits and a newline, well within the buffer; the comparison subtracts 1
  // only when a newline is there.
  while (std::fgets(Line, sizeof Line, Pipe) != nullptr)
    Lines.emplace_back(Line, std::strlen(Line) - (std::strchr(Line, '\n') != nullptr));
  pclose(Pipe);
  return Lines;
}

TEST(Sha256, AgreesWithHashlib) {
  constexpr size_t IMAGE_BYTES = 8 * 1024 * 1024;
  constexpr size_t LONGEST_PREFIX = 5 * SHA256_BLOCK_BYTES + 1;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 Generator(30);
  std::vector<UINT8> Data(IMAGE_BYTES);
  for (auto &Byte : Data) Byte = static_cast<UINT8>(Generator());
  char Path[] = "/tmp/romwright-sha256-XXXXXX";
  const int File = mkstemp(Path);
  ASSERT_GE(File, 0);
  ASSERT_EQ(write(File, Data.data(), Data.size()), static_cast<ssize_t>(Data.size()));
  close(File);
  const std::vector<std::string> Expected = HashlibDigests(Path, LONGEST_PREFIX);
  unlink(Path);
  // This has to stop the test, since the loop below indexes Expected by length: 322 prefixes, 0 to
  // 321, plus the whole file make 323 lines. A failed popen gives none and ends here too.
  ASSERT_EQ(Expected.size(), LONGEST_PREFIX + 2) << "python3 did not give every digest";

  for (size_t Length = 0; Length <= LONGEST_PREFIX; ++Length)
    EXPECT_EQ(HashOf(Data.data(), Length), Expected[Length]) << Length << " bytes";
  EXPECT_EQ(HashOf(Data.data(), Data.size()), Expected.back());
  // A round is 112421 bytes, 37 past a multiple of 64, so over the image's 75 rounds the first
  // piece starts at every offset within a block.
  EXPECT_EQ(HashInPieces(Data, {4096 * 3 + 5, 1, 64, 100000, 63}), Expected.back());
}

}  // namespace
