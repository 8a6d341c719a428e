#pragma once

#include "charset/byterange.h"

#include <QByteArrayView>
#include <QList>

// Whether pages in `encoding` (a name of CharsetLabel::encodingFor) can be read window by window:
// UTF-8, GB18030, Big5, Shift_JIS, EUC-KR and the single-byte encodings. In each, the bytes " ' < > CR LF
// and ? are always whole characters of their own and every other character's bytes avoid them.
bool readsByWindows(QByteArrayView encoding);

// The runs of `bytes` where the address pipeline can find something, in order and apart. Each starts at
// the page's start or at one of the bytes above and ends after one of them or at the page's end. Every
// address form the pipeline reads needs a mark (an "@", "&#", "&commat;", "%40" or what a lenient percent-decoding
// reads as it, "cfemail", "email-protection#", a spelled "at" with a space or bracket around it, a full-width "＠"),
// and none runs across those bytes, so a run holds every form whole. Around an "@" or "＠" a run also holds the
// characters that a note about "#" can stand in. `encoding` as for readsByWindows.
// Every "#" and "＃" is a mark as well with `hashMarks`, and whenever one stands near an "@" or "＠" (the
// page may say that "#" stands for "@").
QList<ByteRange> addressWindows(QByteArrayView bytes, QByteArrayView encoding, bool hashMarks = false);
