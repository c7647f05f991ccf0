// One page fetched on a thread of its own, as a run fetches it, with copies
// of all it needs: the window may change its settings meanwhile.
#pragma once

#include "framework/thread.h"
#include "skimlet/fetchpage.h"

#include <string>
#include <vector>

class TPageFetch : public TThread
{
public:
    // With `browser` the page is rendered, waiting for the texts of `awaited`
    // (an item's markers) as a run with Browser waits for them.
    TPageFetch(std::string url, std::string proxy, std::string user, std::string password,
               bool browser = false, std::vector<std::string> awaited = {});

    const std::string& URL() const { return m_url; }
    // Read in OnTerminate, on the UI thread.
    TFetchedPage& Result() { return m_result; }

protected:
    void Execute() override;

private:
    std::string m_url, m_proxy, m_user, m_password;
    bool m_browser;
    std::vector<std::string> m_awaited;
    TFetchedPage m_result;
};
