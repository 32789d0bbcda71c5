/*
 * Tests readManifest on literal JSON bodies. It must fill the manifest's fields and file entries
 * and match keys whatever their letter case. It must skip unknown keys, however deeply nested, and
 * leave fields empty for null or missing keys. It must stop after the first complete JSON value
 * and refuse values of the wrong kind with a non-empty error text. It must also cap the files list
 * at kMaxManifestEntries and take sizes across the whole int64 range.
 */
#include <gtest/gtest.h>

#include "updater/updater.hpp"

namespace tarnwick::updater {
namespace {

TEST(ReadManifest, ReadsEveryField) {
  // The second entry has size 0 and no url key, so the test also checks that an absent url reads
  // as an empty string.
  auto m = readManifest(R"({"app":"tarnwick","version":"1.2","base_url":"https://cdn/x","files":[
      {"path":"a.dll","size":12,"sha256":"AB","url":"https://u/a"},
      {"path":"b/c.pak","size":0,"sha256":"cd"}]})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->App, "tarnwick");
  EXPECT_EQ(m->Version, "1.2");
  EXPECT_EQ(m->BaseURL, "https://cdn/x");
  ASSERT_EQ(m->Files.size(), 2u);
  EXPECT_EQ(m->Files[0].Path, "a.dll");
  EXPECT_EQ(m->Files[0].Size, 12);
  EXPECT_EQ(m->Files[0].SHA256, "AB");
  EXPECT_EQ(m->Files[0].URL, "https://u/a");
  EXPECT_EQ(m->Files[1].Path, "b/c.pak");
  EXPECT_EQ(m->Files[1].URL, "");
}

TEST(ReadManifest, MatchesKeysWithoutLetterCaseAndSkipsUnknownOnes) {
  // "extra" and "more" mix nested arrays and objects, so skipping an unknown key must pass over a
  // whole nested value. "unknown" holds an object shaped like a file entry, and that object must
  // not end up in Files.
  auto m = readManifest(R"({"BASE_URL":"b","Files":[{"Path":"x","SIZE":3,"Sha256":"s","extra":{"a":[1,{"b":2}]},
      "more":[[],{}]}],"unknown":[{"path":"no"}],"n":null})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->BaseURL, "b");
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Path, "x");
  EXPECT_EQ(m->Files[0].Size, 3);
  EXPECT_EQ(m->Files[0].SHA256, "s");
}

TEST(ReadManifest, NullsAndMissingKeysLeaveFieldsEmpty) {
  struct Case {
    const char* body;
    std::size_t files;
  };
  // A whole body of "null" yields an empty manifest. A null entry inside "files" still counts as
  // an entry, so the last case expects 2 files with every field empty.
  const Case cases[] = {
      {"null", 0},
      {"{}", 0},
      {R"({"files":null})", 0},
      {R"({"files":[]})", 0},
      {R"({"app":null,"files":[null,{"path":null,"size":null}]})", 2},
  };
  for (const auto& c : cases) {
    auto m = readManifest(c.body);
    ASSERT_TRUE(m) << c.body << ": " << m.error().text;
    EXPECT_EQ(m->Files.size(), c.files) << c.body;
    for (const auto& f : m->Files) {
      EXPECT_EQ(f.Path, "");
      EXPECT_EQ(f.Size, 0);
    }
  }
}

TEST(ReadManifest, ReadsOnlyTheFirstValue) {
  // The text after the object is not valid JSON, yet the read succeeds with one file, so nothing
  // after the first complete value is parsed.
  auto m = readManifest(R"({"files":[{"path":"a"}]} trailing {not json)");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Files.size(), 1u);
}

TEST(ReadManifest, RefusesValuesOfTheWrongKind) {
  // The rows cover an empty or blank body and a top level that is not an object. They cover
  // "files" that is not an array of objects and a string field given another kind. They cover a
  // size that is not a plain integer (1.0 and 1e3 included) or lies one past either int64 bound,
  // and bodies cut off before they close.
  const char* cases[] = {
      "",
      "   ",
      "[]",
      "\"text\"",
      "42",
      R"({"files":{}})",
      R"({"files":"a"})",
      R"({"files":[1]})",
      R"({"files":[[]]})",
      R"({"app":5})",
      R"({"base_url":true})",
      R"({"version":{}})",
      R"({"files":[{"path":5}]})",
      R"({"files":[{"size":"12"}]})",
      R"({"files":[{"size":1.0}]})",
      R"({"files":[{"size":1e3}]})",
      R"({"files":[{"size":9223372036854775808}]})",
      R"({"files":[{"size":-9223372036854775809}]})",
      R"({"files":[{"sha256":["ab"]}]})",
      R"({"files":[{"url":false}]})",
      R"({"files":[{"path":"a"})",
      R"({"files":[{"path":"a"}],)",
  };
  for (const char* body : cases) {
    auto m = readManifest(body);
    EXPECT_FALSE(m) << body;
    if (!m) {
      EXPECT_FALSE(m.error().text.empty()) << body;
    }
  }
}

TEST(ReadManifest, ListsAtMostAMillionEntries) {
  static_assert(kMaxManifestEntries == 1'000'000);
  // Builds {"files":[{},{},...]} with `entries` empty objects; reserve allows 3 bytes per ",{}"
  // plus the closing "]}".
  auto body = [](std::size_t entries) {
    std::string b = R"({"files":[)";
    b.reserve(b.size() + entries * 3 + 2);
    for (std::size_t i = 0; i < entries; ++i) b += i ? ",{}" : "{}";
    return b + "]}";
  };
  // Exactly kMaxManifestEntries entries are accepted, and one more fails with the exact message
  // naming the field and the limit.
  auto atLimit = readManifest(body(kMaxManifestEntries));
  ASSERT_TRUE(atLimit) << atLimit.error().text;
  EXPECT_EQ(atLimit->Files.size(), kMaxManifestEntries);
  auto over = readManifest(body(kMaxManifestEntries + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, R"(json: field "files": more than 1000000 elements)");
}

TEST(ReadManifest, AcceptsTheWholeInt64Range) {
  // These are the two int64 bounds, each one closer to zero than the refused sizes in
  // RefusesValuesOfTheWrongKind.
  auto m = readManifest(R"({"files":[{"size":9223372036854775807},{"size":-9223372036854775808}]})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->Files[0].Size, INT64_MAX);
  EXPECT_EQ(m->Files[1].Size, INT64_MIN);
}

}  // namespace
}  // namespace tarnwick::updater
