#include "retrieval/http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace paperlark::http {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

struct Transfer {
    std::string body;
    bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > static_cast<size_t>(kMaxBodyBytes)) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

bool has_web_scheme(const std::string& url) {
    auto starts = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

std::string reason(CURLcode code, const Transfer& transfer) {
    if (transfer.too_large) return "网页超过 64 MiB，已放弃";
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
        case CURLE_FILESIZE_EXCEEDED:
            return "网页超过 64 MiB，已放弃";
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

}  // namespace

Response get(const std::string& url, double timeout_seconds) {
    static CurlGlobal global;
    Response response;
    // Without this check libcurl would guess http for an address without a scheme.
    if (!has_web_scheme(url)) {
        response.error = "网址须以 http:// 或 https:// 开头";
        return response;
    }
    std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    if (!easy) {
        response.error = "无法初始化网络连接";
        return response;
    }
    Transfer transfer;
    CURL* h = easy.get();
    const std::string address = request_address(url);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_seconds * 1000.0));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        response.error = reason(code, transfer);
        return response;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.ok = true;
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace paperlark::http
