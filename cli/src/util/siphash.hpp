/*
 * Computes a keyed 64-bit hash of bytes fed in pieces of any size. write packs them into
 * little-endian 64-bit words and mixes each into four state words; finish adds the leftover bytes
 * and the length. How the input is cut does not change the result: "ab" then "c" hashes like
 * "abc".
 */
#pragma once
// SipHash with C compression and D finalization rounds over bytes written in
// pieces; SipHash-1-3 and SipHash-2-4 are the common choices.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::util {

template <int C, int D>
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL), v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    while (size > 0 && held_ != 0) take(*bytes++), --size;
    // Either nothing is held here or no input is left, so whole words can bypass tail_. With 3
    // bytes held and 14 given, 5 complete the tail, 8 go through this loop and 1 is held.
    for (; size >= 8; bytes += 8, size -= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes, 8);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      compress(word);
    }
    while (size > 0) take(*bytes++), --size;
  }

  // Little-endian, as the value's bytes.
  template <class Unsigned>
  void write_le(Unsigned value) {
    unsigned char bytes[sizeof(Unsigned)];
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(bytes, sizeof bytes);
  }

  std::uint64_t finish() const {
    // Finishing a copy leaves the running state untouched, so more can be written afterwards.
    SipHasher copy = *this;
    // tail_ holds at most 7 bytes, which leaves the top byte free for the length modulo 256: 258
    // bytes put a 2 there.
    copy.compress((std::uint64_t(length_) << 56) | copy.tail_);
    copy.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) copy.round();
    return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
  }

 private:
  void take(unsigned char byte) {
    tail_ |= std::uint64_t(byte) << (8 * held_);
    if (++held_ == 8) {
      compress(tail_);
      tail_ = 0;
      held_ = 0;
    }
  }

  void compress(std::uint64_t word) {
    v3_ ^= word;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= word;
  }

  void round() {
    v0_ += v1_, v1_ = std::rotl(v1_, 13), v1_ ^= v0_, v0_ = std::rotl(v0_, 32);
    v2_ += v3_, v3_ = std::rotl(v3_, 16), v3_ ^= v2_;
    v0_ += v3_, v3_ = std::rotl(v3_, 21), v3_ ^= v0_;
    v2_ += v1_, v1_ = std::rotl(v1_, 17), v1_ ^= v2_, v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  int held_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace corvane::util
