/*
 * Acts as a small certificate authority for TLS tests: it makes one P-256 key, signs its own root
 * with it, and issues a certificate for the host whenever a connection is certified. The root and
 * the host certificates share that key, so a client that trusts the exported PEM can verify them.
 */
#include "support/platform/TestAuthorityPrivate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace orvane::test {

namespace {

const std::string authorityName = "Orvane test authority";

void setCommonName(X509_NAME* name, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                               0);
}

} // namespace

TestAuthority::TestAuthority()
    : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free),
      certificate_(issue(authorityName, NID_basic_constraints, "critical,CA:TRUE")) {}

std::string TestAuthority::certificatePem() const {
    const std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(memory.get(), certificate_.get());
    char* bytes = nullptr;
    const auto size = BIO_get_mem_data(memory.get(), &bytes);
    // The bytes belong to the BIO and are copied before it is freed.
    return {bytes, static_cast<std::size_t>(size)};
}

void TestAuthority::certify(SSL* connection, const std::string& host) const {
    const bool isAddress = host.find_first_not_of("0123456789.") == std::string::npos;
    SSL_use_certificate(connection, issue("server", NID_subject_alt_name, (isAddress ? "IP:" : "DNS:") + host).get());
    SSL_use_PrivateKey(connection, key_.get());
}

TestAuthority::Certificate TestAuthority::issue(const std::string& name, int extension,
                                                const std::string& value) const {
    constexpr long day = 24 * 60 * 60;
    Certificate certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), extension);
    // Starting a day back tolerates clocks that differ a little.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -day);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), day);
    setCommonName(X509_get_subject_name(certificate.get()), name);
    setCommonName(X509_get_issuer_name(certificate.get()), authorityName);
    X509_set_pubkey(certificate.get(), key_.get());
    const std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> added(
        X509V3_EXT_conf_nid(nullptr, nullptr, extension, value.c_str()), X509_EXTENSION_free);
    // Adds a copy, so `added` still frees its own.
    X509_add_ext(certificate.get(), added.get(), -1);
    // Signing comes last because the signature covers every field set above.
    X509_sign(certificate.get(), key_.get(), EVP_sha256());
    return certificate;
}

} // namespace orvane::test
