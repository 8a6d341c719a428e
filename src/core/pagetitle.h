#pragma once

#include "pagedecode.h"

#include <QString>
#include <QStringView>

// A page's title as a browser shows it: the text of the first `<title>` element in any letter case,
// not one inside an inline `<svg>` nor in a comment, a script or a style sheet; character references
// decoded, runs of white space made one space, none at either end. Empty when there is none.
QString pageTitle(QStringView pageText);

// The same title of a page not yet decoded, whose bytes can be cut into runs (its decoding's family is not
// ByteFamily::Whole): found in its bytes, and only its text decoded.
QString pageTitle(const QByteArray& body, const PageDecoding& decoding);

// Character references (&amp; &#20013; &#x4e2d;) in `text` decoded; a reference that names nothing
// stays as written.
QString decodeCharacterReferences(QStringView text);
