// The HTTP client over WinHTTP, in its blocking mode: the thread that reads
// the response drives the request. One WinHTTP session serves the whole
// process, so connections (and TLS sessions) are reused between requests and
// between clients; each request carries its own time-outs.
//
// Ending a request early (its context ended, or its overall time-out passed)
// is the job of one watcher thread: it closes the request's handle, which
// makes the blocked WinHTTP call return with ERROR_WINHTTP_OPERATION_CANCELLED.
//
// The extra CA: without one, WinHTTP checks every server against the
// system's trust store as usual. With one, WinHTTP is told to forgive an
// unknown root only, and the certificate is checked here once the handshake
// is done and before the request is sent (the SENDING_REQUEST callback): it
// must chain to a root of the system's store, or to one of the extra
// certificates, and pass the SSL policy (dates, usage, host name). A server
// that fails is cut off before it sees the request.

#include "platform/windows/win32.hpp"

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/http_internal.hpp"
#include "platform/strings.hpp"

namespace tarnwick::http {

namespace {

using Clock = std::chrono::steady_clock;
using win32::narrow;
using win32::widen;

using detail::describeDuration;
using detail::lowerScheme;

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET x) : h(x) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// ---- the session and the user's proxy settings ----

struct Session {
  HINTERNET handle = nullptr;
  // Automatic configuration (WPAD or a PAC address) is asked per request.
  bool autoDetect = false;
  std::wstring pacURL;
  bool decompression = false;
};

std::wstring takeGlobal(LPWSTR s) {
  std::wstring out = s ? std::wstring(s) : std::wstring();
  if (s) ::GlobalFree(s);
  return out;
}

const Session& session() {
  static const Session s = [] {
    Session r;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    std::wstring proxy, bypass;
    if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
      r.autoDetect = ie.fAutoDetect != FALSE;
      r.pacURL = takeGlobal(ie.lpszAutoConfigUrl);
      proxy = takeGlobal(ie.lpszProxy);
      bypass = takeGlobal(ie.lpszProxyBypass);
    }
    if (!proxy.empty()) {
      r.handle = ::WinHttpOpen(L"tarnwick-launcher/1", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                               bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
    } else {
      r.handle = ::WinHttpOpen(L"tarnwick-launcher/1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (r.handle) {
      DWORD v = WINHTTP_DECOMPRESSION_FLAG_ALL;
      r.decompression = ::WinHttpSetOption(r.handle, WINHTTP_OPTION_DECOMPRESSION, &v, sizeof v) != FALSE;
    }
    return r;
  }();
  return s;
}

// Asks the automatic configuration for this address's proxy; nothing when
// there is none or it cannot be found (then the session's own setting holds).
void applyAutoProxy(HINTERNET req, const std::wstring& url) {
  const Session& s = session();
  if (!s.autoDetect && s.pacURL.empty()) return;
  WINHTTP_AUTOPROXY_OPTIONS opts{};
  if (!s.pacURL.empty()) {
    opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    opts.lpszAutoConfigUrl = s.pacURL.c_str();
  } else {
    opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  opts.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(s.handle, url.c_str(), &opts, &info)) return;
  (void)::WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info);
  takeGlobal(info.lpszProxy);
  takeGlobal(info.lpszProxyBypass);
}

// ---- extra trusted certificates ----

struct ExtraCa {
  HCERTSTORE store = nullptr;
  ~ExtraCa() {
    if (store) ::CertCloseStore(store, 0);
  }
};

std::mutex g_caMu;
std::shared_ptr<const ExtraCa> g_extraCa;

std::shared_ptr<const ExtraCa> extraCa() {
  std::lock_guard lock(g_caMu);
  return g_extraCa;
}

// The certificate passes when its chain (built with the certificates the
// server sent and the extra ones) is sound in every respect but the
// untrusted root, that root is one of the extra certificates, and the SSL
// policy (dates, usage, host name) holds with only the unknown root forgiven.
bool trustedByExtraCa(const ExtraCa& ca, PCCERT_CONTEXT cert, const std::wstring& host) {
  HCERTSTORE pool = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (!pool) return false;
  ::CertAddStoreToCollection(pool, ca.store, 0, 0);
  if (cert->hCertStore) ::CertAddStoreToCollection(pool, cert->hCertStore, 0, 0);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built = ::CertGetCertificateChain(nullptr, cert, nullptr, pool, &para, 0, nullptr, &chain);
  ::CertCloseStore(pool, 0);
  if (!built) return false;
  bool ok = false;
  if (chain->cChain == 1 && chain->rgpChain[0]->cElement > 0 &&
      (chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT)) == 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    if (PCCERT_CONTEXT mine =
            ::CertFindCertificateInStore(ca.store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr)) {
      ::CertFreeCertificateContext(mine);
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      ok = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
    }
  }
  ::CertFreeCertificateChain(chain);
  return ok;
}

// The system's own verdict on the certificate: a chain to a root of the
// system's store that passes the SSL policy for `host`.
bool trustedBySystem(PCCERT_CONTEXT cert, const std::wstring& host) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const bool ok =
      ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
  ::CertFreeCertificateChain(chain);
  return ok;
}

// The server of the connection `req` runs on, by the system's store or by the extra CA.
bool serverTrusted(HINTERNET req, const ExtraCa& ca, const std::wstring& host) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!::WinHttpQueryOption(req, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return false;
  const bool ok = trustedBySystem(cert, host) || trustedByExtraCa(ca, cert, host);
  ::CertFreeCertificateContext(cert);
  return ok;
}

// Where a Location header leads from `base`: an address with a scheme as it
// is, "//host..." with the base's scheme, "/path" on the base's host, and
// anything else beside the base's last path element.
std::string resolveLocation(const std::string& base, const std::string& loc) {
  const std::size_t colon = loc.find(':');
  const std::size_t firstSpecial = loc.find_first_of("/?#");
  if (colon != std::string::npos && colon > 0 && (firstSpecial == std::string::npos || colon < firstSpecial))
    return loc;
  const std::size_t schemeEnd = base.find("://");
  if (loc.starts_with("//")) return base.substr(0, schemeEnd + 1) + loc;
  const std::size_t pathStart = base.find('/', schemeEnd + 3);
  const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
  if (loc.starts_with("/")) return origin + loc;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + loc;
}

// ---- ending requests early ----

// A request the watcher may end: its context, and the moment its overall
// time-out passes.
struct Guard {
  Context ctx = Context::background();
  std::optional<Clock::time_point> deadline;
  // While a wait for the server is under way: when it counts as stalled.
  std::optional<Clock::time_point> quietUntil;
  HINTERNET request = nullptr;
  enum class Why { None, Cancelled, TimedOut, Stalled, Untrusted } fired = Why::None;
};

class Watcher {
 public:
  static Watcher& instance() {
    // Never destroyed: requests may still run on detached threads at exit.
    static Watcher* w = new Watcher();
    return *w;
  }
  void add(Guard* g) {
    std::lock_guard lock(mu_);
    guards_.push_back(g);
    cv_.notify_one();
  }
  // After this the watcher never touches `g` again. True when it had fired,
  // and with that closed the request handle.
  Guard::Why remove(Guard* g) {
    std::lock_guard lock(mu_);
    guards_.remove(g);
    return g->fired;
  }
  // Puts the next hop's request in the place of the previous one and closes
  // that; false when the watcher had fired (and closed it) already.
  bool replace(Guard* g, HINTERNET next) {
    std::lock_guard lock(mu_);
    if (g->fired != Guard::Why::None) return false;
    ::WinHttpCloseHandle(g->request);
    g->request = next;
    return true;
  }
  // A wait for the server begins (a deadline) or ends (none). WinHTTP's own
  // receive time-out does not cover every wait on every system (wine waits
  // for a head without one), so the watcher keeps the stall time-out too.
  void quietUntil(Guard* g, std::optional<Clock::time_point> t) {
    std::lock_guard lock(mu_);
    g->quietUntil = t;
  }
  // Ends the request now, for `why`, unless something ended it already.
  void fire(Guard* g, Guard::Why why) {
    std::lock_guard lock(mu_);
    if (g->fired != Guard::Why::None) return;
    g->fired = why;
    ::WinHttpCloseHandle(g->request);
  }
  Guard::Why state(Guard* g) {
    std::lock_guard lock(mu_);
    return g->fired;
  }

 private:
  Watcher() {
    std::thread([this] { run(); }).detach();
  }
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !guards_.empty(); });
      const auto now = Clock::now();
      for (Guard* g : guards_) {
        if (g->fired != Guard::Why::None) continue;
        if (g->ctx.done())
          g->fired = Guard::Why::Cancelled;
        else if (g->deadline && now >= *g->deadline)
          g->fired = Guard::Why::TimedOut;
        else if (g->quietUntil && now >= *g->quietUntil)
          g->fired = Guard::Why::Stalled;
        else
          continue;
        // Makes the blocked call on it return at once.
        ::WinHttpCloseHandle(g->request);
      }
      // Short rounds so an ended context is noticed soon.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Guard*> guards_;
};

class WinHttpResponse final : public Response {
 public:
  WinHttpResponse(std::string url, Context ctx, std::optional<Clock::time_point> deadline,
                  std::chrono::milliseconds total, RequestOptions ropts)
      : url_(std::move(url)), total_(total), stall_(limits().stallTimeout), ropts_(std::move(ropts)) {
    guard_.ctx = std::move(ctx);
    guard_.deadline = deadline;
  }
  ~WinHttpResponse() override {
    if (watched_) {
      if (Watcher::instance().remove(&guard_) != Guard::Why::None) request_.h = nullptr;  // already closed
    }
  }

  // Sends the request and follows redirects itself (WinHTTP's own following
  // is off), so every hop's address is checked the same way on every system.
  Status start() {
    std::string current = url_;
    for (int hop = 0;; ++hop) {
      if (auto st = open(current, hop == 0); !st) return st;
      if (auto st = send(); !st) return st;
      DWORD code = 0, size = sizeof code;
      if (!::WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(headError(::GetLastError()));
      status_ = static_cast<int>(code);
      const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
      auto location = redirect ? queryHeader(WINHTTP_QUERY_LOCATION) : std::nullopt;
      if (!location) break;  // the answer (a redirect without a Location is one too)
      const std::string next = resolveLocation(current, narrow(*location));
      const std::string scheme = lowerScheme(next);
      if (scheme != "http" && scheme != "https")
        return failf("Get {}: refused redirect to {}: only http and https addresses are followed", q(),
                     text::quote(next));
      // The answer to an https request must not come over plain http.
      if (lowerScheme(url_) == "https" && scheme == "http")
        return failf("Get {}: refused redirect to {}: an https address is never followed to http", q(),
                     text::quote(next));
      if (hop == limits().maxRedirects) return failf("Get {}: stopped after {} redirects", q(), limits().maxRedirects);
      current = next;
    }
    effective_ = current;
    windowStart_ = Clock::now();
    return readHead();
  }

  int status() const override { return status_; }
  std::optional<std::int64_t> contentLength() const override { return length_; }
  bool decompressed() const override { return decoded_; }
  std::string effectiveURL() const override { return effective_.empty() ? url_ : effective_; }
  std::string header(std::string_view name) const override {
    if (name.empty()) return {};
    const std::wstring wname = widen(std::string(name));
    auto v = queryHeader(WINHTTP_QUERY_CUSTOM, wname.c_str());
    return v ? narrow(*v) : std::string();
  }

  Result<std::size_t> read(std::span<char> buf) override {
    if (buf.empty()) return 0;
    if (failed_) return fail(*failed_);
    if (ended_) return 0;
    if (guard_.ctx.done()) return failWith(fmt::format("Get {}: context canceled", q()));
    DWORD avail = 0;
    Watcher::instance().quietUntil(&guard_, Clock::now() + stall_);
    const bool ok = ::WinHttpQueryDataAvailable(request_.h, &avail);
    const DWORD err = ::GetLastError();
    Watcher::instance().quietUntil(&guard_, std::nullopt);
    if (auto why = watcherReason()) return failWith(*why);
    if (!ok) return failWith(bodyError(err));
    DWORD got = 0;
    if (avail > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>({buf.size(), avail, 1u << 30}));
      if (!::WinHttpReadData(request_.h, buf.data(), want, &got)) return failWith(bodyError(::GetLastError()));
    }
    if (got == 0) {
      // A connection that closed before the declared length arrived is no end.
      // Not checked where WinHTTP may have unpacked the body: the declared
      // length is the packed one then, and it may drop Content-Encoding.
      if (length_ && !decompress_ && received_ < *length_) return failWith(fmt::format("Get {}: unexpected EOF", q()));
      ended_ = true;
      return 0;
    }
    received_ += got;
    if (auto slow = tooSlow(got)) return failWith(*slow);
    return static_cast<std::size_t>(got);
  }

 private:
  std::string q() const { return text::quote(url_); }

  // The low-speed limit: each window of lowSpeedTime must bring at least
  // lowSpeedLimit bytes a second, or the transfer fails as timed out.
  std::optional<std::string> tooSlow(DWORD got) {
    const Limits& lim = limits();
    if (!ropts_.lowSpeedCheck || lim.lowSpeedLimit <= 0 || lim.lowSpeedTime.count() <= 0) return std::nullopt;
    windowBytes_ += got;
    const auto now = Clock::now();
    if (now - windowStart_ < lim.lowSpeedTime) return std::nullopt;
    if (windowBytes_ < lim.lowSpeedLimit * lim.lowSpeedTime.count())
      return fmt::format("Get {}: timed out (slower than {} bytes/s for {} s)", q(), lim.lowSpeedLimit,
                         lim.lowSpeedTime.count());
    windowStart_ = now;
    windowBytes_ = 0;
    return std::nullopt;
  }

  static void CALLBACK onStatus(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !context) return;
    auto* self = reinterpret_cast<WinHttpResponse*>(context);
    if (!serverTrusted(h, *self->extraCa_, self->host_)) Watcher::instance().fire(&self->guard_, Guard::Why::Untrusted);
  }

  Result<std::size_t> failWith(std::string text) {
    failed_ = Error(std::move(text));
    return fail(*failed_);
  }

  // A request for `url` on its own connection handle (WinHTTP shares the
  // underlying connections within the session). It takes the place of the
  // previous hop's request under the watcher.
  Status open(const std::string& url, bool first) {
    const std::wstring wurl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) {
      if (first) return fail(parseError(::GetLastError()));
      return failf("Get {}: bad redirect address {}", q(), text::quote(url));
    }
    host_ = std::wstring(parts.lpszHostName, parts.dwHostNameLength);
    // The extra information holds the query and the fragment; a fragment
    // belongs to the client and never goes to the server.
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target = target.substr(0, target.find(L'#'));
    if (target.empty()) target = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    const Session& s = session();
    if (!s.handle) return fail(transport(::GetLastError()));
    HINTERNET connect = ::WinHttpConnect(s.handle, host_.c_str(), parts.nPort, 0);
    if (!connect) return fail(transport(::GetLastError()));
    HINTERNET req = ::WinHttpOpenRequest(connect, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!req) {
      const DWORD err = ::GetLastError();
      ::WinHttpCloseHandle(connect);
      return fail(transport(err));
    }

    const Limits lim = limits();
    const int connectMs = static_cast<int>(lim.connectTimeout.count());
    // The receive time-out is the stall time-out: it bounds every wait for
    // the head and for each piece of the body.
    const int stallMs = static_cast<int>(stall_.count());
    ::WinHttpSetTimeouts(req, connectMs, connectMs, stallMs, stallMs);
    DWORD v = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &v, sizeof v);
    v = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &v, sizeof v);
    applyAutoProxy(req, wurl);
    if (auto st = addRangeHeaders(req); !st) {
      ::WinHttpCloseHandle(req);
      ::WinHttpCloseHandle(connect);
      return st;
    }
    if (auto ca = extraCa(); ca && secure) {
      // WinHTTP forgives the unknown root only; the check in onStatus, made
      // once the handshake is done and before the request goes out, decides.
      extraCa_ = std::move(ca);
      v = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &v, sizeof v);
      DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
      ::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
      ::WinHttpSetStatusCallback(req, &WinHttpResponse::onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    }

    if (first) {
      request_.h = req;
      connect_.h = connect;
      guard_.request = req;
      Watcher::instance().add(&guard_);
      watched_ = true;
      return {};
    }
    // The watcher closed the previous request already when it fired.
    if (!Watcher::instance().replace(&guard_, req)) {
      ::WinHttpCloseHandle(req);
      ::WinHttpCloseHandle(connect);
      request_.h = nullptr;
      return fail(headError(ERROR_WINHTTP_OPERATION_CANCELLED));
    }
    request_.h = req;
    if (connect_.h) ::WinHttpCloseHandle(connect_.h);
    connect_.h = connect;
    return {};
  }

  // A resumed download asks for the rest only, on every hop, and unencoded:
  // the offset counts bytes of the file itself. Where WinHTTP cannot be kept
  // from asking for an encoding, the request asks for the whole file instead.
  Status addRangeHeaders(HINTERNET req) {
    decompress_ = session().decompression;
    if (ropts_.rangeFrom <= 0) return {};
    // A validator that would break the head into further lines is no
    // validator; without it the rest could belong to another file.
    if (ropts_.ifRange.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return {};
    if (decompress_) {
      DWORD none = 0;
      if (!::WinHttpSetOption(req, WINHTTP_OPTION_DECOMPRESSION, &none, sizeof none)) return {};
      decompress_ = false;
    }
    std::string lines = fmt::format("Range: bytes={}-", ropts_.rangeFrom);
    if (!ropts_.ifRange.empty()) lines += "\r\nIf-Range: " + ropts_.ifRange;
    const std::wstring wlines = widen(lines);
    if (!::WinHttpAddRequestHeaders(req, wlines.c_str(), static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail(transport(::GetLastError()));
    return {};
  }

  Status send() {
    Watcher::instance().quietUntil(&guard_, Clock::now() + stall_);
    const bool ok =
        ::WinHttpSendRequest(request_.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        ::WinHttpReceiveResponse(request_.h, nullptr);
    const DWORD err = ::GetLastError();
    Watcher::instance().quietUntil(&guard_, std::nullopt);
    // A request the watcher ended may still look answered.
    if (auto why = watcherReason()) return fail(*why);
    if (!ok) return fail(headError(err));
    return {};
  }

  // The first value of a header of the current answer; nothing when it has
  // none (ERROR_WINHTTP_HEADER_NOT_FOUND). `name` only with WINHTTP_QUERY_CUSTOM.
  std::optional<std::wstring> queryHeader(DWORD which, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) const {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request_.h, which, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring out(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request_.h, which, name, out.data(), &size, WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    out.resize(size / sizeof(wchar_t));
    return out;
  }

  // What the final answer's head says about its body.
  Status readHead() {
    if (auto len = queryHeader(WINHTTP_QUERY_CONTENT_LENGTH)) {
      const std::string v = narrow(*len);
      std::int64_t n = 0;
      bool ok = !v.empty() && v.size() <= 18;
      for (char ch : v) ok = ok && ch >= '0' && ch <= '9', n = n * 10 + (ch - '0');
      if (ok) length_ = n;
    }
    if (auto enc = queryHeader(WINHTTP_QUERY_CONTENT_ENCODING)) {
      const std::string v = narrow(*enc);
      decoded_ = decompress_ && !v.empty() && !text::equalsIgnoreCaseAscii(v, "identity");
    }
    return {};
  }

  // Why the watcher ended the request, when it did.
  std::optional<std::string> watcherReason() {
    switch (Watcher::instance().state(&guard_)) {
      case Guard::Why::Cancelled:
        return fmt::format("Get {}: context canceled", q());
      case Guard::Why::TimedOut:
        return fmt::format("Get {}: timed out (no full answer within {})", q(), describeDuration(total_));
      case Guard::Why::Stalled:
        return fmt::format("Get {}: no data received for {}", q(), describeDuration(stall_));
      case Guard::Why::Untrusted:
        return fmt::format("Get {}: tls: the server's certificate is not trusted", q());
      case Guard::Why::None:
        break;
    }
    return std::nullopt;
  }

  std::string headError(DWORD err) {
    if (auto why = watcherReason()) return *why;
    switch (err) {
      case ERROR_WINHTTP_TIMEOUT:
      case WSAETIMEDOUT:  // wine's word for the same
        return fmt::format("Get {}: no data received for {}", q(), describeDuration(stall_));
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return fmt::format("Get {}: tls: the server's certificate could not be verified", q());
      default:
        return transport(err).text;
    }
  }

  std::string bodyError(DWORD err) {
    if (auto why = watcherReason()) return *why;
    if (err == ERROR_WINHTTP_TIMEOUT || err == WSAETIMEDOUT)
      return fmt::format("Get {}: no data received for {}", q(), describeDuration(stall_));
    return transport(err).text;
  }

  Error transport(DWORD err) const {
    // WinHTTP's messages live in its own module, not in the system table.
    wchar_t* buf = nullptr;
    std::string detail;
    if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr) &&
        buf) {
      detail = narrow(buf);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' '))
        detail.pop_back();
    }
    if (buf) ::LocalFree(buf);
    if (detail.empty()) detail = fmt::format("WinHTTP error {}", err);
    return Error(fmt::format("Get {}: {}", q(), detail));
  }

  Error parseError(DWORD err) const {
    return Error(fmt::format("parse {}: {}", text::quote(url_), win32::systemError(err, "").text));
  }

  std::string url_;
  std::chrono::milliseconds total_;
  std::chrono::milliseconds stall_;
  RequestOptions ropts_;
  // WinHTTP unpacks this request's body (asked for an encoding).
  bool decompress_ = false;
  std::wstring host_;
  // Destroyed request first, then its connection.
  InternetHandle connect_;
  InternetHandle request_;
  Guard guard_;
  bool watched_ = false;
  DWORD lastError_ = 0;
  std::shared_ptr<const ExtraCa> extraCa_;

  int status_ = 0;
  std::optional<std::int64_t> length_;
  bool decoded_ = false;
  std::string effective_;
  bool ended_ = false;
  std::int64_t received_ = 0;
  Clock::time_point windowStart_;
  std::int64_t windowBytes_ = 0;
  std::optional<Error> failed_;
};

// The checks a URL passes before anything is sent, as on every platform.
Status checkAddress(const std::string& url) {
  const std::string scheme = lowerScheme(url);
  if (scheme.empty() || url.find("://") == std::string::npos)
    return failf("parse {}: missing protocol scheme", text::quote(url));
  if (scheme != "http" && scheme != "https")
    return failf("Get {}: unsupported protocol scheme {}", text::quote(url), text::quote(scheme));
  const std::size_t hostStart = url.find("://") + 3;
  const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::string_view authority =
      std::string_view(url).substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (authority.empty() || authority.find_first_of(" \t\r\n") != std::string_view::npos)
    return failf("parse {}: invalid host", text::quote(url));
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    long n = 0;
    bool ok = !port.empty() && port.size() <= 5;
    for (char c : port) ok = ok && c >= '0' && c <= '9', n = n * 10 + (c - '0');
    if (!ok || n > 65535) return failf("parse {}: invalid port", text::quote(url));
  }
  if (scheme != "http" && scheme != "https")
    return failf("Get {}: unsupported protocol scheme {}", text::quote(url), text::quote(scheme));
  return {};
}

}  // namespace

struct Client::Impl {
  Client::Options opts;
};

Status setExtraCaPem(std::string_view pem) {
  std::shared_ptr<ExtraCa> ca;
  if (!pem.empty()) {
    ca = std::make_shared<ExtraCa>();
    ca->store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!ca->store) return fail(win32::lastError("http: extra CA"));
    int added = 0;
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at + 1)) {
      const std::size_t end = pem.find(kEnd, at);
      if (end == std::string_view::npos) break;
      const std::string block(pem.substr(at, end + kEnd.size() - at));
      DWORD size = 0;
      if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr))
        continue;
      std::vector<BYTE> der(size);
      if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
        continue;
      if (::CertAddEncodedCertificateToStore(ca->store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                             nullptr))
        ++added;
    }
    if (added == 0) return fail("http: no certificate in the extra CA text");
  }
  std::lock_guard lock(g_caMu);
  g_extraCa = std::move(ca);
  return {};
}

Client::Client(Options opts) : impl_(std::make_unique<Impl>()) { impl_->opts = opts; }

Client::~Client() = default;

Result<std::unique_ptr<Response>> Client::get(const Context& ctx, const std::string& url, const RequestOptions& opts) {
  if (auto st = checkAddress(url); !st) return fail(st.error());
  if (ctx.done()) return failf("Get {}: context canceled", text::quote(url));
  const auto total = opts.totalTimeout.count() > 0 ? opts.totalTimeout : impl_->opts.overallTimeout;
  std::optional<Clock::time_point> deadline;
  if (total.count() > 0) deadline = Clock::now() + total;
  auto r = std::make_unique<WinHttpResponse>(url, ctx, deadline, total, opts);
  if (auto st = r->start(); !st) return fail(st.error());
  return std::unique_ptr<Response>(std::move(r));
}

Client& Client::shared() {
  // Never destroyed: page calls may still run on detached threads at exit.
  static Client* c = new Client(Options{});
  return *c;
}

}  // namespace tarnwick::http
