#include "PlainInteger.h"

#include "ConversionError.h"

bool TryPlainStrToInt(const std::string &text, std::int32_t &value)
{
    // The standard conversion plus one more hex form: a bare "x" or "X" prefix,
    // which is read as "$".
    std::size_t i = text.find_first_not_of(' ');
    if (i != std::string::npos && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        std::string converted = text;
        converted[i] = '$';
        return TryStrToInt(converted, value);
    }
    return TryStrToInt(text, value);
}

std::int32_t PlainStrToInt(const std::string &text)
{
    std::int32_t value = 0;
    if (!TryPlainStrToInt(text, value))
        throw ConversionError("'" + text + "' is not a valid integer value");
    return value;
}
