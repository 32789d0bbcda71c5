// The HTTP client over libcurl (OpenSSL). Each request runs on an easy handle
// of its own multi handle, driven by the thread that reads the response, so
// the body is pulled by the caller: the write callback copies curl's bytes
// straight into the caller's buffer and pauses the transfer when it is full.
//
// Connection reuse: finished (easy, multi) pairs go back to a pool and keep
// their open connections for the next request. DNS answers and TLS sessions
// are shared by all pairs through a share handle. (libcurl does not support
// sharing the connection cache itself between concurrent threads.)

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <dirent.h>

#include <array>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/http_internal.hpp"
#include "platform/strings.hpp"

namespace tarnwick::http {

namespace {

using Clock = std::chrono::steady_clock;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- extra trusted certificates ----

struct CertList {
  std::vector<X509*> certs;
  ~CertList() {
    for (X509* c : certs) X509_free(c);
  }
};

std::mutex g_caMu;
std::shared_ptr<const CertList> g_extraCa;
std::string g_extraCaHost;  // empty: every host

// Whether the connection `curl` is opening goes to the extra CA's host. A
// redirect has already made the new address the effective one.
bool forExtraCaHost(CURL* curl) {
  std::string want;
  {
    std::lock_guard lock(g_caMu);
    want = g_extraCaHost;
  }
  if (want.empty()) return true;
  char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return false;
  CURLU* u = curl_url();
  char* host = nullptr;
  bool same = false;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    same = strcasecmp(host, want.c_str()) == 0;
  }
  curl_free(host);
  curl_url_cleanup(u);
  return same;
}

std::shared_ptr<const CertList> extraCa() {
  std::lock_guard lock(g_caMu);
  return g_extraCa;
}

CURLcode onSslCtx(CURL* curl, void* sslctx, void*) {
  auto ca = extraCa();
  if (!ca || !forExtraCaHost(curl)) return CURLE_OK;
  // Added to the store curl already filled from the system bundle, so both apply.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* c : ca->certs) X509_STORE_add_cert(store, c);  // a duplicate is harmless
  ERR_clear_error();
  return CURLE_OK;
}

// ---- system trust store ----

// True when the folder holds OpenSSL's "<subject hash>.<n>" entries, the only
// names a by-folder lookup finds.
bool isHashedCertDir(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return false;
  bool hashed = false;
  while (const dirent* e = readdir(d)) {
    const std::string_view n(e->d_name);
    const auto dot = n.find('.');
    if (dot != 8 || n.size() < 10) continue;
    bool ok = true;
    for (std::size_t i = 0; i < n.size(); ++i) {
      const char c = n[i];
      if (i < 8)
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      else if (i > 8)
        ok = ok && c >= '0' && c <= '9';
    }
    if (ok) {
      hashed = true;
      break;
    }
  }
  closedir(d);
  return hashed;
}

// Where the system's trusted certificates are read from. curl's default is the
// whole bundle file, parsed into every new connection's store (some 150
// certificates, about 40 ms, once per connection and so at least once per
// process). The same certificates in a hashed folder are looked up by issuer
// while a chain is verified, so a connection reads only the one or two it
// needs. Without such a folder the bundle stays.
struct SystemTrust {
  bool useFolder = false;
  std::string folder;
};

const SystemTrust& systemTrust() {
  static const SystemTrust t = [] {
    SystemTrust r;
    CURL* e = curl_easy_init();
    if (!e) return r;
    char* dir = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CAPATH, &dir) == CURLE_OK && dir && *dir && isHashedCertDir(dir)) {
      r.useFolder = true;
      r.folder = dir;
    }
    curl_easy_cleanup(e);
    return r;
  }();
  return t;
}

using detail::describeDuration;
using detail::emptyLocationText;
using detail::lowerScheme;

// ---- handle pool ----

struct Pair {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

class Share {
 public:
  Share() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(sh_); }
  CURLSH* get() const { return sh_; }

 private:
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* u) {
    static_cast<Share*>(u)->mu_[static_cast<std::size_t>(d) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* u) {
    static_cast<Share*>(u)->mu_[static_cast<std::size_t>(d) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* sh_ = nullptr;
  std::array<std::mutex, kLocks> mu_;
};

// Idle (easy, multi) pairs of one client, with their open connections.
struct Pool {
  Share share;
  std::mutex mu;
  std::vector<Pair> idle;  // most recently used last: its connection is the warmest

  static constexpr std::size_t kMaxIdle = 8;

  Pair take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Pair p = idle.back();
        idle.pop_back();
        return p;
      }
    }
    return Pair{curl_easy_init(), curl_multi_init()};
  }
  void give(Pair p) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdle) {
        idle.push_back(p);
        return;
      }
    }
    curl_multi_cleanup(p.multi);
    curl_easy_cleanup(p.easy);
  }
  ~Pool() {
    for (Pair p : idle) {
      curl_multi_cleanup(p.multi);
      curl_easy_cleanup(p.easy);
    }
  }
};

class CurlResponse final : public Response {
 public:
  CurlResponse(Pool* owner, Pair pair, Context ctx, std::string url)
      : owner_(owner), pair_(pair), ctx_(std::move(ctx)), url_(std::move(url)), stall_(limits().stallTimeout) {
    errbuf_[0] = 0;
  }
  ~CurlResponse() override {
    if (added_) curl_multi_remove_handle(pair_.multi, pair_.easy);  // an unfinished transfer closes its connection
    owner_->give(pair_);
    if (extraHeaders_) curl_slist_free_all(extraHeaders_);
  }

  Status start(const Client::Options& copts, const RequestOptions& ropts) {
    CURL* e = pair_.easy;
    curl_easy_reset(e);
    const Limits lim = limits();
    const auto total = ropts.totalTimeout.count() > 0 ? ropts.totalTimeout : copts.overallTimeout;
    curl_easy_setopt(e, CURLOPT_SHARE, owner_->share.get());
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect from https to http would hand the answer (a manifest with its
    // paths and digests, an executable) to anyone on the way.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure() ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(lim.maxRedirects));
    if (ropts.ranged()) {
      // Offsets count the bytes of the file itself, so the body comes unencoded.
      const std::string range = ropts.rangeText();
      curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());  // copied by curl
      if (!ropts.ifRange.empty()) {
        extraHeaders_ = curl_slist_append(extraHeaders_, ("If-Range: " + ropts.ifRange).c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, extraHeaders_);
      }
    } else {
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
    }
    if (const std::string lines = ropts.conditionalLines(); !lines.empty()) {
      for (std::size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2)
        extraHeaders_ = curl_slist_append(extraHeaders_, lines.substr(at, end - at).c_str());
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, extraHeaders_);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connectTimeout.count()));
    if (total.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (ropts.lowSpeedCheck && lim.lowSpeedLimit > 0 && lim.lowSpeedTime.count() > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lim.lowSpeedLimit));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lim.lowSpeedTime.count()));
    }
    // Through a proxy (http_proxy, https_proxy, all_proxy, no_proxy, read by
    // curl), an https request first gets the proxy's own answer to CONNECT:
    // that head is no answer of the server's and must not end the wait.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "tarnwick-launcher/1");
    if (const SystemTrust& trust = systemTrust(); trust.useFolder) {
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, trust.folder.c_str());
    }
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &onSslCtx);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    if (curl_multi_add_handle(pair_.multi, e) != CURLM_OK) return failf("Get {}: cannot start the request", q());
    added_ = true;

    // Wait for the final response's head (or the end of the transfer).
    waitStart_ = lastByte_ = Clock::now();
    while (!ready_ && !done_) {
      if (auto st = step(); !st) return st;
    }
    if (!ready_) return fail(transferError());
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    return {};
  }

  int status() const override { return status_; }
  std::optional<std::int64_t> contentLength() const override { return final_.length; }
  bool decompressed() const override { return final_.decoded; }
  std::string effectiveURL() const override {
    char* u = nullptr;
    curl_easy_getinfo(pair_.easy, CURLINFO_EFFECTIVE_URL, &u);
    return u ? u : url_;
  }
  std::string header(std::string_view name) const override {
    for (const auto& [n, v] : final_.headers)
      if (text::equalsIgnoreCaseAscii(n, name)) return v;
    return {};
  }

  Result<std::size_t> read(std::span<char> buf) override {
    if (buf.empty()) return 0;
    if (spillPos_ < spill_.size()) {
      const std::size_t n = std::min(buf.size(), spill_.size() - spillPos_);
      std::memcpy(buf.data(), spill_.data() + spillPos_, n);
      spillPos_ += n;
      return n;
    }
    if (failed_) return fail(*failed_);
    if (!done_ && ctx_.done()) {
      failed_ = Error(fmt::format("Get {}: context canceled", q()));
      return fail(*failed_);
    }
    dst_ = buf.data();
    dstCap_ = buf.size();
    dstLen_ = 0;
    waitStart_ = Clock::now();
    Status st;
    if (paused_) {
      paused_ = false;
      // Hands back the piece held at the pause, possibly straight into dst_.
      curl_easy_pause(pair_.easy, CURLPAUSE_CONT);
    }
    while (dstLen_ == 0 && !done_ && st) st = step();
    dst_ = nullptr;
    if (dstLen_ > 0) {
      if (!st) failed_ = st.error();  // bytes first, the error on the next read
      return dstLen_;
    }
    if (!st) {
      failed_ = st.error();
      return fail(st.error());
    }
    if (result_ != CURLE_OK) {
      failed_ = transferError();
      return fail(*failed_);
    }
    return 0;
  }

 private:
  struct Head {
    int code = 0;
    std::optional<std::int64_t> length;
    bool decoded = false;
    bool location = false;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  std::string q() const { return text::quote(url_); }
  bool secure() const { return lowerScheme(url_) == "https"; }

  // One round: let curl work, then wait for the socket or a time-out.
  Status step() {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(pair_.multi, &running); mc != CURLM_OK)
      return failf("Get {}: {}", q(), curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(pair_.multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    if (done_ || dstLen_ > 0 || (ready_ && !dst_)) return {};
    if (ctx_.done()) return failf("Get {}: context canceled", q());
    const auto now = Clock::now();
    const auto quiet = now - std::max(lastByte_, waitStart_);
    if (quiet >= stall_) return failf("Get {}: no data received for {}", q(), describeDuration(stall_));
    // Short waits so a cancelled context is noticed soon; socket activity ends them at once.
    auto wait = std::min<Clock::duration>(std::chrono::milliseconds(50), stall_ - quiet);
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    curl_multi_poll(pair_.multi, nullptr, 0, ms, nullptr);
    return {};
  }

  Error transferError() const {
    if (emptyRedirect_) return Error(emptyLocationText(q(), emptyRedirect_));
    // curl's own text names the proxy's answer only by its number; the proxy's
    // address (which may hold a user name and password) is never named.
    long proxyCode = 0;
    curl_easy_getinfo(pair_.easy, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
    if (proxyCode == 407)
      return Error(fmt::format("Get {}: the proxy asks for a user name and password (http 407); give them in the "
                               "proxy's address (http://USER:PASSWORD@HOST:PORT) or check them",
                               q()));
    if (proxyCode >= 300)
      return Error(fmt::format("Get {}: the proxy refused the connection (http {})", q(), proxyCode));
    const std::string detail = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_);
    switch (result_) {
      case CURLE_TOO_MANY_REDIRECTS:
        return Error(fmt::format("Get {}: stopped after {} redirects", q(), limits().maxRedirects));
      case CURLE_UNSUPPORTED_PROTOCOL:
        if (secure() && lowerScheme(lastLocation_) == "http")
          return Error(fmt::format("Get {}: refused redirect to {}: an https address is never followed to http", q(),
                                   text::quote(lastLocation_)));
        if (!lastLocation_.empty())
          return Error(fmt::format("Get {}: refused redirect to {}: only http and https addresses are followed", q(),
                                   text::quote(lastLocation_)));
        return Error(fmt::format("Get {}: unsupported protocol scheme {}", q(), text::quote(lowerScheme(url_))));
      case CURLE_OPERATION_TIMEDOUT:
        return Error(fmt::format("Get {}: timed out ({})", q(), detail));
      default:
        return Error(fmt::format("Get {}: {}", q(), detail));
    }
  }

  static size_t onWrite(char* p, size_t size, size_t n, void* ud) {
    auto* r = static_cast<CurlResponse*>(ud);
    const std::size_t len = size * n;
    r->lastByte_ = Clock::now();
    r->ready_ = true;
    if (!r->dst_) {
      // The head is complete; keep the body with curl until the first read.
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t room = r->dstCap_ - r->dstLen_;
    if (len <= room) {
      std::memcpy(r->dst_ + r->dstLen_, p, len);
      r->dstLen_ += len;
      return len;
    }
    if (r->dstLen_ == 0) {
      // A piece larger than the caller's whole buffer: keep the rest aside.
      std::memcpy(r->dst_, p, room);
      r->dstLen_ = room;
      r->spill_.assign(p + room, len - room);
      r->spillPos_ = 0;
      return len;
    }
    r->paused_ = true;  // curl keeps this piece and hands it back on the next read
    return CURL_WRITEFUNC_PAUSE;
  }

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* r = static_cast<CurlResponse*>(ud);
    const std::size_t len = size * n;
    r->lastByte_ = Clock::now();
    std::string_view line(p, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      r->head_ = Head{};
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
        r->head_.code = code;
      }
    } else if (line.empty()) {
      // End of one response's head. Informational heads and redirects that
      // curl follows are not the answer.
      const int c = r->head_.code;
      if (c >= 300 && c < 400 && r->head_.location && r->lastLocation_.empty()) {
        // curl follows no empty Location and would end the transfer with no
        // error of its own; ending it here names the cause.
        r->emptyRedirect_ = c;
        return 0;
      }
      const bool followed = c >= 300 && c < 400 && r->head_.location;
      if (c >= 200 && !followed) {
        r->final_ = r->head_;
        r->ready_ = true;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // A few dozen per response at most; a head beyond that is no answer we use.
      if (r->head_.headers.size() < 64) r->head_.headers.emplace_back(std::string(name), std::string(value));
      if (text::equalsIgnoreCaseAscii(name, "content-length")) {
        std::int64_t v = 0;
        bool ok = !value.empty() && value.size() <= 18;
        for (char ch : value) ok = ok && ch >= '0' && ch <= '9', v = v * 10 + (ch - '0');
        if (ok) r->head_.length = v;
      } else if (text::equalsIgnoreCaseAscii(name, "content-encoding")) {
        r->head_.decoded = !value.empty() && !text::equalsIgnoreCaseAscii(value, "identity");
      } else if (text::equalsIgnoreCaseAscii(name, "location")) {
        r->head_.location = true;
        r->lastLocation_ = std::string(value);
      }
    }
    return len;
  }

  Pool* owner_;
  Pair pair_;
  curl_slist* extraHeaders_ = nullptr;
  Context ctx_;
  std::string url_;
  std::chrono::milliseconds stall_;
  bool added_ = false;

  Head head_, final_;
  std::string lastLocation_;
  int emptyRedirect_ = 0;  // the status of a redirect whose Location was empty
  bool ready_ = false;
  int status_ = 0;

  char* dst_ = nullptr;
  std::size_t dstCap_ = 0, dstLen_ = 0;
  std::string spill_;
  std::size_t spillPos_ = 0;
  bool paused_ = false;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Error> failed_;
  Clock::time_point lastByte_, waitStart_;
  char errbuf_[CURL_ERROR_SIZE];
};

}  // namespace

struct Client::Impl {
  Client::Options opts;
  Pool pool;
};

Status setExtraCaPem(std::string_view pem, std::string_view host) {
  std::shared_ptr<CertList> list;
  if (!pem.empty()) {
    list = std::make_shared<CertList>();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) list->certs.push_back(c);
    BIO_free(bio);
    ERR_clear_error();  // the loop ends on a "no start line" error
    if (list->certs.empty()) return fail("http: no certificate in the extra CA text");
  }
  std::lock_guard lock(g_caMu);
  g_extraCa = std::move(list);
  g_extraCaHost = host;
  return {};
}

Client::Client(Options opts) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->opts = opts;
}

Client::~Client() = default;

Result<std::unique_ptr<Response>> Client::get(const Context& ctx, const std::string& url, const RequestOptions& opts) {
  // Refuse what is no request address before anything is sent.
  CURLU* u = curl_url();
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return failf("parse {}: {}", text::quote(url), curl_url_strerror(uc));
  if (const std::string scheme = lowerScheme(url); scheme != "http" && scheme != "https")
    return failf("Get {}: unsupported protocol scheme {}", text::quote(url), text::quote(scheme));
  if (ctx.done()) return failf("Get {}: context canceled", text::quote(url));

  auto r = std::make_unique<CurlResponse>(&impl_->pool, impl_->pool.take(), ctx, url);
  if (auto st = r->start(impl_->opts, opts); !st) return fail(st.error());
  return std::unique_ptr<Response>(std::move(r));
}

Client& Client::shared() {
  // Never destroyed: page calls may still run on detached threads at exit.
  static Client* c = new Client(Options{});
  return *c;
}

}  // namespace tarnwick::http
