#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

// Reading and writing the system's JSON records.
//
// A record is a struct that lists its JSON keys once:
//
//   struct Players {
//     std::int64_t Online = 0, Max = 0;
//     static constexpr auto fields() {
//       return std::tuple{jsonio::field("Online", &Players::Online), jsonio::field("Max", &Players::Max)};
//     }
//   };
//   Result<Players> p = jsonio::decode<Players>(body);            // nothing but white space may follow
//   Result<Players> q = jsonio::decodeFirst<Players>(response, limit);  // reads the first value only
//   nlohmann::json j = jsonio::toJson(*p);
//
// Reading rules: keys match fields without regard to ASCII letter case, an
// exact match winning over one that differs only in case; unknown keys are
// ignored; a missing key or null leaves the field as it was (empty); a value
// of the wrong JSON type fails the whole reading, naming the field. Whole
// numbers must be written without fraction or exponent and fit the field's
// type. A top-level null leaves the record empty.
//
// Field types: std::string, bool, signed and unsigned integers (range-checked),
// double, DateTime, records, std::vector<T> and std::optional<std::vector<T>>
// (an absent list, written as null).
namespace tarnwick::jsonio {

// An RFC 3339 date-time: an instant and the zone offset it was written with.
// The zero value is the first instant of year 1, UTC.
struct DateTime {
  // 0001-01-01T00:00:00Z in seconds since the Unix epoch.
  static constexpr std::int64_t kYearOne = -62135596800;
  std::int64_t unixSeconds = kYearOne;
  std::int32_t nanos = 0;          // 0 .. 999'999'999
  std::int32_t offsetMinutes = 0;  // east of UTC

  bool isZero() const { return unixSeconds == kYearOne && nanos == 0; }
  // Same instant and same offset.
  bool operator==(const DateTime&) const = default;
};

// "2024-05-01T12:30:00.5+02:00"; also lower-case "t" and "z" as RFC 3339 allows.
Result<DateTime> parseRFC3339(std::string_view s);
// The same instant in the same offset; "Z" for offset 0; a fraction only when not zero.
std::string formatRFC3339(const DateTime& t);

enum FieldFlags : unsigned { None = 0, OmitEmpty = 1 };

template <class C, class T>
struct Field {
  std::string_view key;
  T C::*member;
  unsigned flags = None;
};

template <class C, class T>
constexpr Field<C, T> field(std::string_view key, T C::*member, unsigned flags = None) {
  return {key, member, flags};
}

template <class T>
concept Record = requires { T::fields(); };

// ---- decoding machinery (type-erased so the parser is compiled once) ----
namespace detail {

enum class Got { Null, Bool, Int, Uint, Float, String, Object, Array };

struct Ops;
struct FieldInfo {
  std::string_view key;
  const Ops* ops;
  void* (*member)(void* record);
};
struct RecordOps {
  const FieldInfo* fields;
  std::size_t count;
};
struct ArrayOps {
  const Ops* element;
  void (*reset)(void* list);               // makes the list present and empty
  void* (*append)(void* list);             // adds an empty element, returns it
};

// What a value of one field type accepts. A scalar handler returns false with
// `err` empty for a value of the wrong JSON type, or with a reason set.
struct Ops {
  std::string_view expected;  // "string", "boolean", "whole number", ...
  void (*null)(void* t);
  bool (*boolean)(void* t, bool v, std::string& err);
  bool (*integer)(void* t, std::int64_t v, std::string& err);
  bool (*uinteger)(void* t, std::uint64_t v, std::string& err);
  bool (*number)(void* t, double v, std::string_view raw, std::string& err);
  bool (*string)(void* t, std::string& v, std::string& err);
  const RecordOps* record;
  const ArrayOps* array;
};

template <class T>
struct Codec;

template <class T>
const Ops* opsFor() {
  static const Ops ops = Codec<T>::ops();
  return &ops;
}

inline void noNull(void*) {}

template <class T>
Ops baseOps(std::string_view expected) {
  return Ops{expected, &noNull, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

template <>
struct Codec<std::string> {
  static Ops ops() {
    auto o = baseOps<std::string>("string");
    o.string = [](void* t, std::string& v, std::string&) {
      *static_cast<std::string*>(t) = std::move(v);
      return true;
    };
    return o;
  }
};

template <>
struct Codec<bool> {
  static Ops ops() {
    auto o = baseOps<bool>("boolean");
    o.boolean = [](void* t, bool v, std::string&) {
      *static_cast<bool*>(t) = v;
      return true;
    };
    return o;
  }
};

std::string outOfRange(std::string_view raw, std::int64_t lo, std::uint64_t hi);
bool wholeNumberAsFloat(std::string_view raw, std::string& err);

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static constexpr std::int64_t lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  static constexpr std::uint64_t hi = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  static Ops ops() {
    auto o = baseOps<T>("whole number");
    o.integer = [](void* t, std::int64_t v, std::string& err) {
      if (v < lo || (v >= 0 && static_cast<std::uint64_t>(v) > hi)) {
        err = outOfRange(std::to_string(v), lo, hi);
        return false;
      }
      *static_cast<T*>(t) = static_cast<T>(v);
      return true;
    };
    o.uinteger = [](void* t, std::uint64_t v, std::string& err) {
      if (v > hi) {
        err = outOfRange(std::to_string(v), lo, hi);
        return false;
      }
      *static_cast<T*>(t) = static_cast<T>(v);
      return true;
    };
    o.number = [](void*, double, std::string_view raw, std::string& err) {
      // A fraction or exponent is no whole number; an integer too large for
      // any 64-bit type arrives here too and is out of range.
      if (wholeNumberAsFloat(raw, err)) err = outOfRange(raw, lo, hi);
      return false;
    };
    return o;
  }
};

template <>
struct Codec<double> {
  static Ops ops() {
    auto o = baseOps<double>("number");
    o.integer = [](void* t, std::int64_t v, std::string&) {
      *static_cast<double*>(t) = static_cast<double>(v);
      return true;
    };
    o.uinteger = [](void* t, std::uint64_t v, std::string&) {
      *static_cast<double*>(t) = static_cast<double>(v);
      return true;
    };
    o.number = [](void* t, double v, std::string_view, std::string&) {
      *static_cast<double*>(t) = v;
      return true;
    };
    return o;
  }
};

template <>
struct Codec<DateTime> {
  static Ops ops();
};

template <class T>
struct Codec<std::vector<T>> {
  static const ArrayOps* arrayOps() {
    static const ArrayOps a{opsFor<T>(), [](void* l) { static_cast<std::vector<T>*>(l)->clear(); },
                            [](void* l) -> void* { return &static_cast<std::vector<T>*>(l)->emplace_back(); }};
    return &a;
  }
  static Ops ops() {
    auto o = baseOps<std::vector<T>>("array");
    o.null = [](void* t) { static_cast<std::vector<T>*>(t)->clear(); };
    o.array = arrayOps();
    return o;
  }
};

template <class T>
struct Codec<std::optional<std::vector<T>>> {
  using L = std::optional<std::vector<T>>;
  static const ArrayOps* arrayOps() {
    static const ArrayOps a{opsFor<T>(), [](void* l) { static_cast<L*>(l)->emplace(); },
                            [](void* l) -> void* { return &(*static_cast<L*>(l))->emplace_back(); }};
    return &a;
  }
  static Ops ops() {
    auto o = baseOps<L>("array");
    o.null = [](void* t) { static_cast<L*>(t)->reset(); };
    o.array = arrayOps();
    return o;
  }
};

template <Record T>
struct Codec<T> {
  using Fields = decltype(T::fields());
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  static_assert(N <= 64, "a record holds at most 64 fields");

  template <std::size_t I>
  static void* member(void* r) {
    constexpr auto f = std::get<I>(T::fields());
    return &(static_cast<T*>(r)->*f.member);
  }
  template <std::size_t... I>
  static std::array<FieldInfo, N> make(std::index_sequence<I...>) {
    constexpr auto fs = T::fields();
    return {FieldInfo{std::get<I>(fs).key,
                      opsFor<std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(fs).member))>>(),
                      &member<I>}...};
  }
  static const RecordOps* recordOps() {
    static const std::array<FieldInfo, N> fields = make(std::make_index_sequence<N>{});
    static const RecordOps r{fields.data(), N};
    return &r;
  }
  static Ops ops() {
    auto o = baseOps<T>("object");
    o.record = recordOps();
    return o;
  }
};

// A source of body bytes: fills the span, returns 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

template <class S>
class ByteSourceRef final : public ByteSource {
 public:
  explicit ByteSourceRef(S& s) : s_(s) {}
  Result<std::size_t> read(std::span<char> buf) override { return s_.read(buf); }

 private:
  S& s_;
};

// Whole text: nothing but white space may follow the value.
Status decodeText(std::string_view text, void* target, const Ops* ops);
// First value of a stream: what follows it is not read. More than `limit`
// bytes consumed fails.
Status decodeStream(ByteSource& src, std::size_t limit, void* target, const Ops* ops);

// ---- encoding ----
template <class J, class T>
J encodeValue(const T& v);

template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_arithmetic_v<T>) return v == T{};
  else if constexpr (std::is_same_v<T, DateTime>) return v.isZero();
  else if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class J, class T>
J encodeValue(const T& v) {
  if constexpr (std::is_same_v<T, DateTime>) {
    return J(formatRFC3339(v));
  } else if constexpr (Record<T>) {
    J obj = J::object();
    std::apply(
        [&](const auto&... f) {
          ((f.flags & OmitEmpty && isEmptyValue(v.*(f.member))
                ? void()
                : void(obj[std::string(f.key)] = encodeValue<J>(v.*(f.member)))),
           ...);
        },
        T::fields());
    return obj;
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (!v) return J(nullptr);
    return encodeValue<J>(*v);
  } else if constexpr (requires { v.begin(); v.end(); typename T::value_type; } && !std::is_same_v<T, std::string>) {
    J arr = J::array();
    for (const auto& e : v) arr.push_back(encodeValue<J>(e));
    return arr;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return J(static_cast<unsigned>(v));
  } else {
    return J(v);
  }
}

}  // namespace detail

// Reads `text` whole into a T: only white space may follow the JSON value.
template <class T>
Result<T> decode(std::string_view text) {
  T out{};
  if (auto st = detail::decodeText(text, &out, detail::opsFor<T>()); !st) return fail(st.error());
  return out;
}

// Reads the first JSON value from `src` (anything with
// `Result<std::size_t> read(std::span<char>)`, such as an http::Response);
// what follows the value is neither read nor examined. Fails once more than
// `limit` bytes were needed.
template <class T, class S>
Result<T> decodeFirst(S& src, std::size_t limit) {
  T out{};
  detail::ByteSourceRef<S> ref(src);
  if (auto st = detail::decodeStream(ref, limit, &out, detail::opsFor<T>()); !st) return fail(st.error());
  return out;
}

// The record as JSON: every field under its key (OmitEmpty fields left out
// when empty), an absent list as null, DateTime as RFC 3339 text.
// J = nlohmann::ordered_json keeps the fields' order.
template <class J = nlohmann::json, class T>
J toJson(const T& v) {
  return detail::encodeValue<J>(v);
}

}  // namespace tarnwick::jsonio
