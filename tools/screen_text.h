// A bounded text buffer for building a screen; appends that do not fit are cut.
#pragma once

#include <cstddef>

namespace tessarin {

class ScreenText {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;

  void Clear() {
    length_ = 0;
    text_[0] = '\0';
  }
  void Append(const char* text);
  void Appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* Text() const { return text_; }
  std::size_t Length() const { return length_; }

 private:
  char text_[kCapacity] = {0};
  std::size_t length_ = 0;
};

}  // namespace tessarin
