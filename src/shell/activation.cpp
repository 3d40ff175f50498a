// The activation token the platform hands over with the user's request to bring the program
// forward, kept for the window that request brings forward.
#include "shell/app_state.h"

namespace zorv::shell {

void hand_over_activation(AppState& app, std::string token, std::chrono::steady_clock::time_point now)
{
    assert_main_thread(app);
    // A request without a token replaces an older one too: that one belongs to another request.
    app.activation = AppState::Activation { .token = std::move(token), .until = now + activation_lifetime };
}

std::string take_activation(AppState& app, std::chrono::steady_clock::time_point now)
{
    assert_main_thread(app);
    auto waiting = std::exchange(app.activation, std::nullopt);
    if (!waiting || now > waiting->until)
        return {};
    return std::move(waiting->token);
}

} // namespace zorv::shell
