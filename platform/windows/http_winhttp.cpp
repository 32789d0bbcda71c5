// The HTTP client over WinHTTP in its asynchronous mode, behind the blocking
// interface of http.hpp: the thread that reads a response starts each step
// (send, receive the head, ask what is available, read) and waits for
// WinHTTP's callback that ends it. One WinHTTP session serves the whole
// process, so connections (and TLS sessions) are reused between requests and
// between clients; each request carries its own time-outs.
//
// Ending a request early (its context ended, its overall time-out or the
// stall time-out passed) is closing its handle, the one cancellation WinHTTP
// documents: the waiting thread notices, closes the handle itself and
// returns. Nothing else uses a handle after that. What a callback may still
// touch afterwards (the state of the step, the buffer a read writes into)
// lives in an Exchange that WinHTTP's side keeps until HANDLE_CLOSING, the
// last callback of a handle, so the caller need not wait for WinHTTP to let
// go of a server that hangs.
//
// The extra CA: without one, WinHTTP checks every server against the
// system's trust store as usual. With one, WinHTTP is told to forgive an
// unknown root only, and the certificate is checked here once the handshake
// is done and before the request is sent (the SENDING_REQUEST callback): it
// must chain to a root of the system's store, or to one of the extra
// certificates, and pass the SSL policy (dates, usage, host name). A server
// that fails is cut off before it sees the request.
//
// Proxies: WinHTTP's own automatic choice (WPAD, PAC, the user's settings,
// fail-over) where the system offers it; on older systems the user's
// automatic configuration is looked up once per host on a thread of its own,
// so a slow look-up is cut off by the request's time-outs and context like
// any other wait. The user's log-on is offered to a proxy only after it
// refused the request (407, or WinHTTP's log-on failure), never to a server.

#include "platform/windows/win32.hpp"

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/http_internal.hpp"
#include "platform/http_proxy.hpp"
#include "platform/strings.hpp"
#include "platform/windows/http_winhttp_internal.hpp"

namespace tarnwick::http {

namespace {

using Clock = std::chrono::steady_clock;
using win32::narrow;
using win32::widen;

using detail::describeDuration;
using detail::emptyLocationText;
using detail::lowerScheme;
using detail::ProxyPlan;
using detail::ProxyRoute;

constexpr const wchar_t* kAgent = L"tarnwick-launcher/1";

std::wstring takeGlobal(LPWSTR s) {
  std::wstring out = s ? std::wstring(s) : std::wstring();
  if (s) ::GlobalFree(s);
  return out;
}

struct ExtraCa;

// ---- one request handle's state, shared with WinHTTP's callbacks ----

std::atomic<int> g_exchanges{0};

struct Exchange {
  enum class Op { None, Send, Receive, Available, Read };

  Exchange() { ++g_exchanges; }
  ~Exchange() { --g_exchanges; }

  std::mutex mu;
  std::condition_variable cv;
  Op op = Op::None;  // the step under way
  bool done = false;
  DWORD error = 0;   // how it ended: 0, or WinHTTP's error
  DWORD amount = 0;  // the bytes it found available, or read
  bool untrusted = false;
  bool closing = false;  // HANDLE_CLOSING arrived
  // Where WinHttpReadData writes: it must outlive a read cut off by a close.
  std::vector<char> buffer;

  // Set before the request is sent, read by the certificate check.
  std::wstring host;
  std::shared_ptr<const ExtraCa> extraCa;

  // The request handle until it is closed. Every call on it and the close
  // itself hold `api`, so no call can use a closed handle.
  std::recursive_timed_mutex api;
  HINTERNET handle = nullptr;

  void close() {
    std::lock_guard lock(api);
    if (HINTERNET h = std::exchange(handle, nullptr)) ::WinHttpCloseHandle(h);
  }

  void complete(Op which, DWORD err, DWORD n) {
    {
      std::lock_guard lock(mu);
      if (op != which || done) return;
      done = true;
      error = err;
      amount = n;
    }
    cv.notify_all();
  }
};

// The context value of a request handle: WinHTTP's reference to its Exchange,
// dropped at HANDLE_CLOSING.
using ExchangeRef = std::shared_ptr<Exchange>;

// ---- extra trusted certificates ----

struct ExtraCa {
  HCERTSTORE store = nullptr;
  std::wstring host;  // empty: every host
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
  // The chain's own verdict first, as WinHTTP's check does: not every SSL
  // policy implementation refuses an untrusted root (wine's lets it pass).
  const bool ok = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
                  ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                  status.dwError == 0;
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

// ---- the session and the proxy ----

void CALLBACK onStatus(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

std::mutex g_testMu;
std::optional<detail::ProxySettings> g_testSettings;

std::string narrowOrEmpty(LPWSTR s) { return s ? narrow(takeGlobal(s)) : std::string(); }

detail::ProxySettings readProxySettings() {
  detail::ProxySettings s;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    s.autoDetect = ie.fAutoDetect != FALSE;
    s.autoConfigUrl = narrowOrEmpty(ie.lpszAutoConfigUrl);
    s.proxy = narrowOrEmpty(ie.lpszProxy);
    s.bypass = narrowOrEmpty(ie.lpszProxyBypass);
  }
  WINHTTP_PROXY_INFO machine{};
  if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
    const bool named = machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    std::string proxy = narrowOrEmpty(machine.lpszProxy), bypass = narrowOrEmpty(machine.lpszProxyBypass);
    if (named) s.machineProxy = std::move(proxy), s.machineBypass = std::move(bypass);
  }
  return s;
}

struct Session {
  HINTERNET handle = nullptr;
  ProxyPlan plan;
  // A synchronous session of its own for the proxy look-ups.
  HINTERNET lookUp = nullptr;
  bool decompression = false;
};

HINTERNET openAsync(DWORD access, const std::string& proxy = {}, const std::string& bypass = {}) {
  const std::wstring wproxy = widen(proxy), wbypass = widen(bypass);
  return ::WinHttpOpen(kAgent, access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : wproxy.c_str(),
                       bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : wbypass.c_str(), WINHTTP_FLAG_ASYNC);
}

// Readies an asynchronous session: the callback, set before any handle is
// made so that connections and requests inherit it, and decompression.
// Nothing (the error kept for GetLastError) when the callback cannot be set.
HINTERNET prepare(HINTERNET session, bool* decompression) {
  if (!session) return nullptr;
  const DWORD flags =
      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
  if (::WinHttpSetStatusCallback(session, &onStatus, flags, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD err = ::GetLastError();
    ::WinHttpCloseHandle(session);
    ::SetLastError(err);
    return nullptr;
  }
  DWORD v = WINHTTP_DECOMPRESSION_FLAG_ALL;
  const bool unpacks = ::WinHttpSetOption(session, WINHTTP_OPTION_DECOMPRESSION, &v, sizeof v) != FALSE;
  if (decompression) *decompression = unpacks;
  return session;
}

const Session& session() {
  static const Session s = [] {
    Session r;
    std::optional<detail::ProxySettings> forced;
    {
      std::lock_guard lock(g_testMu);
      forced = g_testSettings;
    }
    // Refused before Windows 8.1.
    HINTERNET automatic = forced ? nullptr : openAsync(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
    detail::ProxySettings settings;
    if (forced)
      settings = *forced;
    else if (!automatic)
      settings = readProxySettings();
    r.plan = detail::planProxy(automatic != nullptr, settings);
    switch (r.plan.route) {
      case ProxyRoute::Automatic:
        r.handle = automatic;
        break;
      case ProxyRoute::Named:
        r.handle = openAsync(WINHTTP_ACCESS_TYPE_NAMED_PROXY, r.plan.proxy, r.plan.bypass);
        break;
      case ProxyRoute::LookUp:
        r.lookUp =
            ::WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        [[fallthrough]];
      case ProxyRoute::Direct:
        r.handle = openAsync(WINHTTP_ACCESS_TYPE_NO_PROXY);
        break;
    }
    r.handle = prepare(r.handle, &r.decompression);
    return r;
  }();
  return s;
}

// A session of its own for each proxy a look-up named: WinHTTP takes a
// proxy per request too (WINHTTP_OPTION_PROXY), but not every
// implementation honours that (wine ignores it), while a session's proxy
// holds everywhere. Connections are reused within each.
HINTERNET proxySession(const std::wstring& proxy, const std::wstring& bypass) {
  static std::mutex& mu = *new std::mutex();  // never destroyed: requests may run at exit
  static auto* sessions = new std::map<std::pair<std::wstring, std::wstring>, HINTERNET>();
  std::lock_guard lock(mu);
  HINTERNET& h = (*sessions)[{proxy, bypass}];
  if (!h) h = prepare(openAsync(WINHTTP_ACCESS_TYPE_NAMED_PROXY, narrow(proxy), narrow(bypass)), nullptr);
  return h;
}

// The proxy the automatic configuration names for one host, found once by a
// thread of its own; every request to the host waits for the same look-up.
struct ProxyLookUp {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool named = false;  // false: direct, or nothing found
  std::wstring proxy, bypass;
};

void runLookUp(const std::shared_ptr<ProxyLookUp>& out, const std::wstring& url) {
  const Session& s = session();
  const std::wstring pac = widen(s.plan.autoConfigUrl);
  WINHTTP_AUTOPROXY_OPTIONS opts{};
  if (!pac.empty()) {
    opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    opts.lpszAutoConfigUrl = pac.c_str();
  } else {
    opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  WINHTTP_PROXY_INFO info{};
  bool ok = s.lookUp && ::WinHttpGetProxyForUrl(s.lookUp, url.c_str(), &opts, &info);
  // The server of the PAC file the user named asked for a log-on: offered
  // now, not before. Never to a server WPAD found: anyone on the local
  // network can answer that search and ask for the log-on to capture it.
  if (!ok && s.lookUp && !pac.empty() && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    opts.fAutoLogonIfChallenged = TRUE;
    ok = ::WinHttpGetProxyForUrl(s.lookUp, url.c_str(), &opts, &info);
  }
  std::wstring proxy = ok ? takeGlobal(info.lpszProxy) : std::wstring();
  std::wstring bypass = ok ? takeGlobal(info.lpszProxyBypass) : std::wstring();
  {
    std::lock_guard lock(out->mu);
    out->named = ok && info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty();
    out->proxy = std::move(proxy);
    out->bypass = std::move(bypass);
    out->done = true;
  }
  out->cv.notify_all();
}

std::shared_ptr<ProxyLookUp> proxyLookUp(const std::string& url) {
  static std::mutex& mu = *new std::mutex();  // never destroyed: requests may run at exit
  static std::map<std::string, std::shared_ptr<ProxyLookUp>>* cache =
      new std::map<std::string, std::shared_ptr<ProxyLookUp>>();
  const std::string key = detail::proxyCacheKey(url);
  std::lock_guard lock(mu);
  auto& slot = (*cache)[key];
  if (!slot) {
    slot = std::make_shared<ProxyLookUp>();
    // Detached: a look-up no request waits for any more still fills the cache.
    std::thread([l = slot, w = widen(key + "/")] { runLookUp(l, w); }).detach();
  }
  return slot;
}

// Hosts (by scheme, host and port) whose requests a proxy took only with
// the user's log-on. Never destroyed: requests may still run at exit.
struct LogOnHosts {
  std::mutex mu;
  std::set<std::string> keys;
};
LogOnHosts& logOnHosts() {
  static LogOnHosts* h = new LogOnHosts();
  return *h;
}

bool loggedOnBefore(const std::string& key) {
  LogOnHosts& h = logOnHosts();
  std::lock_guard lock(h.mu);
  return h.keys.contains(key);
}

void rememberLogOn(const std::string& key) {
  LogOnHosts& h = logOnHosts();
  std::lock_guard lock(h.mu);
  h.keys.insert(key);
}

// ---- WinHTTP's callbacks ----

void CALLBACK onStatus(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // Connection handles, and a request before it carries its Exchange, have none.
  if (!context) return;
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The last callback of the handle.
    ExchangeRef self = std::move(*ref);
    delete ref;
    {
      std::lock_guard lock(self->mu);
      self->closing = true;
    }
    self->cv.notify_all();
    return;
  }
  // Kept alive for this callback even if a close in it ends the handle.
  ExchangeRef self = *ref;
  using Op = Exchange::Op;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (self->extraCa && !serverTrusted(h, *self->extraCa, self->host)) {
        {
          std::lock_guard lock(self->mu);
          self->untrusted = true;
        }
        self->cv.notify_all();
        // Cut off before the request goes out. The caller holds `api` only for
        // the moment of a call; should it not let go, it closes the handle
        // itself once it sees `untrusted`.
        std::unique_lock api(self->api, std::chrono::seconds(1));
        if (api.owns_lock()) self->close();
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      self->complete(Op::Send, 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      self->complete(Op::Receive, 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      self->complete(Op::Available, 0, info && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      self->complete(Op::Read, 0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      const DWORD err = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      Op op = Op::None;
      {
        std::lock_guard lock(self->mu);
        op = self->op;
      }
      self->complete(op, err, 0);
      break;
    }
    default:
      break;
  }
}

// Why a request was ended before WinHTTP ended it.
enum class End { None, Cancelled, TimedOut, Stalled, Untrusted };

class WinHttpResponse final : public Response {
 public:
  WinHttpResponse(std::string url, Context ctx, std::optional<Clock::time_point> deadline,
                  std::chrono::milliseconds total, RequestOptions ropts)
      : url_(std::move(url)),
        ctx_(std::move(ctx)),
        deadline_(deadline),
        total_(total),
        stall_(limits().stallTimeout),
        ropts_(std::move(ropts)) {}
  ~WinHttpResponse() override { closeHop(); }

  // Sends the request and follows redirects itself (WinHTTP's own following
  // is off), so every hop's address is checked the same way on every system.
  Status start() {
    std::string current = url_;
    for (int hop = 0;; ++hop) {
      // A proxy that refuses the request gets one more, with the user's
      // log-on; a host whose proxy took it gets it from the start after that.
      const std::string key = detail::proxyCacheKey(current);
      for (bool logon = loggedOnBefore(key);; logon = true) {
        if (auto st = open(current, hop > 0, logon); !st) return st;
        DWORD err = sendAndReceive();
        if (end_ != End::None) return fail(endText());
        // On a connection to the server itself a refusal "by the proxy" is
        // the server's: it never gets the log-on.
        if (err == ERROR_WINHTTP_LOGIN_FAILURE && !logon && throughProxy()) continue;
        if (err) return fail(headError(err));
        auto code = statusCode();
        if (!code) return fail(code.error());
        const bool proxyRefused = *code == 407 && throughProxy();
        if (proxyRefused && !logon) continue;
        if (proxyRefused && offerProxyLogon()) {
          err = sendAndReceive();
          if (end_ != End::None) return fail(endText());
          if (err) return fail(headError(err));
          code = statusCode();
          if (!code) return fail(code.error());
        }
        if (logon && *code != 407) rememberLogOn(key);
        status_ = *code;
        break;
      }
      const bool redirect = status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
      auto location = redirect ? queryHeader(WINHTTP_QUERY_LOCATION) : std::nullopt;
      if (!location) break;  // the answer (a redirect without a Location is one too)
      if (location->empty()) return fail(Error(emptyLocationText(q(), status_)));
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
    if (ctx_.done()) {
      endNow(End::Cancelled);
      return failWith(endText());
    }
    if (available_ == 0) {
      quietUntil_ = Clock::now() + stall_;
      const DWORD err = step(Exchange::Op::Available, [](HINTERNET h) {
        // Asynchronous: the count comes with the callback, never through the pointer.
        return ::WinHttpQueryDataAvailable(h, nullptr);
      });
      quietUntil_.reset();
      if (end_ != End::None) return failWith(endText());
      if (err) return failWith(bodyError(err));
      available_ = amount_;
    }
    DWORD got = 0;
    if (available_ > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>({buf.size(), available_, 1u << 30}));
      // No read is under way: the buffer may move.
      if (ex_->buffer.size() < want) ex_->buffer.resize(want);
      char* target = ex_->buffer.data();
      quietUntil_ = Clock::now() + stall_;
      const DWORD err =
          step(Exchange::Op::Read, [&](HINTERNET h) { return ::WinHttpReadData(h, target, want, nullptr); });
      quietUntil_.reset();
      if (end_ != End::None) return failWith(endText());
      if (err) return failWith(bodyError(err));
      got = std::min(amount_, want);
      std::memcpy(buf.data(), target, got);
      available_ -= std::min(available_, got);
    }
    if (got == 0) {
      // A connection that closed before the declared length arrived is no end
      // (WinHTTP reports it as one: a read of 0 bytes). Not checked where
      // WinHTTP unpacked the body, whose declared length is the packed one;
      // a body that came without an encoding is the declared length long
      // whether or not unpacking was asked for.
      if (length_ && !decoded_ && received_ < *length_) return failWith(fmt::format("Get {}: unexpected EOF", q()));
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

  Result<std::size_t> failWith(std::string text) {
    failed_ = Error(std::move(text));
    return fail(*failed_);
  }

  // What ends a wait of ours now, if anything.
  End due(Clock::time_point now) const {
    if (ctx_.done()) return End::Cancelled;
    if (deadline_ && now >= *deadline_) return End::TimedOut;
    if (quietUntil_ && now >= *quietUntil_) return End::Stalled;
    return End::None;
  }

  // Ends the request: its handle is closed, and nothing uses it again.
  void endNow(End why) {
    if (end_ == End::None) end_ = why;
    if (ex_) ex_->close();
  }

  // The next moment a wait must look up from the callback: a context has no
  // way to wake it, so it looks every few milliseconds.
  Clock::time_point nextLook(Clock::time_point now) const {
    auto t = now + std::chrono::milliseconds(20);
    if (deadline_) t = std::min(t, *deadline_);
    if (quietUntil_) t = std::min(t, *quietUntil_);
    return t;
  }

  // Starts one asynchronous step on the request and waits for its callback,
  // or for a reason of ours to end the request. 0 when the step succeeded;
  // otherwise WinHTTP's error (with end_ set when the request was ended here).
  template <class Start>
  DWORD step(Exchange::Op op, Start&& start) {
    Exchange& ex = *ex_;
    {
      std::lock_guard lock(ex.mu);
      ex.op = op;
      ex.done = false;
      ex.error = 0;
      ex.amount = 0;
    }
    DWORD err = 0;
    {
      std::lock_guard api(ex.api);
      if (!ex.handle)
        err = ERROR_WINHTTP_OPERATION_CANCELLED;
      else if (!start(ex.handle))
        err = ::GetLastError();
    }
    std::unique_lock lock(ex.mu);
    if (err) {
      // Refused at once: no callback follows.
      ex.op = Exchange::Op::None;
    } else {
      for (;;) {
        if (ex.done) {
          err = ex.error;
          amount_ = ex.amount;
          break;
        }
        if (ex.closing || ex.untrusted) {
          err = ERROR_WINHTTP_OPERATION_CANCELLED;
          break;
        }
        const auto now = Clock::now();
        if (const End why = due(now); why != End::None) {
          lock.unlock();
          endNow(why);
          return ERROR_WINHTTP_OPERATION_CANCELLED;
        }
        ex.cv.wait_until(lock, nextLook(now));
      }
      ex.op = Exchange::Op::None;
    }
    const bool untrusted = ex.untrusted, closing = ex.closing;
    lock.unlock();
    // A request the check refused may still look answered.
    if (untrusted) {
      endNow(End::Untrusted);
      return ERROR_WINHTTP_OPERATION_CANCELLED;
    }
    if (closing) endNow(End::Cancelled);
    return err;
  }

  DWORD sendAndReceive() {
    // One stall window for the whole head: connecting, sending, the answer.
    quietUntil_ = Clock::now() + stall_;
    const DWORD_PTR context = context_;
    DWORD err = step(Exchange::Op::Send, [&](HINTERNET h) {
      return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context);
    });
    if (!err) err = step(Exchange::Op::Receive, [](HINTERNET h) { return ::WinHttpReceiveResponse(h, nullptr); });
    quietUntil_.reset();
    return err;
  }

  // Calls `f` with the request handle while it is open; false when it is closed.
  template <class F>
  bool withHandle(F&& f) const {
    if (!ex_) return false;
    std::lock_guard api(ex_->api);
    if (!ex_->handle) return false;
    return f(ex_->handle);
  }

  Result<int> statusCode() {
    DWORD code = 0, size = sizeof code;
    if (!withHandle([&](HINTERNET h) {
          return ::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX) != FALSE;
        }))
      return fail(headError(::GetLastError()));
    return static_cast<int>(code);
  }

  // Whether the current hop's answer may have come from a proxy. Never
  // where the request went to the server directly (no proxy, or the PAC
  // file said DIRECT). Otherwise an https answer that came over a TLS
  // session with the server (its certificate is known) is the server's: a
  // proxy's refusal of the tunnel comes before any handshake (this also
  // covers a host on the bypass list, and WinHTTP's automatic choice, which
  // does not say what it chose). A plain http answer through a proxy cannot
  // be told apart and counts as the proxy's.
  bool throughProxy() const {
    if (!proxyPossible_) return false;
    if (!secure_) return true;
    bool server = false;
    withHandle([&](HINTERNET h) {
      PCCERT_CONTEXT cert = nullptr;
      DWORD size = sizeof cert;
      server = ::WinHttpQueryOption(h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) && cert;
      if (cert) ::CertFreeCertificateContext(cert);
      return true;
    });
    return !server;
  }

  // The user's log-on for a proxy that asks for it by a scheme that can
  // carry it (Negotiate or NTLM: the system's own credentials). Never for
  // Basic or Digest, whose credentials this launcher does not have, and never
  // for the server.
  bool offerProxyLogon() {
    return withHandle([](HINTERNET h) {
      DWORD supported = 0, first = 0, target = 0;
      if (!::WinHttpQueryAuthSchemes(h, &supported, &first, &target) || target != WINHTTP_AUTH_TARGET_PROXY)
        return false;
      const DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                           : (supported & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                       : 0;
      return scheme && ::WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr);
    });
  }

  // Closes the current hop's handles (the request's first).
  void closeHop() {
    if (ex_) ex_->close();
    ex_.reset();
    if (connect_) ::WinHttpCloseHandle(std::exchange(connect_, nullptr));
  }

  // Waits for the proxy look-up of `url`'s host, within the request's
  // time-outs and context; the proxy to set on the request, if any.
  Result<std::optional<std::pair<std::wstring, std::wstring>>> lookUpProxy(const std::string& url) {
    using Named = std::optional<std::pair<std::wstring, std::wstring>>;
    const ProxyPlan& plan = session().plan;
    auto l = proxyLookUp(url);
    quietUntil_ = Clock::now() + stall_;
    std::unique_lock lock(l->mu);
    while (!l->done) {
      const auto now = Clock::now();
      if (const End why = due(now); why != End::None) {
        lock.unlock();
        quietUntil_.reset();
        end_ = why;
        return fail(endText());
      }
      l->cv.wait_until(lock, nextLook(now));
    }
    quietUntil_.reset();
    if (l->named) return Named(std::pair(l->proxy, l->bypass));
    if (!plan.proxy.empty()) return Named(std::pair(widen(plan.proxy), widen(plan.bypass)));
    return Named();
  }

  // A request for `url` on its own connection handle (WinHTTP shares the
  // underlying connections within the session), in the place of the
  // previous hop's. `logon`: authentication is left on, for a proxy that
  // asks for the user's log-on.
  Status open(const std::string& url, bool redirected, bool logon) {
    closeHop();
    const std::wstring wurl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) {
      if (!redirected) return fail(parseError(::GetLastError()));
      return failf("Get {}: bad redirect address {}", q(), text::quote(url));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The extra information holds the query and the fragment; a fragment
    // belongs to the client and never goes to the server.
    std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                          std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target = target.substr(0, target.find(L'#'));
    if (target.empty()) target = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    secure_ = secure;

    const Session& s = session();
    if (!s.handle) return fail(transport(::GetLastError()));
    std::optional<std::pair<std::wstring, std::wstring>> proxy;
    if (s.plan.route == ProxyRoute::LookUp) {
      auto found = lookUpProxy(url);
      if (!found) return fail(found.error());
      proxy = std::move(*found);
    }

    proxyPossible_ = s.plan.route == ProxyRoute::Automatic || s.plan.route == ProxyRoute::Named || proxy;
    HINTERNET sessionHandle = s.handle;
    if (proxy) sessionHandle = proxySession(proxy->first, proxy->second);
    if (!sessionHandle) return fail(transport(::GetLastError()));
    connect_ = ::WinHttpConnect(sessionHandle, host.c_str(), parts.nPort, 0);
    if (!connect_) return fail(transport(::GetLastError()));
    HINTERNET req = ::WinHttpOpenRequest(connect_, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!req) return fail(transport(::GetLastError()));
    auto ex = std::make_shared<Exchange>();
    ex->host = host;
    ex->handle = req;
    // From here the Exchange closes the handle, whatever happens.
    ex_ = ex;

    const Limits lim = limits();
    const int connectMs = static_cast<int>(lim.connectTimeout.count());
    // The receive time-out is the stall time-out: it bounds every wait for
    // the head and for each piece of the body.
    const int stallMs = static_cast<int>(stall_.count());
    ::WinHttpSetTimeouts(req, connectMs, connectMs, stallMs, stallMs);
    DWORD v = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &v, sizeof v);
    v = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | (logon ? 0 : WINHTTP_DISABLE_AUTHENTICATION);
    ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &v, sizeof v);
    if (logon) {
      // WinHTTP's default: the user's log-on goes to the proxy and to
      // intranet hosts only, never to a server on the Internet.
      v = WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM;
      ::WinHttpSetOption(req, WINHTTP_OPTION_AUTOLOGON_POLICY, &v, sizeof v);
    }
    if (auto st = addRangeHeaders(req); !st) return st;
    if (auto ca = extraCa();
        ca && secure && (ca->host.empty() || ::CompareStringOrdinal(ca->host.c_str(), -1, host.c_str(), -1, TRUE) == CSTR_EQUAL)) {
      // WinHTTP forgives the unknown root only; the check in the
      // SENDING_REQUEST callback decides.
      ex->extraCa = std::move(ca);
      v = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &v, sizeof v);
    }
    // WinHTTP's reference, dropped at HANDLE_CLOSING.
    auto* ref = new ExchangeRef(ex);
    context_ = reinterpret_cast<DWORD_PTR>(ref);
    if (!::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
      const DWORD err = ::GetLastError();
      delete ref;
      context_ = 0;
      return fail(transport(err));
    }
    available_ = 0;
    return {};
  }

  // A resumed download asks for the rest only, on every hop, and unencoded:
  // the offset counts bytes of the file itself. Where WinHTTP cannot be kept
  // from asking for an encoding, the request asks for the whole file instead.
  Status addRangeHeaders(HINTERNET req) {
    decompress_ = session().decompression;
    if (std::string lines = ropts_.conditionalLines(); !lines.empty()) {
      lines.resize(lines.size() - 2);  // the last line's end: WinHTTP adds it
      const std::wstring wlines = widen(lines);
      if (!::WinHttpAddRequestHeaders(req, wlines.c_str(), static_cast<DWORD>(-1L),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return fail(transport(::GetLastError()));
    }
    if (!ropts_.ranged()) return {};
    // A validator that would break the head into further lines is no
    // validator; without it the rest could belong to another file.
    if (ropts_.ifRange.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return {};
    if (decompress_) {
      DWORD none = 0;
      if (!::WinHttpSetOption(req, WINHTTP_OPTION_DECOMPRESSION, &none, sizeof none)) return {};
      decompress_ = false;
    }
    std::string lines = "Range: bytes=" + ropts_.rangeText();
    if (!ropts_.ifRange.empty()) lines += "\r\nIf-Range: " + ropts_.ifRange;
    const std::wstring wlines = widen(lines);
    if (!::WinHttpAddRequestHeaders(req, wlines.c_str(), static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail(transport(::GetLastError()));
    return {};
  }

  // The first value of a header of the current answer; nothing when it has
  // none (ERROR_WINHTTP_HEADER_NOT_FOUND). `name` only with WINHTTP_QUERY_CUSTOM.
  std::optional<std::wstring> queryHeader(DWORD which, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) const {
    std::optional<std::wstring> out;
    withHandle([&](HINTERNET h) {
      DWORD size = 0;
      ::WinHttpQueryHeaders(h, which, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
      std::wstring v(size / sizeof(wchar_t), L'\0');
      if (!::WinHttpQueryHeaders(h, which, name, v.data(), &size, WINHTTP_NO_HEADER_INDEX)) return false;
      v.resize(size / sizeof(wchar_t));
      out = std::move(v);
      return true;
    });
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

  // Why the request was ended here.
  std::string endText() const {
    switch (end_) {
      case End::Cancelled:
        return fmt::format("Get {}: context canceled", q());
      case End::TimedOut:
        return fmt::format("Get {}: timed out (no full answer within {})", q(), describeDuration(total_));
      case End::Stalled:
        return fmt::format("Get {}: no data received for {}", q(), describeDuration(stall_));
      case End::Untrusted:
        return fmt::format("Get {}: tls: the server's certificate is not trusted", q());
      case End::None:
        break;
    }
    return fmt::format("Get {}: ended", q());
  }

  std::string headError(DWORD err) const {
    if (end_ != End::None) return endText();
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

  std::string bodyError(DWORD err) const {
    if (end_ != End::None) return endText();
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
  Context ctx_;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds total_;
  std::chrono::milliseconds stall_;
  RequestOptions ropts_;
  // While a wait for the server is under way: when it counts as stalled.
  // WinHTTP's own receive time-out does not cover every wait on every system
  // (wine waits for a head without one).
  std::optional<Clock::time_point> quietUntil_;
  End end_ = End::None;
  // WinHTTP unpacks this request's body (asked for an encoding).
  bool decompress_ = false;
  // The current hop: its connection and its request's Exchange.
  HINTERNET connect_ = nullptr;
  std::shared_ptr<Exchange> ex_;
  DWORD_PTR context_ = 0;
  // The hop's request may go through a proxy; its address is https.
  bool proxyPossible_ = true;
  bool secure_ = false;

  DWORD amount_ = 0;     // what the last step brought
  DWORD available_ = 0;  // bytes WinHTTP holds for reading without waiting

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

Status setExtraCaPem(std::string_view pem, std::string_view host) {
  std::shared_ptr<ExtraCa> ca;
  if (!pem.empty()) {
    ca = std::make_shared<ExtraCa>();
    ca->host = win32::widen(host);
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

namespace detail {

void setProxySettingsForTesting(const ProxySettings& settings) {
  std::lock_guard lock(g_testMu);
  g_testSettings = settings;
}

int openExchanges() { return g_exchanges.load(); }

}  // namespace detail

}  // namespace tarnwick::http
