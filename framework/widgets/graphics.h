// Colours and fonts of windows and controls.
#pragma once

#include "framework/classes.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

namespace Graphics {
Q_NAMESPACE

// System colours, which follow the desktop's palette.
enum TColor : std::int32_t
{
    clWindowText = -16777208,
    clBtnFace = -16777201,
};
Q_ENUM_NS(TColor)

// Qt fonts are Unicode; the character set is kept as stored.
enum TFontCharset
{
    ANSI_CHARSET = 0,
    DEFAULT_CHARSET = 1
};
Q_ENUM_NS(TFontCharset)

enum TFontStyle
{
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8
};
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_FLAG_NS(TFontStyles)

QColor ToQColor(TColor color);

} // namespace Graphics

Q_DECLARE_OPERATORS_FOR_FLAGS(Graphics::TFontStyles)

using Graphics::TColor;

// A font as stored with a window. Height < 0 is the character height in
// pixels, > 0 the cell height including internal leading.
class TFont : public TPersistent
{
    Q_OBJECT
    Q_PROPERTY(Graphics::TFontCharset Charset READ Charset WRITE SetCharset)
    Q_PROPERTY(Graphics::TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(std::int32_t Height READ Height WRITE SetHeight)
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(Graphics::TFontStyles Style READ Style WRITE SetStyle)
public:
    explicit TFont(TPersistent* owner) : TPersistent(owner) {}

    Graphics::TFontCharset Charset() const { return m_charset; }
    void SetCharset(Graphics::TFontCharset charset);
    Graphics::TColor Color() const { return m_color; }
    void SetColor(Graphics::TColor color);
    std::int32_t Height() const { return m_height; }
    void SetHeight(std::int32_t height);
    QString Name() const { return m_name; }
    void SetName(const QString& name);
    Graphics::TFontStyles Style() const { return m_style; }
    void SetStyle(Graphics::TFontStyles style);

    // The Qt font for it; a family the system lacks falls back to a sans-serif.
    QFont ToQFont() const;

    // Called after every change.
    std::function<void()> OnChange;

    TPersistent* GetOwner() const override { return qobject_cast<TPersistent*>(parent()); }
    std::string GetNamePath() const override;

private:
    void Changed();

    Graphics::TFontCharset m_charset = Graphics::DEFAULT_CHARSET;
    Graphics::TColor m_color = Graphics::clWindowText;
    std::int32_t m_height = -11;
    QString m_name = QStringLiteral("MS Sans Serif");
    Graphics::TFontStyles m_style;
};
