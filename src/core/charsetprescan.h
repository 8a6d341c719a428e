#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The HTML standard's prescan of a byte stream for its encoding: the first `<meta>` among the first
// 1024 bytes that declares a known encoding, read the way a browser's tokenizer reads it (comments
// and other markup skipped, attributes tokenized, `content` counted only with an http-equiv
// Content-Type pragma, a label that names nothing passed over for the next `<meta>`). Returns an
// encoding name of CharsetLabel::encodingFor, UTF-16 declarations read as UTF-8 and x-user-defined
// as windows-1252; empty when nothing is declared.
QByteArray prescanCharset(QByteArrayView bytes);

// The charset a `content` value such as "text/html; charset=gbk" names, as the standard extracts
// it (the label as written, not yet looked up); empty when none.
QByteArray charsetInContent(QByteArrayView content);

// The first `<meta>` declaration of the page's head, read past the first 1024 bytes as long as the head
// goes on (as Chromium reads it): comments, whitespace and the elements a head may hold (their text
// skipped) are passed; any other tag, `</head>` or text ends the search. For a page whose prescan
// found nothing; empty when the head declares nothing.
QByteArray headMetaCharset(QByteArrayView bytes);
