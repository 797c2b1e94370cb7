#include "cli/src/ca_bundle/ca_bundle.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace corvane::ca_bundle {
namespace {

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Result<void> validate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(der.size())), X509_free);
  if (!cert) return fail(openssl_error());
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    return fail("trailing data after the certificate");
  if (!X509_get0_pubkey(cert.get())) return fail(openssl_error());
  return {};
}

CaBundle bundle(std::vector<std::string> certificates) {
  std::stable_sort(certificates.begin(), certificates.end());
  certificates.erase(std::unique(certificates.begin(), certificates.end()), certificates.end());
  CaBundle out;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const auto& cert : certificates) {
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(std::uint64_t(cert.size()) >> (56 - 8 * i));
    EVP_DigestUpdate(ctx.get(), length, sizeof length);
    EVP_DigestUpdate(ctx.get(), cert.data(), cert.size());
  }
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), out.fingerprint.data(), &size);
  out.certificates = std::move(certificates);
  return out;
}

Result<CaBundle> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) return fail(fmt::format("Failed to read CA certificate '{}': {}", path, std::strerror(errno)));
  const std::string content = buffer.str();

  std::vector<std::string> certificates;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(content.data(), int(content.size())), BIO_free);
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      unsigned long code = ERR_peek_last_error();
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return fail(fmt::format("Failed to parse CA certificate '{}': {}", path, openssl_error()));
    }
    std::string kind = name;
    if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE")
      certificates.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }

  if (certificates.empty()) {
    if (auto valid = validate(content); !valid)
      return fail(fmt::format("'{}' holds no PEM certificate and is not a DER certificate: {}", path, valid.error()));
    certificates.push_back(content);
  } else {
    for (const auto& cert : certificates)
      if (auto valid = validate(cert); !valid)
        return fail(fmt::format("Rejected CA certificate in '{}': {}", path, valid.error()));
  }
  return bundle(std::move(certificates));
}

}  // namespace corvane::ca_bundle
