// The build's dev certificate authority (cmake/DevTls.cmake), which signed the certificate of
// "localhost" and 127.0.0.1 that the test servers present, and an authority that signed nothing.
#pragma once

#include <filesystem>
#include <string>

namespace zorv::testing::dev_tls {

// The dev authority's certificate: the file, and its PEM text.
std::filesystem::path ca_file();
std::string const& ca_pem();

// The server certificate and its key, as the dev server presents them.
std::filesystem::path certificate_file();
std::filesystem::path key_file();

// PEM of a certificate authority that signed no certificate here: trusting it alone must fail.
std::string const& unrelated_ca_pem();

// Certificates the dev authority signed for localhost and 127.0.0.1 that are no server's, and
// their keys: "client" (extended key usage clientAuth), "no-usage" (no extended key usage) and
// "subject-only" (serverAuth, localhost in the subject's common name alone).
std::filesystem::path odd_certificate_file(std::string const& name);
std::filesystem::path odd_key_file(std::string const& name);

} // namespace zorv::testing::dev_tls
