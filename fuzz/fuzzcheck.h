#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken property is a crash to libFuzzer: it saves the input and stops.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// Text from fuzz bytes. The first byte picks the reading: mostly UTF-8 (what a decoded page looks
// like), sometimes raw UTF-16 so that unpaired surrogates (which a \u escape can leave) come up too.
inline QString fuzzText(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    if (data[0] % 4 == 0) {
        QString text(n / 2, Qt::Uninitialized);
        std::memcpy(text.data(), bytes, size_t(n / 2) * sizeof(QChar));
        return text;
    }
    return QString::fromUtf8(bytes, n);
}
