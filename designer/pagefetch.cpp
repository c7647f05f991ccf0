/*
 * Fetches one page on its own thread: Execute puts the copied settings into a collector of its own
 * and leaves the outcome in m_result for the terminate handler.
 */
#include "designer/pagefetch.h"

#include "skimlet/skimlet.h"

#include <exception>
#include <utility>

TPageFetch::TPageFetch(std::string url, std::string proxy, std::string user, std::string password,
                       bool browser, std::vector<std::string> awaited)
    : m_url(std::move(url)), m_proxy(std::move(proxy)), m_user(std::move(user)),
      m_password(std::move(password)), m_browser(browser), m_awaited(std::move(awaited))
{}

void TPageFetch::Execute()
{
    TSkimlet settings(nullptr);
    settings.SetProxy(m_proxy);
    settings.SetProxyUserID(m_user);
    settings.SetProxyPassword(m_password);
    try {
        settings.SetBrowser(m_browser);
        m_result = FetchPage(settings, m_url, m_awaited);
    } catch (const std::exception&) {
        m_result = TFetchedPage{false, {}, -1, {}, {}}; // no file for the page: as if unopened
    }
}
