/*
 * Turns stored colours and fonts into Qt ones. Colours are looked up in the application's palette
 * at each call, so a caller that keeps the result must ask again to follow a palette change. Each
 * font setter stores its value and then calls OnChange, through which a form applies the font to
 * its window.
 */
#include "framework/widgets/graphics.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cstdlib>

namespace Graphics {

QColor ToQColor(TColor color)
{
    const QPalette palette = QGuiApplication::palette();
    switch (color) {
    case clWindowText:
        return palette.color(QPalette::WindowText);
    case clBtnFace:
        return palette.color(QPalette::Button);
    }
    // A value other than the two named colours gives an invalid QColor.
    return {};
}

} // namespace Graphics

void TFont::SetCharset(Graphics::TFontCharset charset)
{
    // Raised even when the value stays the same; the other setters do likewise.
    m_charset = charset;
    Changed();
}

void TFont::SetColor(Graphics::TColor color)
{
    m_color = color;
    Changed();
}

void TFont::SetHeight(std::int32_t height)
{
    m_height = height;
    Changed();
}

void TFont::SetName(const QString& name)
{
    m_name = name;
    Changed();
}

void TFont::SetStyle(Graphics::TFontStyles style)
{
    m_style = style;
    Changed();
}

QFont TFont::ToQFont() const
{
    QFont font(m_name);
    font.setStyleHint(QFont::SansSerif);
    // Qt's pixel size is the character height; a positive cell height, which
    // adds the internal leading, is taken as that too.
    font.setPixelSize(std::max(1, std::abs(m_height)));
    font.setBold(m_style.testFlag(Graphics::fsBold));
    font.setItalic(m_style.testFlag(Graphics::fsItalic));
    font.setUnderline(m_style.testFlag(Graphics::fsUnderline));
    font.setStrikeOut(m_style.testFlag(Graphics::fsStrikeOut));
    return font;
}

std::string TFont::GetNamePath() const
{
    const TPersistent* owner = GetOwner();
    // A font whose owner has the path Form1 is named Form1.Font; one without an owner goes by its
    // class name.
    return owner ? owner->GetNamePath() + ".Font" : ClassName();
}

void TFont::Changed()
{
    if (OnChange)
        OnChange();
}
