/*
 * Exercises the jsonio layer: decode reads a whole body into a record, decodeFirst reads one value
 * from a source in pieces up to a byte limit, toJson writes a record back, and parseRFC3339 and
 * formatRFC3339 convert date-times. The test records declare their keys through static fields()
 * tuples of field(key, member pointer, options), which the reader and the writer both follow.
 * Chunks serves a body a few bytes per read and can fail any read past its end, so the tests can
 * check how far the reader reads. Error outcomes are checked through the text of the returned
 * error.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tarnwick::jsonio {
namespace {

// Smallest record: it is nested in Rec, used as a list element in Bounded, and written through
// ordered_json to check that key order follows the fields() tuple.
struct Inner {
  std::string Port;
  std::int64_t Count = 0;
  static constexpr auto fields() {
    return std::tuple{field("Port", &Inner::Port), field("Count", &Inner::Count)};
  }
};

// Element type of Rec::Items; CreatedAt is read from an RFC 3339 string, and IconID, being one
// byte, must lie in 0..255 (the "icon 256" case fails).
struct Item {
  DateTime CreatedAt;
  std::uint8_t IconID = 0;
  std::string Title;
  static constexpr auto fields() {
    return std::tuple{field("CreatedAt", &Item::CreatedAt), field("IconID", &Item::IconID),
                      field("Title", &Item::Title)};
  }
};

// Items is optional, so a missing key or null leaves it empty while [] makes it present; URL is
// keyed "url" with OmitEmpty, so toJson drops it while it is empty.
struct Rec {
  std::string Name;
  bool Online = false;
  std::int64_t Size = 0;
  double Ratio = 0;
  Inner Nested;
  std::optional<std::vector<Item>> Items;
  std::vector<std::string> Tags;
  std::string URL;
  static constexpr auto fields() {
    return std::tuple{field("Name", &Rec::Name),     field("Online", &Rec::Online), field("Size", &Rec::Size),
                      field("Ratio", &Rec::Ratio),   field("Nested", &Rec::Nested), field("Items", &Rec::Items),
                      field("Tags", &Rec::Tags),     field("url", &Rec::URL, OmitEmpty)};
  }
};

// Reading rules: each case decodes `body` whole and checks one outcome.
struct Case {
  const char* name;
  const char* body;
  // Matched with find, so a case may give only the tail of the message, as "is out of range" does.
  const char* error;  // substring of the expected error; null: success
  // Called only when decoding succeeds; null in every error case.
  bool (*check)(const Rec&);
};

// Offsets count from 0 and point at the first byte after the value that is not white space: in
// {"Name":"a"} x the object takes offsets 0..11 and x stands at 13, so the error names 13; with
// "{}" directly behind, it names 12. In {"Name" "a"} the second quote, at offset 8, is where the
// colon was due.
const Case kCases[] = {
    // keys and letter case
    {"exact keys", R"({"Name":"a","Online":true,"Size":5})", nullptr,
     [](const Rec& r) { return r.Name == "a" && r.Online && r.Size == 5; }},
    {"lower-case key fills the field", R"({"online":true})", nullptr, [](const Rec& r) { return r.Online; }},
    {"exact key wins when it comes first", R"({"Online":true,"ONLINE":false})", nullptr,
     [](const Rec& r) { return r.Online; }},
    {"exact key wins when it comes last", R"({"online":false,"Online":true})", nullptr,
     [](const Rec& r) { return r.Online; }},
    {"unknown keys ignored, nested too", R"({"x":{"y":[1,{"z":null}],"w":"t"},"Size":2})", nullptr,
     [](const Rec& r) { return r.Size == 2; }},
    // missing and null
    {"empty object leaves zero values", "{}", nullptr,
     [](const Rec& r) { return r.Name.empty() && !r.Online && r.Size == 0 && !r.Items && r.Nested.Port.empty(); }},
    {"null values leave zero values", R"({"Name":null,"Size":null,"Items":null,"Nested":null})", nullptr,
     [](const Rec& r) { return r.Name.empty() && r.Size == 0 && !r.Items; }},
    {"top-level null is an empty record", " null ", nullptr, [](const Rec& r) { return r.Name.empty(); }},
    {"empty list is present", R"({"Items":[]})", nullptr, [](const Rec& r) { return r.Items && r.Items->empty(); }},
    // wrong types
    {"text for a truth value", R"({"Online":"true"})", R"(json: field "Online": expected boolean, got string)",
     nullptr},
    {"number for a text", R"({"Nested":{"Port":7171}})", R"(json: field "Nested.Port": expected string, got number)",
     nullptr},
    {"fraction for a whole number", R"({"Size":1.0})", R"(json: field "Size": expected whole number, got 1.0)",
     nullptr},
    {"exponent for a whole number", R"({"Size":1e3})", "expected whole number, got 1e3", nullptr},
    {"beyond int64", R"({"Size":9223372036854775808})", "9223372036854775808 is out of range", nullptr},
    {"far beyond uint64", R"({"Size":123456789012345678901234567890})", "is out of range", nullptr},
    {"int64 max fits", R"({"Size":9223372036854775807})", nullptr,
     [](const Rec& r) { return r.Size == INT64_MAX; }},
    {"int64 min fits", R"({"Size":-9223372036854775808})", nullptr,
     [](const Rec& r) { return r.Size == INT64_MIN; }},
    {"whole number for a double", R"({"Ratio":2})", nullptr, [](const Rec& r) { return r.Ratio == 2.0; }},
    {"object for a text", R"({"Name":{}})", R"(field "Name": expected string, got object)", nullptr},
    {"array for a record", R"({"Nested":[]})", R"(field "Nested": expected object, got array)", nullptr},
    {"top-level array", "[1]", "json: expected object, got array", nullptr},
    {"top-level text", R"("x")", "json: expected object, got string", nullptr},
    // one-byte whole numbers
    {"icon 255", R"({"Items":[{"IconID":255}]})", nullptr, [](const Rec& r) { return r.Items->at(0).IconID == 255; }},
    {"icon 256", R"({"Items":[{"IconID":256}]})", R"(field "Items[0].IconID": 256 is out of range (0..255))",
     nullptr},
    {"icon -1", R"({"Items":[{},{"IconID":-1}]})", R"(field "Items[1].IconID": -1 is out of range)", nullptr},
    // date-times
    {"date with offset", R"({"Items":[{"CreatedAt":"2024-03-01T10:00:00+02:00"}]})", nullptr,
     [](const Rec& r) { return r.Items->at(0).CreatedAt.offsetMinutes == 120; }},
    {"date without zone", R"({"Items":[{"CreatedAt":"2024-03-01T10:00:00"}]})",
     R"(field "Items[0].CreatedAt": not an RFC 3339 date-time: "2024-03-01T10:00:00")", nullptr},
    {"date with a blank for T", R"({"Items":[{"CreatedAt":"2024-03-01 10:00:00Z"}]})", "not an RFC 3339", nullptr},
    // syntax and trailing data
    {"trailing text", R"({"Name":"a"} x)",
     "expected end of input at offset 13", nullptr},
    {"trailing second object", R"({"Name":"a"}{})", "json: syntax error: expected end of input at offset 12", nullptr},
    {"trailing white space", "{\"Name\":\"a\"} \n\t", nullptr, [](const Rec& r) { return r.Name == "a"; }},
    {"empty body", "", "json: unexpected end of input", nullptr},
    {"cut short", R"({"Name":)", "json: unexpected end of input", nullptr},
    {"missing colon", R"({"Name" "a"})", "json: syntax error: missing a colon after a name of object member at offset 8",
     nullptr},
    {"escapes and UTF-8", R"({"Name":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 \u0142 zł"})", nullptr,
     [](const Rec& r) { return r.Name == "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80 \xc5\x82 z\xc5\x82"; }},
};

// Runs every case in kCases; SCOPED_TRACE tags each failure with the case name, and an ASSERT
// failure ends the whole test at that case.
TEST(JsonDecode, FollowsTheReadingRules) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = decode<Rec>(c.body);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    } else {
      // The streamed message is built only when the assertion fails, so r.error() is reached only
      // when there is an error to read.
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_TRUE(c.check(*r));
    }
  }
}

// A source that hands out the body in small pieces and counts what was asked for.
struct Chunks {
  std::string body;
  // Most bytes one read returns; a smaller buffer limits it further.
  std::size_t piece = 7;
  std::size_t pos = 0;
  // When set, a read after the whole body has been served fails with "connection reset" instead of
  // returning 0.
  bool failAtEnd = false;
  Result<std::size_t> read(std::span<char> buf) {
    // Makes any read past the body visible as an error; ReadsNoByteAfterTheValue relies on this.
    if (pos == body.size() && failAtEnd) return fail("connection reset");
    // With a 15-byte body and pieces of 7, reads return 7, 7, 1 and then 0, which marks the end
    // unless failAtEnd is set.
    std::size_t n = std::min({piece, buf.size(), body.size() - pos});
    std::memcpy(buf.data(), body.data() + pos, n);
    pos += n;
    return n;
  }
};

// The three bytes EF BB BF are skipped only in front of the value; the same bytes in the place of
// a value, or only the first two of them, are an error.
TEST(JsonDecode, SkipsAByteOrderMarkAtTheStartOnly) {
  EXPECT_EQ(decode<Rec>("\xef\xbb\xbf{\"Size\":1}").value().Size, 1);
  EXPECT_FALSE(decode<Rec>("{\"Size\":\xef\xbb\xbf" "1}").has_value());
  EXPECT_FALSE(decode<Rec>("\xef\xbb{}").has_value());
  // However the reads cut the mark.
  for (std::size_t piece : {1, 2, 3, 7}) {
    Chunks src{"\xef\xbb\xbf{\"Size\":2}", piece};
    auto r = decodeFirst<Rec>(src, 100);
    ASSERT_TRUE(r.has_value()) << piece << ": " << r.error().text;
    EXPECT_EQ(r->Size, 2) << piece;
  }
}

// Nothing after the first complete value is examined, whether it is text, a second object or
// markup.
TEST(JsonDecodeFirst, IgnoresWhatFollowsTheFirstValue) {
  for (const char* tail : {"", " trailing text", "{\"Name\":\"b\"}", "\n<html>"}) {
    Chunks src{std::string(R"({"Name":"a","Items":[{"Title":"t"}]})") + tail};
    auto r = decodeFirst<Rec>(src, 1 << 20);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->Name, "a");
    EXPECT_EQ(r->Items->at(0).Title, "t");
  }
}

// A sender that keeps the body open after the value must not be waited for:
// the source fails any read past the value, which the reader never makes.
TEST(JsonDecodeFirst, ReadsNoByteAfterTheValue) {
  // "  null" ends with a letter rather than a closing bracket, so the reader must know the literal
  // is complete after its fourth letter without reading on.
  for (const char* body : {R"({"Name":"a"})", R"({"Name":"a","Items":[{"Title":"t"}]})", "  null", "{}"}) {
    // 4096 hands over the whole body in one read; the reader must then stop rather than ask for
    // more.
    for (std::size_t piece : {1, 7, 4096}) {
      Chunks src{body, piece, 0, /*failAtEnd=*/true};
      auto r = decodeFirst<Rec>(src, 1 << 20);
      EXPECT_TRUE(r.has_value()) << body << " in pieces of " << piece << ": " << r.error().text;
    }
  }
}

// atMost(3) makes a fourth element an error; keepFirst(n) keeps the first n elements and reads the
// rest only for their syntax.
struct Bounded {
  std::vector<std::int64_t> Few;
  std::vector<Inner> First;
  std::optional<std::vector<Inner>> Maybe;
  static constexpr auto fields() {
    return std::tuple{field("Few", &Bounded::Few, atMost(3)), field("First", &Bounded::First, keepFirst(2)),
                      field("Maybe", &Bounded::Maybe, keepFirst(1))};
  }
};

TEST(JsonDecode, BoundsWhatAListMayHold) {
  struct Case {
    const char* body;
    const char* error;  // null: success
    std::size_t few, first, maybe;
  };
  // In the third case the fourth element, an object, is of the wrong kind for an int64, yet the
  // error is still the count, so the count is checked before the element is read. The last case
  // shows that a bound applies only to the keys of this record.
  const Case cases[] = {
      {R"({"Few":[1,2,3]})", nullptr, 3, 0, 0},
      {R"({"Few":[1,2,3,4]})", R"(json: field "Few": more than 3 elements)", 0, 0, 0},
      {R"({"Few":[1,2,3,{"x":[]}]})", R"(json: field "Few": more than 3 elements)", 0, 0, 0},
      {R"({"First":[{"Port":"a"},{"Port":"b"}]})", nullptr, 0, 2, 0},
      // dropped elements are read, not kept: their kind no longer matters, their syntax does
      {R"({"First":[{"Port":"a"},{"Port":"b"},{"Port":"c"},7,[{}],null],"Few":[1]})", nullptr, 1, 2, 0},
      {R"({"First":[{},{},{"Port":}]})", "json: syntax error", 0, 0, 0},
      {R"({"Maybe":[{"Count":1},{"Count":2}]})", nullptr, 0, 0, 1},
      {R"({"Nested":{"Few":[1,2,3,4,5]}})", nullptr, 0, 0, 0},  // unknown key: skipped whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = decode<Bounded>(c.body);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      // starts_with here, unlike the substring match in the reading rules, so these messages must
      // begin exactly as given.
      EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->Few.size(), c.few);
    EXPECT_EQ(r->First.size(), c.first);
    // An absent Maybe counts as 0 elements.
    EXPECT_EQ(r->Maybe ? r->Maybe->size() : 0u, c.maybe);
  }
  // Checks that the kept elements are the first two, in order.
  auto kept = decode<Bounded>(R"({"First":[{"Port":"a"},{"Port":"b"},{"Port":"c"}]})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->First.at(1).Port, "b");
}

// Each element is checked as soon as it is complete: the first bad one ends
// the reading before another byte is read.
TEST(JsonDecodeFirst, ChecksEachElementAsItIsRead) {
  std::vector<std::string> seen;
  // Called once for each Item completed in a list; a null element arrives as a default Item whose
  // Title is empty.
  const std::function<Status(const Item&)> check = [&](const Item& e) -> Status {
    seen.push_back(e.Title);
    // On the third element seen has 3 entries, so the text is "bad title after 2".
    if (e.Title == "bad") return failf("bad title after {}", seen.size() - 1);
    return {};
  };
  // The body breaks off after the bad element and reads past it fail, so a "connection reset"
  // error would show that the reader went on reading after the check failed.
  Chunks cut{R"({"Size":1,"Items":[{"Title":"a"},null,{"Title":"bad"})", 5, 0, /*failAtEnd=*/true};
  auto r = decodeFirst<Rec>(cut, 1 << 20, check);
  ASSERT_FALSE(r.has_value());
  // The check's own text comes back unchanged, without the "json:" prefix.
  EXPECT_EQ(r.error().text, "bad title after 2");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "", "bad"}));

  // Elements of another type and values outside lists are left alone.
  seen.clear();
  // Nested is an Inner, not an Item, and "x" is an unknown key skipped whole, so only the two
  // Items elements reach the check.
  Chunks fine{R"({"Items":[{"Title":"a"},{"Title":"b"}],"Nested":{"Port":"bad"},"x":[{"Title":"bad"}]})"};
  auto ok = decodeFirst<Rec>(fine, 1 << 20, check);
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonDecodeFirst, AppliesTheSameFieldRules) {
  Chunks src{R"({"Online":"yes"})"};
  auto r = decodeFirst<Rec>(src, 1 << 20);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, R"(json: field "Online": expected boolean, got string)");
}

TEST(JsonDecodeFirst, ReportsTheReadErrorOverTheSyntaxError) {
  // The body stops inside a string and the next read fails; the read failure is reported rather
  // than "unexpected end of input".
  Chunks src{R"({"Name":"abc)", 7, 0, true};
  auto r = decodeFirst<Rec>(src, 1 << 20);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "connection reset");
}

TEST(JsonDecodeFirst, FailsBeyondTheLimit) {
  // 9 bytes before the x's and 2 after make a 111-byte body, so a limit of 111 passes and 110
  // fails with "answer larger than 110 bytes".
  const std::string body = R"({"Name":")" + std::string(100, 'x') + R"("})";
  Chunks exact{body};
  EXPECT_TRUE(decodeFirst<Rec>(exact, body.size()).has_value());
  Chunks over{body};
  auto r = decodeFirst<Rec>(over, body.size() - 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, fmt::format("json: answer larger than {} bytes", body.size() - 1));
}

// The first read returns 0, giving the same text as an empty decode body.
TEST(JsonDecodeFirst, EmptyBodyFails) {
  Chunks src{""};
  auto r = decodeFirst<Rec>(src, 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "json: unexpected end of input");
}

// The text goes to the log and the page: it names the place, never the
// broken token itself, however long that is.
TEST(JsonDecode, ASyntaxErrorInALongTokenStaysShort) {
  // The 9-byte prefix plus 100000 x's puts the control byte \x01 at offset 100009.
  const std::string body = R"({"Name":")" + std::string(100000, 'x') + "\x01\"}";
  auto r = decode<Rec>(body);
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(r.error().text.size(), 400u) << r.error().text;
  EXPECT_NE(r.error().text.find("at offset 100009"), std::string::npos) << r.error().text;
}

// The parser marks the end of its input with a NUL; a NUL byte in the input
// is still a wrong byte, wherever it stands (nlohmann takes one after the
// value for the end, so "{}\0..." is the one text this reader is stricter on).
TEST(JsonDecode, ANulByteIsNoEndOfInput) {
  using namespace std::string_literals;
  // Traced by size because bodies holding a NUL print poorly.
  for (const std::string& body : {"{}\0"s, "{}\0{}"s, "{\"Name\":\"a\0\"}"s, "\0{}"s, "{\0}"s}) {
    SCOPED_TRACE(body.size());
    EXPECT_FALSE(decode<Rec>(body).has_value());
  }
  Chunks stream{"{\"Name\":\"a\0\"}"};
  EXPECT_FALSE(decodeFirst<Rec>(stream, 100).has_value());
}

// The reader accepts exactly what a conforming JSON parser accepts.
TEST(JsonSyntax, AgreesWithAConformingParser) {
  // A 400-digit whole number, well past the range of a double.
  const std::string longNumber(400, '9');
  const char* docs[] = {
      // accepted
      "{}", "[]", " [1, -2, 3.5, -0, 0e1, 1E+2, 1e-2, true, false, null, \"\"] ", R"({"a":{"b":[{}]}})",
      R"("\u0041\ud800\udc00")", "123", "-9223372036854775809", "18446744073709551616",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      // rejected
      "[1,]", "{\"a\":1,}", "[01]", "[1.]", "[.5]", "[+1]", "[1e]", "[-]", "[tru]", "[nul]", "{a:1}", "{'a':1}",
      "[\"\\x\"]", "[\"\\u12g4\"]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]",
      "[\"a\nb\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xff\"]",
      "[\"\xe2\x82\"]", "[1 2]", "[", "{", "{\"a\"", "{\"a\":", "\"abc", "[1]]", "{}}", "/* c */ {}",
      // numbers at the edge of a double, surrogates in keys and after pairs, marks and signs
      "[1e400]", "[-1e400]", "[10e308]", "[1e-400]", "[1.7976931348623157e308]", "[0.1e310]",
      "[123456789012345678901234567890]", longNumber.c_str(), "{\"\\udc00\":1}",
      "[\"\\ud800\\udc00\\udc00\"]", "[\"\\ud83d\\ude00\"]", "[\xef\xbb\xbf]",
      "[NaN]", "[Infinity]", "[-Infinity]", "[0x1]", "[1e+]", "[\"\t\"]", "[\"\x7f\"]",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    // nlohmann::json::accept gives the expected verdict for each text.
    const bool theirs = nlohmann::json::accept(doc);
    // Under a key the record does not know, so every kind of value is read and skipped.
    auto ours = decode<Rec>(std::string("{\"unknown\":") + doc + "}");
    EXPECT_EQ(ours.has_value(), theirs) << (ours ? "" : ours.error().text);
  }
}

struct DateCase {
  const char* in;
  const char* out;  // null: rejected
};

// Three groups: written back unchanged; normalised, where a zero fraction is dropped, +00:00
// becomes Z and a lower-case t or z is raised; and rejected, where out is null.
const DateCase kDates[] = {
    // kept as written
    {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},
    {"2024-03-01T10:00:00+02:00", "2024-03-01T10:00:00+02:00"},
    {"2024-03-01T10:00:00-05:30", "2024-03-01T10:00:00-05:30"},
    {"2024-03-01T10:00:00.5+02:00", "2024-03-01T10:00:00.5+02:00"},
    {"2024-03-01T10:00:00.123456789Z", "2024-03-01T10:00:00.123456789Z"},
    {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
    {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
    {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    // normalised
    {"2024-03-01T10:00:00.000Z", "2024-03-01T10:00:00Z"},
    {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:00Z"},
    {"2024-03-01t10:00:00z", "2024-03-01T10:00:00Z"},
    // rejected
    {"2024-03-01T10:00:00", nullptr},
    {"2024-03-01 10:00:00Z", nullptr},
    {"2023-02-29T10:00:00Z", nullptr},
    {"2024-13-01T10:00:00Z", nullptr},
    {"2024-03-01T24:00:00Z", nullptr},
    {"2024-03-01T10:00:00.Z", nullptr},
    {"2024-03-01T10:00:00+0200", nullptr},
    {"2024-03-01T10:00:00+02:00x", nullptr},
    {"2024-3-1T10:00:00Z", nullptr},
    {"", nullptr},
};

// Each accepted input must format to its expected output; each rejected one must fail to parse.
TEST(DateTime, ParsesAndWritesBackTheSameInstantAndOffset) {
  for (const auto& c : kDates) {
    SCOPED_TRACE(c.in);
    auto t = parseRFC3339(c.in);
    if (!c.out) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().text;
    EXPECT_EQ(formatRFC3339(*t), c.out);
  }
}

// 10:00 at +02:00 and 08:00 UTC are the same instant, 1709280000 seconds, yet operator== compares
// the offset too.
TEST(DateTime, OffsetChangesTheInstant) {
  auto a = parseRFC3339("2024-03-01T10:00:00+02:00");
  auto b = parseRFC3339("2024-03-01T08:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->unixSeconds, b->unixSeconds);
  EXPECT_EQ(b->unixSeconds, 1709280000);
  EXPECT_FALSE(*a == *b);  // same instant, other offset
}

// A default DateTime formats as midnight of year one, UTC, and counts as zero.
TEST(DateTime, ZeroValueIsYearOneUtc) {
  EXPECT_EQ(formatRFC3339(DateTime{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(DateTime{}.isZero());
}

// Every field is written, including false and empty ones, except url, which OmitEmpty leaves out
// while empty.
TEST(JsonEncode, WritesEveryFieldUnderItsKey) {
  Rec r;
  r.Name = "n";
  r.Size = -3;
  // Built in member order: CreatedAt, then IconID 200, then Title.
  r.Items = std::vector<Item>{Item{*parseRFC3339("2024-03-01T10:00:00+02:00"), 200, "t"}};
  const auto j = toJson(r);
  EXPECT_EQ(j.at("Name"), "n");
  EXPECT_EQ(j.at("Online"), false);
  EXPECT_EQ(j.at("Size"), -3);
  EXPECT_EQ(j.at("Nested").at("Port"), "");
  EXPECT_EQ(j.at("Items").at(0).at("CreatedAt"), "2024-03-01T10:00:00+02:00");
  EXPECT_EQ(j.at("Items").at(0).at("IconID"), 200);
  EXPECT_TRUE(j.at("Tags").is_array());
  EXPECT_FALSE(j.contains("url"));  // OmitEmpty

  Rec empty;
  empty.URL = "u";
  const auto k = toJson(empty);
  // An absent optional list is written as null rather than being left out.
  EXPECT_TRUE(k.at("Items").is_null());
  EXPECT_EQ(k.at("url"), "u");
  EXPECT_EQ(k.at("Items").is_null(), true);
}

// ordered_json keeps the fields() order, Port before Count; nlohmann::json sorts its keys and
// would put Count first.
TEST(JsonEncode, OrderedJsonKeepsTheFieldOrder) {
  const auto j = toJson<nlohmann::ordered_json>(Inner{"7171", 2});
  EXPECT_EQ(j.dump(), R"({"Port":"7171","Count":2})");
}

// A quarter-second fraction and a negative offset must survive a decode, encode and decode round
// trip unchanged.
TEST(JsonRoundTrip, DecodedRecordEncodesBack) {
  const char* body = R"({"Name":"x","Items":[{"CreatedAt":"2020-01-02T03:04:05.25-01:00","IconID":7,"Title":"t"}]})";
  auto r = decode<Rec>(body);
  ASSERT_TRUE(r.has_value());
  auto again = decode<Rec>(toJson(*r).dump());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  EXPECT_EQ(again->Items->at(0).CreatedAt, r->Items->at(0).CreatedAt);
  EXPECT_EQ(toJson(*again), toJson(*r));
}

}  // namespace
}  // namespace tarnwick::jsonio
