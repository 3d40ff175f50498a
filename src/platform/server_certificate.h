// Whether a certificate is one for a TLS server of a given host, as the system's trust store
// requires of the certificates it accepts: its extended key usage names serverAuth (RFC 5280
// §4.2.1.12), and one of its subject alternative names (§4.2.1.6) is the host, a DNS name or an IP
// address. The subject's common name never counts. The HTTP client holds the certificates that the
// dev builds' extra authority signed to this, beyond its chain and the host check.
//
// Threading: any thread; thread-safe.
#pragma once

#include <gio/gio.h>
#include <string_view>

namespace zorv::platform {

bool names_server(GTlsCertificate* certificate, std::string_view host);

} // namespace zorv::platform
