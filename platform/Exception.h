#pragma once

#include <exception>
#include <string>

// Base of every failure the platform layer raises; carries the message the
// user sees in the error box.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};
