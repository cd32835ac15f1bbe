// Text from a file shown on a terminal: control bytes in a visible form, so that a section name
// or a value cannot move the cursor, erase a line, retitle the window or ring the bell.
#ifndef DEVICEINFO_TERMINALTEXT_H
#define DEVICEINFO_TERMINALTEXT_H

#include <string>

namespace tool {

// How text is read where it is shown, and so which bytes are controls.
enum class TextEncoding
{
    kUtf8,        // a UTF-8 locale: the C1 controls are the characters U+0080-U+009F
    kSingleByte,  // any other POSIX locale: the C1 controls are the bytes 0x80-0x9F
    kAnsiCodePage,  // Windows: 0x80-0x9F are characters or lead bytes of the ANSI code page
};

// Whether the locale (LC_ALL, else LC_CTYPE, else LANG) names UTF-8.
bool LocaleIsUtf8();

// str with every control byte but TAB written as \xHH (two lower-case hexadecimal digits): the
// C0 bytes 0x00-0x1F, DEL 0x7F, and the C1 controls: in UTF-8 the characters U+0080-U+009F (the
// two bytes C2 80 to C2 9F, each written as \xHH), in a single-byte locale the bytes 0x80-0x9F,
// in an ANSI code page none. Every other byte, a backslash included, stays as it is.
std::string EscapeControls(const std::string& str, TextEncoding eEncoding);

// Whether EscapeControls would change str.
bool HasControls(const std::string& str, TextEncoding eEncoding);

}  // namespace tool

#endif  // DEVICEINFO_TERMINALTEXT_H
