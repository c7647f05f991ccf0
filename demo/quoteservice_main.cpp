// quoteservice: the demo's quote service on 127.0.0.1. Prints its port, then
// serves until SIGINT or SIGTERM.
#include "demo/quoteservice.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>

int main()
{
    // Blocked before the server's threads start, so that they inherit it and
    // the signal waits for sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        demo::QuoteService service;
        std::printf("%u\n", unsigned{service.port()});
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quoteservice: %s\n", error.what());
        return 1;
    }
    return 0;
}
