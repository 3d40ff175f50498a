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

} // namespace zorv::testing::dev_tls
