// The design window's page view: the page as fetched, and the cut value
// highlighted in it.
#include "designer/pagepane.h"

#include "designer/pagecache.h"
#include "designer/pagetext.h"
#include "skimlet/fetchpage.h"
#include "skimlet/suggest.h"

#include <QColor>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

PagePane::PagePane(QWidget* parent) : QWidget(parent)
{
    // This layout and m_cutRow are kept as members because AddBelow and AddCutButton append to
    // them after construction.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    auto* pageRow = new QHBoxLayout;
    m_layout->addLayout(pageRow);
    m_status = new QLabel(this);
    pageRow->addWidget(m_status, 1);
    auto* reload = new QPushButton(tr("Fetch again"), this);
    pageRow->addWidget(reload);
    // The click is only passed on as a signal; the pane itself fetches nothing.
    QObject::connect(reload, &QPushButton::clicked, this, &PagePane::FetchAgain);
    m_page = new QPlainTextEdit(this);
    m_page->setReadOnly(true);
    m_page->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_page->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_layout->addWidget(m_page, 1);
    m_cutRow = new QHBoxLayout;
    m_layout->addLayout(m_cutRow);
    m_cutStatus = new QLabel(this);
    m_cutStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cutRow->addWidget(m_cutStatus, 1);
    m_useAsValue = new QPushButton(tr("Use as value"), this);
    m_useAsValue->setToolTip(tr("Suggest markers that cut the text selected in the page"));
    // Matches the empty selection at the start; from then on copyAvailable switches the button as
    // text is selected or deselected.
    m_useAsValue->setEnabled(false);
    m_cutRow->addWidget(m_useAsValue);
    QObject::connect(m_page, &QPlainTextEdit::copyAvailable, m_useAsValue,
                     &QPushButton::setEnabled);
}

QString PagePane::CutStatus() const
{
    return m_cutStatus->text();
}

void PagePane::AddCutButton(QPushButton* button)
{
    m_cutRow->addWidget(button);
}

void PagePane::AddBelow(QWidget* panel)
{
    m_layout->addWidget(panel);
}

void PagePane::SetStatus(const QString& text)
{
    m_status->setText(text);
}

void PagePane::SetCutStatus(const QString& text)
{
    m_cutStatus->setText(text);
}

void PagePane::Clear()
{
    // Goes together with the text: its offsets belong to the page being removed. The state line is
    // left for the caller to set.
    m_shown = {};
    m_charset.clear();
    m_page->clear();
    m_cutStatus->clear();
}

void PagePane::ShowPage(const std::string& url, const TFetchedPage& fetched)
{
    if (fetched.Ok) {
        // Found once and kept, so that ShowCut later decodes the value in the same character set
        // as the page around it.
        m_charset = PageCharset(fetched.ContentType, fetched.Page);
        m_shown = PageText(fetched.Page, m_charset);
        m_page->setPlainText(m_shown.Text());
        m_status->setText(tr("%1 (%2 bytes)")
                              .arg(DisplayText(url))
                              .arg(static_cast<qint64>(fetched.Page.size())));
    } else {
        // Only the state line changes; whatever text the pane held stays until Clear.
        m_status->setText(PageCache::Failure(url, fetched));
    }
}

void PagePane::ClearHighlight()
{
    m_page->setExtraSelections({});
}

// The page must be the same bytes that ShowPage was given, because the cut's offsets are looked up
// in m_shown. When nothing is cut, an earlier highlight stays; ClearHighlight removes it.
void PagePane::ShowCut(const std::string& page, const TMarkers& markers)
{
    const auto cut = CutWith(page, markers);
    if (!cut) {
        m_cutStatus->setText(NoCutReason(page, markers));
        return;
    }
    // The cut is a view into page, so the distance between the two pointers is its offset. In
    // "<b>12</b>" a cut of "12" gives offset 3 and, with its size of 2, an end at 5.
    const auto offset = static_cast<std::size_t>(cut->data() - page.data());
    const auto start = static_cast<int>(m_shown.PositionOf(offset));
    const auto end = static_cast<int>(m_shown.PositionOf(offset + cut->size()));
    QTextEdit::ExtraSelection highlight;
    highlight.cursor = QTextCursor(m_page->document());
    highlight.cursor.setPosition(start);
    // KeepAnchor leaves the other end at start, so the cursor spans the value. An empty cut spans
    // nothing and only scrolls the view.
    highlight.cursor.setPosition(end, QTextCursor::KeepAnchor);
    highlight.format.setBackground(QColor(255, 221, 87));
    m_page->setExtraSelections({highlight});
    // A second cursor without a selection does the scrolling. Setting the highlight's own cursor
    // would select the value and so enable "Use as value".
    QTextCursor visible(m_page->document());
    visible.setPosition(start);
    m_page->setTextCursor(visible);
    m_page->centerCursor();
    m_cutStatus->setText(cut->empty() ? tr("Value: (empty)")
                                      : tr("Value: %1").arg(ShownValue(*cut, m_charset)));
}

std::pair<std::size_t, std::size_t> PagePane::SelectedBytes() const
{
    // Positions in the view count characters, not bytes. In a UTF-8 page "aéb", selecting é covers
    // positions 1 to 2, which are bytes 1 and 3, so the result is {1, 2}. With nothing selected
    // the length is 0.
    const QTextCursor selection = m_page->textCursor();
    const std::size_t start = m_shown.ByteAt(selection.selectionStart());
    return {start, m_shown.ByteAt(selection.selectionEnd()) - start};
}
