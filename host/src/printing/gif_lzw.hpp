// The coded data of one GIF image: its LZW codes turned into colour indexes, and the order its rows come in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanel::printing::gif {

// GIF's LZW: codes of 3 to 12 bits, low bit first, a clear code that starts the table afresh.
class LzwDecoder {
 public:
  explicit LzwDecoder(unsigned code_size)
      : root_(1u << code_size), base_width_(code_size + 1), width_(base_width_), next_(root_ + 2) {
    for (unsigned i = 0; i < root_; ++i) first_[i] = static_cast<std::uint8_t>(i);
  }
  // Decodes the bytes, handing each colour index to emit; false on a code that cannot be.
  template <class Emit>
  bool feed(std::span<const std::uint8_t> data, Emit&& emit) {
    for (std::uint8_t byte : data) {
      acc_ |= static_cast<std::uint32_t>(byte) << bits_;
      bits_ += 8;
      while (!ended_ && bits_ >= width_) {
        unsigned code = acc_ & ((1u << width_) - 1);
        acc_ >>= width_;
        bits_ -= width_;
        if (!step(code, emit)) return false;
      }
    }
    return true;
  }
  bool ended() const { return ended_; }

 private:
  template <class Emit>
  bool step(unsigned code, Emit& emit) {
    if (code == root_) {
      width_ = base_width_;
      next_ = root_ + 2;
      prev_ = NONE;
      return true;
    }
    if (code == root_ + 1) {
      ended_ = true;
      return true;
    }
    if (prev_ == NONE) {
      if (code >= root_) return false;
      emit(static_cast<std::uint8_t>(code));
      prev_ = code;
      return true;
    }
    if (code > next_ || (code >= root_ && code < root_ + 2)) return false;
    // A code one past the table is the previous string and its own first byte; the entry it names is
    // added first, so that every code is then read from the table alike.
    const std::uint8_t first = code < next_ ? first_[code] : first_[prev_];
    if (next_ < 4096) {
      prefix_[next_] = static_cast<std::uint16_t>(prev_);
      suffix_[next_] = first;
      first_[next_] = first_[prev_];
      ++next_;
      if (next_ == (1u << width_) && width_ < 12) ++width_;
    }
    std::size_t n = 0;
    unsigned c = code;
    for (; c >= root_; c = prefix_[c]) stack_[n++] = suffix_[c];
    stack_[n++] = static_cast<std::uint8_t>(c);
    while (n > 0) emit(stack_[--n]);
    prev_ = code;
    return true;
  }

  static constexpr unsigned NONE = 0xffff;
  unsigned root_;
  unsigned base_width_;
  unsigned width_;
  unsigned next_;
  unsigned prev_ = NONE;
  std::uint32_t acc_ = 0;
  unsigned bits_ = 0;
  bool ended_ = false;
  std::array<std::uint16_t, 4096> prefix_{};
  std::array<std::uint8_t, 4096> suffix_{};
  std::array<std::uint8_t, 4096> first_{};
  std::array<std::uint8_t, 4097> stack_{};
};

// The rows of an image in the order its data gives them: top to bottom, or in the four interlaced passes.
class RowOrder {
 public:
  RowOrder(std::uint32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
  std::uint32_t row() const { return row_; }
  void advance() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    static constexpr std::uint32_t START[] = {0, 4, 2, 1};
    static constexpr std::uint32_t STEP[] = {8, 8, 4, 2};
    row_ += STEP[pass_];
    while (row_ >= height_ && pass_ < 3) row_ = START[++pass_];
  }

 private:
  std::uint32_t height_;
  bool interlaced_;
  std::uint32_t row_ = 0;
  int pass_ = 0;
};

}  // namespace orvanel::printing::gif
