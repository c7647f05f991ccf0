#include "cli/password.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace cli {
namespace {

// The terminal's settings before echo went off, for the signal handler too:
// a Ctrl-C at the prompt must not leave the user's shell without echo.
termios g_saved;

extern "C" void RestoreAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff
{
public:
    EchoOff()
    {
        tcgetattr(STDIN_FILENO, &g_saved);
        m_oldInt = std::signal(SIGINT, RestoreAndDie);
        m_oldTerm = std::signal(SIGTERM, RestoreAndDie);
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        std::signal(SIGINT, m_oldInt);
        std::signal(SIGTERM, m_oldTerm);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    void (*m_oldInt)(int);
    void (*m_oldTerm)(int);
};

} // namespace

std::optional<std::string> ReadPassword(const std::string& user)
{
    if (const char* password = std::getenv(kPasswordVariable))
        return std::string(password);
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    std::fprintf(stderr, "Password for %s: ", user.c_str());
    std::fflush(stderr);
    std::string line;
    {
        const EchoOff echoOff;
        std::getline(std::cin, line);
    }
    return line;
}

} // namespace cli
