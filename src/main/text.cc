/*
 * Walks the bytes once, judging each sequence by its lead byte and the range allowed for the byte
 * after it. Paths take the same walk over their native bytes.
 */
#include "main/text.h"

namespace tolvo::shell {

std::string lossy_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // Only the second byte's range ever narrows: E0 80 would be overlong, ED A0 a surrogate, and
    // F4 90 beyond U+10FFFF.
    unsigned char min = 0x80, max = 0xBF;
    if (lead < 0x80) {
      out += char(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) min = 0xA0;
      if (lead == 0xED) max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) min = 0x90;
      if (lead == 0xF4) max = 0x8F;
    }
    // A maximal invalid prefix becomes one replacement character.
    std::size_t taken = 1;
    bool valid = length != 0;
    // On failure `taken` stops at the offending byte, which is then read again as a lead. E2 82 41
    // gives one U+FFFD, then "A".
    for (; valid && taken < length; ++taken) {
      if (i + taken >= text.size()) {
        valid = false;
        break;
      }
      unsigned char next = static_cast<unsigned char>(text[i + taken]);
      unsigned char lo = taken == 1 ? min : 0x80, hi = taken == 1 ? max : 0xBF;
      if (next < lo || next > hi) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      i += taken;
    }
  }
  return out;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace tolvo::shell
