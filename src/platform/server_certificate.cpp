#include "platform/server_certificate.h"

#include <array>
#include <gnutls/x509.h>
#include <string>

#include "base/ascii.h"
#include "platform/glib_ptr.h"

namespace zorv::platform {

namespace {

bool has_server_auth(gnutls_x509_crt_t certificate)
{
    std::array<char, 128> oid;
    for (unsigned i = 0;; ++i) {
        std::size_t size = oid.size();
        int const status = gnutls_x509_crt_get_key_purpose_oid(certificate, i, oid.data(), &size, nullptr);
        // Longer than any purpose it could be.
        if (status == GNUTLS_E_SHORT_MEMORY_BUFFER)
            continue;
        if (status < 0)
            return false;
        if (std::string_view(oid.data()) == GNUTLS_KP_TLS_WWW_SERVER)
            return true;
    }
}

// A DNS name of the certificate matches the host: equal in any letter case, or a wildcard for the
// host's first label alone ("*.example.org" for "a.example.org", not for "example.org" or
// "a.b.example.org").
bool dns_name_matches(std::string_view name, std::string_view host)
{
    if (name.starts_with("*.")) {
        auto const dot = host.find('.');
        return dot != std::string_view::npos && dot > 0 && equals_ignoring_ascii_case(name.substr(1), host.substr(dot));
    }
    return equals_ignoring_ascii_case(name, host);
}

bool alternative_name_is(gnutls_x509_crt_t certificate, std::string_view host)
{
    // An address host is matched against the address entries only, in its binary form.
    auto const address = glib::adopt_gobject(g_inet_address_new_from_string(std::string(host).c_str()));
    std::array<char, 512> name;
    for (unsigned i = 0;; ++i) {
        std::size_t size = name.size();
        int const type = gnutls_x509_crt_get_subject_alt_name(certificate, i, name.data(), &size, nullptr);
        // Longer than any host name.
        if (type == GNUTLS_E_SHORT_MEMORY_BUFFER)
            continue;
        if (type < 0)
            return false;
        if (address && type == GNUTLS_SAN_IPADDRESS && size == g_inet_address_get_native_size(address.get())
            && std::string_view(name.data(), size)
                == std::string_view(reinterpret_cast<char const*>(g_inet_address_to_bytes(address.get())), size))
            return true;
        if (!address && type == GNUTLS_SAN_DNSNAME && dns_name_matches(std::string_view(name.data(), size), host))
            return true;
    }
}

} // namespace

bool names_server(GTlsCertificate* certificate, std::string_view host)
{
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    if (!der)
        return false;
    gnutls_x509_crt_t parsed = nullptr;
    bool named = false;
    if (gnutls_x509_crt_init(&parsed) == 0) {
        gnutls_datum_t const datum { der->data, der->len };
        named = gnutls_x509_crt_import(parsed, &datum, GNUTLS_X509_FMT_DER) == 0 && has_server_auth(parsed)
            && alternative_name_is(parsed, host);
        gnutls_x509_crt_deinit(parsed);
    }
    g_byte_array_unref(der);
    return named;
}

} // namespace zorv::platform
