// A port on 127.0.0.1 where nothing listens: a connection to it is refused at once.
#pragma once

namespace zorv::testing {

// A port the system just gave out and took back; nothing binds it again in the test's time.
int dead_port();

} // namespace zorv::testing
