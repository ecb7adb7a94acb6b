/*
 * Recursive descent over the text, one method per grammar rule, all moving one shared byte
 * position and building no values. json_error makes a fresh checker for the call and runs it. From
 * there value() picks a rule by the first byte, and object() and array() call back into it for
 * their members. A rule that fails returns false, which its callers pass straight up, so the
 * position stays near the fault and run() can report it.
 */
#include "json_check.h"

#include <cstdint>

namespace quarn::test_support {

namespace {

class Checker {
 public:
  explicit Checker(std::string_view t) : t_(t) {}

  std::string run() {
    ws();
    if (!value(0)) return error_ + " at byte " + std::to_string(i_);
    ws();
    if (i_ != t_.size()) return "text after the value at byte " + std::to_string(i_);
    return {};
  }

 private:
  // Keeps the first reason only, and returns false so that a rule can fail in one statement.
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Needs i_ within the text, since substr throws past the end; value() has checked that before it
  // calls.
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return fail("bad literal");
    i_ += word.size();
    return true;
  }
  bool value(int depth) {
    // Bounds the recursion, so deeply nested input gives an error and not a stack overflow. The
    // outermost value has depth 0, so 65 nested arrays pass and a 66th is refused.
    if (depth > 64) return fail("nested too deep");
    if (i_ >= t_.size()) return fail("value expected");
    switch (t_[i_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  bool object(int depth) {
    ++i_;
    ws();
    if (eat('}')) return true;
    for (;;) {
      ws();
      if (i_ >= t_.size() || t_[i_] != '"') return fail("name expected");
      if (!string()) return false;
      ws();
      if (!eat(':')) return fail("':' expected");
      ws();
      if (!value(depth + 1)) return false;
      ws();
      if (eat('}')) return true;
      if (!eat(',')) return fail("',' or '}' expected");
    }
  }
  bool array(int depth) {
    ++i_;
    ws();
    if (eat(']')) return true;
    for (;;) {
      ws();
      if (!value(depth + 1)) return false;
      ws();
      if (eat(']')) return true;
      // After a comma the loop demands another value, so "[1,]" fails at the bracket with "value
      // expected".
      if (!eat(',')) return fail("',' or ']' expected");
    }
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  bool string() {
    ++i_;
    while (i_ < t_.size()) {
      // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for
      // a control character.
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (++i_ >= t_.size()) return fail("cut escape");
        const char e = t_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i_ + k >= t_.size() || !hex(t_[i_ + k])) return fail("bad \\u escape");
          // Steps over the 'u' and its four digits.
          i_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail("bad escape");
        ++i_;
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      if (!utf8()) return false;
    }
    return fail("unterminated string");
  }
  // One well-formed UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
  bool utf8() {
    const auto b0 = static_cast<unsigned char>(t_[i_]);
    int n;
    std::uint32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) n = 1, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 2, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 3, cp = b0 & 0x07, min = 0x10000;
    else return fail("bad UTF-8 lead byte");
    for (int k = 1; k <= n; ++k) {
      if (i_ + k >= t_.size()) return fail("cut UTF-8 sequence");
      const auto b = static_cast<unsigned char>(t_[i_ + k]);
      if ((b & 0xC0) != 0x80) return fail("bad UTF-8 continuation");
      cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. E2 82 AC gives 0x20AC
    // and passes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("bad UTF-8 code point");
    i_ += n + 1;
    return true;
  }
  bool digits() {
    const std::size_t start = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool number() {
    eat('-');
    // A leading zero ends the integer part, so "01" leaves the 1 for the caller to refuse.
    if (eat('0')) {
    } else if (!digits()) {
      return fail("value expected");
    }
    if (eat('.') && !digits()) return fail("digits expected after '.'");
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return fail("digits expected in the exponent");
    }
    return true;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::string error_;
};

}  // namespace

std::string json_error(std::string_view text) { return Checker(text).run(); }

}  // namespace quarn::test_support
