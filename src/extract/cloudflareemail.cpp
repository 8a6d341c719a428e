#include "cloudflareemail.h"

#include "base/hexdigit.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {

} // namespace

qsizetype hexRunLength(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && hexDigitValue(text[i].unicode()) >= 0)
        ++i;
    return i;
}

QString decodeCloudflareEmail(QStringView hex)
{
    if (hex.size() < 4 || hex.size() % 2 != 0 || hexRunLength(hex) != hex.size())
        return {};
    auto byteAt = [&](qsizetype i) {
        return hexDigitValue(hex[2 * i].unicode()) * 16 + hexDigitValue(hex[2 * i + 1].unicode());
    };
    const int key = byteAt(0);
    QByteArray bytes;
    bytes.reserve(hex.size() / 2 - 1);
    for (qsizetype i = 1; i < hex.size() / 2; ++i)
        bytes.append(char(byteAt(i) ^ key));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString() : text;
}
