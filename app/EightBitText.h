#pragma once
// The configuration's texts are 8-bit: a name, tag or address read from a file may be in any
// encoding (files made on other systems are often Big5 or Latin-1). The widgets show them as
// UTF-8 where they are UTF-8; any other byte travels through the widget as a stand-in character
// and comes back as that same byte, so that an edit which changes nothing writes back exactly
// what was read, and a name taken from a widget still finds its device.
#include <QString>

#include <string>
#include <string_view>

class EightBitText {
public:
    // Valid UTF-8 sequences become their characters; every other byte becomes U+DC80 + (byte -
    // 0x80), a lone surrogate no UTF-8 text can produce.
    static QString ToQString(std::string_view bytes);
    // The inverse: characters as UTF-8, the stand-ins as their bytes, any other lone surrogate as
    // U+FFFD.
    static std::string FromQString(const QString& text);
};
