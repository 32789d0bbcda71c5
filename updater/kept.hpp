#pragma once

// A fetched document kept in the data folder with the validators it came
// with (ETag, Last-Modified), so that the next fetch can ask "changed since?"
// and a 304 costs a few hundred bytes. Used by the game manifest and the
// launcher's self-update description alike.
//
// On disk: the document at `file`, its signature at `file` + ".sig" and a
// small description at `file` + ".json" (the address it came from, the
// validators and the SHA-256 of both), written last so that it always speaks
// of the bytes beside it. A copy whose bytes do not match that description is
// dropped on reading; what it says is checked again by the caller exactly as
// a fetched document is (signature, its own rules).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace tarnwick::updater {

struct KeptCopy {
  std::string body;
  std::string signature;  // empty: none was checked
  std::string etag;
  std::string lastModified;
};

struct KeptPlace {
  std::string file;        // the document's path; ".sig" and ".json" beside it
  std::size_t maxBody = 0;  // larger documents are not kept
  std::string_view what;    // for the log: "manifest", "launcher description"
};

// The copy kept for `address`, whole and as it was written, or nothing (a copy
// that does not read whole is dropped).
std::optional<KeptCopy> readKept(const KeptPlace& place, const std::string& address);
void keepCopy(const KeptPlace& place, const std::string& address, const KeptCopy& copy);
void dropKept(const KeptPlace& place);

// The conditional headers asking whether `kept` is still current.
void askIfChanged(http::RequestOptions& opts, const KeptCopy& kept);

// Bytes held in memory, read like a live 200 answer: the kept copy on a 304.
std::unique_ptr<http::Response> keptBody(std::string body, std::string url);

// A live body that also copies what its reader takes into `copy`, up to
// `limit` bytes; past it the copy is let go and `whole` turns false.
std::unique_ptr<http::Response> copyingBody(std::unique_ptr<http::Response> inner, std::string& copy, bool& whole,
                                            std::size_t limit);

}  // namespace tarnwick::updater
