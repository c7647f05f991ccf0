// The framework's exception classes. Every message is the exception's what().
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// An input/output error on a file; ErrorCode is the operating system's error number.
class EInOutError : public Exception
{
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), m_errorCode(errorCode)
    {}
    int ErrorCode() const noexcept { return m_errorCode; }

private:
    int m_errorCode;
};

// An index outside a list: "List index out of bounds (%d)".
class EListError : public Exception
{
public:
    explicit EListError(int index)
        : Exception("List index out of bounds (" + std::to_string(index) + ")")
    {}
};

// A file that cannot be opened: "Cannot open file %s".
class EFOpenError : public Exception
{
public:
    explicit EFOpenError(const std::string& fileName) : Exception("Cannot open file " + fileName) {}
};

// A stored design that cannot be read.
class EReadError : public Exception
{
public:
    using Exception::Exception;
};

// A call made at a moment when it cannot be carried out.
class EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
};

// A thread that cannot be started.
class EThread : public Exception
{
public:
    using Exception::Exception;
};
