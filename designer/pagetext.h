// How pages, markers and values read in the design window. Web bytes need not
// be UTF-8, and a position in the page view must stay a byte offset.
#pragma once

#include "skimlet/suggest.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

QByteArray Bytes(const std::string& text);

// Markers and URLs as the user reads and types them: UTF-8 where they are,
// one character per byte where not.
QString DisplayText(const std::string& bytes);

// The page one character per byte, so that a position in the view is a byte
// offset in the page. Control bytes show as their symbols; CR, which ends
// most lines of the web, as nothing.
QString PageText(const std::string& page);

// A value on one line of the table or a label.
QString ShownValue(std::string_view value);

// Why the markers cut nothing out of the page, marker by marker.
QString NoCutReason(std::string_view page, const TMarkers& markers);
