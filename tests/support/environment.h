// Tests talk to 127.0.0.1 only: a proxy from the developer's environment must
// not step in.
#pragma once

#include <cstdlib>

inline constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy",
                                                  "no_proxy",   "HTTP_PROXY",  "HTTPS_PROXY",
                                                  "ALL_PROXY",  "NO_PROXY"};

inline void ClearProxyEnvironment()
{
    for (const char* name : kProxyVariables)
        unsetenv(name);
}
