#pragma once
// Builds baseline-profile sequence parameter sets of any size, the way a
// hostile host could announce a picture it never sends.
#include "base/bytes.hpp"

namespace sps_writer {

class Bits {
 public:
  void put(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(std::uint32_t v) {
    std::uint64_t x = std::uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    for (int i = len; i >= 0; --i) bit(unsigned((x >> i) & 1));
  }
  void trailing() {
    bit(1);
    while (n_ % 8) bit(0);
  }
  const base::Bytes& bytes() const { return b_; }

 private:
  void bit(unsigned v) {
    if (n_ % 8 == 0) b_.push_back(0);
    if (v) b_.back() |= std::uint8_t(0x80 >> (n_ % 8));
    ++n_;
  }
  base::Bytes b_;
  std::size_t n_ = 0;
};

// An Annex B SPS (start code included) announcing widthMbs x heightMbs
// macroblocks, with emulation prevention applied.
inline base::Bytes sps(std::uint32_t widthMbs, std::uint32_t heightMbs) {
  Bits b;
  b.put(0x67, 8);  // NAL header: reference, type 7
  b.put(66, 8);    // baseline
  b.put(0, 8);
  b.put(40, 8);  // level 4.0
  b.ue(0);       // sps id
  b.ue(0);       // log2_max_frame_num - 4
  b.ue(0);       // pic order count type 0
  b.ue(0);       // log2_max_poc_lsb - 4
  b.ue(1);       // reference frames
  b.put(0, 1);   // no gaps
  b.ue(widthMbs - 1);
  b.ue(heightMbs - 1);
  b.put(1, 1);  // frames only
  b.put(1, 1);  // direct 8x8 inference
  b.put(0, 1);  // no cropping
  b.put(0, 1);  // no VUI
  b.trailing();
  base::Bytes out = {0, 0, 0, 1};
  int zeros = 0;
  for (std::uint8_t x : b.bytes()) {
    if (zeros >= 2 && x <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(x);
    zeros = x == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace sps_writer
