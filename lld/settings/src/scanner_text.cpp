// Texts the scanner supplies in its records, made fit for the driver's XML documents.
#include "settings/scanner_text.h"

std::u16string WithoutControlCharacters(std::u16string text)
{
    for (char16_t& c : text)
        if (c < u' ') c = u' ';
    return text;
}

std::u16string ScannerRecordText(const char* bytes, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i < size && bytes[i] != '\0'; ++i) text.push_back(static_cast<unsigned char>(bytes[i]));
    return WithoutControlCharacters(std::move(text));
}
