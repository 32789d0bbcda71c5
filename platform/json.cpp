#include "platform/json.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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
  bool string(std::string_view text) {
    Slot s = next();
    if (!s.ops) return !error;
    std::string err;
    if (s.ops->string) {
      std::string v(text);
      if (s.ops->string(s.target, v, err)) return elementDone();
    }
    return mismatch(s, "string", err);
  }

  bool start_object(std::size_t) {
    if (inSkip()) return ++stack_.back().depth, true;
    Slot s = next();
    if (!s.ops) return error ? false : (push(Frame::Skip, nullptr), true);
    if (!s.ops->record) return mismatch(s, "object", {});
    push(Frame::Rec, s.target);
    stack_.back().rec = s.ops->record;
    return true;
  }
  bool key(std::string_view k) {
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

  std::optional<Error> error;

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

// The window as a stream for the parser: a byte is asked of the source only
// when the parser looks at it, so none is read after the first value's end.
// Copyable, as the parser copies it for its inner loops and writes it back.
class WindowStream {
 public:
  using Ch = char;
  explicit WindowStream(Window* w) : w_(w), cur_(w->cur), end_(w->end) {}

  Ch Peek() {
    if (cur_ == end_ && !refill()) return '\0';
    return *cur_;
  }
  Ch Take() {
    if (cur_ == end_ && !refill()) return '\0';
    return *cur_++;
  }
  std::size_t Tell() const { return w_->consumed - static_cast<std::size_t>(end_ - cur_); }
  // Only the in-place mode writes to its input, and it is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  bool refill() {
    if (!w_->fill()) return false;
    cur_ = w_->cur;
    end_ = w_->end;
    return true;
  }
  Window* w_;
  const char* cur_;
  const char* end_;
};

// A surrogate escape decoded on its own ("\udc00") leaves the three bytes
// ED B0..BF 80..BF, which no valid UTF-8 holds; the parser checks the bytes
// of the input, not what an escape turns into, so they are refused here.
bool holdsLoneSurrogate(std::string_view s) {
  for (std::size_t at = s.find('\xed'); at != std::string_view::npos; at = s.find('\xed', at + 1))
    if (at + 1 < s.size() && static_cast<unsigned char>(s[at + 1]) >= 0xa0) return true;
  return false;
}

// The parser's events into the Decoder. Numbers arrive as their text, so a
// whole number keeps every digit and an error can quote it as written.
struct Events {
  Decoder& d;
  std::optional<Error> syntax;  // found here rather than by the parser

  bool Null() { return d.null(); }
  bool Bool(bool b) { return d.boolean(b); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view raw(s, n);
    if (raw.find_first_of(".eE") == std::string_view::npos) {
      if (raw.front() == '-') {
        std::int64_t v = 0;
        if (std::from_chars(s, s + n, v).ec == std::errc{}) return d.number_integer(v);
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(s, s + n, v).ec == std::errc{}) return d.number_unsigned(v);
      }
    }
    // A fraction, an exponent, or a whole number too large for 64 bits.
    double v = 0;
    const auto r = std::from_chars(s, s + n, v);
    const std::size_t e = raw.find_first_of("eE");
    if (r.ec == std::errc::result_out_of_range && e != std::string_view::npos && e + 1 < n && raw[e + 1] == '-') {
      v = raw.front() == '-' ? -0.0 : 0.0;  // too small: zero, as strtod gives
    } else if (r.ec != std::errc{} || !std::isfinite(v)) {
      syntax = Error(fmt::format("json: number overflow: {}", raw.substr(0, 32)));
      return false;
    }
    return d.number_float(v, std::string(raw));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (!surrogateFree({s, n})) return false;
    return d.string({s, n});
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!surrogateFree({s, n})) return false;
    return d.key({s, n});
  }
  bool StartObject() { return d.start_object(0); }
  bool EndObject(rapidjson::SizeType) { return d.end_object(); }
  bool StartArray() { return d.start_array(0); }
  bool EndArray(rapidjson::SizeType) { return d.end_array(); }

  bool surrogateFree(std::string_view s) {
    if (!holdsLoneSurrogate(s)) return true;
    syntax = Error("json: syntax error: lone surrogate escape in a string");
    return false;
  }
};

// Strict JSON (no comments, NaN or trailing commas), UTF-8 checked, without
// recursion (nesting costs heap, not stack), ending at the first value's last byte.
constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;

// A UTF-8 byte order mark at the very start is passed over, as the JSON
// standard lets a reader do; one anywhere else is an error.
template <class Stream>
std::optional<Error> skipByteOrderMark(Stream& in) {
  if (in.Peek() != '\xef') return std::nullopt;
  in.Take();
  for (char c : {'\xbb', '\xbf'}) {
    if (in.Peek() != c) return Error(fmt::format("json: syntax error: invalid byte order mark at offset {}", in.Tell()));
    in.Take();
  }
  return std::nullopt;
}

// Runs the parser over `in`; `available` tells how many bytes there were once
// it stopped, so an error at that point is an early end, not a wrong byte.
template <class Stream, class Available>
Status parse(Stream& in, Decoder& d, const Available& available) {
  Events events{d, std::nullopt};
  auto unexpectedEnd = [&](std::size_t at) { return at >= available(); };
  if (auto bom = skipByteOrderMark(in)) {
    if (unexpectedEnd(in.Tell())) return fail("json: unexpected end of input");
    return fail(*bom);
  }
  rapidjson::Reader reader;
  const rapidjson::ParseResult r = reader.Parse<kParseFlags>(in, events);
  if (d.error) return fail(*d.error);
  if (events.syntax) return fail(*events.syntax);
  if (r.IsError()) {
    if (unexpectedEnd(r.Offset())) return fail("json: unexpected end of input");
    std::string what = rapidjson::GetParseError_En(r.Code());
    if (what.ends_with('.')) what.pop_back();
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return failf("json: syntax error: {} at offset {}", what, r.Offset());
  }
  return {};
}

Status finish(const std::optional<Error>& readErr, const Status& parsed) {
  // A broken body or an oversized one explains a failed reading better than the parser does.
  if (readErr) return fail(*readErr);
  return parsed;
}

}  // namespace

Status decodeText(std::string_view text, void* target, const Ops* ops) {
  Decoder d(target, ops, nullptr);
  rapidjson::MemoryStream in(text.data(), text.size());
  if (auto st = parse(in, d, [&] { return text.size(); }); !st) return st;
  // Nothing but white space may follow.
  std::size_t at = in.Tell();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  if (at < text.size()) return failf("json: syntax error: expected end of input at offset {}", at);
  return {};
}

Status decodeStream(ByteSource& src, std::size_t limit, void* target, const Ops* ops, const ElementCheck* check) {
  Window w;
  w.src = &src;
  w.limit = limit;
  w.buf.resize(64 * 1024);
  Decoder d(target, ops, check);
  WindowStream in(&w);
  // The parser reports an early end only after asking past the last byte, so
  // by then what the source delivered is the whole input.
  const Status parsed = parse(in, d, [&] { return w.consumed; });
  return finish(w.err, parsed);
}

}  // namespace detail
}  // namespace tarnwick::jsonio
