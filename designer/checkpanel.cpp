// The design window's kept examples, the markers suggested from them, and the
// list of what the markers cut in each item's page.
#include "designer/checkpanel.h"

#include "designer/itemtable.h"
#include "designer/pagecache.h"
#include "designer/pagetext.h"
#include "skimlet/suggest.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

CheckPanel::CheckPanel(QWidget* parent) : QWidget(parent)
{
    m_addExample = new QPushButton(tr("Add example"), this);
    m_addExample->setToolTip(tr("Keep the selected text as one more example of the value, and "
                                "suggest markers that cut it in every example's page"));
    m_addExample->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    layout->addWidget(m_title);
    m_list = new QListWidget(this);
    m_list->setMaximumHeight(120);
    layout->addWidget(m_list);
}

TSuggestion CheckPanel::Suggest(const std::string& url, const std::string& page, std::size_t start,
                                std::size_t length, bool addExample)
{
    const std::string_view value = std::string_view(page).substr(start, length);
    // The selected place is the nth occurrence of its text.
    std::size_t nth = 1;
    for (std::size_t at = page.find(value); at < start; at = page.find(value, at + 1))
        ++nth;
    // This selection first: its occurrence is the one chosen, the others
    // match it.
    std::vector<TKeptExample> kept{{url, page, std::string(value), nth}};
    if (addExample)
        for (const TKeptExample& example : m_examples)
            if (example.url != url)
                kept.push_back(example);
    std::vector<TExample> examples;
    for (const TKeptExample& example : kept)
        examples.push_back({example.page, example.value, example.nth});
    TSuggestion suggestion = SuggestMarkers(examples);
    if (suggestion.Outcome == TSuggestion::Found)
        m_examples = std::move(kept);
    return suggestion;
}

bool CheckPanel::IsExample(const std::string& url) const
{
    return std::any_of(m_examples.begin(), m_examples.end(),
                       [&](const TKeptExample& example) { return example.url == url; });
}

void CheckPanel::ForgetExamples()
{
    m_examples.clear();
}

void CheckPanel::ShowChecks(const ItemTable& table, const PageCache& pages)
{
    m_title->setText(m_examples.size() < 2
                         ? tr("What the markers cut in each item's page:")
                         : tr("What the markers from %1 examples cut in each item's page:")
                               .arg(m_examples.size()));
    m_list->clear();
    const int row = table.currentRow();
    if (row < 0)
        return;
    const TMarkers markers = table.Markers(row);
    std::vector<std::string> shown;
    for (int other = 0; other < table.rowCount(); ++other) {
        const std::string url = table.Cell(other, ItemTable::colURL);
        if (url.empty() || std::find(shown.begin(), shown.end(), url) != shown.end())
            continue;
        shown.push_back(url);
        const TFetchedPage* page = pages.Find(url);
        QString line;
        if (!page) {
            emit PageWanted(url);
            line = tr("%1: fetching …").arg(DisplayText(url));
        } else if (!page->Ok) {
            line = PageCache::Failure(url, *page);
        } else if (const auto cut = CutWith(page->Page, markers)) {
            line = tr("%1: Value: %2").arg(DisplayText(url), ShownValue(*cut));
        } else {
            line = tr("%1: %2").arg(DisplayText(url), NoCutReason(page->Page, markers));
        }
        m_list->addItem(line);
    }
}
