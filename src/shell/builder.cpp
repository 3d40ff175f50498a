#include "shell/builder.h"

namespace zorv::shell {

Builder& Builder::single_instance(SecondLaunchHandler handler)
{
    m_hooks.on_second_launch = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_hooks.invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_hooks.setup = std::move(hook);
    return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler)
{
    m_hooks.on_menu_event = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler)
{
    m_hooks.on_window_event = std::move(handler);
    return *this;
}

} // namespace zorv::shell
