// One page fetched on a thread of its own, as a run fetches it, with copies
// of all it needs: the window may change its settings meanwhile.
#pragma once

#include "framework/thread.h"
#include "skimlet/fetchpage.h"

#include <string>

class TPageFetch : public TThread
{
public:
    TPageFetch(std::string url, std::string proxy, std::string user, std::string password);

    const std::string& URL() const { return m_url; }
    // Read in OnTerminate, on the UI thread.
    TFetchedPage& Result() { return m_result; }

protected:
    void Execute() override;

private:
    std::string m_url, m_proxy, m_user, m_password;
    TFetchedPage m_result;
};
