/*
 * Checks how jsonio decodes launcherInfo from a fake 200 response. Keys may come in any letter
 * case, unknown keys are skipped, nulls leave fields empty, and only the first value is read.
 * Values of the wrong kind fail, and writing the struct always emits all four keys.
 */
#include "selfupdate/launcher_info.hpp"

#include <gtest/gtest.h>

#include "selfupdate/test_support.hpp"

namespace tarnwick::selfupdate {
namespace {

Result<launcherInfo> read(const std::string& body) {
  testing::FakeResponse r(200, body);
  // 1 << 20 caps the read at 1 MiB, far above any case here.
  return jsonio::decodeFirst<launcherInfo>(r, 1 << 20);
}

TEST(LauncherInfo, ReadsItsKeysInAnyLetterCaseAndOnlyTheFirstValue) {
  struct Case {
    std::string name, body;
    launcherInfo want;
  };
  const Case cases[] = {
      {"all keys", R"({"name":"l.exe","size":12,"sha256":"ab","url":"/x"})", {"l.exe", 12, "ab", "/x"}},
      {"other letter case", R"({"NAME":"l","Size":3,"SHA256":"AB","Url":"u"})", {"l", 3, "AB", "u"}},
      {"unknown keys ignored", R"({"size":3,"extra":[1,2],"version":"9"})", {"", 3, "", ""}},
      {"nulls stay empty", R"({"name":null,"size":null,"sha256":null})", {"", 0, "", ""}},
      {"first value only", R"({"size":7} {"size":8} trailing junk)", {"", 7, "", ""}},
  };
  for (const auto& c : cases) {
    auto r = read(c.body);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->Name, c.want.Name) << c.name;
    EXPECT_EQ(r->Size, c.want.Size) << c.name;
    EXPECT_EQ(r->SHA256, c.want.SHA256) << c.name;
    EXPECT_EQ(r->URL, c.want.URL) << c.name;
  }
}

TEST(LauncherInfo, WrongKindsFail) {
  // The empty body fails because it holds no value at all, unlike "null"; "[1]" fails as a
  // non-object.
  const char* bodies[] = {R"({"size":"12"})", R"({"size":1.5})", R"({"sha256":64})", R"({"url":{}})", R"([1])", ""};
  for (const char* b : bodies) EXPECT_FALSE(read(b)) << b;
}

TEST(LauncherInfo, WritesAllFourKeys) {
  auto j = jsonio::toJson<nlohmann::ordered_json>(launcherInfo{});
  EXPECT_EQ(j.dump(), R"({"name":"","size":0,"sha256":"","url":""})");
}

}  // namespace
}  // namespace tarnwick::selfupdate
