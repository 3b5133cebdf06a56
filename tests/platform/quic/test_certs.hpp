#pragma once
// Certificates for the QUIC tests and benchmarks, made with openssl at run time in a temporary
// folder that is removed at exit. Nothing here is ever committed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/quic/quic.hpp"

namespace kestrove::quic::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Bytes read_bytes(const std::filesystem::path& p) {
  std::string s = read_text(p);
  return Bytes(s.begin(), s.end());
}

// A test CA, a second unrelated CA, and server certificates for "localhost" and 127.0.0.1 with
// their keys in several encodings. Made once per test binary in a temporary folder.
struct Certs {
  std::filesystem::path dir;
  std::string ca_pem, other_ca_pem, server_pem, server_key_pem, rsa_pem, rsa_key_pem;

  static const Certs& get() {
    static Certs c = make();
    static Cleanup cleanup{c.dir};
    return c;
  }

 private:
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static void run(const std::string& cmd) {
    int rv = std::system((cmd + " >/dev/null 2>&1").c_str());
    if (rv != 0) {
      std::fprintf(stderr, "certificate command failed: %s\n", cmd.c_str());
      std::abort();
    }
  }
  static Certs make() {
    Certs c;
    char tmpl[] = "/tmp/kestrove-quic-certs-XXXXXX";
    c.dir = ::mkdtemp(tmpl);
    std::string d = c.dir.string();
    auto ca = [&](const std::string& name, const std::string& cn) {
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" + cn +
          "' -keyout " + d + "/" + name + ".key -out " + d + "/" + name +
          ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    };
    ca("ca", "Test CA");
    ca("other-ca", "Other CA");
    {
      std::ofstream ext(d + "/ext.cnf");
      ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    auto leaf = [&](const std::string& name, const std::string& keygen) {
      run(keygen);
      run("openssl req -new -key " + d + "/" + name + ".key -subj /CN=localhost -out " + d + "/" + name + ".csr");
      run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/" + name + ".pem");
    };
    leaf("server", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/server.key");
    leaf("rsa", "openssl genrsa -traditional -out " + d + "/rsa.key 2048");
    // DER forms of the keys: PKCS#8, SEC1 and PKCS#1.
    run("openssl pkcs8 -topk8 -nocrypt -in " + d + "/server.key -outform DER -out " + d + "/server.p8.der");
    run("openssl ec -in " + d + "/server.key -outform DER -out " + d + "/server.sec1.der");
    run("openssl rsa -in " + d + "/rsa.key -traditional -outform DER -out " + d + "/rsa.p1.der");
    run("openssl x509 -in " + d + "/server.pem -outform DER -out " + d + "/server.der");
    run("openssl x509 -in " + d + "/rsa.pem -outform DER -out " + d + "/rsa.der");
    c.ca_pem = read_text(d + "/ca.pem");
    c.other_ca_pem = read_text(d + "/other-ca.pem");
    c.server_pem = read_text(d + "/server.pem");
    c.server_key_pem = read_text(d + "/server.key");
    c.rsa_pem = read_text(d + "/rsa.pem");
    c.rsa_key_pem = read_text(d + "/rsa.key");
    return c;
  }
};

}  // namespace kestrove::quic::testing
