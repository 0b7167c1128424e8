#include "updater/transport.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

namespace updater::transport {
namespace {

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

constexpr long kReadBuffer = 256 * 1024;

struct Easy {
  CURL* handle = curl_easy_init();
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct Sink {
  CURL* handle;
  const Options* options;
  std::vector<uint8_t> body;
  bool too_large = false;
  bool out_of_memory = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->options->max_bytes && sink->body.size() + n > *sink->options->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  curl_off_t total = -1;
  curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  // Room for the announced length at once: growing step by step copies and
  // faults in an archive's bytes several times over. Only a hint; the body
  // still grows past it, and a length that cannot be had is not reserved.
  if (sink->body.empty() && total > 0 &&
      (!sink->options->max_bytes || static_cast<uint64_t>(total) <= *sink->options->max_bytes)) {
    try {
      sink->body.reserve(static_cast<size_t>(total));
    } catch (const std::exception&) {
    }
  }
  try {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    sink->body.insert(sink->body.end(), bytes, bytes + n);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;
  }
  if (sink->options->on_chunk) {
    sink->options->on_chunk(n, total >= 0 ? std::optional<uint64_t>(total) : std::nullopt);
  }
  return n;
}

std::string format_size(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error describe(CURLcode code, const char* detail_buffer, const Sink& sink, long status,
               const Options& options) {
  const bool manifest = options.purpose == Purpose::Manifest;
  const std::string server = manifest ? "the update server" : "the download server";
  std::string detail = detail_buffer[0] ? detail_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return fail(manifest ? server + " did not answer within " + format_duration(options.timeout)
                           : "the download took longer than " + format_duration(options.timeout));
    case CURLE_WRITE_ERROR:
      if (sink.too_large) {
        return fail(std::string(manifest ? "the release manifest" : "the download") +
                    " is larger than " + format_size(*options.max_bytes));
      }
      if (sink.out_of_memory) return fail("not enough memory for the download");
      break;
    case CURLE_HTTP_RETURNED_ERROR:
      return fail(server + " answered with status " + std::to_string(status));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first address was checked before the request, so this is a redirect.
      return fail(server + " redirected to an address that is not https");
    case CURLE_TOO_MANY_REDIRECTS:
      return fail(server + " redirected more than " + std::to_string(kMaxRedirects) + " times");
    case CURLE_PEER_FAILED_VERIFICATION:
      return fail(server + " could not prove who it is: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
      return fail("could not open a secure connection to " + server + ": " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return fail("could not reach " + server + ": " + detail);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return fail(std::string(manifest ? "the release manifest" : "the download") +
                  " was cut short: " + detail);
    default:
      break;
  }
  return fail((manifest ? "could not fetch the release manifest: " : "the download failed: ") +
              detail);
}

}  // namespace

std::string format_duration(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  std::string frac = std::to_string(1000 + ms % 1000).substr(1);
  while (frac.back() == '0') frac.pop_back();
  return std::to_string(ms / 1000) + "." + frac + " s";
}

bool is_https_url(std::string_view url) {
  if (!curl_ready()) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  std::string text(url);
  // No guessing of a scheme: the text must name one itself.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      ok = std::string_view(scheme) == "https" && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

Result<std::vector<uint8_t>> fetch(const std::string& url, const Options& options) {
  const bool manifest = options.purpose == Purpose::Manifest;
  if (!is_https_url(url)) {
    return fail(manifest ? "the update endpoint is not an https address"
                         : "the release's download address is not an https address");
  }
  if (!curl_ready()) return fail("the network library could not start");
  Easy easy;
  if (!easy.handle) return fail("the network library could not start");
  CURL* h = easy.handle;

  Sink sink{h, &options, {}};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  if (options.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_slist* headers = nullptr;
  std::string accept = "Accept: " + options.accept;
  if (!options.accept.empty()) {
    headers = curl_slist_append(headers, accept.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  // Larger reads than the default 16 KiB: an archive arrives in fewer calls.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return describe(code, error_buffer, sink, status, options);
  if (status < 200 || status > 299) {
    return fail(std::string(manifest ? "the update server" : "the download server") +
                " answered with status " + std::to_string(status));
  }
  return std::move(sink.body);
}

}  // namespace updater::transport
