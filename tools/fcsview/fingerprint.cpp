/*
 * Hashes bytes with nettle's SHA-256, either a span in one go or a source pulled block by block
 * through a read callback. The size counts the bytes hashed, so size and digest describe the same
 * data even when the source ends early.
 */
#include "fingerprint.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace fcsview {

namespace {

constexpr size_t kBlock = size_t{1} << 20;

class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void add(std::span<const uint8_t> bytes) { sha256_update(&ctx_, bytes.size(), bytes.data()); }
  std::string hex() {
    uint8_t digest[SHA256_DIGEST_SIZE];
    // Nettle resets the context here, so a second call would give the digest of no bytes.
    sha256_digest(&ctx_, sizeof digest, digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const uint8_t b : digest) {
      // High half first: 0xa7 becomes "a7".
      text.push_back(kDigits[b >> 4]);
      text.push_back(kDigits[b & 15]);
    }
    return text;
  }

 private:
  sha256_ctx ctx_;
};

// A descriptor closed when it goes.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string sha256_hex(std::span<const uint8_t> bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hex();
}

Fingerprint fingerprint(const ReadAt& read, uint64_t offset, uint64_t length) {
  Sha256 h;
  // A length of 0 gives an empty block and skips the loop.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(length, kBlock)));
  Fingerprint f;
  while (f.size < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), length - f.size));
    const size_t got = read(offset + f.size, block.data(), want);
    h.add({block.data(), got});
    f.size += got;
    // A short read is taken as the end of the source.
    if (got < want) break;
  }
  f.sha256 = h.hex();
  return f;
}

std::optional<Fingerprint> fingerprint_file(int dir, const std::string& path, bool noFollow) {
  // Not blocking on a fifo's open, nor taking a terminal as this process's.
  const Fd in{openat(dir, path.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0))};
  struct stat st {};
  // Tests the open descriptor, not the path, so the file checked is the one read.
  if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    return fingerprint(descriptor_reader(in.fd));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace fcsview
