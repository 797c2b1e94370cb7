/*
 * Turns bytes into padded Base64 and back, six bits at a time. Both directions share kAlphabet:
 * encoding indexes it directly, while decoding goes through kTable, its inverse built at compile
 * time. Decoding is strict, so each byte string has exactly one accepted text.
 */
#include "cli/src/util/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace corvane::util {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  // Bytes outside the alphabet keep this mark, which cannot clash with a real value, since those
  // end at 63.
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = std::uint8_t(i);
  return table;
}

constexpr auto kTable = make_table();

std::string invalid_byte(char c, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid input length.");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Only a trailing "=" or "==" is set aside; one anywhere earlier stays in the data and fails the
  // table lookup.
  const std::size_t data_end = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    const std::uint8_t value = kTable[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) return fail(invalid_byte(text[i], i));
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  // Two symbols before "==" leave 4 spare bits, three before "=" leave 2, and these must be zero.
  // "QQ==" gives "A" with 0000 left; "QR==" leaves 0001 and is refused.
  if ((bits & ((1u << held) - 1)) != 0) return fail(fmt::format("Invalid last symbol {}, offset {}.",
                                                                static_cast<unsigned>(static_cast<unsigned char>(
                                                                    text[data_end - 1])),
                                                                data_end - 1));
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 63];
  }
  // One byte left gives two symbols and "==", two give three and "="; the missing low bytes count
  // as zero, which decode_base64 insists on.
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace corvane::util
