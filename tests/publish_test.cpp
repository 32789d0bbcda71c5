// tarnwick-publish: the manifest and launcher documents it writes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "platform/signature.hpp"
#include "platform/strings.hpp"
#include "platform/testing/scratch.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

void writeFile(const stdfs::path& p, const std::string& content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string readText(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json readJson(const stdfs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// The tool under test: this build's, or another one named by TARNWICK_PUBLISH
// (the Windows build's, run through wine).
std::string toolPath() {
  const char* other = std::getenv("TARNWICK_PUBLISH");
  return other && *other ? std::string(other) : std::string(TARNWICK_PUBLISH_PATH);
}
bool windowsTool() { return toolPath().ends_with("-wine"); }

int publish(const std::string& args) { return std::system((toolPath() + " " + args).c_str()); }

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Publish, ManifestListsEveryFileSortedWithSizeAndDigest) {
  tarnwick::testing::ScratchDir t;
  const auto client = std::filesystem::path(t.path()) / "client";
  writeFile(client / "b.txt", "abc");
  writeFile(client / "a" / "z.bin", "");
  writeFile(client / "a" / ".hidden", "abc");
  writeFile(client / "A.txt", std::string(3 << 20, 'x'));  // several buffers' worth
  const auto out = std::filesystem::path(t.path()) / "manifest.php";
  EXPECT_NE(publish(client.string() + " " + out.string() + " 2>/dev/null"), 0);  // no sub-command
  ASSERT_EQ(publish("manifest " + client.string() + " " + out.string() + " --base-url https://x/files/"), 0);

  const json m = readJson(out);
  EXPECT_EQ(m.at("base_url"), "https://x/files/");
  const json& f = m.at("files");
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].at("path"), "A.txt");
  EXPECT_EQ(f[0].at("size"), 3 << 20);
  EXPECT_EQ(f[1].at("path"), "a/.hidden");
  EXPECT_EQ(f[1].at("sha256"), kAbc);
  EXPECT_EQ(f[2].at("path"), "a/z.bin");
  EXPECT_EQ(f[2].at("size"), 0);
  EXPECT_EQ(f[2].at("sha256"), kEmpty);
  EXPECT_EQ(f[3].at("path"), "b.txt");
  EXPECT_EQ(f[3].at("size"), 3);
  EXPECT_FALSE(f[3].contains("url"));
}

// Files from 4 MiB up get a chunk index beside the manifest, named by their
// digest and vouched for by their entry; smaller ones and a threshold of 0 none.
TEST(Publish, LargeFilesGetAChunkIndexTheManifestVouchesFor) {
  tarnwick::testing::ScratchDir t;
  const auto client = stdfs::path(t.path()) / "client";
  std::string big(5 << 20, '\0');
  unsigned x = 1;
  for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  writeFile(client / "big.pak", big);
  writeFile(client / "copy.pak", big);
  writeFile(client / "small.bin", std::string((4 << 20) - 1, 'x'));
  const auto out = stdfs::path(t.path()) / "site" / "manifest.php";
  ASSERT_EQ(publish("manifest " + client.string() + " " + out.string() + " 2>/dev/null"), 0);
  const json m = readJson(out);
  const json& f = m.at("files");
  ASSERT_EQ(f.size(), 3u);
  ASSERT_TRUE(f[0].contains("chunks"));
  EXPECT_EQ(f[0].at("chunks"), f[1].at("chunks"));
  EXPECT_FALSE(f[2].contains("chunks"));
  const auto chunks = stdfs::path(t.path()) / "site" / "chunks";
  const std::string index = readText(chunks / (f[0].at("sha256").get<std::string>() + ".chunks"));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(chunks), stdfs::directory_iterator()), 1);
  EXPECT_EQ(index.substr(0, 8), "TWKCHUNK");
  EXPECT_EQ(static_cast<std::int64_t>(index.size()), f[0].at("chunks").at("size").get<std::int64_t>());
  EXPECT_LE(index.size(), big.size() / 1000);
  tarnwick::crypto::Sha256 sha;
  sha.update(index);
  EXPECT_EQ(f[0].at("chunks").at("sha256"), sha.finishHex());

  const auto elsewhere = stdfs::path(t.path()) / "elsewhere";
  ASSERT_EQ(publish("manifest " + client.string() + " " + out.string() + " --chunks " + elsewhere.string() +
                    " --chunks-from 0 2>/dev/null"),
            0);
  EXPECT_FALSE(readJson(out).at("files")[0].contains("chunks"));
  EXPECT_FALSE(stdfs::exists(elsewhere));
}

// Runs the command and gives its exit code and standard error.
std::pair<int, std::string> publishWithErrors(const std::string& args, const stdfs::path& errFile) {
  const int rc = publish(args + " 2>" + errFile.string());
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  return {rc, ss.str()};
}

// A manifest, its signature or its chunk indexes written inside the client
// folder would be published as client files by the next run: refused before
// anything is written, by name.
TEST(Publish, OutputInsideTheClientFolderIsRefused) {
  struct Case {
    const char* name;
    std::string out;     // below the scratch folder
    std::string chunks;  // "": the default, beside the manifest
    const char* named;   // what the refusal names
    bool refused;
  };
  const Case cases[] = {
      {"the manifest in the client folder", "client/manifest.json", "", "the manifest", true},
      {"the manifest in a subfolder of it", "client/sub/manifest.json", "", "the manifest", true},
      {"through \"..\"", "site/../client/manifest.json", "", "the manifest", true},
      {"the chunks folder in it", "site/manifest.json", "client/chunks", "the chunks folder", true},
      {"the chunks folder the client folder itself", "site/manifest.json", "client", "the chunks folder", true},
      {"a sibling folder whose name starts alike", "client2/manifest.json", "client2/chunks", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnwick::testing::ScratchDir t;
    const auto root = stdfs::path(t.path());
    const auto client = root / "client";
    std::string big(5 << 20, '\0');
    unsigned x = 7;
    for (auto& ch : big) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    writeFile(client / "big.pak", big);
    writeFile(client / "a.txt", "abc");
    std::string args = "manifest " + client.string() + " " + (root / c.out).string();
    if (!c.chunks.empty()) args += " --chunks " + (root / c.chunks).string();
    const auto [rc, err] = publishWithErrors(args, root / "err.txt");
    if (!c.refused) {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_EQ(readJson(root / c.out).at("files").size(), 2u);
      continue;
    }
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find("is inside the client folder"), std::string::npos) << err;
    // Nothing written: the client folder holds its two files only.
    std::size_t inClient = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(client)) inClient += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(inClient, 2u);
  }
}

TEST(Publish, FileNamesTheLauncherRefusesAreNamedAndFailTheManifest) {
  if (windowsTool())
    GTEST_SKIP() << "a Windows folder cannot hold these names; wine shows the Linux files under other names";
  tarnwick::testing::ScratchDir t;
  const auto client = stdfs::path(t.path()) / "client";
  const auto out = stdfs::path(t.path()) / "manifest.php";
  const auto err = stdfs::path(t.path()) / "err.txt";
  writeFile(client / "ok.txt", "abc");
  writeFile(client / "data" / "fine.pak", "");
  const std::vector<std::string> unsafe = {
      // what the launcher's path rule refuses
      "data/a:b.txt",
      "nul",
      "data/con/x.txt",
      "LPT1.log",
      "a/b../c",
      // what Windows cannot store under the listed name
      "trailing.",
      "blank ",
      "dir./x",
      // what no JSON text can name
      "bad\xff.bin",
      // characters no Windows name holds
      "tab\tname",
      "bell\x07",
      "data/new\nline.txt",
      "a<b",
      "a>b",
      "a|b",
      "what?.txt",
      "star*.pak",
      "say \"hi\"",
      "back\\slash.txt",
      // a name whose temporary "NAME.part.resume" passes 255 bytes
      std::string(244, 'n'),
      "data/" + std::string(250, 'l') + ".pak",
  };
  for (const auto& u : unsafe) writeFile(client / u, "x");
  // The longest name that still leaves room for its temporary names.
  const std::string longest(243, 'm');
  writeFile(client / longest, "x");

  auto [rc, text] = publishWithErrors("manifest " + client.string() + " " + out.string(), err);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(stdfs::exists(out));
  for (const auto& u : unsafe)
    EXPECT_NE(text.find("unsafe file name " + tarnwick::text::quote(u)), std::string::npos) << u << "\n" << text;
  EXPECT_EQ(text.find(longest), std::string::npos) << text;

  std::tie(rc, text) = publishWithErrors("manifest " + client.string() + " " + out.string() + " --skip-unsafe", err);
  ASSERT_EQ(rc, 0) << text;
  const json m = readJson(out);
  ASSERT_EQ(m.at("files").size(), 3u);
  EXPECT_EQ(m.at("files")[0].at("path"), "data/fine.pak");
  EXPECT_EQ(m.at("files")[1].at("path"), longest);
  EXPECT_EQ(m.at("files")[2].at("path"), "ok.txt");
  EXPECT_NE(text.find("warning: left out \"data/a:b.txt\""), std::string::npos) << text;
  EXPECT_NE(text.find("warning: left out \"trailing.\""), std::string::npos) << text;
}

// Names Windows folds into one (letter case), a file that is also another
// entry's folder, and a folder named as another entry's temporary file: a
// launcher could not place both, so the later one in path order is refused
// with the one it clashes with.
TEST(Publish, NamesThatClashOnAPlayersDiskAreRefusedNamingBoth) {
  if (windowsTool()) GTEST_SKIP() << "a Windows folder cannot hold both names of a clash";
  struct Case {
    std::vector<std::string> files;
    std::string refused, with;  // empty: no clash, every file listed
  } cases[] = {
      {{"Readme.txt", "README.TXT"}, "Readme.txt", "README.TXT"},
      {{"dane/Żółw.pak", "dane/żÓŁW.pak"}, "dane/żÓŁW.pak", "dane/Żółw.pak"},
      {{"Été/x", "éTÉ/x"}, "éTÉ/x", "Été/x"},
      {{"Été/x", "éTÉ/y"}, "", ""},  // one folder on Windows, two files in it
      {{"Файл.txt", "фАЙЛ.txt"}, "фАЙЛ.txt", "Файл.txt"},
      {{"ΑΒΓ", "αβγ/δ"}, "αβγ/δ", "ΑΒΓ"},
      {{"a", "A/b"}, "a", "A/b"},
      {{"Data/x.pak", "data"}, "data", "Data/x.pak"},
      {{"a/b", "A/B/c"}, "a/b", "A/B/c"},
      {{"x", "x.part/y"}, "x.part/y", "x"},
      {{"x", "X.Part/y/z"}, "x", "X.Part/y/z"},
      {{"x", "x.part.resume/y"}, "x.part.resume/y", "x"},
      // what a launcher places side by side
      {{"x", "x.part"}, "", ""},
      {{"ab", "a/b"}, "", ""},
      {{"a/b", "A.b"}, "", ""},
      {{"ł.txt", "l.txt"}, "", ""},
      {{"×", "÷"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.front() + " + " + c.files.back());
    tarnwick::testing::ScratchDir t;
    const auto client = stdfs::path(t.path()) / "client";
    const auto out = stdfs::path(t.path()) / "manifest.php";
    for (const auto& f : c.files) writeFile(client / f, f);
    auto [rc, text] =
        publishWithErrors("manifest " + client.string() + " " + out.string(), stdfs::path(t.path()) / "err");
    if (c.refused.empty()) {
      ASSERT_EQ(rc, 0) << text;
      EXPECT_EQ(readJson(out).at("files").size(), c.files.size());
      continue;
    }
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(stdfs::exists(out));
    const std::string named = "clashing file name " + tarnwick::text::quote(c.refused) + ": ";
    const auto at = text.find(named);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(tarnwick::text::quote(c.with), at), std::string::npos) << text;

    std::tie(rc, text) = publishWithErrors("manifest " + client.string() + " " + out.string() + " --skip-unsafe",
                                           stdfs::path(t.path()) / "err");
    ASSERT_EQ(rc, 0) << text;
    const json files = readJson(out).at("files");
    ASSERT_EQ(files.size(), c.files.size() - 1);
    for (const auto& f : files) EXPECT_NE(f.at("path"), c.refused);
    EXPECT_NE(text.find("warning: left out " + tarnwick::text::quote(c.refused)), std::string::npos) << text;
  }
}

// A link is listed under its own name with its target's bytes, when it leads
// to a file inside the folder; any other link is named and refused.
TEST(Publish, LinksToFilesInsideTheFolderAreListedUnderTheirOwnName) {
  if (windowsTool()) GTEST_SKIP() << "wine shows a Linux link as the file or folder it leads to";
  tarnwick::testing::ScratchDir t;
  const auto client = stdfs::path(t.path()) / "client";
  const auto out = stdfs::path(t.path()) / "manifest.php";
  writeFile(client / "ok.txt", "abc");
  writeFile(client / "data" / "f.pak", "");
  writeFile(stdfs::path(t.path()) / "secret.txt", "not for players");
  stdfs::create_symlink("ok.txt", client / "same.txt");
  stdfs::create_symlink("../ok.txt", client / "data" / "up.txt");
  stdfs::create_symlink("data", client / "linked");
  stdfs::create_symlink("../secret.txt", client / "outside.txt");
  stdfs::create_symlink("missing.txt", client / "dangling.txt");
  stdfs::create_symlink("loop", client / "loop");
  const std::pair<std::string, std::string> refused[] = {
      {"dangling.txt", "a link to nothing"},
      {"linked", "a link to a folder"},
      {"loop", "a link to nothing"},
      {"outside.txt", "a link to a file outside"},
  };

  auto [rc, text] =
      publishWithErrors("manifest " + client.string() + " " + out.string(), stdfs::path(t.path()) / "err");
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(stdfs::exists(out));
  for (const auto& [name, why] : refused)
    EXPECT_NE(text.find("link \"" + name + "\": " + why), std::string::npos) << name << "\n" << text;

  std::tie(rc, text) = publishWithErrors("manifest " + client.string() + " " + out.string() + " --skip-unsafe",
                                         stdfs::path(t.path()) / "err");
  ASSERT_EQ(rc, 0) << text;
  std::vector<std::pair<std::string, std::string>> listed;
  const json m = readJson(out);
  for (const auto& f : m.at("files")) listed.emplace_back(f.at("path"), f.at("sha256"));
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"data/f.pak", kEmpty}, {"data/up.txt", kAbc}, {"ok.txt", kAbc}, {"same.txt", kAbc}}));
  for (const auto& [name, why] : refused)
    EXPECT_NE(text.find("warning: left out \"" + name + "\""), std::string::npos) << name << "\n" << text;
}

// A file still being written (a build copying into the folder) would be
// published with a digest of bytes that no longer exist.
TEST(Publish, AFileThatChangesWhileItIsHashedFailsTheRunNamingIt) {
  tarnwick::testing::ScratchDir t;
  const auto client = stdfs::path(t.path()) / "client";
  const auto out = stdfs::path(t.path()) / "manifest.php";
  writeFile(client / "still.txt", "abc");
  writeFile(client / "growing.pak", std::string(32 << 20, 'g'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream f(client / "growing.pak", std::ios::binary | std::ios::app);
    while (!stop) {
      f << 'x' << std::flush;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto [rc, text] =
      publishWithErrors("manifest " + client.string() + " " + out.string(), stdfs::path(t.path()) / "err");
  stop = true;
  writer.join();
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(stdfs::exists(out));
  EXPECT_NE(text.find("\"growing.pak\" changed while it was read"), std::string::npos) << text;
}

TEST(Publish, LauncherDescription) {
  tarnwick::testing::ScratchDir t;
  writeFile(std::filesystem::path(t.path()) / "launcher.exe", "abc");
  const auto out = std::filesystem::path(t.path()) / "launcher.php";
  ASSERT_EQ(publish("launcher " + (std::filesystem::path(t.path()) / "launcher.exe").string() + " " + out.string() + " --url /l/launcher.exe"),
            0);
  const json l = readJson(out);
  EXPECT_EQ(l, json({{"name", "launcher.exe"}, {"size", 3}, {"sha256", kAbc}, {"url", "/l/launcher.exe"}}));
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".sig")) << "unsigned without --sign";
  EXPECT_NE(publish("launcher " + (std::filesystem::path(t.path()) / "missing").string() + " " + out.string() + " --url /x 2>/dev/null"), 0);
}

// A publisher whose folders and files carry Polish letters; on Windows a tool
// that opened files by their ANSI names could not find them.
TEST(Publish, FoldersAndFilesWithNonAsciiNames) {
  tarnwick::testing::ScratchDir t;
  const stdfs::path home = stdfs::path(t.path()) / "Łukasz";
  const stdfs::path client = home / "client";
  writeFile(client / "zażółć gęślą.txt", "abc");
  writeFile(client / "źródła" / "dźwięki.pak", "");
  writeFile(client / "plain.ini", "abc");
  const stdfs::path out = home / "manifest.php";
  ASSERT_EQ(publish("manifest '" + client.string() + "' '" + out.string() + "'"), 0);
  const json m = readJson(out);
  ASSERT_EQ(m.at("files").size(), 3u);
  EXPECT_EQ(m.at("files")[0], json({{"path", "plain.ini"}, {"size", 3}, {"sha256", kAbc}}));
  EXPECT_EQ(m.at("files")[1], json({{"path", "zażółć gęślą.txt"}, {"size", 3}, {"sha256", kAbc}}));
  EXPECT_EQ(m.at("files")[2], json({{"path", "źródła/dźwięki.pak"}, {"size", 0}, {"sha256", kEmpty}}));
  EXPECT_FALSE(stdfs::exists(out.string() + ".tmp"));

  const stdfs::path exe = home / "Tarnwick Łódź.exe";
  writeFile(exe, "abc");
  const stdfs::path description = home / "launcher.php";
  ASSERT_EQ(publish("launcher '" + exe.string() + "' '" + description.string() + "' --url /l/x.exe"), 0);
  EXPECT_EQ(readJson(description).at("name"), "Tarnwick Łódź.exe");
}

TEST(Publish, KeygenWritesAPrivateKeyForItsOwnerAloneAndNeverReplacesIt) {
  if (windowsTool()) GTEST_SKIP() << "keys are made and documents signed by the Linux build";
  tarnwick::testing::ScratchDir t;
  const auto keys = stdfs::path(t.path()) / "keys";
  ASSERT_EQ(publish("keygen " + keys.string() + " 2>/dev/null"), 0);
  struct stat st {};
  ASSERT_EQ(::stat((keys / "private.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string priv = readText(keys / "private.pem");
  auto pub = tarnwick::signature::readPublicKeysPem(readText(keys / "public.pem"));
  ASSERT_TRUE(pub);
  EXPECT_EQ(tarnwick::signature::publicKeyOf(priv), pub->front());

  EXPECT_NE(publish("keygen " + keys.string() + " 2>/dev/null"), 0);
  EXPECT_EQ(readText(keys / "private.pem"), priv);
}

TEST(Publish, SignedDocumentsCarryTheirTimeAndASignatureOfTheirExactBytes) {
  if (windowsTool()) GTEST_SKIP() << "keys are made and documents signed by the Linux build";
  tarnwick::testing::ScratchDir t;
  const stdfs::path dir(t.path());
  ASSERT_EQ(publish("keygen " + (dir / "keys").string() + " 2>/dev/null"), 0);
  const auto pub = tarnwick::signature::readPublicKeysPem(readText(dir / "keys" / "public.pem"))->front();
  writeFile(dir / "client" / "Tarnwick", "abc");
  writeFile(dir / "launcher.exe", "abc");
  const std::string sign = " --sign " + (dir / "keys" / "private.pem").string();
  ASSERT_EQ(publish("manifest " + (dir / "client").string() + " " + (dir / "manifest.php").string() + sign + " 2>/dev/null"), 0);
  ASSERT_EQ(publish("launcher " + (dir / "launcher.exe").string() + " " + (dir / "launcher.php").string() + " --url /l" + sign), 0);

  const auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
  // Each signature covers its kind's line and then the document's bytes, and nothing else.
  const std::pair<const char*, std::string> kinds[] = {{"manifest.php", "tarnwick-manifest-v1\n"},
                                                       {"launcher.php", "tarnwick-launcher-v1\n"}};
  for (const auto& [name, kindLine] : kinds) {
    const std::string text = readText(dir / name);
    auto sig = tarnwick::signature::readSignatureFile(readText(dir / (std::string(name) + ".sig")));
    ASSERT_TRUE(sig) << name;
    EXPECT_TRUE(tarnwick::signature::verify(pub, kindLine + text, *sig)) << name;
    EXPECT_FALSE(tarnwick::signature::verify(pub, text, *sig)) << name;
    auto at = tarnwick::jsonio::parseRFC3339(json::parse(text).at("signed_at").get<std::string>());
    ASSERT_TRUE(at) << name;
    EXPECT_GT(at->unixSeconds, std::chrono::system_clock::to_time_t(before)) << name;
    EXPECT_EQ(at->offsetMinutes, 0) << name;
  }
  EXPECT_EQ(json::parse(readText(dir / "manifest.php")).at("files").size(), 1u);

  // A key that cannot be read publishes nothing.
  writeFile(dir / "bad.pem", "not a key");
  EXPECT_NE(publish("manifest " + (dir / "client").string() + " " + (dir / "other.php").string() + " --sign " +
                    (dir / "bad.pem").string() + " 2>/dev/null"),
            0);
  EXPECT_NE(publish("launcher " + (dir / "launcher.exe").string() + " " + (dir / "other.php").string() +
                    " --url /l --sign " + (dir / "keys" / "public.pem").string() + " 2>/dev/null"),
            0);
  EXPECT_FALSE(stdfs::exists(dir / "other.php"));
  EXPECT_FALSE(stdfs::exists(dir / "other.php.sig"));
}

// The Windows build only checks signatures: asked to make a key or to sign,
// it says where that is done and leaves no half-published document behind.
TEST(Publish, WindowsBuildRefusesToSignAndWritesNothing) {
  if (!windowsTool()) GTEST_SKIP() << "the Windows build's tool only";
  tarnwick::testing::ScratchDir t;
  const stdfs::path dir(t.path());
  auto [rc, text] = publishWithErrors("keygen " + (dir / "keys").string(), dir / "err.txt");
  EXPECT_NE(rc, 0);
  EXPECT_NE(text.find("signing keys are made on Linux"), std::string::npos) << text;
  EXPECT_FALSE(stdfs::exists(dir / "keys" / "private.pem"));

  writeFile(dir / "client" / "Tarnwick", "abc");
  writeFile(dir / "key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  std::tie(rc, text) = publishWithErrors("manifest " + (dir / "client").string() + " " + (dir / "manifest.php").string() +
                                             " --sign " + (dir / "key.pem").string(),
                                         dir / "err.txt");
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(stdfs::exists(dir / "manifest.php"));
  EXPECT_FALSE(stdfs::exists(dir / "manifest.php.sig"));
}

}  // namespace
