#pragma once

// The value of one hexadecimal digit, -1 for any other character. Escapes in pages, URLs and
// robots.txt all read digits this way; char and char16_t alike.
constexpr int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}
constexpr int hexDigitValue(char c)
{
    return hexDigitValue(char16_t(static_cast<unsigned char>(c)));
}
