#pragma once

#include <stdexcept>
#include <string>

namespace core {

// Base of the program's exceptions; Message() is what the exception handler logs and shows.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Outside data that does not follow its format.
class EInvalidFormat : public Exception {
public:
    using Exception::Exception;
};

} // namespace core
