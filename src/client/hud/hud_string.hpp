#pragma once
// The text an interface element owns. Menus are composed afresh every frame, so their labels
// must not cost a heap allocation each time: texts up to kInlineBytes bytes live inside the
// value, longer ones (a long chat line, a long status) on the heap. It is a plain value:
// copied, moved and compared by content.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrove::hud {

class HudString {
 public:
  // Covers every label, value text and status line the menus and settings show.
  static constexpr std::size_t kInlineBytes = 48;

  HudString() = default;
  HudString(std::string_view text) { assign(text); }  // NOLINT: implicit, like std::string
  HudString(const char* text) : HudString(std::string_view(text)) {}
  HudString(const std::string& text) : HudString(std::string_view(text)) {}
  HudString(const HudString& other) { assign(other.view()); }
  HudString(HudString&& other) noexcept { take(other); }
  HudString& operator=(const HudString& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  HudString& operator=(HudString&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  HudString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  HudString& operator=(const char* text) { return *this = std::string_view(text); }
  HudString& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~HudString() { release(); }

  // Appends, keeping (and growing geometrically) the buffer: a text built piece by piece into a
  // string that held as much before allocates nothing.
  void append(std::string_view text) {
    if (text.empty()) return;
    const std::size_t needed = size_ + text.size();
    if (needed > capacity()) {
      const std::size_t grown_capacity = std::max(needed, 2 * capacity());
      char* grown = new char[grown_capacity];
      std::memcpy(grown, data(), size_);
      std::memcpy(grown + size_, text.data(), text.size());
      release();
      heap_ = grown;
      heap_capacity_ = static_cast<std::uint32_t>(grown_capacity);
    } else {
      std::memmove(mutable_data() + size_, text.data(), text.size());
    }
    size_ = static_cast<std::uint32_t>(needed);
  }
  void clear() { size_ = 0; }

  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: implicit
  std::string str() const { return std::string(view()); }
  const char* data() const { return heap_ != nullptr ? heap_ : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const HudString& a, const HudString& b) { return a.view() == b.view(); }
  friend bool operator==(const HudString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const HudString& a, const char* b) { return a.view() == std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& out, const HudString& s) { return out << s.view(); }

 private:
  // Keeps a heap buffer that is large enough, so reassigning a long text reuses it.
  void assign(std::string_view text) {
    if (text.size() > capacity()) {
      // Copied before the old buffer goes, in case the text is a view of it.
      char* grown = new char[text.size()];
      std::memcpy(grown, text.data(), text.size());
      release();
      heap_ = grown;
      heap_capacity_ = static_cast<std::uint32_t>(text.size());
    } else if (!text.empty()) {
      std::memmove(heap_ != nullptr ? heap_ : inline_, text.data(), text.size());
    }
    size_ = static_cast<std::uint32_t>(text.size());
  }
  void take(HudString& other) noexcept {
    size_ = other.size_;
    if (other.heap_ != nullptr) {
      heap_ = other.heap_;
      heap_capacity_ = other.heap_capacity_;
      other.heap_ = nullptr;
      other.heap_capacity_ = 0;
    } else {
      std::memcpy(inline_, other.inline_, size_);
    }
    other.size_ = 0;
  }
  void release() noexcept {
    delete[] heap_;
    heap_ = nullptr;
    heap_capacity_ = 0;
  }
  std::size_t capacity() const { return heap_ != nullptr ? heap_capacity_ : kInlineBytes; }
  char* mutable_data() { return heap_ != nullptr ? heap_ : inline_; }

  std::uint32_t size_ = 0;
  std::uint32_t heap_capacity_ = 0;
  char* heap_ = nullptr;
  char inline_[kInlineBytes];
};

}  // namespace kestrove::hud
