#pragma once

// The parts of the desktop shell that are the same on every OS: serving the
// file set, the page-side runtime, the message format between page and host,
// the event queue and the call rules. The OS files only carry them across.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/shell.hpp"

namespace tarnwick::shell::detail {

// The page's origin: a fixed custom scheme, so local storage stays with the
// page from run to run whatever folder the launcher is started from.
inline constexpr const char* kScheme = "tarnwick";
inline constexpr std::string_view kHost = "app";
inline constexpr const char* kStartURL = "tarnwick://app/";

// The content type for a file name, by its extension.
std::string_view contentTypeFor(std::string_view path);

struct AssetReply {
  int status = 404;
  std::string_view contentType;
  std::span<const unsigned char> body;
};
// Answers a request for `path` (as it stands in the address, before decoding)
// at `host`: "/" and "/index.html" give the page, "/assets/NAME" that file,
// everything else 404.
AssetReply serveAsset(std::span<const AssetFile> files, std::string_view host, std::string_view path);

// A JSON text that can stand in a script as an expression; text that is not
// valid UTF-8 is replaced rather than refused.
std::string scriptJson(const nlohmann::json& value);

// The page-side runtime, with one function under `App` per method name. Runs
// before any of the page's own scripts.
std::string runtimeScript(const std::vector<std::string>& methodNames);

// Settles the page's promise for call `id`: resolved with `value`, or
// rejected with the text `value` holds.
std::string settleScript(const nlohmann::json& id, bool ok, const nlohmann::json& value);

struct Event {
  std::string name;
  nlohmann::json value;
};
// Delivers a batch of events, in order, to the page's subscribers.
std::string eventsScript(const std::vector<Event>& batch);

// Events waiting for the next delivery to the page. A coalesced event (a
// progress value) only says where something stands, so a newer one replaces an
// older one of the same name that has not gone out yet; but never across another event, so a
// progress value sent after a status never overtakes it, nor one sent before
// it lags behind it. Every other event is kept, in order. Any thread.
class EventOutbox {
 public:
  EventOutbox() = default;
  explicit EventOutbox(std::vector<std::string> coalesced) : coalesced_(std::move(coalesced)) {}
  // Sets the coalesced names; before the first push.
  void coalesce(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    coalesced_ = std::move(names);
  }

  // True when the caller must arrange a delivery: the first event since the
  // last take().
  bool push(std::string_view name, nlohmann::json value);
  std::vector<Event> take();
  bool empty();

 private:
  bool coalesces(std::string_view name) const;

  std::mutex mu_;
  std::vector<std::string> coalesced_;
  std::vector<Event> items_;
  // Where the run of progress events that may still be merged begins.
  std::size_t mergeFrom_ = 0;
  bool armed_ = false;
};

// A message from the page's runtime.
struct PageMessage {
  enum class Kind { Invalid, Ready, Call, Drag, Minimise, Quit };
  Kind kind = Kind::Invalid;
  nlohmann::json id;  // calls: echoed back as it came
  std::string method;
  nlohmann::json args;
};
PageMessage parsePageMessage(std::string_view text);

// The rejection for a name that no bound method has.
std::string unknownMethodText(std::string_view name);

}  // namespace tarnwick::shell::detail
