#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace orvane::test {

// A certificate authority that exists for one test.
class TestAuthority {
public:
    TestAuthority();

    std::string certificatePem() const;
    // Gives `connection` a certificate for `host`, a name or an IPv4 address.
    void certify(SSL* connection, const std::string& host) const;

private:
    using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

    Certificate issue(const std::string& name, int extension, const std::string& value) const;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
    Certificate certificate_;
};

} // namespace orvane::test
