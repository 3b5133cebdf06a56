/*
 * Turns a set of root certificates into a reusable HTTPS handle and posts JSON over it. Building a
 * client loads the roots, joins them as PEM text and fixes the options shared by its requests;
 * post_json adds the URL, body and buffers of one request and runs it. An answer with an error
 * status still counts as a success here, so the caller has to look at the status. Requests on one
 * client share its handle and must not overlap.
 */
#include "net/auth_client/http_client.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>

#include <fmt/format.h>

namespace kestrove::auth_client {

namespace {

// libcurl's process-wide set-up, run once before the first handle is made.
Status init_curl_once() {
  // Concurrent first callers wait for the one that runs the set-up. Its result is kept, so a
  // failure is reported again to later callers instead of being retried.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return fail(curl_easy_strerror(result));
  return ok();
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// One DER certificate as the PEM text the TLS library reads its roots from. A certificate that
// OpenSSL cannot parse is refused here, not at the first request.
Result<std::string> der_to_pem(const trust::CertificateDer& der) {
  // d2i_X509 moves `p` past the bytes it parsed. Comparing it with the end refuses trailing data:
  // a 900-byte certificate in a 904-byte buffer leaves `p` four bytes short.
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != der.data() + der.size()) return fail("certificate is not a valid DER X.509 certificate");
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return fail("could not write the certificate as PEM");
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the text is copied out before the BIO is freed on
  // return.
  long len = BIO_get_mem_data(bio.get(), &data);
  if (len <= 0 || data == nullptr) return fail("could not write the certificate as PEM");
  return std::string(data, static_cast<std::size_t>(len));
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// Collects one response. The flag lets post_json tell its own size limit from other write
// failures.
struct BodySink {
  std::string body;
  bool too_large = false;
};

// libcurl calls this once for each chunk that arrives. The limit is tested before appending, so
// the body never grows past it, while a body of exactly the limit is accepted.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxResponseBodyBytes) {
    sink->too_large = true;
    return 0;  // makes the transfer fail with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

// Sets one option, turning a refusal into an error naming the option.
template <class T>
Status set(CURL* curl, CURLoption option, T value, std::string_view name) {
  CURLcode rc = curl_easy_setopt(curl, option, value);
  if (rc != CURLE_OK) return failf("set {}: {}", name, curl_easy_strerror(rc));
  return ok();
}

}  // namespace

// libcurl keeps a pointer to the header list rather than a copy, so the list is held beside the
// handle that uses it.
struct HttpClient::Impl {
  std::unique_ptr<CURL, CurlFree> curl;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::chrono::milliseconds connect_timeout{};
  std::chrono::milliseconds request_timeout{};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the class, because destroying the owned Impl needs its complete
// type.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::chrono::milliseconds HttpClient::connect_timeout() const { return impl_->connect_timeout; }
std::chrono::milliseconds HttpClient::request_timeout() const { return impl_->request_timeout; }

namespace {

// Reads the timeouts from `impl`, so they must be filled in beforehand. The first option libcurl
// refuses ends the set-up.
Status configure(HttpClient::Impl& impl, const std::string& roots_pem) {
  CURL* c = impl.curl.get();
  // The roots travel as one in-memory PEM blob, copied by libcurl. The file and folder defaults
  // compiled into libcurl are switched off so that nothing else is trusted.
  curl_blob blob{const_cast<char*>(roots_pem.data()), roots_pem.size(), CURL_BLOB_COPY};
  KS_CHECK(set(c, CURLOPT_CAINFO_BLOB, &blob, "CURLOPT_CAINFO_BLOB"));
  KS_CHECK(set(c, CURLOPT_CAINFO, static_cast<const char*>(nullptr), "CURLOPT_CAINFO"));
  KS_CHECK(set(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr), "CURLOPT_CAPATH"));
  // The peer check demands a chain up to one of the roots; the host check, at 2, demands that the
  // certificate names the host in the URL.
  KS_CHECK(set(c, CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER"));
  KS_CHECK(set(c, CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST"));
  KS_CHECK(set(c, CURLOPT_PROTOCOLS_STR, "https", "CURLOPT_PROTOCOLS_STR"));
  KS_CHECK(set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https", "CURLOPT_REDIR_PROTOCOLS_STR"));
  // A redirect is returned as an ordinary response with its 3xx status, so the posted body is not
  // carried on to another address.
  KS_CHECK(set(c, CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION"));
  KS_CHECK(set(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "CURLOPT_HTTP_VERSION"));
  // Keeps libcurl from using signals for its timeouts, which would not suit a call made from a
  // worker thread.
  KS_CHECK(set(c, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL"));
  KS_CHECK(set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl.connect_timeout.count()),
               "CURLOPT_CONNECTTIMEOUT_MS"));
  // This limit spans the whole transfer, connecting included. To libcurl a zero here means no
  // limit, while a zero connect timeout means its built-in default.
  KS_CHECK(set(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl.request_timeout.count()), "CURLOPT_TIMEOUT_MS"));
  // No "Expect: 100-continue" round trip before the body.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (headers) {
    // A header name with nothing after the colon removes that header. When appending fails the old
    // list is left intact, so it has to be freed here.
    curl_slist* more = curl_slist_append(headers, "Expect:");
    if (!more) {
      curl_slist_free_all(headers);
      headers = nullptr;
    } else {
      headers = more;
    }
  }
  if (!headers) return fail("could not allocate the request headers");
  // Ownership moves to `impl` before the option is set, so a refusal below still frees the list.
  impl.headers.reset(headers);
  KS_CHECK(set(c, CURLOPT_HTTPHEADER, impl.headers.get(), "CURLOPT_HTTPHEADER"));
  return ok();
}

}  // namespace

Result<HttpClient> build_http_client(const std::optional<std::string>& auth_ca, const HttpClientOptions& options) {
  trust::RootCertificates roots = KS_TRY(trust::load_root_certificates(auth_ca, options.platform_store));

  std::string roots_pem;
  for (const trust::CertificateDer& der : roots) {
    // One certificate that cannot be converted fails the whole build; it is not skipped.
    roots_pem += KS_TRY_CTX("convert platform trust roots for HTTPS authentication", der_to_pem(der));
  }

  auto build = [&]() -> Result<HttpClient> {
    KS_CHECK(init_curl_once());
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->curl.reset(curl_easy_init());
    if (!impl->curl) return fail("could not create a transfer handle");
    impl->connect_timeout = options.connect_timeout;
    impl->request_timeout = options.request_timeout;
    KS_CHECK(configure(*impl, roots_pem));
    return HttpClient(std::move(impl));
  };
  // Only failures from inside the lambda get this phrase. Errors from loading or converting the
  // roots have already returned with their own.
  return with_context(build(), "build HTTPS authentication client");
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string_view json_body) {
  CURL* c = impl_->curl.get();
  // Starts zeroed, so an empty first byte after a failure means libcurl left no detail and its
  // general text for the code is used.
  char errbuf[CURL_ERROR_SIZE] = {};
  BodySink sink;
  KS_CHECK(set(c, CURLOPT_URL, url.c_str(), "CURLOPT_URL"));
  KS_CHECK(set(c, CURLOPT_ERRORBUFFER, errbuf, "CURLOPT_ERRORBUFFER"));
  KS_CHECK(set(c, CURLOPT_POST, 1L, "CURLOPT_POST"));
  // libcurl reads the body in place, so the caller's text must last until the transfer ends. An
  // empty view may hold a null pointer, which would make libcurl ask a read callback for the body,
  // hence the literal.
  KS_CHECK(set(c, CURLOPT_POSTFIELDS, json_body.empty() ? "" : json_body.data(), "CURLOPT_POSTFIELDS"));
  // The size is given explicitly because a string_view need not end in a zero byte.
  KS_CHECK(set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()), "CURLOPT_POSTFIELDSIZE_LARGE"));
  KS_CHECK(set(c, CURLOPT_WRITEFUNCTION, &write_body, "CURLOPT_WRITEFUNCTION"));
  KS_CHECK(set(c, CURLOPT_WRITEDATA, static_cast<void*>(&sink), "CURLOPT_WRITEDATA"));

  CURLcode rc = curl_easy_perform(c);
  // The handle must not keep pointers into this call's frame.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

  if (rc != CURLE_OK) {
    // Tested first, since libcurl would describe its own view of the abort, a failed write, and
    // not the limit behind it.
    if (sink.too_large) return failf("response body exceeds {} bytes", kMaxResponseBodyBytes);
    return fail(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(sink.body)};
}

}  // namespace kestrove::auth_client
