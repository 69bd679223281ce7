#include "shell/update/transfer.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace shell::update {

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (out > (UINT64_MAX - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const ChunkSink* sink = nullptr;
  std::optional<std::uint64_t> total;
  bool status_checked = false;
  long status = 0;
  std::string stop_reason;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->total.reset();  // a new response (after a redirect or 100 Continue)
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  auto name = line.substr(0, colon);
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "content-length") t->total = parse_content_length(trim(line.substr(colon + 1)));
  return line.size();
}

bool good_status(long status) { return status >= 200 && status <= 299; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->status_checked) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    t->status_checked = true;
  }
  if (!good_status(t->status)) return CURL_WRITEFUNC_ERROR;
  std::size_t n = size * count;
  if (!(*t->sink)(std::string_view(data, n), t->total)) {
    t->stop_reason = "stopped";
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<void> get(const std::string& url, const Transport& transport, const ChunkSink& on_chunk) {
  if (!is_https(url)) return Error{"refusing to fetch an address that is not HTTPS: " + url};
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error{"cannot start an HTTPS request"};
  Transfer t;
  t.curl = curl.get();
  t.sink = &on_chunk;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 byte/s for a minute) is abandoned, so a
  // check never holds the schedule for good.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "zovrin-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!transport.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, transport.ca_file.c_str());
  CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0 && !good_status(status))
    return Error{"the server answered " + url + " with status " + std::to_string(status)};
  if (code != CURLE_OK) {
    if (!t.stop_reason.empty()) return Error{"the transfer of " + url + " was stopped"};
    std::string text = error[0] ? error : curl_easy_strerror(code);
    return Error{"the request for " + url + " failed: " + text};
  }
  return {};
}

Result<std::string> get_text(const std::string& url, const Transport& transport, std::size_t limit) {
  std::string body;
  bool too_long = false;
  auto r = get(url, transport, [&](std::string_view chunk, std::optional<std::uint64_t>) {
    if (body.size() + chunk.size() > limit) return !(too_long = true);
    body.append(chunk);
    return true;
  });
  if (too_long) return Error{"the answer from " + url + " is too long"};
  if (!r) return Error{r.error()};
  return body;
}

}  // namespace shell::update
