// TLS 1.3 for QUIC over GnuTLS: trusted roots, client and server credentials, sessions.

#include <gnutls/x509.h>

#include <arpa/inet.h>

#include <cctype>

#include "platform/quic/internal.hpp"

namespace kestrove::quic {

namespace {

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

// Owns the handles in crts and releases each one when it goes out of scope, so the early error
// returns in add_pem, create and from_der need no cleanup of their own. Two lists must never hold
// the same handle, or it would be released twice.
struct CrtList {
  std::vector<gnutls_x509_crt_t> crts;
  ~CrtList() {
    for (auto c : crts) gnutls_x509_crt_deinit(c);
  }
};

// On success the caller owns the handle and must release it, directly as add_der does or through a
// CrtList. A failed parse releases the half-built handle here, so an error leaves nothing to clean
// up.
Result<gnutls_x509_crt_t> import_der(std::span<const std::uint8_t> der) {
  gnutls_x509_crt_t crt = nullptr;
  if (int rv = gnutls_x509_crt_init(&crt); rv < 0) return fail(gnutls_text(rv));
  gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  if (int rv = gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER); rv < 0) {
    gnutls_x509_crt_deinit(crt);
    return fail(gnutls_text(rv));
  }
  return crt;
}

// Borrows crt without releasing it. GnuTLS allocates the output buffer, which is copied into Bytes
// and then given back with gnutls_free.
Result<Bytes> export_der(gnutls_x509_crt_t crt) {
  gnutls_datum_t out{};
  if (int rv = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out); rv < 0) return fail(gnutls_text(rv));
  Bytes b(out.data, out.data + out.size);
  gnutls_free(out.data);
  return b;
}

Status init_priority(gnutls_priority_t* prio) {
  const char* err = nullptr;
  // DEF_APPEND adds kTlsPriorities to the library's default priority string instead of replacing
  // it, so the system's own GnuTLS defaults still count.
  if (int rv = gnutls_priority_init2(prio, detail::kTlsPriorities, &err, GNUTLS_PRIORITY_INIT_DEF_APPEND); rv < 0) {
    // The built-in priority string is fixed; reaching this means the library lacks TLS 1.3.
    return fail(Error(gnutls_text(rv)).context("set up the TLS 1.3 priorities"));
  }
  return ok();
}

// The server's stateless secrets, derived from its private key (HMAC-SHA256 keyed with the key's
// DER form over a label per use): the same key gives the same secrets after a restart, so the
// stateless resets of a restarted server match the tokens its clients were given before, and
// Retry tokens stay valid across it. Nothing about the key can be learned from them.
Status derive_server_secrets(detail::TlsServerContext& ctx) {
  // The key must already be loaded into ctx.cred, so both factories call this last. Reading it
  // back from the credentials lets from_der and from_pem share one derivation. GnuTLS hands out a
  // copy, which is released as soon as it has been exported.
  gnutls_x509_privkey_t key = nullptr;
  if (int rv = gnutls_certificate_get_x509_key(ctx.cred, 0, &key); rv < 0) return fail(gnutls_text(rv));
  gnutls_datum_t der{};
  int rv = gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_DER, &der);
  gnutls_x509_privkey_deinit(key);
  if (rv < 0) return fail(gnutls_text(rv));
  // The labels keep the two secrets apart though both come from one key. Changing a label's text
  // changes its secret, and whatever was issued under the old one stops matching.
  static constexpr std::string_view kResetLabel = "kestrove quic stateless reset";
  static constexpr std::string_view kTokenLabel = "kestrove quic retry token";
  // SHA-256 writes 32 bytes, so each secret array must have room for that many.
  rv = gnutls_hmac_fast(GNUTLS_MAC_SHA256, der.data, der.size, kResetLabel.data(), kResetLabel.size(),
                        ctx.reset_secret.data());
  if (rv >= 0)
    rv = gnutls_hmac_fast(GNUTLS_MAC_SHA256, der.data, der.size, kTokenLabel.data(), kTokenLabel.size(),
                          ctx.token_secret.data());
  // Runs whether or not the HMACs succeeded, which is why rv is checked only afterwards.
  // gnutls_memset is used because a compiler may drop a plain memset on memory about to be freed.
  gnutls_memset(der.data, 0, der.size);
  gnutls_free(der.data);
  if (rv < 0) return fail(gnutls_text(rv));
  return ok();
}

}  // namespace

namespace detail {

// Either member may still be null: the factories allocate cred first and priority later, and a
// failure in between destroys a half-filled context. Sessions keep using cred, so the context must
// outlive every session made from it.
TlsClientContext::~TlsClientContext() {
  if (cred) gnutls_certificate_free_credentials(cred);
  if (priority) gnutls_priority_deinit(priority);
}

TlsServerContext::~TlsServerContext() {
  if (cred) gnutls_certificate_free_credentials(cred);
  if (priority) gnutls_priority_deinit(priority);
}

bool is_ip_literal(std::string_view name) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy. The
  // buffer has IPv6's 16 bytes and so also holds an IPv4 address's 4; its content is not used,
  // only whether the parse succeeded.
  std::string s(name);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool is_usable_server_name(std::string_view name) {
  // A DNS name of letters, digits, '-' and '.' (labels of 1 to 63 characters, 253 in all), or an
  // IP address literal.
  if (name.empty() || name.size() > 253) return false;
  // Has to come before the character loop, which would reject the colons of an IPv6 address such
  // as "::1".
  if (is_ip_literal(name)) return true;
  // Length of the current label, reset at each dot. A dot that finds it at 0 means an empty label,
  // so ".a" and "a..b" fail.
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    if (++label > 63) return false;
  }
  // One trailing dot is allowed: "example.com." ends with label at 0 but its last character is a
  // dot, so it passes. A lone "." has already failed in the loop.
  return label > 0 || name.back() == '.';
}

Result<gnutls_session_t> new_client_session(TlsClientContext& ctx, const std::string& server_name,
                                            std::array<gnutls_typed_vdata_st, 2>& checks) {
  // The caller owns the returned session. GnuTLS keeps pointers to ctx's credentials, to the
  // checks array and to the text of server_name instead of copying them, so all three must stay
  // alive and unmoved as long as the session can still verify a certificate.
  gnutls_session_t s = nullptr;
  // No session tickets: nothing to resume, no early data that could be replayed.
  if (int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS); rv < 0)
    return fail(gnutls_text(rv));
  // From here on the session exists, so every error path has to release it before returning.
  auto fail_with = [&](int rv) {
    gnutls_deinit(s);
    return fail(gnutls_text(rv));
  };
  if (int rv = gnutls_priority_set(s, ctx.priority); rv < 0) return fail_with(rv);
  // Installs ngtcp2's hooks, through which the handshake messages and traffic secrets pass to QUIC
  // instead of going over a byte stream.
  if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0) {
    gnutls_deinit(s);
    return fail("cannot configure the TLS session for QUIC");
  }
  if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, ctx.cred); rv < 0) return fail_with(rv);
  // An IP literal is not sent as SNI (RFC 6066) but is still checked against the IP SANs.
  if (!is_ip_literal(server_name)) {
    if (int rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, server_name.data(), server_name.size()); rv < 0)
      return fail_with(rv);
  }
  // Clearing leaves each size at 0, which tells GnuTLS to read the data as a terminated string;
  // that is why c_str() is used below.
  checks = {};
  checks[0].type = GNUTLS_DT_DNS_HOSTNAME;
  checks[0].data = reinterpret_cast<unsigned char*>(const_cast<char*>(server_name.c_str()));
  // The certificate must also be valid for the TLS server purpose, so one issued only for client
  // use fails even if its name matches.
  checks[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
  checks[1].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
  // Makes GnuTLS verify the chain, the name and the purpose during the handshake itself and abort
  // it on a mismatch. verify_failure_text can then read the reason from the session.
  gnutls_session_set_verify_cert2(s, checks.data(), static_cast<unsigned>(checks.size()), 0);
  return s;
}

Result<gnutls_session_t> new_server_session(TlsServerContext& ctx) {
  gnutls_session_t s = nullptr;
  if (int rv = gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS); rv < 0)
    return fail(gnutls_text(rv));
  auto fail_with = [&](int rv) {
    gnutls_deinit(s);
    return fail(gnutls_text(rv));
  };
  if (int rv = gnutls_priority_set(s, ctx.priority); rv < 0) return fail_with(rv);
  if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0) {
    gnutls_deinit(s);
    return fail("cannot configure the TLS session for QUIC");
  }
  if (int rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, ctx.cred); rv < 0) return fail_with(rv);
  // Clients are not asked for a certificate, so TLS alone does not tell the server who a client
  // is.
  gnutls_certificate_server_set_request(s, GNUTLS_CERT_IGNORE);
  return s;
}

std::string verify_failure_text(gnutls_session_t session) {
  unsigned status = gnutls_session_get_verify_cert_status(session);
  // Status 0 has no failure bits set, so an empty result means there is no certificate problem to
  // report and the cause lies elsewhere.
  if (status == 0) return {};
  gnutls_datum_t out{};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) < 0) return "certificate rejected";
  std::string text(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return text;
}

}  // namespace detail

// ---- RootStore ----

Status RootStore::add_der(std::span<const std::uint8_t> der) {
  // The parse only proves that the bytes are a certificate. The handle is dropped and the DER
  // bytes are stored; ClientConfig::create parses them again.
  auto crt = import_der(der);
  if (!crt) return fail(std::move(crt.error()).context("parse X.509 certificate"));
  gnutls_x509_crt_deinit(*crt);
  certs_.emplace_back(der.begin(), der.end());
  return ok();
}

Result<std::size_t> RootStore::add_pem(std::string_view pem) {
  gnutls_x509_crt_t* list = nullptr;
  unsigned n = 0;
  gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())), static_cast<unsigned>(pem.size())};
  int rv = gnutls_x509_crt_list_import2(&list, &n, &d, GNUTLS_X509_FMT_PEM, 0);
  if (rv < 0) return fail(Error(gnutls_text(rv)).context("parse PEM certificates"));
  CrtList owned;
  owned.crts.assign(list, list + n);
  // Frees only the array GnuTLS allocated; the certificate handles in it now belong to owned.
  gnutls_free(list);
  if (n == 0) return fail("no certificate in the PEM data");
  for (auto c : owned.crts) {
    auto der = export_der(c);
    if (!der) return tl::unexpected(std::move(der.error()));
    certs_.push_back(std::move(*der));
  }
  return static_cast<std::size_t>(n);
}

// ---- ClientConfig ----

Result<ClientConfig> ClientConfig::create(const RootStore& roots, TransportSettings transport) {
  // Only the roots passed in are trusted and the system's store is not loaded, so with an empty
  // store no server could ever be verified.
  if (roots.empty()) return fail("the trust store holds no root certificate");
  auto ctx = std::make_shared<detail::TlsClientContext>();
  if (int rv = gnutls_certificate_allocate_credentials(&ctx->cred); rv < 0) return fail(gnutls_text(rv));
  CrtList crts;
  for (const auto& der : roots.certificates()) {
    auto crt = import_der(der);
    if (!crt) return fail(std::move(crt.error()).context("parse X.509 certificate"));
    crts.crts.push_back(*crt);
  }
  // GnuTLS copies the certificates into the credentials, so crts may release its handles on
  // return. A result of 0 or more is a count of certificates, not a status.
  int added = gnutls_certificate_set_x509_trust(ctx->cred, crts.crts.data(), static_cast<int>(crts.crts.size()));
  if (added < 0) return fail(Error(gnutls_text(added)).context("add the trusted roots"));
  KS_CHECK(init_priority(&ctx->priority));
  ClientConfig c;
  c.tls_ = std::move(ctx);
  c.transport_ = transport;
  return c;
}

// ---- ServerConfig ----

Result<ServerConfig> ServerConfig::from_der(std::span<const Bytes> chain, std::span<const std::uint8_t> key,
                                            TransportSettings transport) {
  // The server's own certificate comes first in the chain, followed by its issuers; the private
  // key has to match that first one.
  if (chain.empty()) return fail("the certificate chain is empty");
  CrtList crts;
  for (const auto& der : chain) {
    auto crt = import_der(der);
    if (!crt) return fail(std::move(crt.error()).context("parse X.509 certificate"));
    crts.crts.push_back(*crt);
  }
  gnutls_x509_privkey_t pk = nullptr;
  if (int rv = gnutls_x509_privkey_init(&pk); rv < 0) return fail(gnutls_text(rv));
  gnutls_datum_t kd{const_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
  // import2 recognises PKCS#8, PKCS#1 and SEC1 encodings.
  if (int rv = gnutls_x509_privkey_import2(pk, &kd, GNUTLS_X509_FMT_DER, nullptr, 0); rv < 0) {
    gnutls_x509_privkey_deinit(pk);
    return fail(Error(gnutls_text(rv)).context("parse the private key"));
  }
  auto ctx = std::make_shared<detail::TlsServerContext>();
  // Both steps share one rv so that pk is released at a single place, whatever the outcome. The
  // credentials keep their own copy of the key.
  int rv = gnutls_certificate_allocate_credentials(&ctx->cred);
  if (rv >= 0) rv = gnutls_certificate_set_x509_key(ctx->cred, crts.crts.data(), static_cast<int>(crts.crts.size()), pk);
  gnutls_x509_privkey_deinit(pk);
  if (rv < 0) return fail(Error(gnutls_text(rv)).context("use the certificate and key"));
  KS_CHECK(init_priority(&ctx->priority));
  KS_CHECK_CTX("derive the server's stateless secrets", derive_server_secrets(*ctx));
  ServerConfig c;
  c.tls_ = std::move(ctx);
  c.transport_ = transport;
  return c;
}

Result<ServerConfig> ServerConfig::from_pem(std::string_view chain_pem, std::string_view key_pem,
                                            TransportSettings transport) {
  auto ctx = std::make_shared<detail::TlsServerContext>();
  if (int rv = gnutls_certificate_allocate_credentials(&ctx->cred); rv < 0) return fail(gnutls_text(rv));
  gnutls_datum_t cd{reinterpret_cast<unsigned char*>(const_cast<char*>(chain_pem.data())),
                    static_cast<unsigned>(chain_pem.size())};
  gnutls_datum_t kd{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                    static_cast<unsigned>(key_pem.size())};
  // Parses the chain and the key in one call, so there are no handles to manage here. No password
  // is supplied, so the key must be unencrypted.
  if (int rv = gnutls_certificate_set_x509_key_mem2(ctx->cred, &cd, &kd, GNUTLS_X509_FMT_PEM, nullptr, 0); rv < 0)
    return fail(Error(gnutls_text(rv)).context("use the certificate and key"));
  KS_CHECK(init_priority(&ctx->priority));
  KS_CHECK_CTX("derive the server's stateless secrets", derive_server_secrets(*ctx));
  ServerConfig c;
  c.tls_ = std::move(ctx);
  c.transport_ = transport;
  return c;
}

}  // namespace kestrove::quic
