#pragma once

#include <functional>

// The message loop's catch-all: runs a handler and shows whatever escapes it
// in the error box (an Exception or std::exception with its message, anything
// else with an empty one); the loop then goes on.
void RunGuarded(const std::function<void()>& handler) noexcept;

// A slot that runs form->handler() behind the guard.
template <class Form>
auto Guarded(Form* form, void (Form::*handler)())
{
    return [form, handler] { RunGuarded([form, handler] { (form->*handler)(); }); };
}
