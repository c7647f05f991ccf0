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
#include <optional>
#include <string_view>
#include <vector>

CheckPanel::CheckPanel(QWidget* parent) : QWidget(parent)
{
    // Created here but left out of this panel's layout, since the window places it elsewhere.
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

// Turns a byte range of the page into an example of text plus occurrence number, adds the kept
// examples if asked, and lets SuggestMarkers find markers for them all. start must not lie beyond
// the page's end, or substr throws.
TSuggestion CheckPanel::Suggest(const std::string& url, const std::string& page, std::size_t start,
                                std::size_t length, bool addExample)
{
    const std::string_view value = std::string_view(page).substr(start, length);
    // The selected place is the nth occurrence of its text.
    std::size_t nth = 1;
    // Counts the occurrences that begin before the selection. In "a 5 b 5" with start 6, the "5"
    // at 2 raises nth to 2 and the one at 6 ends the loop. Stepping by one byte counts overlapping
    // matches too.
    for (std::size_t at = page.find(value); at < start; at = page.find(value, at + 1))
        ++nth;
    // This selection first: its occurrence is the one chosen, the others
    // match it.
    std::vector<TKeptExample> kept{{url, page, std::string(value), nth}};
    // An earlier example from the same URL is dropped, so a new selection in a page replaces the
    // old one and each page gives at most one example.
    if (addExample)
        for (const TKeptExample& example : m_examples)
            if (example.url != url)
                kept.push_back(example);
    std::vector<TExample> examples;
    for (const TKeptExample& example : kept)
        examples.push_back({example.page, example.value, example.nth});
    TSuggestion suggestion = SuggestMarkers(examples);
    // Only a success replaces the kept examples; after a failure the earlier ones still stand.
    // Without addExample, kept holds just this selection, so a success starts the set anew.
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

// Works in two passes: the first cuts each distinct page and gathers the lines, the second
// compares the cuts and moves doubtful ones to the end. The comparison needs all the cuts, so no
// line can be added to the list in the first pass.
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
    // The current row's markers are applied to every page, not each row's own, to show whether
    // they hold for the whole layout.
    const TMarkers markers = table.Markers(row);
    // Each page's line; a value unlike the others (or unlike the kept
    // examples) is a doubt, shown apart after them: a wrong value is worse
    // than none.
    struct Line
    {
        QString url;
        QString text;
        // A view, not a copy: the bytes it refers to must stay in place until the second pass has
        // shown them.
        std::optional<std::string_view> cut;
        std::string charset; // of the page
    };
    std::vector<Line> lines;
    std::vector<std::string> shown;
    for (int other = 0; other < table.rowCount(); ++other) {
        const std::string url = table.Cell(other, ItemTable::colURL);
        // Rows without a URL are skipped, and a URL used by several rows gets one line, at its
        // first row's place.
        if (url.empty() || std::find(shown.begin(), shown.end(), url) != shown.end())
            continue;
        shown.push_back(url);
        const TFetchedPage* page = pages.Find(url);
        Line line{DisplayText(url), {}, std::nullopt, {}};
        if (!page) {
            emit PageWanted(url);
            line.text = tr("%1: fetching …").arg(line.url);
        } else if (!page->Ok) {
            line.text = PageCache::Failure(url, *page);
        } else if ((line.cut = CutWith(page->Page, markers))) {
            // The cut is raw bytes, so the page's character set is kept beside it; a doubted value
            // is converted for display again in the second pass.
            line.charset = PageCharset(page->ContentType, page->Page);
            line.text = tr("%1: Value: %2").arg(line.url, ShownValue(*line.cut, line.charset));
        } else {
            line.text = tr("%1: %2").arg(line.url, NoCutReason(page->Page, markers));
        }
        lines.push_back(std::move(line));
    }
    // Kept examples are the yardstick if there are some, as the user chose those values. Otherwise
    // the cuts are compared among themselves, and most tells Doubt which case it has.
    std::vector<std::string_view> like;
    for (const TKeptExample& example : m_examples)
        like.push_back(example.value);
    const bool most = like.empty();
    if (most)
        for (const Line& line : lines)
            if (line.cut)
                like.push_back(*line.cut);
    QStringList doubts;
    for (const Line& line : lines) {
        // Lines without a cut are never doubted. A non-empty doubt therefore implies a cut, which
        // the dereference in the else branch relies on.
        const std::string doubt = line.cut ? Doubt(*line.cut, like, most) : std::string();
        if (doubt.empty())
            m_list->addItem(line.text);
        else
            doubts << tr("%1: Doubt: %2 (%3)")
                          .arg(line.url, ShownValue(*line.cut, line.charset),
                               QString::fromStdString(doubt));
    }
    if (!doubts.isEmpty()) {
        auto* header = new QListWidgetItem(tr("Doubted values, unlike the others:"), m_list);
        // Without flags the header can be neither selected nor activated like a value line.
        header->setFlags(Qt::NoItemFlags);
        m_list->addItems(doubts);
    }
}
