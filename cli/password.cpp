#include "cli/password.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QUrl>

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

bool UrlHasPassword(std::string_view url, bool query)
{
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    const auto end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
        return true;
    const auto mark = rest.find('?');
    if (!query || mark == std::string_view::npos)
        return false;
    std::string_view parameters = rest.substr(mark + 1);
    parameters = parameters.substr(0, parameters.find('#'));
    while (!parameters.empty()) {
        const auto amp = parameters.find('&');
        if (parameters.substr(0, amp).starts_with("password="))
            return true;
        parameters =
            amp == std::string_view::npos ? std::string_view() : parameters.substr(amp + 1);
    }
    return false;
}

std::string PasswordInUrl(std::string_view option, std::string_view instead)
{
    return (option.empty() ? "" : std::string(option) + ": ") +
           "the URL holds a password, which every user of this machine can read in the "
           "process list; " +
           std::string(instead);
}

std::string WithPostPassword(const std::string& url)
{
    const char* password = std::getenv(kPostPasswordVariable);
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!password || parsed.userName().isEmpty())
        return url;
    parsed.setPassword(QString::fromUtf8(password), QUrl::DecodedMode);
    return parsed.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace cli
