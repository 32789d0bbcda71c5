#include "platform/json.hpp"

#include <charconv>
#include <chrono>
#include <climits>

#include <fmt/format.h>

#include "platform/strings.hpp"

namespace tarnwick::jsonio {

// ---- RFC 3339 ----

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

constexpr std::int64_t kDay = 86400;

}  // namespace

Result<DateTime> parseRFC3339(std::string_view s) {
  auto bad = [&] { return failf("not an RFC 3339 date-time: {}", text::quote(s)); };
  int Y, M, D, h, m, sec;
  // 0         1
  // 0123456789012345678
  // YYYY-MM-DDTHH:MM:SS
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  using namespace std::chrono;
  const year_month_day ymd{year(Y), month(static_cast<unsigned>(M)), day(static_cast<unsigned>(D))};
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return bad();

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad();
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  const std::int64_t days = sys_days(ymd).time_since_epoch().count();
  DateTime t;
  t.unixSeconds = days * kDay + h * 3600 + m * 60 + sec - std::int64_t{offset} * 60;
  t.nanos = nanos;
  t.offsetMinutes = offset;
  return t;
}

std::string formatRFC3339(const DateTime& t) {
  using namespace std::chrono;
  const std::int64_t local = t.unixSeconds + std::int64_t{t.offsetMinutes} * 60;
  std::int64_t days = local / kDay, secs = local % kDay;
  if (secs < 0) {
    secs += kDay;
    --days;
  }
  const year_month_day ymd{sys_days(std::chrono::days(days))};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                                secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (t.offsetMinutes == 0) {
    out += 'Z';
  } else {
    const int o = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
    out += fmt::format("{}{:02}:{:02}", t.offsetMinutes < 0 ? '-' : '+', o / 60, o % 60);
  }
  return out;
}

namespace detail {

std::string outOfRange(std::string_view raw, std::int64_t lo, std::uint64_t hi) {
  return fmt::format("{} is out of range ({}..{})", raw, lo, hi);
}

bool wholeNumberAsFloat(std::string_view raw, std::string& err) {
  if (raw.find_first_of(".eE") == std::string_view::npos) return true;
  err = fmt::format("expected whole number, got {}", raw);
  return false;
}

Ops Codec<DateTime>::ops() {
  auto o = baseOps<DateTime>("RFC 3339 date-time text");
  o.string = [](void* t, std::string& v, std::string& err) {
    auto r = parseRFC3339(v);
    if (!r) {
      err = r.error().text;
      return false;
    }
    *static_cast<DateTime*>(t) = *r;
    return true;
  };
  return o;
}

namespace {

// Turns reading events straight into the typed records, without building a
// document tree first: a large manifest then costs little more than lexing.
class Decoder {
 public:
  Decoder(void* root, const Ops* rootOps) : root_(root), rootOps_(rootOps) { stack_.reserve(8); }

  bool null() {
    Slot s = next();
    if (!s.ops) return true;
    s.ops->null(s.target);
    return true;
  }
  bool boolean(bool v) {
    Slot s = next();
    if (!s.ops) return true;
    std::string err;
    if (s.ops->boolean && s.ops->boolean(s.target, v, err)) return true;
    return mismatch(s, "boolean", err);
  }
  bool number_integer(std::int64_t v) {
    Slot s = next();
    if (!s.ops) return true;
    std::string err;
    if (s.ops->integer && s.ops->integer(s.target, v, err)) return true;
    return mismatch(s, "number", err);
  }
  bool number_unsigned(std::uint64_t v) {
    Slot s = next();
    if (!s.ops) return true;
    std::string err;
    if (s.ops->uinteger && s.ops->uinteger(s.target, v, err)) return true;
    return mismatch(s, "number", err);
  }
  bool number_float(double v, const std::string& raw) {
    Slot s = next();
    if (!s.ops) return true;
    std::string err;
    if (s.ops->number && s.ops->number(s.target, v, raw, err)) return true;
    return mismatch(s, "number", err);
  }
  bool string(std::string& v) {
    Slot s = next();
    if (!s.ops) return true;
    std::string err;
    if (s.ops->string && s.ops->string(s.target, v, err)) return true;
    return mismatch(s, "string", err);
  }

  bool start_object(std::size_t) {
    if (inSkip()) return ++stack_.back().depth, true;
    Slot s = next();
    if (!s.ops) return push(Frame::Skip, nullptr), true;
    if (!s.ops->record) return mismatch(s, "object", {});
    push(Frame::Rec, s.target);
    stack_.back().rec = s.ops->record;
    return true;
  }
  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (f.kind == Frame::Skip) return true;
    f.pendingOps = nullptr;
    const FieldInfo* match = nullptr;
    std::size_t idx = 0;
    bool exact = false;
    for (std::size_t i = 0; i < f.rec->count; ++i) {
      if (f.rec->fields[i].key == k) {
        match = &f.rec->fields[i], idx = i, exact = true;
        break;
      }
    }
    if (!match) {
      for (std::size_t i = 0; i < f.rec->count; ++i) {
        if (text::equalsIgnoreCaseAscii(f.rec->fields[i].key, k)) {
          match = &f.rec->fields[i], idx = i;
          break;
        }
      }
    }
    // An exact key wins over a variant in other letter case, wherever it stands.
    if (!match || (!exact && (f.exact >> idx & 1))) return true;
    if (exact) f.exact |= std::uint64_t{1} << idx;
    f.pendingOps = match->ops;
    f.pendingTarget = match->member(f.target);
    f.label = match->key;
    return true;
  }
  bool end_object() {
    if (inSkip() && --stack_.back().depth > 0) return true;
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (inSkip()) return ++stack_.back().depth, true;
    Slot s = next();
    if (!s.ops) return push(Frame::Skip, nullptr), true;
    if (!s.ops->array) return mismatch(s, "array", {});
    s.ops->array->reset(s.target);
    push(Frame::Arr, s.target);
    stack_.back().arr = s.ops->array;
    return true;
  }
  bool end_array() { return end_object(); }

  std::optional<Error> error;

 private:
  struct Slot {
    void* target = nullptr;
    const Ops* ops = nullptr;  // null: the value is skipped
  };
  struct Frame {
    enum Kind : std::uint8_t { Rec, Arr, Skip } kind;
    void* target = nullptr;
    const RecordOps* rec = nullptr;
    const ArrayOps* arr = nullptr;
    const Ops* pendingOps = nullptr;  // records: the field chosen by the last key
    void* pendingTarget = nullptr;
    std::string_view label;    // records: the last key's field name
    std::size_t index = 0;     // arrays: elements so far
    std::uint64_t exact = 0;   // records: fields filled under their exact key
    int depth = 1;             // skipped containers: nesting
  };

  bool inSkip() const { return !stack_.empty() && stack_.back().kind == Frame::Skip; }
  void push(Frame::Kind k, void* target) {
    stack_.push_back(Frame{k});
    stack_.back().target = target;
  }

  Slot next() {
    if (stack_.empty()) return rootUsed_ ? Slot{} : (rootUsed_ = true, Slot{root_, rootOps_});
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::Rec: {
        Slot s{f.pendingTarget, f.pendingOps};
        f.pendingOps = nullptr;
        return s;
      }
      case Frame::Arr:
        ++f.index;
        return Slot{f.arr->append(f.target), f.arr->element};
      case Frame::Skip:
        break;
    }
    return Slot{};
  }

  std::string path() const {
    std::string p;
    for (const Frame& f : stack_) {
      if (f.kind == Frame::Rec) {
        if (!p.empty()) p += '.';
        p += f.label;
      } else if (f.kind == Frame::Arr) {
        p += fmt::format("[{}]", f.index - 1);
      }
    }
    return p;
  }

  bool mismatch(const Slot& s, std::string_view got, const std::string& reason) {
    std::string why = reason.empty() ? fmt::format("expected {}, got {}", s.ops->expected, got) : reason;
    const std::string p = path();
    error = Error(p.empty() ? fmt::format("json: {}", why) : fmt::format("json: field \"{}\": {}", p, why));
    return false;
  }

  void* root_;
  const Ops* rootOps_;
  bool rootUsed_ = false;
  std::vector<Frame> stack_;
};

// Buffered body bytes for the reader: a whole text, or a source read in
// pieces. The window never reaches past `limit` bytes, so the reader asking
// for one more means the value is too large.
struct Stream {
  ByteSource* src = nullptr;  // null: the text in [cur, end) is all there is
  std::size_t limit = 0;
  std::vector<char> buf;
  const char* cur = nullptr;
  const char* end = nullptr;
  std::size_t consumed = 0;  // bytes taken into the window so far
  bool eof = false;
  std::optional<Error> err;

  std::size_t offset() const { return consumed - static_cast<std::size_t>(end - cur); }

  bool fill() {
    if (eof || !src) return false;
    std::size_t want = buf.size();
    if (consumed >= limit) want = 1;
    else if (limit - consumed < want) want = limit - consumed;
    auto r = src->read(std::span<char>(buf.data(), want));
    if (!r) {
      err = r.error();
      eof = true;
      return false;
    }
    if (*r == 0) {
      eof = true;
      return false;
    }
    if (consumed >= limit) {
      err = Error(fmt::format("json: answer larger than {}", text::describeSize(limit)));
      eof = true;
      return false;
    }
    consumed += *r;
    cur = buf.data();
    end = cur + *r;
    return true;
  }
  // The next byte, or -1 at the end.
  int peek() {
    if (cur == end && !fill()) return -1;
    return static_cast<unsigned char>(*cur);
  }
};

// A strict JSON reader (RFC 8259, UTF-8 checked) that feeds the Decoder.
// Iterative, so deep nesting cannot exhaust the stack; written for speed
// because a manifest of a hundred thousand entries is read on every PLAY.
class Reader {
 public:
  Reader(Stream& s, Decoder& d) : s_(s), d_(d) { str_.reserve(128); }

  // Reads one value. `whole`: only white space may follow it.
  bool run(bool whole) {
    skipByteOrderMark();
    enum class State { Value, Key, After } state = State::Value;
    for (;;) {
      skipSpace();
      const int c = s_.peek();
      switch (state) {
        case State::Value:
          if (c == '{') {
            ++s_.cur;
            if (!d_.start_object(0)) return false;
            stack_.push_back('{');
            skipSpace();
            if (s_.peek() == '}') {
              ++s_.cur;
              stack_.pop_back();
              if (!d_.end_object()) return false;
              state = State::After;
            } else {
              state = State::Key;
            }
            continue;
          }
          if (c == '[') {
            ++s_.cur;
            if (!d_.start_array(0)) return false;
            stack_.push_back('[');
            skipSpace();
            if (s_.peek() == ']') {
              ++s_.cur;
              stack_.pop_back();
              if (!d_.end_array()) return false;
              state = State::After;
            }
            continue;
          }
          if (!scalar(c)) return false;
          state = State::After;
          continue;
        case State::Key:
          if (c != '"') return unexpected(c, "a key string");
          ++s_.cur;
          if (!readString()) return false;
          if (!d_.key(str_)) return false;
          skipSpace();
          if (s_.peek() != ':') return unexpected(s_.peek(), "':'");
          ++s_.cur;
          state = State::Value;
          continue;
        case State::After:
          if (stack_.empty()) {
            if (whole && c != -1) return unexpected(c, "the end after the top-level value");
            return true;
          }
          if (c == ',') {
            ++s_.cur;
            state = stack_.back() == '{' ? State::Key : State::Value;
            continue;
          }
          if (c == '}' && stack_.back() == '{') {
            ++s_.cur;
            stack_.pop_back();
            if (!d_.end_object()) return false;
            continue;
          }
          if (c == ']' && stack_.back() == '[') {
            ++s_.cur;
            stack_.pop_back();
            if (!d_.end_array()) return false;
            continue;
          }
          return unexpected(c, stack_.back() == '{' ? "',' or '}'" : "',' or ']'");
      }
    }
  }

 private:
  // Some servers (PHP with a BOM-saved script) put one before the document;
  // RFC 8259 lets a reader ignore it.
  void skipByteOrderMark() {
    static constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    if (s_.peek() != kBom[0]) return;
    if (s_.end - s_.cur < 3 && s_.src) return;  // a split mark at a window edge is not worth handling
    if (s_.end - s_.cur >= 3 && static_cast<unsigned char>(s_.cur[1]) == kBom[1] &&
        static_cast<unsigned char>(s_.cur[2]) == kBom[2])
      s_.cur += 3;
  }

  void skipSpace() {
    for (;;) {
      while (s_.cur != s_.end) {
        const char c = *s_.cur;
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++s_.cur;
      }
      if (!s_.fill()) return;
    }
  }

  bool syntax(std::string_view what) {
    if (!d_.error) d_.error = Error(fmt::format("json: {} at offset {}", what, s_.offset()));
    return false;
  }
  bool unexpected(int c, std::string_view expected) {
    if (d_.error) return false;
    if (c == -1) {
      d_.error = Error("json: unexpected end of input");
      return false;
    }
    const std::string shown =
        c >= 0x20 && c < 0x7f ? fmt::format("'{}'", static_cast<char>(c)) : fmt::format("byte 0x{:02x}", c);
    d_.error = Error(fmt::format("json: invalid character {} at offset {}, expected {}", shown, s_.offset(), expected));
    return false;
  }

  bool literal(std::string_view word) {
    for (char w : word) {
      const int c = s_.peek();
      if (c != static_cast<unsigned char>(w)) return unexpected(c, fmt::format("'{}'", word));
      ++s_.cur;
    }
    return true;
  }

  bool scalar(int c) {
    switch (c) {
      case '"':
        ++s_.cur;
        return readString() && d_.string(str_);
      case 't':
        return literal("true") && d_.boolean(true);
      case 'f':
        return literal("false") && d_.boolean(false);
      case 'n':
        return literal("null") && d_.null();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
        return unexpected(c, "a value");
    }
  }

  bool readNumber() {
    num_.clear();
    auto take = [&] {
      num_.push_back(*s_.cur);
      ++s_.cur;
    };
    auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
    bool negative = false, isFloat = false;
    if (s_.peek() == '-') negative = true, take();
    int c = s_.peek();
    if (c == '0') {
      take();
    } else if (c >= '1' && c <= '9') {
      while (isDigit(s_.peek())) take();
    } else {
      return unexpected(c, "a digit");
    }
    if (s_.peek() == '.') {
      isFloat = true;
      take();
      if (!isDigit(s_.peek())) return unexpected(s_.peek(), "a digit");
      while (isDigit(s_.peek())) take();
    }
    if (c = s_.peek(); c == 'e' || c == 'E') {
      isFloat = true;
      take();
      if (c = s_.peek(); c == '+' || c == '-') take();
      if (!isDigit(s_.peek())) return unexpected(s_.peek(), "a digit");
      while (isDigit(s_.peek())) take();
    }
    if (!isFloat) {
      // Whole numbers exactly; those beyond 64 bits go on as a number like a fraction.
      std::uint64_t v = 0;
      bool overflow = false;
      for (std::size_t i = negative ? 1 : 0; i < num_.size(); ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(num_[i] - '0');
        if (v > (UINT64_MAX - d) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + d;
      }
      if (!overflow) {
        if (!negative) return d_.number_unsigned(v);
        if (v <= static_cast<std::uint64_t>(INT64_MAX) + 1)
          return d_.number_integer(v == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                                : -static_cast<std::int64_t>(v));
      }
    }
    double dv = 0;
    std::from_chars(num_.data(), num_.data() + num_.size(), dv);  // out-of-range doubles stay as raw text
    return d_.number_float(dv, num_);
  }

  static int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool readHex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(s_.peek());
      if (h < 0) return syntax("invalid \\u escape");
      out = out << 4 | static_cast<std::uint32_t>(h);
      ++s_.cur;
    }
    return true;
  }
  void putUtf8(std::uint32_t cp) {
    if (cp < 0x80) {
      str_.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      str_.push_back(static_cast<char>(0xC0 | cp >> 6));
      str_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      str_.push_back(static_cast<char>(0xE0 | cp >> 12));
      str_.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      str_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      str_.push_back(static_cast<char>(0xF0 | cp >> 18));
      str_.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      str_.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      str_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool readEscape() {
    const int c = s_.peek();
    if (c == -1) return unexpected(c, "");
    ++s_.cur;
    switch (c) {
      case '"': str_.push_back('"'); return true;
      case '\\': str_.push_back('\\'); return true;
      case '/': str_.push_back('/'); return true;
      case 'b': str_.push_back('\b'); return true;
      case 'f': str_.push_back('\f'); return true;
      case 'n': str_.push_back('\n'); return true;
      case 'r': str_.push_back('\r'); return true;
      case 't': str_.push_back('\t'); return true;
      case 'u': {
        std::uint32_t cp;
        if (!readHex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone low surrogate in \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo;
          if (s_.peek() != '\\') return syntax("lone high surrogate in \\u escape");
          ++s_.cur;
          if (s_.peek() != 'u') return syntax("lone high surrogate in \\u escape");
          ++s_.cur;
          if (!readHex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return syntax("invalid surrogate pair in \\u escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        putUtf8(cp);
        return true;
      }
      default:
        --s_.cur;  // point the message at the escape's letter
        return syntax("invalid escape in string");
    }
  }

  // One UTF-8 sequence starting at a byte >= 0x80, checked by RFC 3629.
  bool readUtf8() {
    const auto b0 = static_cast<unsigned char>(*s_.cur);
    int more;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) more = 1;
    else if (b0 == 0xE0) more = 2, lo = 0xA0;
    else if (b0 == 0xED) more = 2, hi = 0x9F;
    else if (b0 >= 0xE1 && b0 <= 0xEF) more = 2;
    else if (b0 == 0xF0) more = 3, lo = 0x90;
    else if (b0 == 0xF4) more = 3, hi = 0x8F;
    else if (b0 >= 0xF1 && b0 <= 0xF3) more = 3;
    else return syntax("invalid UTF-8 in string");
    str_.push_back(static_cast<char>(b0));
    ++s_.cur;
    for (int i = 0; i < more; ++i) {
      const int c = s_.peek();
      if (c < lo || c > hi) return syntax("invalid UTF-8 in string");
      lo = 0x80, hi = 0xBF;
      str_.push_back(static_cast<char>(c));
      ++s_.cur;
    }
    return true;
  }

  // After the opening quote; the text lands in str_.
  bool readString() {
    str_.clear();
    for (;;) {
      const char* p = s_.cur;
      const char* e = s_.end;
      while (p != e) {
        const auto ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x80) break;
        ++p;
      }
      str_.append(s_.cur, p);
      s_.cur = p;
      if (p == e) {
        if (!s_.fill()) return unexpected(-1, "");
        continue;
      }
      const auto ch = static_cast<unsigned char>(*p);
      if (ch == '"') {
        ++s_.cur;
        return true;
      }
      if (ch == '\\') {
        ++s_.cur;
        if (!readEscape()) return false;
      } else if (ch < 0x20) {
        return syntax("control character in string");
      } else if (!readUtf8()) {
        return false;
      }
    }
  }

  Stream& s_;
  Decoder& d_;
  std::vector<char> stack_;
  std::string str_;
  std::string num_;
};

Status finish(Stream& s, Decoder& d) {
  // A broken body or an oversized one explains a failed reading better than the reader does.
  if (s.err) return fail(*s.err);
  if (d.error) return fail(*d.error);
  return {};
}

}  // namespace

Status decodeText(std::string_view text, void* target, const Ops* ops) {
  Stream s;
  s.cur = text.data();
  s.end = text.data() + text.size();
  s.consumed = text.size();
  Decoder d(target, ops);
  Reader(s, d).run(/*whole=*/true);
  return finish(s, d);
}

Status decodeStream(ByteSource& src, std::size_t limit, void* target, const Ops* ops) {
  Stream s;
  s.src = &src;
  s.limit = limit;
  s.buf.resize(64 * 1024);
  Decoder d(target, ops);
  Reader(s, d).run(/*whole=*/false);
  return finish(s, d);
}

}  // namespace detail
}  // namespace tarnwick::jsonio
