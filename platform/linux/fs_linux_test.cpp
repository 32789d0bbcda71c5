#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/path.hpp"
#include "platform/testing/scratch.hpp"

namespace tarnwick::fs {
namespace {

using tarnwick::testing::ScratchDir;

// A reader of local state must never wait on what stands at its path.
TEST(ReadFile, OpensOnlyARegularFileAndNeverWaits) {
  ScratchDir dir;
  const std::string file = path::join({dir.path(), "note"}), fifo = path::join({dir.path(), "fifo"});
  {
    auto made = WriteFile::create(file);
    ASSERT_TRUE(made && made->write("x") && made->close());
  }
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = path::join({dir.path(), "link"});
  std::filesystem::create_symlink(file, link);

  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {file, true},        {link, true},  // a link to a regular file is read through
      {fifo, false},                      // without a writer, a blocking open would wait forever
      {dir.path(), false}, {"/dev/null", false},
  };
  for (const auto& c : cases) {
    auto f = ReadFile::open(c.path);
    EXPECT_EQ(static_cast<bool>(f), c.opens) << c.path;
    if (f) {
      EXPECT_EQ(f->size(), 1) << c.path;  // the target's length, never the link's
    } else {
      EXPECT_EQ(f.error().text, "open " + c.path + ": not a regular file") << c.path;
    }
  }
}

}  // namespace
}  // namespace tarnwick::fs
