#include "platform/json.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <span>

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
// It is nlohmann's SAX interface, so that parser drives it.
class Decoder {
 public:
  Decoder(void* root, const Ops* rootOps, const ElementCheck* check)
      : root_(root), rootOps_(rootOps), check_(check) {
    stack_.reserve(8);
  }

  bool null() {
    Slot s = next();
    if (!s.ops) return !error;
    s.ops->null(s.target);
    return elementDone();
  }
  bool boolean(bool v) {
    Slot s = next();
    if (!s.ops) return !error;
    std::string err;
    if (s.ops->boolean && s.ops->boolean(s.target, v, err)) return elementDone();
    return mismatch(s, "boolean", err);
  }
  bool number_integer(std::int64_t v) {
    Slot s = next();
    if (!s.ops) return !error;
    std::string err;
    if (s.ops->integer && s.ops->integer(s.target, v, err)) return elementDone();
    return mismatch(s, "number", err);
  }
  bool number_unsigned(std::uint64_t v) {
    Slot s = next();
    if (!s.ops) return !error;
    std::string err;
    if (s.ops->uinteger && s.ops->uinteger(s.target, v, err)) return elementDone();
    return mismatch(s, "number", err);
  }
  bool number_float(double v, const std::string& raw) {
    Slot s = next();
    if (!s.ops) return !error;
    std::string err;
    if (s.ops->number && s.ops->number(s.target, v, raw, err)) return elementDone();
    return mismatch(s, "number", err);
  }
  bool string(std::string& v) {
    Slot s = next();
    if (!s.ops) return !error;
    std::string err;
    if (s.ops->string && s.ops->string(s.target, v, err)) return elementDone();
    return mismatch(s, "string", err);
  }
  // JSON text holds no binary values; only the binary formats produce them.
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (inSkip()) return ++stack_.back().depth, true;
    Slot s = next();
    if (!s.ops) return error ? false : (push(Frame::Skip, nullptr), true);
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
    f.pendingBound = match->bound;
    f.label = match->key;
    return true;
  }
  bool end_object() {
    if (inSkip()) {
      if (--stack_.back().depth > 0) return true;
      stack_.pop_back();
      return true;  // a skipped value is no element of a kept list
    }
    stack_.pop_back();
    return elementDone();
  }
  bool start_array(std::size_t) {
    if (inSkip()) return ++stack_.back().depth, true;
    Slot s = next();
    if (!s.ops) return error ? false : (push(Frame::Skip, nullptr), true);
    if (!s.ops->array) return mismatch(s, "array", {});
    s.ops->array->reset(s.target);
    push(Frame::Arr, s.target);
    stack_.back().arr = s.ops->array;
    stack_.back().bound = s.bound;
    return true;
  }
  bool end_array() { return end_object(); }

  // Syntax errors from the parser; `position` counts the bytes it took, the
  // offending one included, and passes the input's length at its end.
  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) {
    if (error) return false;
    if (inputLength && position > *inputLength) {
      error = Error("json: unexpected end of input");
      return false;
    }
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ...; last read: 'TOKEN'"
    std::string what = ex.what();
    if (auto at = what.find(": "); at != std::string::npos) what.erase(0, at + 2);
    // The token can be a whole broken string of the answer: the text goes to
    // the log and the page, so it shows only the token's start.
    constexpr std::size_t kShownToken = 32;
    if (lastToken.size() > kShownToken) {
      if (auto at = what.find(lastToken); at != std::string::npos)
        what.replace(at, lastToken.size(), lastToken.substr(0, kShownToken) + "...");
    }
    error = Error(fmt::format("json: {} at offset {}", what, position == 0 ? 0 : position - 1));
    return false;
  }

  std::optional<Error> error;
  // The bytes there are to parse: a text's length, or what a stream delivered
  // so far (the parser reports an early end only after asking past the last
  // byte, so by then that is the whole input).
  const std::size_t* inputLength = nullptr;

 private:
  struct Slot {
    void* target = nullptr;
    const Ops* ops = nullptr;  // null: the value is skipped
    ListBound bound{};
  };
  struct Frame {
    enum Kind : std::uint8_t { Rec, Arr, Skip } kind;
    void* target = nullptr;
    const RecordOps* rec = nullptr;
    const ArrayOps* arr = nullptr;
    const Ops* pendingOps = nullptr;  // records: the field chosen by the last key
    void* pendingTarget = nullptr;
    ListBound pendingBound{};  // records: the chosen field's bound, when a list
    ListBound bound{};         // arrays: how many elements are kept
    void* last = nullptr;      // arrays: the element being read, null when dropped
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
    if (stack_.empty()) return rootUsed_ ? Slot{} : (rootUsed_ = true, Slot{root_, rootOps_, {}});
    Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::Rec: {
        Slot s{f.pendingTarget, f.pendingOps, f.pendingBound};
        f.pendingOps = nullptr;
        return s;
      }
      case Frame::Arr:
        if (f.index >= f.bound.max) {
          f.last = nullptr;
          if (!f.bound.dropBeyond) {
            const std::string p = path(stack_.size() - 1);
            error = Error(fmt::format("json: field \"{}\": more than {} elements", p, f.bound.max));
          }
          return Slot{};
        }
        ++f.index;
        f.last = f.arr->append(f.target);
        return Slot{f.last, f.arr->element, {}};
      case Frame::Skip:
        break;
    }
    return Slot{};
  }

  // After a value: when it was an element of a list that is checked, checks it.
  bool elementDone() {
    if (!check_ || stack_.empty()) return true;
    const Frame& f = stack_.back();
    if (f.kind != Frame::Arr || !f.last || f.arr->element != check_->element) return true;
    if (auto st = check_->check(f.last); !st) {
      error = st.error();
      return false;
    }
    return true;
  }

  // The path of the value being read, through the first `frames` containers.
  std::string path(std::size_t frames = SIZE_MAX) const {
    std::string p;
    for (const Frame& f : std::span(stack_).first(std::min(frames, stack_.size()))) {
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
  const ElementCheck* check_;
  bool rootUsed_ = false;
  std::vector<Frame> stack_;
};

// Body bytes for the parser, pulled from the source a window at a time: the
// body is never held whole, and never past `limit` bytes, so the parser
// asking for one more means the value is too large.
struct Window {
  ByteSource* src = nullptr;
  std::size_t limit = 0;
  std::vector<char> buf;
  const char* cur = nullptr;
  const char* end = nullptr;
  std::size_t consumed = 0;  // bytes taken into the window so far
  bool eof = false;
  std::optional<Error> err;

  bool fill() {
    if (eof) return false;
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
};

// The window as the input iterator nlohmann's parser reads from. The parser
// only ever compares it with the end iterator (a default one), and that
// comparison is where the next piece is read: so no byte is asked for before
// the parser needs it, and none after the first value's end.
class WindowIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  WindowIterator() = default;
  explicit WindowIterator(Window* w) : w_(w) {}

  reference operator*() const { return *w_->cur; }
  WindowIterator& operator++() {
    ++w_->cur;
    return *this;
  }
  WindowIterator operator++(int) {
    WindowIterator before = *this;
    ++w_->cur;
    return before;
  }
  friend bool operator==(const WindowIterator& a, const WindowIterator& b) {
    if (a.w_ && b.w_) return a.w_ == b.w_;
    Window* w = a.w_ ? a.w_ : b.w_;
    return !w || (w->cur == w->end && !w->fill());
  }

 private:
  Window* w_ = nullptr;
};

Status finish(const std::optional<Error>& readErr, Decoder& d) {
  // A broken body or an oversized one explains a failed reading better than the parser does.
  if (readErr) return fail(*readErr);
  if (d.error) return fail(*d.error);
  return {};
}

}  // namespace

Status decodeText(std::string_view text, void* target, const Ops* ops) {
  Decoder d(target, ops, nullptr);
  const std::size_t length = text.size();
  d.inputLength = &length;
  (void)nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &d, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
  return finish(std::nullopt, d);
}

Status decodeStream(ByteSource& src, std::size_t limit, void* target, const Ops* ops, const ElementCheck* check) {
  Window w;
  w.src = &src;
  w.limit = limit;
  w.buf.resize(64 * 1024);
  Decoder d(target, ops, check);
  d.inputLength = &w.consumed;
  (void)nlohmann::json::sax_parse(WindowIterator(&w), WindowIterator(), &d, nlohmann::json::input_format_t::json,
                                  /*strict=*/false);
  return finish(w.err, d);
}

}  // namespace detail
}  // namespace tarnwick::jsonio
