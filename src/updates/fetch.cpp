#include "updates/fetch.h"

#include "platform/http_client.h"
#include "updates/texts.h"

namespace zorv::updates {

Result<std::optional<Bytes>> fetch(std::string_view url, std::uint64_t limit, FetchSettings const& settings)
{
    // The client's head and read limits are set to the total one, so that the connect and the
    // total limits alone decide.
    auto client = http::Client::create({
        .head_limit = settings.total_limit,
        .read_limit = settings.total_limit,
        .connect_limit = settings.connect_limit,
        .total_limit = settings.total_limit,
        .extra_ca_pem = settings.extra_ca_pem,
    });
    if (!client)
        return texts::client_unavailable;

    auto answer = client->download(url, limit);
    if (!answer) {
        auto const error = answer.error();
        // The client is made on the first request: a system without TLS shows only here.
        if (error == http::unavailable)
            return texts::client_unavailable;
        if (error == http::unreachable)
            return texts::server_unreachable;
        if (error == http::announced_too_large)
            return texts::bad_answer;
        if (error == http::too_large)
            return texts::too_large;
        return texts::interrupted;
    }
    if (answer->status == 204)
        return std::optional<Bytes>();
    if (answer->status < 200 || answer->status > 299)
        return texts::bad_answer;
    return std::optional<Bytes>(std::move(answer->body));
}

} // namespace zorv::updates
