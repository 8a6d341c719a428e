#pragma once

#include "pagedecode.h"

#include <QByteArrayView>
#include <QList>

// The runs of `bytes` where the address pipeline can find something, in order and apart. Each starts at
// the page's start or at one of the bytes that `family` keeps whole (not ByteFamily::Whole) and ends after
// one of them or at the page's end. Every address form the pipeline reads holds a mark of the hidden forms'
// table (or what a lenient percent-decoding reads as one) and none runs across those bytes but by the
// reach the table gives it, so a run holds every form whole. Around an "@" or "＠" a run also holds the
// characters that a note about "#" can stand in. A run that holds a "#" or the bytes of a "＃" is set
// apart (ByteRange::apart).
// Every "#" and "＃" is a mark as well with `hashMarks`, and whenever one stands near an "@" or "＠" (the
// page may say that "#" stands for "@").
QList<ByteRange> addressWindows(QByteArrayView bytes, ByteFamily family, bool hashMarks = false);
