#include "retrieval/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "retrieval/network_address.h"

namespace paperlark::http {

namespace {

// libcurl's global state and the caches that every request of the run shares: DNS answers
// and TLS sessions.
// Cookies are not shared, and none that a server sets is kept: the COOKIE rule is decided
// per hop.
class CurlGlobal {
  public:
    CurlGlobal() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_share = curl_share_init();
        if (!m_share) return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        // Connections stay in the transfers' multi handle (see Engine).
        for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            curl_share_setopt(m_share, CURLSHOPT_SHARE, data);
    }
    ~CurlGlobal() {
        if (m_share) curl_share_cleanup(m_share);
        curl_global_cleanup();
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

    CURLSH* share() const { return m_share; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlGlobal*>(user)->mutex_of(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlGlobal*>(user)->mutex_of(data).unlock();
    }
    std::mutex& mutex_of(curl_lock_data data) {
        return m_mutexes[static_cast<std::size_t>(data) % m_mutexes.size()];
    }

    CURLSH* m_share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_mutexes;
};

struct Transfer {
    std::string body;
    std::size_t limit = kMaxBodyBytes;
    bool too_large = false;
    bool out_of_memory = false;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
};

// Below libcurl's own limit, so that the reason is known.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr const char* kHeadersTooLarge = "服务器返回的应答头过大，已放弃";

size_t on_header(char*, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->header_bytes += size * count;
    if (transfer->header_bytes > kMaxHeaderBytes) {
        transfer->headers_too_large = true;
        return 0;  // aborts the transfer
    }
    return size * count;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->limit) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    try {
        transfer->body.append(data, bytes);
    } catch (...) {  // nothing may cross libcurl's C frames
        transfer->out_of_memory = true;
        return 0;
    }
    return bytes;
}

// Request::public_network_only while libcurl runs a hop.
struct AddressGuard {
    bool active = false;  // the hop connects straight to its server
    bool refused = false;
};

constexpr const char* kOwnNetwork = "网址指向本机或局域网地址，已拒绝";

// Called before each request goes out, on a new or a reused connection, with the address
// connected to.
int on_request_ready(void* user, char* remote_ip, char*, int, int) {
    auto* guard = static_cast<AddressGuard*>(user);
    if (!guard->active || (remote_ip && public_ip(remote_ip))) return CURL_PREREQFUNC_OK;
    guard->refused = true;
    return CURL_PREREQFUNC_ABORT;
}

bool has_web_scheme(std::string_view url) {
    return starts_with_any_case(url, "http://") || has_https_scheme(url);
}

constexpr const char* kProxyKey = "（代理设置 PROXY）";

// A TLS failure before any tunnel through an https proxy was open: with the proxy.
std::optional<std::string> proxy_tls_failure(CURL* h, CURLcode code, const Request& request) {
    if (!request.proxy || !has_https_scheme(*request.proxy)) return std::nullopt;
    long tunnel = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel != 0) return std::nullopt;
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
            return std::string("与代理服务器的安全连接（SSL）失败") + kProxyKey;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            return std::string("代理服务器的证书验证失败") + kProxyKey;
        default:
            return std::nullopt;
    }
}

std::string too_large_text(const Transfer& transfer) {
    if (transfer.limit == kMaxBodyBytes) return "网页超过 64 MiB，已放弃";
    return "超过 " + std::to_string(transfer.limit >> 20) + " MiB，已放弃";
}

std::string reason(CURLcode code, const Transfer& transfer, bool own_proxy) {
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return too_large_text(transfer);
    if (transfer.out_of_memory) return "内存不足，已放弃";
    // libcurl refuses a single header line over its limit as out of memory.
    if (transfer.headers_too_large || code == CURLE_OUT_OF_MEMORY) return kHeadersTooLarge;
    // With the user's own proxy every connection goes to it, so these name the key.
    if (own_proxy) {
        switch (code) {
            case CURLE_COULDNT_RESOLVE_PROXY:
                return std::string("无法解析代理服务器的主机名") + kProxyKey;
            case CURLE_COULDNT_CONNECT:
                return std::string("无法连接到代理服务器") + kProxyKey;
            case CURLE_PROXY:
                return std::string("代理服务器拒绝了连接") + kProxyKey;
            default:
                break;
        }
    }
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "只支持 http 和 https 网址";
        case CURLE_URL_MALFORMAT:
            return "网址格式不正确";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "无法解析主机名";
        case CURLE_COULDNT_CONNECT:
            return "无法连接到服务器";
        case CURLE_OPERATION_TIMEDOUT:
            return "连接超时";
        case CURLE_TOO_MANY_REDIRECTS:
            return "重定向次数过多";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
            return "证书验证失败";
        case CURLE_SSL_CONNECT_ERROR:
            return "安全连接（SSL）失败";
        case CURLE_GOT_NOTHING:
            return "服务器没有返回任何数据";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "网络传输中断";
        default:
            return std::string("网络错误（") + curl_easy_strerror(code) + "）";
    }
}

// Spaces, control characters and bytes outside ASCII are sent percent-encoded, as a
// browser does; libcurl refuses an address with a space in it.
std::string request_address(const std::string& url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Tabs and line breaks in an address are dropped, as browsers do.
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (byte <= 0x20 || byte >= 0x7f) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

struct EasyCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct MultiCloser {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct UrlCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address, empty when absent.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

std::optional<double> retry_after_of(CURL* h) {
    curl_header* header = nullptr;
    if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return std::nullopt;
    return parse_retry_after(header->value, static_cast<long long>(std::time(nullptr)));
}

// Every option of a transfer is set through here and checked: a transfer never goes out
// with one missing (a proxy, a limit, a protocol rule).
class Options {
  public:
    explicit Options(CURL* handle) : m_handle(handle) {}
    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(m_handle, option, value);
        if (code != CURLE_OK && m_failed == CURLE_OK) m_failed = code;
    }
    bool failed() const { return m_failed != CURLE_OK; }
    std::string reason() const {
        return std::string("无法设置网络连接（") + curl_easy_strerror(m_failed) + "）";
    }

  private:
    CURL* m_handle;
    CURLcode m_failed = CURLE_OK;
};

// How often a transfer looks at its cancel flag while nothing happens on its sockets.
constexpr int kCancelCheckMs = 100;

// Every transfer of the run is driven by one multi handle on a thread of its own: its
// connection cache keeps connections open between chapters, and libcurl shares a
// connection between transfers only inside one multi handle, never across threads. A
// cancel request ends a transfer within kCancelCheckMs, whatever phase it is in
// (resolving, connecting, waiting).
class Engine {
  public:
    // Made after libcurl's global state, so that it is gone before that state is.
    static Engine& instance() {
        static Engine engine;
        return engine;
    }
    ~Engine() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_one();
        curl_multi_wakeup(m_multi.get());
        if (m_thread.joinable()) m_thread.join();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    CURLcode perform(CURL* easy, const std::atomic<bool>* cancel, bool& cancelled) {
        if (cancel && cancel->load()) {
            cancelled = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (!m_multi) return CURLE_FAILED_INIT;
        Job job{easy, cancel};
        std::unique_lock lock(m_mutex);
        if (m_stopping) return CURLE_FAILED_INIT;
        m_jobs.push_back(&job);
        m_work.notify_one();
        curl_multi_wakeup(m_multi.get());
        m_done.wait(lock, [&job] { return job.done; });
        cancelled = job.cancelled;
        return job.result;
    }

  private:
    struct Job {
        CURL* easy;
        const std::atomic<bool>* cancel;
        bool added = false;
        bool done = false;
        bool cancelled = false;
        CURLcode result = CURLE_OK;
    };

    Engine() : m_multi(curl_multi_init()) {
        if (!m_multi) return;
        // Connections kept for the sites of a run, not four per transfer under way.
        curl_multi_setopt(m_multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
        m_thread = std::thread([this] { run(); });
    }

    // Under the lock: a job ends, its handle out of the multi handle, its caller woken.
    void end(Job& job, CURLcode result, bool cancelled) {
        if (job.added) curl_multi_remove_handle(m_multi.get(), job.easy);
        job.result = result;
        job.cancelled = cancelled;
        job.done = true;
        m_done.notify_all();
    }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Idle, it sleeps: open connections need no care until the next transfer.
                m_work.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                for (Job* job : m_jobs) {
                    if (m_stopping) {
                        end(*job, CURLE_ABORTED_BY_CALLBACK, false);
                    } else if (job->cancel && job->cancel->load()) {
                        end(*job, CURLE_ABORTED_BY_CALLBACK, true);
                    } else if (!job->added) {
                        if (curl_multi_add_handle(m_multi.get(), job->easy) == CURLM_OK) {
                            job->added = true;
                        } else {
                            end(*job, CURLE_FAILED_INIT, false);
                        }
                    }
                }
                std::erase_if(m_jobs, [](const Job* job) { return job->done; });
                if (m_stopping) return;
            }
            int running = 0;
            const bool driven = curl_multi_perform(m_multi.get(), &running) == CURLM_OK;
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                const std::lock_guard lock(m_mutex);
                const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job* j) {
                    return j->easy == message->easy_handle;
                });
                if (job == m_jobs.end()) continue;
                end(**job, message->data.result, false);
                m_jobs.erase(job);
            }
            if (!driven) {
                const std::lock_guard lock(m_mutex);
                for (Job* job : m_jobs) end(*job, CURLE_FAILED_INIT, false);
                m_jobs.clear();
            }
            curl_multi_poll(m_multi.get(), nullptr, 0, kCancelCheckMs, nullptr);
        }
    }

    static constexpr long kKeptConnections = 16;
    std::unique_ptr<CURLM, MultiCloser> m_multi;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::condition_variable m_work;
    std::vector<Job*> m_jobs;  // submitted and not ended
    bool m_stopping = false;
    std::thread m_thread;
};

CURLcode perform(CURL* easy, const std::atomic<bool>* cancel, bool& cancelled) {
    return Engine::instance().perform(easy, cancel, cancelled);
}

}  // namespace

bool has_https_scheme(std::string_view url) {
    return starts_with_any_case(url, "https://");
}

namespace {

// The address as the request would send it, parsed; null when it is none.
std::unique_ptr<CURLU, UrlCloser> parsed_address(std::string_view url) {
    std::unique_ptr<CURLU, UrlCloser> parsed(curl_url());
    const std::string address = request_address(std::string(url));
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return nullptr;
    return parsed;
}

}  // namespace

std::string host_of(std::string_view url) {
    const auto parsed = parsed_address(url);
    return parsed ? ascii_lower(url_part(parsed.get(), CURLUPART_HOST)) : std::string();
}

std::string site_of(std::string_view url) {
    const auto parsed = parsed_address(url);
    if (!parsed) return {};
    const std::string host = ascii_lower(url_part(parsed.get(), CURLUPART_HOST));
    if (host.empty()) return {};
    const std::string scheme = ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME));
    const std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const bool usual =
        port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    return usual ? host : host + ":" + port;
}

namespace {

// Whether libcurl takes a proxy from the environment for the address, looked up as
// libcurl 7.88 does: "<scheme>_proxy", then its upper-case form (never HTTP_PROXY), then
// all_proxy and ALL_PROXY; an empty one counts as unset. A request that checks its
// addresses sends every host through it (no_proxy is set aside), so that no host goes
// straight to the network unchecked.
bool environment_proxy(std::string_view address) {
    const bool https = has_https_scheme(address);
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        if (!*name) continue;
        if (const char* value = std::getenv(name); value && *value) return true;
    }
    return false;
}

// What a hop is told of the page that asks for it, as browsers tell it: the page without
// its fragment and user name to the page's own site, only the page's origin to another,
// nothing from https to plain http, and nothing that could end the header line.
std::string referer_for(std::string_view page, std::string_view hop) {
    if (page.empty() ||
        std::any_of(page.begin(), page.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }) ||
        (has_https_scheme(page) && !has_https_scheme(hop)))
        return {};
    const auto parsed = parsed_address(page);
    const std::string site = site_of(page);
    if (!parsed || site.empty()) return {};
    const std::string scheme = ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") return {};
    if (site_of(hop) != site) return scheme + "://" + site + "/";
    for (const auto dropped : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_FRAGMENT})
        if (curl_url_set(parsed.get(), dropped, nullptr, 0) != CURLUE_OK) return {};
    return url_part(parsed.get(), CURLUPART_URL);
}

// Browsers read a backslash as "/" before the query of an http or https link ("\\host\b",
// "\b\1.html"); a link with another scheme keeps it.
void backslashes_as_slashes(std::string& link) {
    const std::size_t end = std::min(link.find_first_of("?#"), link.size());
    const std::size_t colon = link.find(':');
    if (colon < end && colon > 0 && std::isalpha(static_cast<unsigned char>(link[0]))) {
        const std::string scheme = ascii_lower(link.substr(0, colon));
        const bool is_scheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        if (is_scheme && scheme != "http" && scheme != "https") return;
    }
    std::replace(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
}

}  // namespace

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    std::unique_ptr<CURLU, UrlCloser> parsed(curl_url());
    if (!parsed) return std::nullopt;
    const std::string base_address = request_address(std::string(base));
    // Blanks around a link are dropped, as browsers do; inner ones are percent-encoded.
    const std::size_t first = reference.find_first_not_of(" \t\r\n\f");
    reference = first == std::string_view::npos
                    ? std::string_view()
                    : reference.substr(first, reference.find_last_not_of(" \t\r\n\f") - first + 1);
    std::string link = request_address(std::string(reference));
    backslashes_as_slashes(link);
    if (curl_url_set(parsed.get(), CURLUPART_URL, base_address.c_str(), 0) != CURLUE_OK ||
        (!link.empty() &&
         curl_url_set(parsed.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK) ||
        curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string out = url_part(parsed.get(), CURLUPART_URL);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> proxy_problem(std::string_view proxy) {
    const std::string kinds =
        "代理设置 PROXY 无法使用：只支持 http://、https://、socks5://、socks5h:// "
        "开头的代理地址（可带“用户名:密码@”），请修改 setup.ini 后重新启动程序";
    if (proxy.find_first_not_of(" \t") == std::string_view::npos)
        return "代理设置 PROXY 无法使用：只有空白，没有代理地址。不用代理请删除这一行，"
               "否则请填写代理地址，然后重新启动程序";
    std::string full(proxy);
    const std::size_t scheme_end = full.find("://");
    // Without a scheme libcurl takes an http proxy.
    const std::string scheme =
        scheme_end == std::string::npos ? "http" : ascii_lower(full.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
        return kinds;
    if (scheme_end == std::string::npos) full = "http://" + full;
    std::unique_ptr<CURLU, UrlCloser> parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        url_part(parsed.get(), CURLUPART_HOST).empty())
        return kinds;
    const std::string path = url_part(parsed.get(), CURLUPART_PATH);
    if ((!path.empty() && path != "/") || !url_part(parsed.get(), CURLUPART_QUERY).empty() ||
        !url_part(parsed.get(), CURLUPART_FRAGMENT).empty())
        return kinds;
    return std::nullopt;
}

std::optional<std::string> setting_problem(const Request& request) {
    // A proxy that libcurl would reject must never turn into a direct connection.
    if (request.proxy) {
        if (auto problem = proxy_problem(*request.proxy)) return problem;
    }
    // Our own request too large: named by its setting, never sent.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string&>{"USER_AGENT", request.user_agent},
          {"COOKIE", request.cookie}}) {
        if (value.size() > kMaxSettingBytes) {
            return std::string("设置 ") + key + " 过长（超过 " +
                   std::to_string(kMaxSettingBytes / 1024) +
                   " KB），请求无法发送，请修改 setup.ini 后重新启动程序";
        }
    }
    return std::nullopt;
}

std::optional<double> parse_retry_after(std::string_view value, long long now_unix) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = value.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    value = value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned long long seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc::result_out_of_range) return 1e18;
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return static_cast<double>(seconds);
    }
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    return std::max(0.0, static_cast<double>(static_cast<long long>(when) - now_unix));
}

Response get(const std::string& url, double timeout_seconds) {
    Request request;
    request.timeout_seconds = timeout_seconds;
    return get(url, request);
}

// Redirects are followed here, not by libcurl, so that the cookie, the Referer and the
// address check are decided per hop.
Response get(const std::string& url, const Request& request) {
    static CurlGlobal global;
    Response response;
    // Without this check libcurl would guess http for an address without a scheme.
    if (!has_web_scheme(url)) {
        response.error = "网址须以 http:// 或 https:// 开头";
        return response;
    }
    if (auto problem = setting_problem(request)) {
        response.error = *problem;
        return response;
    }
    std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    if (!easy) {
        response.error = "无法初始化网络连接";
        return response;
    }
    Transfer transfer;
    transfer.limit = std::min(request.max_bytes, kMaxBodyBytes);
    CURL* h = easy.get();
    Options options(h);
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_USERAGENT,
                request.user_agent.empty() ? kUserAgent : request.user_agent.c_str());
    options.set(CURLOPT_ACCEPT_ENCODING, "");
    options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
    options.set(CURLOPT_NOSIGNAL, 1L);
    // A cancelled transfer must not wait for a name lookup that hangs: its thread is left
    // to end by itself.
    options.set(CURLOPT_QUICK_EXIT, 1L);
    // Fewer than one byte a second over the stall time: the server sends nothing.
    options.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    options.set(CURLOPT_LOW_SPEED_TIME,
                static_cast<long>(std::ceil(std::max(request.stall_seconds, 1.0))));
    if (global.share()) options.set(CURLOPT_SHARE, global.share());
    options.set(CURLOPT_WRITEFUNCTION, on_data);
    options.set(CURLOPT_WRITEDATA, &transfer);
    options.set(CURLOPT_HEADERFUNCTION, on_header);
    options.set(CURLOPT_HEADERDATA, &transfer);
    // The request goes out as joined: "a/../b" is not tidied to "b".
    options.set(CURLOPT_PATH_AS_IS, 1L);
    AddressGuard guard;
    if (request.public_network_only) {
        options.set(CURLOPT_PREREQFUNCTION, on_request_ready);
        options.set(CURLOPT_PREREQDATA, &guard);
        options.set(CURLOPT_NOPROXY, "");
    }
    if (request.proxy) {
        options.set(CURLOPT_PROXY, request.proxy->c_str());
        // An empty list overrides no_proxy from the environment: every host goes through.
        options.set(CURLOPT_NOPROXY, "");
    }
    if (options.failed()) {
        response.error = options.reason();
        return response;
    }

    using SteadyClock = std::chrono::steady_clock;
    std::optional<SteadyClock::time_point> deadline;
    if (request.timeout_seconds)
        deadline =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(*request.timeout_seconds));
    constexpr int kMaxRedirects = 10;
    std::string address = request_address(url);
    for (int hops = 0;; ++hops) {
        long left_ms = 0;  // 0: no limit
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *deadline - SteadyClock::now())
                                  .count();
            if (left <= 0) {
                response.error = reason(CURLE_OPERATION_TIMEDOUT, transfer, false);
                response.overloaded = true;
                return response;
            }
            left_ms = static_cast<long>(left);
        }
        const bool proxied = request.proxy || environment_proxy(address);
        // Through a proxy the address connected to is the proxy's: only the hop's own host
        // can be judged, by its letters (an address, localhost, a name of the home
        // network), and a public name that the proxy resolves to a private address cannot
        // be seen.
        if (request.public_network_only && proxied && home_network_host(host_of(address))) {
            response.lasting = response.own_network = true;
            response.error = kOwnNetwork;
            return response;
        }
        guard.active = request.public_network_only && !proxied;
        const bool home = !request.cookie.empty() && host_of(address) == request.cookie_host &&
                          (!request.cookie_https_only || has_https_scheme(address));
        options.set(CURLOPT_URL, address.c_str());
        // Transfers to an https site started together wait for its handshake to tell whether
        // the connection carries HTTP/2 streams, rather than each opening one. Plain http is
        // never multiplexed, and an answer there may take long.
        options.set(CURLOPT_PIPEWAIT, has_https_scheme(address) ? 1L : 0L);
        options.set(CURLOPT_COOKIE, home ? request.cookie.c_str() : nullptr);
        const std::string referer = referer_for(request.referer, address);
        options.set(CURLOPT_REFERER, referer.empty() ? nullptr : referer.c_str());
        options.set(CURLOPT_TIMEOUT_MS, left_ms);
        if (options.failed()) {
            response.error = options.reason();
            return response;
        }
        transfer.body.clear();
        transfer.header_bytes = 0;

        const CURLcode code = perform(h, request.cancel, response.cancelled);
        if (response.cancelled) {
            response.error = "已取消";
            return response;
        }
        if (guard.refused) {
            response.lasting = response.own_network = true;
            response.error = kOwnNetwork;
            return response;
        }
        curl_off_t connected_after = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_after);
        response.overloaded = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT;
        // Without a deadline only the stall limit ends a transfer that has a connection.
        if (code == CURLE_OPERATION_TIMEDOUT && !deadline && connected_after > 0) {
            response.error = "服务器 " + std::to_string(std::lround(request.stall_seconds)) +
                             " 秒没有发来任何数据，已放弃";
            return response;
        }
        if (code != CURLE_OK) {
            response.too_large = transfer.too_large || code == CURLE_FILESIZE_EXCEEDED;
            response.lasting = code == CURLE_COULDNT_RESOLVE_HOST && !request.proxy;
            const std::optional<std::string> with_proxy = proxy_tls_failure(h, code, request);
            response.error =
                with_proxy ? *with_proxy : reason(code, transfer, request.proxy.has_value());
            return response;
        }
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (next && *next) {
            if (hops == kMaxRedirects) {
                response.lasting = true;
                response.error = reason(CURLE_TOO_MANY_REDIRECTS, transfer, false);
                return response;
            }
            if (!has_web_scheme(next)) {
                response.lasting = true;
                response.error = reason(CURLE_UNSUPPORTED_PROTOCOL, transfer, false);
                return response;
            }
            address = request_address(next);
            continue;
        }
        break;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.address = address;
    if (request.proxy && response.status == 407) {
        response.error = std::string("代理服务器要求用户名和密码，或所给的不对") + kProxyKey;
        return response;
    }
    response.retry_after = retry_after_of(h);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    response.ok = true;
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace paperlark::http
