#include "selfupdate/launcher_info.hpp"

#include <gtest/gtest.h>

namespace tarnwick::selfupdate {
namespace {

TEST(LauncherInfo, ReadsByTheReaderRules) {
  struct Case {
    std::string name, body;
    LauncherInfo want;
  };
  const Case cases[] = {
      {"all keys", R"({"name":"l.exe","size":12,"sha256":"ab","url":"/x"})", {"l.exe", 12, "ab", "/x"}},
      {"other letter case", R"({"NAME":"l","Size":3,"SHA256":"AB","Url":"u"})", {"l", 3, "AB", "u"}},
      {"unknown keys ignored", R"({"size":3,"extra":[1,2],"version":"9"})", {"", 3, "", ""}},
      {"nulls and gaps stay empty", R"({"name":null,"size":null,"sha256":null})", {"", 0, "", ""}},
      {"only the first value counts", R"({"size":7} {"size":8} trailing junk)", {"", 7, "", ""}},
      {"largest size", R"({"size":9223372036854775807})", {"", INT64_MAX, "", ""}},
      {"negative size", R"({"size":-4})", {"", -4, "", ""}},
  };
  for (const auto& c : cases) {
    auto r = readLauncherInfo(c.body);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->Name, c.want.Name) << c.name;
    EXPECT_EQ(r->Size, c.want.Size) << c.name;
    EXPECT_EQ(r->SHA256, c.want.SHA256) << c.name;
    EXPECT_EQ(r->URL, c.want.URL) << c.name;
  }
}

TEST(LauncherInfo, WrongKindsAndBrokenDocumentsFail) {
  const char* bodies[] = {
      R"({"size":"12"})",  R"({"size":1.5})", R"({"size":1e3})", R"({"size":9223372036854775808})",
      R"({"sha256":64})",  R"({"url":{}})",   R"({"name":true})", R"([1,2])",
      R"("text")",         "",              R"({"size":)",
  };
  for (const char* b : bodies) EXPECT_FALSE(readLauncherInfo(b)) << b;
}

TEST(LauncherInfo, WritesAllFourKeys) {
  auto j = toJson(LauncherInfo{});
  EXPECT_EQ(j.dump(), R"({"name":"","sha256":"","size":0,"url":""})");
}

}  // namespace
}  // namespace tarnwick::selfupdate
