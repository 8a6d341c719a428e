#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The encoding of a page that declares none and is not UTF-8, guessed from its bytes by uchardet;
// an encoding name of CharsetLabel::encodingFor that a decoder here reads, or empty when the guess
// is not confident or names nothing that can be decoded.
QByteArray detectCharset(QByteArrayView bytes);
