// What any program on Qt Core and libcurl pays to start: both libraries
// loaded and libcurl initialised, nothing else. The one-item figures of the
// skimlet command are read against it.
#include <QString>

#include <curl/curl.h>

#include <cstdio>

int main(int argc, char**)
{
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    // One call into Qt Core, so that the library is bound as in the command.
    std::printf("%d\n", static_cast<int>(QString::number(argc).size()));
    curl_global_cleanup();
    return 0;
}
