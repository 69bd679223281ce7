#include "shell/update/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

std::uint64_t time_limit_seconds(const Bounds& bounds, std::optional<std::uint64_t> length) {
  if (bounds.min_rate == 0) return bounds.seconds;
  std::uint64_t bytes = length.value_or(bounds.max_bytes);
  std::uint64_t extra = bytes / bounds.min_rate + (bytes % bounds.min_rate != 0 ? 1 : 0);
  return extra > UINT64_MAX - bounds.seconds ? UINT64_MAX : bounds.seconds + extra;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Called once, on the transfer thread, when a request has ended.
using Done = std::function<void(Result<void>)>;

struct Job {
  std::string url;
  Transport transport;
  Bounds bounds;
  ChunkSink sink;
  Done done;
};

enum class Stop { none, sink, declared_too_large, body_too_large };

// A request on the transfer thread.
struct Active {
  std::unique_ptr<Job> job;
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;  // of the body
  Stop stop = Stop::none;
  SteadyClock::time_point started;
  std::uint64_t limit_seconds = 0;  // the whole request's time, as far as known
  SteadyClock::time_point deadline;
  // Bytes of the answer (headers and body) so far, and how many there were
  // about once a second back to the start of the low-speed window.
  std::uint64_t bytes = 0;
  std::deque<std::pair<SteadyClock::time_point, std::uint64_t>> samples;
};

// Ten years stand for "never" without overflowing the clock.
std::chrono::seconds clock_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t never = 10ULL * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, never)));
}

SteadyClock::time_point deadline_after(SteadyClock::time_point start, std::uint64_t seconds) {
  return start + clock_seconds(seconds);
}

// Under 1 byte/s over the last `low_speed_seconds`: a stalled request is
// abandoned, so a check never holds the schedule for good. Measured here
// rather than by libcurl, whose check does not run while no answer has
// begun.
bool too_slow(Active& t, SteadyClock::time_point now) {
  const auto window = clock_seconds(t.job->bounds.low_speed_seconds);
  if (now - t.samples.back().first >= std::chrono::seconds(1)) t.samples.emplace_back(now, t.bytes);
  while (t.samples.size() >= 2 && t.samples[1].first <= now - window) t.samples.pop_front();
  const auto& [since, bytes_then] = t.samples.front();
  return since <= now - window && t.bytes - bytes_then < t.job->bounds.low_speed_seconds;
}

std::string seconds_text(std::uint64_t seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool good_status(long status) { return status >= 200 && status <= 299; }

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The headers of a final answer are in: its declared length is checked
// against the cap and sets the request's time.
bool headers_ended(Active& t) {
  if (!good_status(response_status(t.curl))) return true;  // a redirect, or refused at the first body byte
  const Bounds& bounds = t.job->bounds;
  if (t.total && *t.total > bounds.max_bytes) {
    t.stop = Stop::declared_too_large;
    return false;
  }
  t.limit_seconds = time_limit_seconds(bounds, t.total);
  t.deadline = deadline_after(t.started, t.limit_seconds);
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Active*>(user);
  std::string_view line(data, size * count);
  t->bytes += line.size();
  if (line.starts_with("HTTP/")) {
    t->total.reset();  // a new response (after a redirect or 100 Continue)
    return line.size();
  }
  if (trim(line).empty()) return headers_ended(*t) ? line.size() : 0;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  auto name = line.substr(0, colon);
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "content-length") t->total = parse_content_length(trim(line.substr(colon + 1)));
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Active*>(user);
  std::size_t n = size * count;
  t->bytes += n;
  if (!good_status(response_status(t->curl))) return CURL_WRITEFUNC_ERROR;
  if (n > t->job->bounds.max_bytes - t->received) {
    t->stop = Stop::body_too_large;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  bool go = false;
  try {
    go = t->job->sink(std::string_view(data, n), t->total);
  } catch (...) {
    // An exception must not cross libcurl; it stops the transfer.
  }
  if (!go) {
    t->stop = Stop::sink;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets go of the job's sink, then reports: the awaiting side may free what
// the sink refers to as soon as it hears of the end.
void complete(std::unique_ptr<Job> job, Result<void> result) {
  Done done = std::move(job->done);
  job.reset();
  done(std::move(result));
}

// One thread drives every request of the updater through one multi
// handle; new requests arrive through a queue and a wake-up.
class TransferThread {
 public:
  // Queues `job` (taking it) and starts the thread if it does not run.
  // On failure `job` stays with the caller.
  Result<void> submit(std::unique_ptr<Job>& job) {
    {
      std::lock_guard lock(mutex_);
      if (!multi_) {
        global_init();
        multi_ = curl_multi_init();
        if (!multi_) return Error{"cannot start the request for " + job->url};
      }
      if (!running_) {
        try {
          std::thread(&TransferThread::run, this).detach();
        } catch (const std::system_error& e) {
          return Error{"cannot start the request for " + job->url + ": the updater's transfer thread did not start (" +
                       e.what() + ")"};
        }
        running_ = true;
      }
      queue_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
    return {};
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Job>> fresh;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(queue_);
      }
      for (auto& job : fresh) start(std::move(job));

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* curl = message->easy_handle;
        CURLcode code = message->data.result;
        auto found = active_.find(curl);
        if (found != active_.end()) finish(curl, outcome(*found->second, code));
      }

      auto now = SteadyClock::now();
      for (auto it = active_.begin(); it != active_.end();) {
        auto current = it++;
        Active& t = *current->second;
        if (now >= t.deadline)
          finish(current->first,
                 Error{"the request for " + t.job->url + " took longer than " + seconds_text(t.limit_seconds)});
        else if (too_slow(t, now))
          finish(current->first, Error{"the request for " + t.job->url + " got less than 1 byte/s for " +
                                       seconds_text(t.job->bounds.low_speed_seconds)});
      }

      // Back at least once a second while requests run, to measure them.
      auto wait = std::chrono::milliseconds(active_.empty() ? 60'000 : 1'000);
      for (const auto& [curl, t] : active_)
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t->deadline - now));
      if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)), nullptr) !=
          CURLM_OK)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // never spin
    }
  }

  void start(std::unique_ptr<Job> job) {
    auto t = std::make_unique<Active>();
    t->job = std::move(job);
    const Job& j = *t->job;
    CURL* c = curl_easy_init();
    if (!c) {
      complete(std::move(t->job), Error{"cannot start the request for " + j.url});
      return;
    }
    t->curl = c;
    t->started = SteadyClock::now();
    t->limit_seconds = time_limit_seconds(j.bounds, std::nullopt);
    t->deadline = deadline_after(t->started, t->limit_seconds);
    t->samples.emplace_back(t->started, 0);
    curl_easy_setopt(c, CURLOPT_URL, j.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "zovrin-updater");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    if (!j.transport.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, j.transport.ca_file.c_str());
    if (curl_multi_add_handle(multi_, c) != CURLM_OK) {
      curl_easy_cleanup(c);
      complete(std::move(t->job), Error{"cannot start the request for " + j.url});
      return;
    }
    active_.emplace(c, std::move(t));
  }

  void finish(CURL* curl, Result<void> result) {
    auto node = active_.extract(curl);
    curl_multi_remove_handle(multi_, curl);
    curl_easy_cleanup(curl);
    complete(std::move(node.mapped()->job), std::move(result));
  }

  static Result<void> outcome(const Active& t, CURLcode code) {
    const std::string& url = t.job->url;
    long status = response_status(t.curl);
    // A redirect that could not be followed fails with curl's reason below.
    bool unfollowed_redirect = status >= 300 && status <= 399 && code != CURLE_OK;
    if (status != 0 && !good_status(status) && !unfollowed_redirect)
      return Error{"the server answered " + url + " with status " + std::to_string(status)};
    const std::uint64_t max = t.job->bounds.max_bytes;
    switch (t.stop) {
      case Stop::declared_too_large:
        return Error{"the answer from " + url + " is too large: it announces " + std::to_string(t.total.value_or(0)) +
                     " bytes, at most " + std::to_string(max) + " are allowed"};
      case Stop::body_too_large:
        return Error{"the answer from " + url + " is too large: more than " + std::to_string(max) + " bytes"};
      case Stop::sink:
        return Error{"the transfer of " + url + " was stopped"};
      case Stop::none:
        break;
    }
    if (unfollowed_redirect) {
      char* target = nullptr;  // where the redirect led
      curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &target);
      if (target && !is_https(target))
        return Error{"the request for " + url + " was redirected to an address that is not HTTPS: " + target};
    }
    if (code != CURLE_OK) {
      std::string text = t.error[0] ? t.error : curl_easy_strerror(code);
      return Error{"the request for " + url + " failed: " + text};
    }
    return {};
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> queue_;
  CURLM* multi_ = nullptr;
  bool running_ = false;
  // The transfer thread's own.
  std::map<CURL*, std::unique_ptr<Active>> active_;
};

TransferThread& transfers() {
  // Never destroyed: its thread may still wait on a server when the
  // process exits.
  static auto* thread = new TransferThread;
  return *thread;
}

}  // namespace

// Awaited expressions hold no temporaries with destructors: g++ 12 can
// destroy such temporaries twice across a suspension.
Task<Result<void>> get(std::string url, Transport transport, Bounds bounds, ChunkSink on_chunk) {
  if (!is_https(url)) co_return Error{"refusing to fetch an address that is not HTTPS: " + url};
  auto job = std::make_unique<Job>(Job{std::move(url), std::move(transport), bounds, std::move(on_chunk), nullptr});
  auto initiation = [&job](auto handler) {
    using Handler = decltype(handler);
    auto held = std::make_shared<Handler>(std::move(handler));
    // The end is posted to the awaiting coroutine's executor, which has
    // work until then; it never runs on the transfer thread.
    auto executor = asio::prefer(asio::get_associated_executor(*held), asio::execution::outstanding_work.tracked);
    Done resume = [held, executor](Result<void> result) {
      asio::post(executor, [held, result = std::move(result)]() mutable { (*held)(std::move(result)); });
    };
    job->done = resume;
    if (auto queued = transfers().submit(job); !queued) resume(Error{queued.error()});
  };
  auto transfer =
      asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<void>)>(initiation, asio::use_awaitable);
  co_return co_await std::move(transfer);
}

Task<Result<std::string>> get_text(std::string url, Transport transport, Bounds bounds) {
  auto body = std::make_shared<std::string>();
  ChunkSink append = [body](std::string_view chunk, std::optional<std::uint64_t>) {
    body->append(chunk);
    return true;
  };
  auto transfer = get(std::move(url), std::move(transport), bounds, std::move(append));
  auto got = co_await std::move(transfer);
  if (!got) co_return Error{got.error()};
  co_return std::move(*body);
}

}  // namespace shell::update
