// Soak: background runs one after the other on one collector against a
// loopback server, with the process's memory and threads along the way.
//
//   soak [RUNS]   RUNS background runs of four items each (default 10000)
//
// The pages come from a loopback server in a process of its own (this program
// started as "soak serve"), so that the server's record of every request does
// not count as the collector's memory.
//
// Prints RSS, peak RSS and the thread count after a tenth of the runs and at
// the end. Fails when a run lost a value or a thread was left; with 10,000
// runs or more also when RSS grew by 1 MiB or more per 1,000 runs after the
// first tenth.
#include "loopback/httpserver.h"
#include "skimlet/skimlet.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr int kItems = 4;
constexpr long kGoalKiBPer1000 = 1024;

struct Figures
{
    long rssKiB = 0;
    long peakKiB = 0;
    long threads = 0;
};

Figures Measure()
{
    Figures f;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> f.rssKiB;
        else if (key == "VmHWM:")
            status >> f.peakKiB;
        else if (key == "Threads:")
            status >> f.threads;
    }
    return f;
}

// The worker of the last run ends itself right after OnCollectDone, and the
// server's connection thread after the client closed: give both a moment.
Figures Settled(long threads)
{
    const QDeadlineTimer deadline(std::chrono::seconds(5));
    Figures f = Measure();
    while (f.threads > threads && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        f = Measure();
    }
    return f;
}

// One background run, waited for through OnCollectDone in a local event loop.
// (This one function changes once the collector offers a wait of its own.)
void RunInBackground(TSkimlet& collector)
{
    collector.ThreadCollect();
    collector.WaitForCollect();
}

// Serves the quote-like pages until stdin closes (the soak ended) or an hour
// has passed; prints the port first.
int Serve()
{
    loopback::HttpServer server([](const loopback::HttpRequest& request) {
        loopback::HttpResponse r;
        r.body = "<TABLE><TR><TD>Last</TD><TD NOWRAP>&nbsp;" + request.target.substr(1) +
                 "</TD></TR></TABLE>";
        return r;
    });
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    alarm(3600);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

// The server process: its port, and its stdin, whose end stops it.
struct ServerProcess
{
    pid_t pid = -1;
    int port = 0;
    int lifeline = -1;

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ServerProcess()
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char self[] = "/proc/self/exe";
        char serve[] = "serve";
        char* argv[] = {self, serve, nullptr};
        const bool started = posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        lifeline = in[1];
        if (!started) {
            pid = -1;
        } else if (FILE* answer = fdopen(out[0], "r")) {
            if (std::fscanf(answer, "%d", &port) != 1)
                port = 0;
            std::fclose(answer);
            return;
        }
        close(out[0]);
    }
    ~ServerProcess()
    {
        close(lifeline);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

void Print(const char* when, int runs, const Figures& f)
{
    std::printf("%-6s %6d runs: RSS %7.1f MiB, peak %7.1f MiB, %ld threads\n", when, runs,
                static_cast<double>(f.rssKiB) / 1024, static_cast<double>(f.peakKiB) / 1024,
                f.threads);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "serve")
        return Serve();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (runs < 10) {
        std::fprintf(stderr, "usage: soak [RUNS], at least 10\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);

    const ServerProcess server;
    if (server.port == 0) {
        std::fprintf(stderr, "soak: the server did not start\n");
        return 1;
    }
    QTemporaryDir dir; // for the dump file
    if (!dir.isValid() || chdir(dir.path().toLocal8Bit().constData()) != 0) {
        std::fprintf(stderr, "soak: no temporary directory\n");
        return 1;
    }

    TSkimlet collector(nullptr);
    for (int i = 0; i < kItems; ++i) {
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL("http://127.0.0.1:" + std::to_string(server.port) + "/" + std::to_string(i));
        item->SetScanFirst("<TD>Last</TD>");
        item->SetScanFrom("NOWRAP>&nbsp;");
        item->SetScanTo("</TD>");
    }
    long values = 0;
    collector.SetOnData(TSkimletDataEvent([&values](TObject*, std::int32_t i, std::string data) {
        values += data == std::to_string(i);
    }));

    // The first run sets up what stays for the process (libcurl's global state).
    const long threadsBefore = Measure().threads;
    RunInBackground(collector);
    const Figures start = Settled(threadsBefore);
    Print("start", 1, start);
    const int checkpoint = runs / 10;
    Figures early;
    const auto began = std::chrono::steady_clock::now();
    for (int run = 2; run <= runs; ++run) {
        RunInBackground(collector);
        if (run == checkpoint) {
            early = Settled(start.threads);
            Print("early", run, early);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const Figures end = Settled(start.threads);
    Print("end", runs, end);

    const double per1000 = static_cast<double>(end.rssKiB - early.rssKiB) * 1000.0 /
                           static_cast<double>(runs - checkpoint);
    std::printf("%.2f ms per run; RSS growth after the first %d runs: %.1f KiB per 1,000 runs\n",
                seconds * 1000 / (runs - 1), checkpoint, per1000);
    bool ok = true;
    if (values != static_cast<long>(runs) * kItems) {
        std::printf("FAIL: %ld of %ld values arrived\n", values, static_cast<long>(runs) * kItems);
        ok = false;
    }
    if (end.threads > start.threads) {
        std::printf("FAIL: %ld threads left\n", end.threads - start.threads);
        ok = false;
    }
    if (runs >= 10000 && per1000 >= kGoalKiBPer1000) {
        std::printf("FAIL: RSS grew by 1 MiB or more per 1,000 runs\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
