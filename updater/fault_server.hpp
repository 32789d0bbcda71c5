#pragma once

// A loopback HTTP server for tests that misbehave on purpose: bodies cut off
// in the middle, stalls, redirects to nowhere, gzip with a declared length,
// slow bodies. Routes may be added while it runs. Given a TLS identity it
// serves https instead (where the server library has TLS).


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include <httplib.h>

#include "platform/testing/gzip.hpp"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "platform/testing/tls_identity.hpp"
#endif

namespace tarnwick::updater::testing {

class FaultServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FaultServer() : FaultServer(std::make_unique<httplib::Server>(), "http") {}
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  explicit FaultServer(const tarnwick::testing::TlsIdentity* tls)
      : FaultServer(std::make_unique<httplib::SSLServer>(tls->cert(), tls->key()), "https") {}
#endif

 private:
  FaultServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        ++hits_[req.path];
        if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
        res.set_content("not found", "text/plain");
      }
    });
    // One request per connection, and every answer says so: the shared
    // client keeps connections open, and a server waiting on them would hold
    // up its own shutdown. The keep-alive time is also how long a new
    // connection may take to send its request: at 0 the server gave up after
    // 10 ms and closed it unanswered (an empty reply on a loaded machine).
    server_->set_keep_alive_timeout(2);
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 public:
  ~FaultServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    release_.notify_all();
    server_->stop();
    thread_.join();
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void route(const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }

  // 200 with the body and its length.
  void file(const std::string& path, std::string body) {
    route(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
  // Declares `body`'s length, sends the first `sent` bytes, then drops the connection.
  void dropAfter(const std::string& path, std::string body, std::size_t sent) {
    route(path, [body = std::move(body), sent](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), sent);
                                 return false;
                               });
    });
  }
  // Sends the first `sent` bytes, then nothing until the server stops. With
  // an ETag the bytes so far may be resumed.
  void stallAfter(const std::string& path, std::string body, std::size_t sent, const std::string& etag = {}) {
    route(path, [this, body = std::move(body), sent, etag](const httplib::Request&, httplib::Response& res) {
      if (!etag.empty()) res.set_header("ETag", etag);
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body.data(), sent);
                                 std::unique_lock lock(mu_);
                                 release_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_; });
                                 return false;
                               });
    });
  }
  // Sends the body in pieces with a pause after each. maxSlowAtOnce() tells
  // how many such bodies were under way at the same time, at most.
  void slow(const std::string& path, std::string body, std::size_t piece, std::chrono::milliseconds pause) {
    route(path, [this, body = std::move(body), piece, pause](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body, piece, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::size_t n = std::min(piece, body.size() - offset);
                                 {
                                   std::lock_guard lock(mu_);
                                   if (offset == 0) maxSlow_ = std::max(maxSlow_, ++slowNow_);
                                   if (offset + n >= body.size()) --slowNow_;
                                 }
                                 if (!sink.write(body.data() + offset, n)) return false;
                                 std::unique_lock lock(mu_);
                                 return !release_.wait_for(lock, pause, [&] { return stopping_; });
                               });
    });
  }
  int maxSlowAtOnce() {
    std::lock_guard lock(mu_);
    return maxSlow_;
  }

  // A file served as a server with byte ranges serves it: with an ETag;
  // "Range: bytes=N-" gets 206 and the rest while If-Range (when sent)
  // equals the ETag, and 200 with the whole body otherwise. Tests change the
  // fields between requests (under lock()). Sent chunked, so the server
  // library applies no range of its own.
  struct RangedFile {
    std::string body;
    std::string etag;
    bool rangesHonoured = true;
    std::optional<std::size_t> cutNextAfter;  // the next answer drops the connection after this many bytes
    std::vector<std::string> rangesAsked;     // the Range header of each request, "" when none
    std::size_t bytesSent = 0;                // body bytes of every answer
  };
  std::shared_ptr<RangedFile> ranged(const std::string& path, std::string body, std::string etag) {
    auto f = std::make_shared<RangedFile>();
    f->body = std::move(body);
    f->etag = std::move(etag);
    route(path, [this, f](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      const std::string range = req.get_header_value("Range");
      const std::string ifRange = req.get_header_value("If-Range");
      f->rangesAsked.push_back(range);
      std::size_t from = 0;
      if (f->rangesHonoured && range.starts_with("bytes=") && range.ends_with("-") &&
          (ifRange.empty() || ifRange == f->etag)) {
        from = std::min<std::size_t>(std::stoull(range.substr(6)), f->body.size());
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(from) + "-" + std::to_string(f->body.size() - 1) + "/" +
                           std::to_string(f->body.size()));
      } else {
        res.status = 200;
      }
      res.set_header("ETag", f->etag);
      std::string content = f->body.substr(from);
      std::optional<std::size_t> cut = std::exchange(f->cutNextAfter, std::nullopt);
      res.set_chunked_content_provider(
          "application/octet-stream", [this, f, content, cut](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t end = cut ? std::min(*cut, content.size()) : content.size();
            if (offset < end) {
              const std::size_t n = std::min<std::size_t>(end - offset, 64 * 1024);
              {
                std::lock_guard lock(mu_);
                f->bytesSent += n;
              }
              return sink.write(content.data() + offset, n);
            }
            if (cut) return false;  // the connection drops
            sink.done();
            return true;
          });
    });
    return f;
  }
  // Guards the fields of a RangedFile while a test reads or changes them.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  // The body gzip-encoded, with the length of the encoded bytes declared.
  void gzip(const std::string& path, const std::string& body) {
    std::string encoded = tarnwick::testing::gzipped(body);
    route(path, [encoded](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(encoded, "application/octet-stream");
    });
  }
  void redirect(const std::string& path, const std::string& to) {
    route(path, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable release_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> hits_;
  int slowNow_ = 0, maxSlow_ = 0;
};

}  // namespace tarnwick::updater::testing
