#include "http_testing/dev_tls.h"

#include "system_testing/files.h"

namespace zorv::testing::dev_tls {

namespace {

std::filesystem::path directory() { return ZORV_DEV_TLS_DIR; }

} // namespace

std::filesystem::path ca_file() { return directory() / "ca.pem"; }

std::string const& ca_pem()
{
    static std::string const pem = read_file(ca_file());
    return pem;
}

std::filesystem::path certificate_file() { return directory() / "localhost.pem"; }

std::filesystem::path key_file() { return directory() / "localhost.key"; }

std::string const& unrelated_ca_pem()
{
    static std::string const pem = read_file(ZORV_UNRELATED_CA_FILE);
    return pem;
}

std::filesystem::path odd_certificate_file(std::string const& name) { return std::filesystem::path(ZORV_DEV_TLS_ODD_DIR) / (name + ".pem"); }

std::filesystem::path odd_key_file(std::string const& name) { return std::filesystem::path(ZORV_DEV_TLS_ODD_DIR) / (name + ".key"); }

} // namespace zorv::testing::dev_tls
