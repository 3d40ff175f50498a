// An HTTPS server whose answers leave in one write, with Nagle's algorithm off.
//
// cpp-httplib writes an answer's head and its body separately, so each becomes a TLS record and a
// TCP segment of its own; with Nagle's algorithm on, the body then waits for the client to
// acknowledge the head, which a client delaying its acknowledgements holds back for up to 40 ms.
// Measured against the dev server, a client would be timing that stall. Here the head is held
// until the first piece of the body joins it, or until the answer ends, and both go in one write;
// the pieces of a streamed body after the first go out as they come, so a trickling or stalling
// answer keeps its timing. An interim 100 Continue goes out at once.
//
// Thread-safe as httplib::SSLServer: each connection is served on one worker thread.
#pragma once

#include <httplib.h>

namespace zorv::devserver {

class OneWriteServer : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;

private:
    bool process_and_close_socket(socket_t sock) override;
};

} // namespace zorv::devserver
