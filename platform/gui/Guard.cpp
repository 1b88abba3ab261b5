#include "Guard.h"

#include "Dialogs.h"

#include <exception>

namespace {

// Showing the box must not let a second failure out of the guard.
void ShowEscaped(const AnsiString& message) noexcept
{
    try {
        ShowErrorBox(message);
    } catch (...) {
    }
}

} // namespace

void RunGuarded(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowEscaped(error.what());
    } catch (...) {
        ShowEscaped({});
    }
}
